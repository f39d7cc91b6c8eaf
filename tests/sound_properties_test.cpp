// What the built module does to sound, measured from its Output and Latency
// through the host library: one row per case, each checked against limits.
//
// Most rows feed a time code (input sample t holds t + 1) with envelope None,
// so every output sample tells which input sample it replays: grain edges,
// lengths, playback ratios and the age of the audio are read off exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "module_host.h"
#include "sound_measure.h"

namespace zelk {
namespace {

using hostlib::HostedInstance;
using test::cents;
using test::cyclesPerSample;
using test::grainsFrom;
using test::HeardGrain;
using test::heardGrains;
using test::Spread;
using test::spreadOf;

constexpr double kPi = 3.14159265358979323846;

using Signal = std::function<float(int64_t)>;

Signal constant(float value) {
    return [value](int64_t) { return value; };
}
// Milliseconds and volts as the pins carry them (1.0 is 10 V; 1 V = 1 ms).
float ms(double milliseconds) { return static_cast<float>(milliseconds / 10.0); }
float volts(double v) { return static_cast<float>(v / 10.0); }
int64_t samplesOf(double milliseconds, double sampleRate) {
    return static_cast<int64_t>(milliseconds * sampleRate / 1000.0);
}

float timeCode(int64_t t) { return static_cast<float>(t + 1); }
// Samples between the input sample that output sample t replays and t itself.
double ageAt(const std::vector<float>& out, int64_t t) { return static_cast<double>(t + 1) - out[t]; }

// A sine riding on a DC level of 1, so that it never reads as silence.
Signal sineAbove(double hz, double sampleRate) {
    return [=](int64_t t) { return static_cast<float>(1.0 + 0.5 * std::sin(2.0 * kPi * hz * t / sampleRate)); };
}

struct Setting {
    float sampleRate = 44100.0f;
    int32_t blockSize = 64;
    bool variable = false;  // Grain Pitch
    int16_t envelope = 0;
    int16_t gliss = 1;  // the stored value: 1, 2, 4 ... 128
    float maxBufferMs = 500.0f;
    Signal input = timeCode;
    Signal pitch = constant(volts(5));
    Signal grainSize = constant(ms(20));
    Signal grainRate = constant(ms(20));
    Signal pitchVar = constant(0.0f);
    Signal grainSizeVar = constant(0.0f);
    Signal grainRateVar = constant(0.0f);
    Signal phaseShift = constant(0.0f);
    int32_t inputState = ZELK_PIN_STATE_STREAMING;
    // Called before each block with the sample index it starts at.
    std::function<void(HostedInstance&, int64_t)> beforeBlock;
};

struct Rendered {
    std::vector<float> output, latency;
    // Latency in samples at output sample t.
    double latencySamples(int64_t t, float sampleRate) const { return latency[t] * sampleRate / 100.0; }
};

int32_t pinNamed(const HostedInstance& m, const char* name) {
    const int32_t index = m.findPin(name);
    EXPECT_GE(index, 0) << name;
    return index;
}

Rendered render(const Setting& s, int64_t samples) {
    HostedInstance::Options options;
    options.sampleRate = s.sampleRate;
    options.blockSize = s.blockSize;
    auto m = test::hostedInstance(options);
    m->setUp();
    m->setEnum(pinNamed(*m, "Envelope Type"), s.envelope);
    m->setEnum(pinNamed(*m, "Gliss Allowance"), s.gliss);
    m->setEnum(pinNamed(*m, "Grain Pitch"), s.variable ? 1 : 0);
    m->setFloat(pinNamed(*m, "Max Buffer (ms)"), s.maxBufferMs);
    m->open();
    m->sendPinState(pinNamed(*m, "Input"), s.inputState);

    const std::pair<const char*, const Signal*> inputs[] = {
        {"Input", &s.input},
        {"Pitch", &s.pitch},
        {"Grain Size (ms)", &s.grainSize},
        {"Grain Rate (ms)", &s.grainRate},
        {"Pitch Var", &s.pitchVar},
        {"Grain Size Var", &s.grainSizeVar},
        {"Grain Rate Var", &s.grainRateVar},
        {"Phase Shift", &s.phaseShift},
    };
    std::vector<std::pair<float*, const Signal*>> blocks;
    for (const auto& [name, signal] : inputs) blocks.push_back({m->block(pinNamed(*m, name)), signal});
    const float* output = m->block(pinNamed(*m, "Output"));
    const float* latency = m->block(pinNamed(*m, "Latency (ms)"));

    Rendered r;
    r.output.reserve(static_cast<size_t>(samples));
    r.latency.reserve(static_cast<size_t>(samples));
    for (int64_t t = 0; t < samples; t += s.blockSize) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(s.blockSize, samples - t));
        if (s.beforeBlock) s.beforeBlock(*m, t);
        for (auto& [block, signal] : blocks)
            for (int32_t i = 0; i < n; ++i) block[i] = (*signal)(t + i);
        m->process(0, n);
        r.output.insert(r.output.end(), output, output + n);
        r.latency.insert(r.latency.end(), latency, latency + n);
    }
    return r;
}

