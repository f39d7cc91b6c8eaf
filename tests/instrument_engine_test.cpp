// What the instrument engine does to sound, measured from its outputs: each
// capability against the granulator's own output, against a second render
// that differs in one input, or against limits read off the signal.
//
// Many cases feed a time code (input sample t holds t + 1) with envelope
// None: each output sample then tells which input sample it replays, so a
// grain's start, direction and playback ratio are read off exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "engine/pitch_quantiser.h"
#include "engine_rig.h"
#include "fresh_thread.h"
#include "instrument_rig.h"

namespace zelk {
namespace {

using test::constant;
using test::Scene;
using test::Signal;
using test::Take;

constexpr double kPi = 3.14159265358979323846;

Signal sine(double hz, double amplitude = 0.5, double sampleRate = 44100.0) {
    return [=](int64_t t) { return static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * t / sampleRate)); };
}
// Deterministic white noise, uniform in -0.5 .. 0.5.
Signal noise(uint32_t seed) {
    auto values = std::make_shared<std::vector<float>>();
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    values->resize(1 << 18);
    for (float& v : *values) v = u(gen);
    return [values](int64_t t) { return (*values)[static_cast<size_t>(t) & ((1u << 18) - 1)]; };
}

// The granulator's Output for one input channel, on a thread that was never
// seeded, with Phase Shift 0.
struct GranulatorRun {
    std::vector<float> output, latency;
};
GranulatorRun granulator(const Scene& s, const Signal& input, int64_t samples) {
    test::EngineRig rig(s.blockSize, s.sampleRate);
    rig.engine.maxBufferMs = s.maxBufferMs;
    rig.engine.resizeRecordBuffer(s.sampleRate);
    rig.engine.envelopeType = s.parameters.envelopeType;
    rig.engine.glissAllowance = s.parameters.glissAllowance;
    GranulatorRun r;
    const bool ran = test::runOnFreshThread([&] {
        for (int64_t t = 0; t < samples; t += s.blockSize) {
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(s.blockSize, samples - t));
            for (int32_t i = 0; i < n; ++i) {
                rig.input[i] = input(t + i);
                rig.pitch[i] = s.pitch(t + i);
                rig.grainSize[i] = s.grainSize(t + i);
                rig.grainRate[i] = s.grainRate(t + i);
                rig.pitchVar[i] = s.pitchVar(t + i);
                rig.grainSizeVar[i] = s.grainSizeVar(t + i);
                rig.grainRateVar[i] = s.grainRateVar(t + i);
            }
            rig.run(0, n, s.parameters.grainPitchMode != 0);
            r.output.insert(r.output.end(), rig.output.begin(), rig.output.begin() + n);
            r.latency.insert(r.latency.end(), rig.latency.begin(), rig.latency.begin() + n);
        }
    });
    EXPECT_TRUE(ran);
    return r;
}

// Index of the first sample whose bits differ, or -1.
int64_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<int64_t>(i);
    return -1;
}

TEST(InstrumentEngine, NeutralSettingsPlayTheGranulatorOnEachChannel) {
    struct Case {
        bool variable;
        int16_t envelope;
        int16_t gliss;
        int32_t blockSize;
        float pitchVar, sizeVar, rateVar;
        double sizeMs, rateMs;
        float maxBufferMs = 500.0f;
        bool pitchMoves = false;
    } cases[] = {
        {false, 1, 1, 64, 0.0f, 0.0f, 0.0f, 20, 20},
        {false, 2, 1, 1, 0.2f, 0.5f, 0.5f, 30, 20},
        {true, 3, 4, 1000, 0.3f, 0.4f, 0.6f, 15, 25, 500.0f, true},
        {true, 6, 128, 37, 0.1f, 0.9f, 0.9f, 8, 5, 2000.0f, true},
        {false, 0, 1, 4096, 1.5f, 1.0f, 1.0f, 40, 10, 20.0f},
        {false, 4, 1, 64, 0.0f, 0.0f, 2.5f, 12, 12},  // rate variation beyond 2: negative draws held
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.variable ? "variable" : "fixed") << ", envelope " << c.envelope
                                        << ", blocks of " << c.blockSize);
        Scene s;
        s.blockSize = c.blockSize;
        s.maxBufferMs = c.maxBufferMs;
        s.parameters.grainPitchMode = c.variable ? 1 : 0;
        s.parameters.envelopeType = c.envelope;
        s.parameters.glissAllowance = c.gliss;
        s.inputL = sine(440.0);
        s.inputR = noise(7);
        s.grainSize = constant(static_cast<float>(c.sizeMs / 10));
        s.grainRate = constant(static_cast<float>(c.rateMs / 10));
        s.pitchVar = constant(c.pitchVar);
        s.grainSizeVar = constant(c.sizeVar);
        s.grainRateVar = constant(c.rateVar);
        if (c.pitchMoves) s.pitch = [](int64_t t) { return static_cast<float>(0.5 + 0.07 * std::sin(t * 1e-3)); };
        const int64_t samples = 30000;
        const Take take = test::play(s, samples);
        const GranulatorRun left = granulator(s, s.inputL, samples);
        const GranulatorRun right = granulator(s, s.inputR, samples);
        EXPECT_EQ(firstDifference(take.left, left.output), -1);
        EXPECT_EQ(firstDifference(take.right, right.output), -1);
        EXPECT_EQ(firstDifference(take.latency, left.latency), -1);
    }
}

}  // namespace
}  // namespace zelk