// A latency in samples that counts the whole samples of `exact`: the grain's
// lookback is truncated, and the millisecond value rounded toward zero.
testing::AssertionResult wholeSamplesOf(double latency, double exact) {
    if (latency >= exact - 1.01 && latency <= exact + 0.01) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "latency of " << latency << " samples for a lookback of " << exact;
}

std::string routine(bool variable) { return variable ? "variable" : "fixed"; }

// Pitch: a sine's frequency within each grain, at 1 V per octave.
TEST(SoundProperties, PitchSetsTheSineFrequencyWithinFiveCents) {
    struct Case {
        double volts;
        bool variable;
        float sampleRate;
        double ratio;             // 0: 2^(volts - 5)
        double inputHz = 300.0;   // the output lands at inputHz x ratio
        float maxBufferMs = 500;  // 5000 holds the lookback at 32 times the speed
    } cases[] = {
        {4, false, 44100, 0},   {5, false, 44100, 0},  {6, false, 44100, 0},   {7, false, 44100, 0},
        {4, true, 44100, 0},    {5, true, 44100, 0},   {6, true, 44100, 0},    {7, true, 44100, 0},
        {6, false, 96000, 0},   {4, true, 22050, 0},   {7, false, 192000, 0},
        {0, false, 44100, 0, 3000.0},
        {10, true, 44100, 0, 20.0, 5000},
        {12.5, false, 44100, 32.0, 20.0, 5000},  // above 10 V the pitch stays at its top
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.volts << " V, " << routine(c.variable) << ", " << c.sampleRate << " Hz");
        Setting s;
        s.sampleRate = c.sampleRate;
        s.variable = c.variable;
        s.maxBufferMs = c.maxBufferMs;
        s.input = sineAbove(c.inputHz, c.sampleRate);
        s.pitch = constant(volts(c.volts));
        s.grainSize = constant(ms(100));
        s.grainRate = constant(ms(110));
        const double ratio = c.ratio > 0 ? c.ratio : std::exp2(c.volts - 5.0);
        // From the first grain whose whole lookback was recorded.
        const double from = std::max(1.0, ratio) * 100 + 50;
        const Rendered r = render(s, samplesOf(from + 550, c.sampleRate));
        const auto grains = grainsFrom(heardGrains(r.output), samplesOf(from, c.sampleRate));
        ASSERT_GE(grains.size(), 3u);
        const double expected = c.inputHz * ratio;
        for (const HeardGrain& g : grains) {
            const double hz = cyclesPerSample(r.output, g.start + 2, g.start + g.length - 2, 1.0) * c.sampleRate;
            EXPECT_NEAR(cents(hz, expected), 0.0, 5.0) << "grain at " << g.start << ": " << hz << " Hz";
        }
    }
}

// Grain Size and Grain Rate: lengths, intervals and latency in samples at
// every host sample rate.
TEST(SoundProperties, GrainLengthIntervalAndLatencyScaleWithTheSampleRate) {
    struct Case {
        double sizeMs, rateMs;
        float sampleRate;
        bool variable;
        int32_t blockSize;
        double volts = 5;
    } cases[] = {
        {10, 15, 22050, false, 64},  {10, 15, 44100, false, 64},  {10, 15, 48000, false, 37},
        {10, 15, 96000, false, 64},  {10, 15, 192000, false, 1024}, {10, 15, 48000, true, 64},
        {2.5, 4, 44100, true, 37},   {40, 45, 44100, true, 1024},
        // Longer than the interval: cut off by the next start. At twice the
        // speed each grain starts further back than the last one ended.
        {30, 20, 44100, false, 64, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sizeMs << " ms every " << c.rateMs << " ms, " << c.sampleRate
                                        << " Hz, " << routine(c.variable) << ", blocks of " << c.blockSize);
        Setting s;
        s.sampleRate = c.sampleRate;
        s.variable = c.variable;
        s.blockSize = c.blockSize;
        s.grainSize = constant(ms(c.sizeMs));
        s.grainRate = constant(ms(c.rateMs));
        s.pitch = constant(volts(c.volts));
        const double ratio = std::exp2(c.volts - 5.0);
        const Rendered r = render(s, samplesOf(ratio * c.sizeMs + 12 * c.rateMs, c.sampleRate));
        // The first grains replay audio from before the start, heard only in part.
        const auto grains =
            grainsFrom(heardGrains(r.output, ratio), samplesOf(2 * ratio * c.sizeMs, c.sampleRate));
        ASSERT_GE(grains.size(), 8u);
        const double length = c.sizeMs * c.sampleRate / 1000.0;
        const double interval = c.rateMs * c.sampleRate / 1000.0;
        // The first processed sample starts a grain: Latency tells of it at once.
        EXPECT_TRUE(wholeSamplesOf(r.latencySamples(0, c.sampleRate), length * ratio));
        for (size_t k = 0; k < grains.size(); ++k) {
            const HeardGrain& g = grains[k];
            EXPECT_NEAR(static_cast<double>(g.length), std::min(length, interval), 1.0) << "grain at " << g.start;
            EXPECT_TRUE(wholeSamplesOf(r.latencySamples(g.start, c.sampleRate), length * ratio))
                << "grain at " << g.start;
            if (k > 0) {
                EXPECT_NEAR(static_cast<double>(g.start - grains[k - 1].start), interval, 1.0);
            }
        }
        // Over many grains the clock keeps the interval, fractions included
        // (less what rounding toward zero takes from each step).
        const double mean = static_cast<double>(grains.back().start - grains.front().start) /
                            static_cast<double>(grains.size() - 1);
        EXPECT_NEAR(mean, interval, 1.5 / static_cast<double>(grains.size() - 1) + 1e-4 * interval);
    }
}

// The three Var pins: over two thousand grains the quantity each one draws
// reaches both ends of its documented range and centres on the nominal value.
// The generator is seeded from the clock at open, so the limits must hold for
// any seed: over 2000 uniform draws a mean 5 % of the width off centre lies
// about eight standard deviations out, and a missed end has odds of 0.9^2000.
TEST(SoundProperties, EachVarPinSpansItsDocumentedRange) {
    enum class Quantity { RatioOffset, LengthFactor, ClockSpeed };
    struct Case {
        const char* name;
        Quantity quantity;
        float depth;
        bool variable;
        double low, high;
        bool rateMoves = false;  // Grain Rate changing on every sample
    } cases[] = {
        {"Pitch Var 5 V", Quantity::RatioOffset, 0.5f, false, -0.5, 0.5},
        {"Pitch Var 5 V", Quantity::RatioOffset, 0.5f, true, -0.5, 0.5},
        {"Pitch Var 2 V", Quantity::RatioOffset, 0.2f, true, -0.2, 0.2},
        {"Grain Size Var 8 V", Quantity::LengthFactor, 0.8f, false, 0.2, 1.8},
        {"Grain Size Var 3 V", Quantity::LengthFactor, 0.3f, true, 0.7, 1.3},
        {"Grain Rate Var 10 V", Quantity::ClockSpeed, 1.0f, false, 0.5, 1.5},
        {"Grain Rate Var 4 V", Quantity::ClockSpeed, 0.4f, true, 0.8, 1.2},
        // Each change of Grain Rate sets the clock speed again, varied as drawn.
        {"Grain Rate Var 10 V, rate moving", Quantity::ClockSpeed, 1.0f, false, 0.5, 1.5, true},
    };
    constexpr int kGrains = 2000;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << routine(c.variable));
        Setting s;
        s.variable = c.variable;
        // Grains shorter than the shortest interval, so each is heard whole.
        double sizeMs = 5, rateMs = 10;
        switch (c.quantity) {
            case Quantity::RatioOffset:
                s.pitchVar = constant(c.depth);
                rateMs = 8;
                break;
            case Quantity::LengthFactor:
                s.grainSizeVar = constant(c.depth);
                break;
            case Quantity::ClockSpeed:
                s.grainRateVar = constant(c.depth);
                sizeMs = 3;
                break;
        }
        s.grainSize = constant(ms(sizeMs));
        s.grainRate = constant(ms(rateMs));
        if (c.rateMoves) s.grainRate = [rateMs](int64_t t) { return ms(rateMs * (1.0 + 1e-5 * (t & 1))); };
        const double nominalLength = sizeMs * s.sampleRate / 1000.0;
        const double nominalInterval = rateMs * s.sampleRate / 1000.0;
        const Rendered r = render(s, static_cast<int64_t>((kGrains + 10) * nominalInterval * 1.2));
        const auto grains = grainsFrom(heardGrains(r.output), static_cast<int64_t>(3 * nominalInterval));
        ASSERT_GE(grains.size(), static_cast<size_t>(kGrains));

        std::vector<double> values;
        for (size_t k = 0; k + 1 < grains.size(); ++k) {
            const HeardGrain& g = grains[k];
            switch (c.quantity) {
                case Quantity::RatioOffset: {
                    const int64_t last = g.start + g.length - 1;
                    values.push_back((r.output[last] - r.output[g.start]) / static_cast<double>(g.length - 1) - 1.0);
                    break;
                }
                case Quantity::LengthFactor:
                    values.push_back(static_cast<double>(g.length) / nominalLength);
                    break;
                case Quantity::ClockSpeed:
                    values.push_back(nominalInterval / static_cast<double>(grains[k + 1].start - g.start));
                    break;
            }
        }
        const Spread spread = spreadOf(values);
        const double width = c.high - c.low;
        EXPECT_LE(spread.low, c.low + 0.1 * width);
        EXPECT_GE(spread.high, c.high - 0.1 * width);
        // Sample-rounded lengths and intervals may land a little outside.
        EXPECT_GE(spread.low, c.low - 0.03 * width);
        EXPECT_LE(spread.high, c.high + 0.03 * width);
        EXPECT_NEAR(spread.mean, (c.low + c.high) / 2.0, 0.05 * width);
    }
}

// Phase Shift delays the grain clock by up to half a period (10 V = 180°).
TEST(SoundProperties, PhaseShiftDelaysTheGrainClock) {
    struct Case {
        float shift;
        bool variable;
        int32_t blockSize;
    } cases[] = {{0.25f, false, 64}, {0.5f, true, 37}, {1.0f, false, 1024}, {1.0f, true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shift * 10 << " V, " << routine(c.variable) << ", blocks of "
                                        << c.blockSize);
        Setting s;
        s.variable = c.variable;
        s.blockSize = c.blockSize;
        s.grainSize = constant(ms(5));
        const int64_t length = samplesOf(200, s.sampleRate);
        const int64_t from = samplesOf(40, s.sampleRate);
        const auto plain = grainsFrom(heardGrains(render(s, length).output), from);
        s.phaseShift = constant(c.shift);
        const auto shifted = grainsFrom(heardGrains(render(s, length).output), from);
        ASSERT_GE(plain.size(), 5u);
        ASSERT_GE(shifted.size(), 5u);
        const double interval = 20.0 * s.sampleRate / 1000.0;
        for (const HeardGrain& g : shifted) {
            int64_t before = -1;
            for (const HeardGrain& p : plain)
                if (p.start <= g.start) before = p.start;
            ASSERT_GE(before, 0);
            EXPECT_NEAR(static_cast<double>(g.start - before), c.shift * interval / 2.0, 1.0)
                << "grain at " << g.start;
        }
    }
}

// Off/On and the input's state: silence while off or idle, sound while on.
TEST(SoundProperties, OffOnAndAnIdleInputSilenceTheOutput) {
    struct Case {
        const char* name;
        int32_t inputState;
        int16_t offAt200ms;  // Off/On from 200 ms: 1 stays on
        bool reportOff;
        bool soundAfter;
    } cases[] = {
        {"on", ZELK_PIN_STATE_STREAMING, 1, true, true},
        {"switched off and reported", ZELK_PIN_STATE_STREAMING, 0, true, false},
        {"switched off, not reported", ZELK_PIN_STATE_STREAMING, 0, false, false},
        {"input idle", ZELK_PIN_STATE_IDLE, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Setting s;
        s.inputState = c.inputState;
        const int64_t switchAt = 137 * 64;  // the block boundary nearest 200 ms
        s.beforeBlock = [&](HostedInstance& m, int64_t t) {
            if (t != switchAt) return;
            const int32_t offOn = m.findPin("Off/On");
            m.setEnum(offOn, c.offAt200ms);
            if (c.reportOff) m.sendPinState(offOn, ZELK_PIN_STATE_IDLE);
        };
        const Rendered r = render(s, switchAt * 2);
        auto heard = [&](int64_t from, int64_t to) {
            int64_t sounding = 0;
            for (int64_t t = from; t < to; ++t) sounding += r.output[t] != 0.0f;
            return sounding;
        };
        EXPECT_EQ(heard(0, switchAt) > switchAt / 2, c.inputState == ZELK_PIN_STATE_STREAMING);
        EXPECT_EQ(heard(switchAt, switchAt * 2) > switchAt / 2, c.soundAfter);
        if (!c.soundAfter) {
            EXPECT_EQ(heard(switchAt, switchAt * 2), 0);
        }
    }
}

// While switched off nothing advances: the grain clock and the recording go
// on from where they stood, so after the pause every grain keeps its place
// in the processed time and replays audio older by the pause.
TEST(SoundProperties, NothingAdvancesWhileSwitchedOff) {
    for (bool reported : {false, true}) {
        SCOPED_TRACE(reported ? "reported" : "not reported");
        Setting s;
        s.grainSize = constant(ms(5));
        const int64_t offAt = 137 * 64, onAt = 206 * 64, pause = onAt - offAt;
        s.beforeBlock = [&](HostedInstance& m, int64_t t) {
            if (t != offAt && t != onAt) return;
            const int32_t offOn = m.findPin("Off/On");
            m.setEnum(offOn, t == offAt ? 0 : 1);
            if (reported) m.sendPinState(offOn, ZELK_PIN_STATE_IDLE);
        };
        const Rendered r = render(s, onAt + 10 * 882);
        for (int64_t t = offAt; t < onAt; ++t) ASSERT_EQ(r.output[t], 0.0f) << t;
        const auto before = grainsFrom(heardGrains(r.output, 1.0), 2 * 882);
        // Split at silence only: the first grain after the pause jumps over it.
        const auto after = grainsFrom(heardGrains(r.output), onAt);
        ASSERT_FALSE(before.empty());
        ASSERT_GE(after.size(), 5u);
        for (const HeardGrain& g : after) {
            EXPECT_EQ((g.start - pause - before[0].start) % 882, 0) << "grain at " << g.start;
            const int64_t lookback = std::llround(r.latencySamples(g.start, s.sampleRate));
            for (int64_t t = g.start; t < g.start + g.length; ++t) {
                const int64_t replayed = (t - pause) - (lookback - 1);  // in processed time
                const double expected = static_cast<double>(lookback - 1 + (replayed < offAt ? pause : 0));
                ASSERT_NEAR(ageAt(r.output, t), expected, 1e-3) << t;
            }
        }
    }
}

// Each Envelope Type against its shape: the shaped output divided, sample by
// sample, by the same render with envelope None.
double envelopeShape(int16_t type, double x) {
    const auto bell = [](double g) { return std::exp(-0.5 * std::pow(6.0 * (g - 0.5), 2)); };
    switch (type) {
        case 1: return (1.0 - std::cos(2.0 * kPi * x)) / 2.0;
        case 2: return bell(x);
        case 3: return x < 0.3 ? bell(0.5 * x / 0.3) : x > 0.7 ? bell(0.5 + 0.5 * (x - 0.7) / 0.3) : 1.0;
        case 4: return std::sin(kPi * x);
        case 5: return 1.0 - std::fabs(2.0 * x - 1.0);
        case 6: return std::min({1.0, x / 0.3, (1.0 - x) / 0.3});
        default: return 1.0;
    }
}

TEST(SoundProperties, EachEnvelopeTypeShapesEveryGrain) {
    struct Case {
        int16_t type;
        bool variable;
        float phaseShift;  // the envelope follows the shifted clock
    } cases[] = {{0, false, 0}, {1, false, 0},   {2, true, 0},  {3, false, 0},  {4, true, 0}, {5, false, 0},
                 {6, true, 0},  {7, false, 0},   {-1, true, 0}, {1, false, 0.5f}, {5, true, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << routine(c.variable) << ", Phase Shift "
                                        << c.phaseShift * 10 << " V");
        Setting s;
        s.grainRate = constant(ms(30));
        s.variable = c.variable;
        s.phaseShift = constant(c.phaseShift);
        const int64_t length = samplesOf(200, s.sampleRate);
        const Rendered plain = render(s, length);
        const auto grains = grainsFrom(heardGrains(plain.output, 1.0), samplesOf(40, s.sampleRate));
        ASSERT_GE(grains.size(), 4u);
        s.envelope = c.type;
        const Rendered shaped = render(s, length);
        for (const HeardGrain& g : grains) {
            // Sample k of a grain of n lies between envelope positions k/n and (k+1)/n.
            const double n = static_cast<double>(g.length);
            for (int64_t k = 0; k < g.length; ++k) {
                const double e = shaped.output[g.start + k] / plain.output[g.start + k];
                const double a = envelopeShape(c.type, k / n), b = envelopeShape(c.type, (k + 1) / n);
                ASSERT_GE(e, std::min(a, b) - 2e-3) << "grain at " << g.start << ", sample " << k;
                ASSERT_LE(e, std::max(a, b) + 2e-3) << "grain at " << g.start << ", sample " << k;
            }
        }
    }
}

// Gliss Allowance: variable-pitch grains start 2^label times further back;
// fixed-pitch grains ignore it. The Latency output and the audio agree.
TEST(SoundProperties, GlissAllowanceAddsLatencyToVariableGrains) {
    struct Case {
        int16_t gliss;
        bool variable;
    } cases[] = {{1, true},  {2, true},  {4, true},  {8, true},   {16, true},
                 {32, true}, {64, true}, {128, true}, {128, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "gliss " << c.gliss << ", " << routine(c.variable));
        Setting s;
        s.variable = c.variable;
        s.gliss = c.gliss;
        s.grainSize = constant(ms(5));
        const double lookback = 5.0 * s.sampleRate / 1000.0 * (c.variable ? c.gliss : 1);
        const Rendered r = render(s, static_cast<int64_t>(lookback) + samplesOf(100, s.sampleRate));
        const auto grains = grainsFrom(heardGrains(r.output, 1.0), static_cast<int64_t>(lookback) + 1);
        ASSERT_GE(grains.size(), 3u);
        for (const HeardGrain& g : grains) {
            EXPECT_TRUE(wholeSamplesOf(r.latencySamples(g.start, s.sampleRate), lookback));
            EXPECT_NEAR(ageAt(r.output, g.start) + 1.0, r.latencySamples(g.start, s.sampleRate), 0.01);
        }
    }
}

// A pitch rising by almost two octaves inside every grain: with an allowance
// of 4 the grain never reads audio that has not been recorded yet; without
// one it overtakes the recording.
TEST(SoundProperties, GlissAllowanceKeepsRisingGrainsBehindTheRecording) {
    for (int16_t gliss : {int16_t{4}, int16_t{1}}) {
        SCOPED_TRACE(testing::Message() << "gliss " << gliss);
        Setting s;
        s.variable = true;
        s.gliss = gliss;
        const int64_t interval = samplesOf(20, s.sampleRate);
        // 5 V at each grain start, up to 6.9 V within its first quarter.
        s.pitch = [interval](int64_t t) {
            const double within = static_cast<double>(t % interval) / static_cast<double>(interval);
            return volts(5.0 + 1.9 * std::min(1.0, 4.0 * within));
        };
        const Rendered r = render(s, samplesOf(400, s.sampleRate));
        bool overtook = false;
        for (int64_t t = samplesOf(200, s.sampleRate); t < static_cast<int64_t>(r.output.size()); ++t) {
            const double age = ageAt(r.output, t);
            overtook |= age < -1e-3 || age > r.latencySamples(t, s.sampleRate) + 1e-3;
        }
        EXPECT_EQ(overtook, gliss == 1);
    }
}

// Max Buffer: a grain that starts further back than the buffer holds plays
// in full from the wrapped position (lookback modulo the buffer's power-of-two
// size), and Latency still reports the whole lookback.
TEST(SoundProperties, GrainsLongerThanTheBufferWrapInsideIt) {
    struct Case {
        float maxBufferMs;
        double sizeMs;
        int64_t bufferSlots;  // the power of two above Max Buffer's samples
    } cases[] = {{20, 50, 1024}, {10, 30, 512}, {500, 50, 32768}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sizeMs << " ms grains, Max Buffer " << c.maxBufferMs << " ms");
        Setting s;
        s.maxBufferMs = c.maxBufferMs;
        s.grainSize = constant(ms(c.sizeMs));
        s.grainRate = constant(ms(c.sizeMs + 10));
        const Rendered r = render(s, samplesOf(1000, s.sampleRate));
        const auto grains = grainsFrom(heardGrains(r.output, 1.0), samplesOf(c.sizeMs, s.sampleRate) + 1);
        ASSERT_GE(grains.size(), 5u);
        const double length = c.sizeMs * s.sampleRate / 1000.0;
        for (const HeardGrain& g : grains) {
            EXPECT_NEAR(static_cast<double>(g.length), length, 1.0);
            const double latency = r.latencySamples(g.start, s.sampleRate);
            EXPECT_TRUE(wholeSamplesOf(latency, length));
            const int64_t lookback = std::llround(latency);
            EXPECT_NEAR(ageAt(r.output, g.start) + 1.0, static_cast<double>(lookback % c.bufferSlots), 0.01);
        }
    }
}

// Grain Rate changed in the middle of an interval: the clock runs at the new
// rate from that sample, so the next grain comes early.
TEST(SoundProperties, GrainRateChangeActsInsideTheInterval) {
    struct Case {
        bool variable;
        int32_t blockSize;
    } cases[] = {{false, 1}, {true, 37}, {false, 64}, {true, 1024}, {false, 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << routine(c.variable) << ", blocks of " << c.blockSize);
        Setting s;
        s.variable = c.variable;
        s.blockSize = c.blockSize;
        s.grainSize = constant(ms(5));
        const int64_t length = samplesOf(300, s.sampleRate);
        const auto steady = grainsFrom(heardGrains(render(s, length).output), samplesOf(40, s.sampleRate));
        ASSERT_GE(steady.size(), 4u);
        // Halfway through the interval after the third grain: 20 ms becomes 10 ms.
        const int64_t from = steady[2].start;
        const int64_t changeAt = from + 441;
        s.grainRate = [changeAt](int64_t t) { return t < changeAt ? ms(20) : ms(10); };
        const auto changed = grainsFrom(heardGrains(render(s, length).output), from);
        ASSERT_GE(changed.size(), 5u);
        EXPECT_EQ(changed[0].start, from);
        // The remaining half period at twice the speed.
        EXPECT_NEAR(static_cast<double>(changed[1].start - from), 441.0 + 220.5, 1.0);
        for (size_t k = 2; k < changed.size(); ++k)
            EXPECT_NEAR(static_cast<double>(changed[k].start - changed[k - 1].start), 441.0, 1.0);
    }
}

// Grain Rate 0 asks for more than a grain per sample: the clock is held at one
// period per sample, a grain starts on every sample, and once the rate is
// back the clock keeps its interval again within a period.
TEST(SoundProperties, GrainRateZeroStartsAGrainOnEverySampleAndRecovers) {
    for (bool variable : {false, true}) {
        SCOPED_TRACE(routine(variable));
        Setting s;
        s.variable = variable;
        s.grainSize = constant(ms(5));
        const int64_t back = samplesOf(100, s.sampleRate);
        s.grainRate = [back](int64_t t) { return t < back ? 0.0f : ms(20); };
        const Rendered r = render(s, samplesOf(300, s.sampleRate));
        // One-sample grains, each 5 ms behind: the input delayed without a gap.
        const int64_t lookback = samplesOf(5, s.sampleRate);
        for (int64_t t = lookback; t < back; ++t) ASSERT_NEAR(ageAt(r.output, t), lookback - 1, 1e-3) << t;
        const auto grains = grainsFrom(heardGrains(r.output, 1.0), back);
        ASSERT_GE(grains.size(), 5u);
        EXPECT_LE(grains[0].start, back + 882);
        for (size_t k = 1; k < grains.size(); ++k) EXPECT_EQ(grains[k].start - grains[k - 1].start, 882);
    }
}

// Two exact rules at the edge of a pin's range: a Grain Rate of -0 plays as
// +0, and a Phase Shift that is not finite plays as 0, to the bit, whether
// the value holds for the whole render or for one block in its middle.
TEST(SoundProperties, NegativeZeroRateAndNonFinitePhaseShiftPlayAsZero) {
    constexpr int64_t kLength = 8192, kFrom = 4096, kTo = 4096 + 64;
    const struct Case {
        const char* name;
        Signal Setting::*pin;
        float ordinary, value, zero;
    } cases[] = {
        {"Grain Rate -0", &Setting::grainRate, ms(20), -0.0f, 0.0f},
        {"Phase Shift +inf", &Setting::phaseShift, 0.1f, std::numeric_limits<float>::infinity(), 0.0f},
        {"Phase Shift -inf", &Setting::phaseShift, 0.1f, -std::numeric_limits<float>::infinity(), 0.0f},
        {"Phase Shift NaN", &Setting::phaseShift, 0.1f, std::numeric_limits<float>::quiet_NaN(), 0.0f},
    };
    auto bits = [](const std::vector<float>& a, const std::vector<float>& b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
    };
    for (const Case& c : cases) {
        for (bool whole : {true, false}) {
            for (bool variable : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (whole ? ", whole render, " : ", one block, ") + routine(variable));
                auto with = [&](float v) {
                    Setting s;
                    s.variable = variable;
                    s.grainSize = constant(ms(5));
                    s.*c.pin = [=](int64_t t) { return whole || (t >= kFrom && t < kTo) ? v : c.ordinary; };
                    return render(s, kLength);
                };
                const Rendered hostile = with(c.value), zero = with(c.zero);
                EXPECT_TRUE(bits(hostile.output, zero.output));
                EXPECT_TRUE(bits(hostile.latency, zero.latency));
            }
        }
    }
}

// Pitch changed in the middle of a grain: a fixed-pitch grain keeps its
// pitch to its end, a variable-pitch grain follows at once.
TEST(SoundProperties, PitchChangeInsideAGrain) {
    struct Case {
        bool variable;
        int32_t blockSize;
    } cases[] = {{false, 64}, {true, 37}, {false, 1}, {true, 1024}};
    constexpr double kInputHz = 300.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << routine(c.variable) << ", blocks of " << c.blockSize);
        Setting s;
        s.variable = c.variable;
        s.gliss = 2;
        s.blockSize = c.blockSize;
        s.input = sineAbove(kInputHz, s.sampleRate);
        s.grainSize = constant(ms(100));
        s.grainRate = constant(ms(110));
        const int64_t length = samplesOf(800, s.sampleRate);
        const auto steady = grainsFrom(heardGrains(render(s, length).output), samplesOf(250, s.sampleRate));
        ASSERT_GE(steady.size(), 2u);
        const HeardGrain g = steady[0];
        const int64_t changeAt = g.start + g.length / 2;
        s.pitch = [changeAt](int64_t t) { return t < changeAt ? volts(5) : volts(6); };
        const Rendered r = render(s, length);
        const auto hz = [&](int64_t from, int64_t to) {
            return cyclesPerSample(r.output, from, to, 1.0) * s.sampleRate;
        };
        const int64_t end = g.start + g.length;
        EXPECT_NEAR(cents(hz(g.start + 2, changeAt), kInputHz), 0.0, 5.0);
        EXPECT_NEAR(cents(hz(changeAt + 2, end - 2), c.variable ? 2 * kInputHz : kInputHz), 0.0, 5.0);
        // The next grain starts at the new pitch in both routines.
        const HeardGrain next = steady[1];
        EXPECT_NEAR(cents(hz(next.start + 2, next.start + next.length - 2), 2 * kInputHz), 0.0, 5.0);
    }
}

// Latency: at each grain's first sample the audio played is exactly one
// sample younger than the Latency output says; within the grain the age moves
// with the pitch while Latency holds.
TEST(SoundProperties, LatencyTellsTheAgeOfEachGrainsFirstSample) {
    for (bool variable : {false, true}) {
        for (int32_t blockSize : {1, 37, 64, 1024}) {
            for (double v : {4.0, 5.0, 6.0, 7.0}) {
                SCOPED_TRACE(testing::Message() << v << " V, " << routine(variable) << ", blocks of " << blockSize);
                Setting s;
                s.variable = variable;
                s.blockSize = blockSize;
                s.pitch = constant(volts(v));
                s.grainRate = constant(ms(25));
                const Rendered r = render(s, samplesOf(300, s.sampleRate));
                const auto grains = grainsFrom(heardGrains(r.output), samplesOf(85, s.sampleRate));
                ASSERT_GE(grains.size(), 6u);
                const double ratio = std::exp2(v - 5.0);
                for (const HeardGrain& g : grains) {
                    const double latency = r.latencySamples(g.start, s.sampleRate);
                    EXPECT_TRUE(wholeSamplesOf(latency, 882.0 * ratio)) << "grain at " << g.start;
                    EXPECT_NEAR(ageAt(r.output, g.start) + 1.0, latency, 0.01) << "grain at " << g.start;
                    const int64_t last = g.start + g.length - 1;
                    EXPECT_NEAR(ageAt(r.output, last) - ageAt(r.output, g.start),
                                (1.0 - ratio) * static_cast<double>(g.length - 1), 0.5);
                    for (int64_t t = g.start; t <= last; ++t) ASSERT_EQ(r.latency[t], r.latency[g.start]) << t;
                }
            }
        }
    }
}

}  // namespace
}  // namespace zelk
