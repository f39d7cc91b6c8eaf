// What the instrument engine does to sound, measured from its outputs: each
// capability against the granulator's own output, against a second render
// that differs in one input, or against limits read off the signal.
//
// Many cases feed a time code (input sample t holds t + 1) with envelope
// None: each output sample then tells which input sample it replays, so a
// grain's start, direction and playback ratio are read off exactly.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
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
constexpr int16_t kSine = 1;

float timeCode(int64_t t) { return static_cast<float>(t + 1); }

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
    rig.inputs.maxBufferMs = s.maxBufferMs;
    rig.engine.resizeRecordBuffer(s.sampleRate, rig.inputs.maxBufferMs);
    rig.inputs.envelopeType = s.parameters.envelopeType;
    rig.inputs.glissAllowance = s.parameters.glissAllowance;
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
        // A sync gate high from the first sample restarts nothing, but takes
        // every block through the stages past the granulator's.
        bool syncHeld = false;
        bool noCut = false;  // with no grain outlasting its interval, no-cut changes nothing
    } cases[] = {
        {false, 1, 1, 64, 0.0f, 0.0f, 0.0f, 20, 20},
        {false, 2, 1, 1, 0.2f, 0.5f, 0.5f, 30, 20},
        {true, 3, 4, 1000, 0.3f, 0.4f, 0.6f, 15, 25, 500.0f, true},
        {true, 6, 128, 37, 0.1f, 0.9f, 0.9f, 8, 5, 2000.0f, true},
        {false, 0, 1, 4096, 1.5f, 1.0f, 1.0f, 40, 10, 20.0f},
        {false, 4, 1, 64, 0.0f, 0.0f, 2.5f, 12, 12},  // rate variation beyond 2: negative draws held
        {false, 2, 1, 1, 0.2f, 0.5f, 0.5f, 30, 20, 500.0f, false, true},
        {true, 3, 4, 333, 0.3f, 0.4f, 0.6f, 15, 25, 500.0f, true, true},
        {true, 1, 2, 64, 0.3f, 0.0f, 0.0f, 15, 25, 500.0f, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.variable ? "variable" : "fixed") << ", envelope " << c.envelope
                                        << ", blocks of " << c.blockSize << (c.syncHeld ? ", sync held" : "")
                                        << (c.noCut ? ", no cut" : ""));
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
        if (c.syncHeld) s.sync = constant(1.0f);
        s.parameters.noCut = c.noCut ? 1 : 0;
        const int64_t samples = 30000;
        const Take take = test::play(s, samples);
        const GranulatorRun left = granulator(s, s.inputL, samples);
        const GranulatorRun right = granulator(s, s.inputR, samples);
        EXPECT_EQ(firstDifference(take.left, left.output), -1);
        EXPECT_EQ(firstDifference(take.right, right.output), -1);
        EXPECT_EQ(firstDifference(take.latency, left.latency), -1);
    }
}


// One grain as heard in a time-code render with envelope None: where it
// starts and its mean step from sample to sample (the playback ratio,
// negative when it plays backwards). Runs that touch either end are left out.
struct Heard {
    int64_t start, length;
    double step;
};
std::vector<Heard> grainsIn(const std::vector<float>& out, double tolerance = 0.05) {
    std::vector<Heard> grains;
    const int64_t n = static_cast<int64_t>(out.size());
    int64_t start = -1;
    for (int64_t i = 0; i <= n; ++i) {
        const bool sounding = i < n && out[i] != 0.0f;
        // A new grain where the step leaves the one its first two samples set.
        const bool jump = sounding && start >= 0 && i - start >= 2 &&
                          std::fabs((out[i] - out[i - 1]) - (out[start + 1] - out[start])) > tolerance;
        if (start >= 0 && (!sounding || jump)) {
            if (start > 0 && i < n && i - start >= 2)
                grains.push_back({start, i - start, (static_cast<double>(out[i - 1]) - out[start]) / (i - 1 - start)});
            start = -1;
        }
        if (sounding && start < 0) start = i;
    }
    return grains;
}

// A scene at the module's ordinary settings: stereo, Sine envelope, 60 ms
// grains every 60 ms, grains never cut.
Scene ordinary(int16_t streams = 4) {
    Scene s;
    s.parameters.envelopeType = kSine;
    s.parameters.streams = streams;
    s.parameters.noCut = 1;
    s.grainSize = constant(6.0f);
    s.grainRate = constant(6.0f);
    s.inputL = sine(300.0);
    s.inputR = sine(450.0);
    return s;
}

double rms(const std::vector<float>& x, size_t from) {
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(x.size() - from));
}

// The largest sample-to-sample step of a signal, and its peak.
double largestStep(const std::vector<float>& x) {
    double step = 0.0;
    for (size_t i = 1; i < x.size(); ++i) step = std::max(step, std::fabs(static_cast<double>(x[i]) - x[i - 1]));
    return step;
}
double peakOf(const std::vector<float>& x) {
    double p = 0.0;
    for (float v : x) p = std::max(p, std::fabs(static_cast<double>(v)));
    return p;
}

TEST(InstrumentEngine, SeedRepeatsTheRenderWhateverTheBlockSizeOrNeighbours) {
    Scene s = ordinary(6);
    s.seed = 77;
    s.pitchVar = constant(0.2f);
    s.grainSizeVar = constant(0.5f);
    s.grainRateVar = constant(0.5f);
    s.reverse = constant(0.5f);
    s.spread = constant(1.0f);
    const int64_t samples = 40000;
    s.blockSize = 4096;
    const Take reference = test::play(s, samples);
    for (int32_t block : {1, 64, 333}) {
        SCOPED_TRACE(block);
        s.blockSize = block;
        EXPECT_EQ(firstDifference(test::play(s, samples).left, reference.left), -1);
    }
    // Another instance drawing between this one's blocks, on this thread and on another.
    InstrumentEngine other;
    other.prepare(44100.0f, 500.0f, 2);
    other.seed(77);
    Scene busy = s;
    busy.blockSize = 64;
    busy.beforeBlock = [&](InstrumentInputs&, int64_t) {
        Scene n = s;
        n.blockSize = 64;
        test::play(n, 64, &other);
    };
    EXPECT_EQ(firstDifference(test::play(busy, samples).right, reference.right), -1);
    Take elsewhere;
    ASSERT_TRUE(test::runOnFreshThread([&] { elsewhere = test::play(s, samples); }));
    EXPECT_EQ(firstDifference(elsewhere.left, reference.left), -1);
    s.seed = 78;
    EXPECT_NE(firstDifference(test::play(s, samples).left, reference.left), -1);
}

// Streams: their clocks spread evenly over one interval, the first where the
// granulator's starts. With spread 1 two streams sit at the two sides, so each
// output shows one stream's grains.
TEST(InstrumentEngine, StreamsStartEvenlyOverOneInterval) {
    Scene s;
    s.channels = 1;
    s.inputL = timeCode;
    s.parameters.envelopeType = 0;
    s.parameters.streams = 2;
    s.parameters.noCut = 1;
    s.spread = constant(1.0f);
    s.grainSize = constant(0.5f);
    s.grainRate = constant(2.0f);  // 882 samples
    const Take take = test::play(s, 20000);
    // Each stream's grains last a quarter of its interval: a grain starts
    // where silence ends (after the first interval, whose grains replay the
    // silence recorded before the first sample).
    for (const auto& [out, phase] : {std::pair{&take.left, 0}, std::pair{&take.right, 441}}) {
        int32_t starts = 0;
        for (size_t t = 882; t < out->size(); ++t) {
            if ((*out)[t] == 0.0f || (*out)[t - 1] != 0.0f) continue;
            EXPECT_EQ(static_cast<int32_t>(t % 882), phase) << t;
            ++starts;
        }
        EXPECT_GE(starts, 20);
    }
}

// Freeze: the record holds while the gate is high, so what follows the
// rise of the gate does not reach the output, and Latency counts the hold.
TEST(InstrumentEngine, FreezeHoldsTheRecordFromTheGatesRise) {
    const int64_t rise = 20000, samples = 60000;
    struct Case {
        const char* name;
        int16_t streams;
        bool variable;
        float reverse;
        uint16_t pitchSet;
    } cases[] = {
        {"one stream", 1, false, 0.0f, 0},
        {"eight streams, reversed half", 8, false, 0.5f, 0},
        {"variable, semitones", 4, true, 0.2f, kPitchSetSemitones},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s = ordinary(c.streams);
        s.parameters.grainPitchMode = c.variable ? 1 : 0;
        s.pitchVar = constant(0.1f);
        s.reverse = constant(c.reverse);
        s.parameters.pitchSet = c.pitchSet;
        s.freeze = [=](int64_t t) { return t >= rise ? 0.5f : 0.0f; };
        const Take a = test::play(s, samples);
        const Signal left = s.inputL, right = s.inputR, other = noise(3);
        s.inputL = [=](int64_t t) { return t >= rise ? 0.9f : left(t); };
        s.inputR = [=](int64_t t) { return t >= rise ? other(t) : right(t); };
        const Take changedInput = test::play(s, samples);
        s.inputL = sine(300.0);
        s.inputR = sine(450.0);
        EXPECT_EQ(firstDifference(a.left, changedInput.left), -1);
        EXPECT_EQ(firstDifference(a.right, changedInput.right), -1);
        EXPECT_GT(rms(a.left, rise + 4410), 0.05) << "grains keep playing the frozen record";
        // A gate that is NaN, or at 1 V exactly, is low: the record goes on.
        for (float low : {std::numeric_limits<float>::quiet_NaN(), 0.1f}) {
            s.freeze = constant(low);
            const Take open = test::play(s, samples);
            s.freeze = Signal();
            EXPECT_EQ(firstDifference(open.left, test::play(s, samples).left), -1) << low;
        }
    }
    // Latency grows with the hold: a grain started 2 s into the freeze is 2 s older.
    Scene s = ordinary(1);
    s.freeze = [=](int64_t t) { return t >= rise ? 1.0f : 0.0f; };
    const Take held = test::play(s, rise + 88200 + 5000);
    const int64_t at = rise + 92200;
    const double grown = (held.latency[at] - held.latency[rise - 1]) * 441.0;  // samples
    EXPECT_LE(grown, 92200.0 + 1.0);
    EXPECT_GE(grown, 92200.0 - 2646.0 - 1.0) << "the hold up to the last grain start";
}

// Reverse: a grain plays its span last sample first, never ahead of what was
// recorded; the probability decides per grain; at 0 (or NaN) nothing is
// drawn, so the render is the forward one to the bit.
TEST(InstrumentEngine, ReverseProbabilityTurnsGrainsAround) {
    struct Case {
        float probability;
        double lowShare, highShare;  // of grains heard backwards
        bool variable;
        float pitch;
    } cases[] = {
        {0.0f, 0.0, 0.0, false, 0.5f},
        {1.0f, 1.0, 1.0, false, 0.5f},
        {1.0f, 1.0, 1.0, true, 0.55f},
        {0.5f, 0.4, 0.6, false, 0.45f},
        {std::numeric_limits<float>::quiet_NaN(), 0.0, 0.0, false, 0.5f},
        {5.0f, 1.0, 1.0, false, 0.6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.probability << (c.variable ? " variable" : " fixed"));
        Scene s;
        s.channels = 1;
        s.parameters.noCut = 1;
        s.parameters.grainPitchMode = c.variable ? 1 : 0;
        s.parameters.glissAllowance = c.variable ? 2 : 1;
        s.pitch = constant(c.pitch);
        s.inputL = timeCode;
        s.parameters.envelopeType = 0;
        s.grainSize = constant(0.5f);
        s.grainRate = constant(1.0f);
        s.reverse = constant(c.probability);
        const int64_t samples = 120000;
        const Take take = test::play(s, samples);
        const auto grains = grainsIn(take.left);
        ASSERT_GT(grains.size(), 200u);
        int64_t backwards = 0;
        for (const Heard& g : grains) {
            if (g.step < 0) ++backwards;
            for (int64_t i = g.start; i < g.start + g.length; ++i)
                ASSERT_LE(take.left[i], static_cast<float>(i + 1)) << "read ahead of the record at " << i;
            EXPECT_NEAR(std::fabs(g.step), std::exp2((c.pitch - 0.5) * 10), 1e-2);
        }
        const double share = static_cast<double>(backwards) / static_cast<double>(grains.size());
        EXPECT_GE(share, c.lowShare);
        EXPECT_LE(share, c.highShare);
        if (!(c.probability > 0.0f)) {
            s.reverse = Signal();
            EXPECT_EQ(firstDifference(take.left, test::play(s, samples).left), -1) << "the same draws";
        }
    }
}

// Sync: a rising edge through 1 V starts the first stream's grain on that
// sample; edges on every other sample, a gate held high and a NaN trigger
// stay bounded.
TEST(InstrumentEngine, SyncStartsAGrainAtTheEdge) {
    const std::vector<int64_t> edges = {5000, 5301, 9000, 9001 + 882 * 3, 20000};
    Scene s;
    s.channels = 1;
    s.inputL = timeCode;
    s.parameters.envelopeType = 0;
    s.grainSize = constant(1.0f);
    s.grainRate = constant(2.0f);
    s.pitch = constant(0.6f);  // twice the speed: a new grain is heard as a jump
    s.sync = [&](int64_t t) {
        for (int64_t e : edges)
            if (t >= e && t < e + 3) return 0.8f;
        return 0.0f;
    };
    const Take take = test::play(s, 24000);
    // A grain started at sample e reads first the input sample 882 samples
    // (its lookback) behind the write head, which then holds sample e.
    for (int64_t e : edges) EXPECT_EQ(take.left[e], timeCode(e - 882 + 1)) << "the edge at " << e;
    const Signal edgesAt = s.sync;
    s.sync = Signal();
    EXPECT_NE(test::play(s, 24000).left[5301], timeCode(5301 - 882 + 1)) << "without the edge a grain plays on";
    s.sync = edgesAt;
    struct Hostile {
        const char* name;
        Signal sync;
    } hostile[] = {
        {"edge every other sample", [](int64_t t) { return t % 2 ? 1.0f : 0.0f; }},
        {"held high", constant(1.0f)},
        {"NaN", constant(std::numeric_limits<float>::quiet_NaN())},
        {"infinities", [](int64_t t) { return t % 2 ? INFINITY : -INFINITY; }},
    };
    for (const Hostile& h : hostile) {
        SCOPED_TRACE(h.name);
        Scene o = ordinary(16);
        o.sync = h.sync;
        const Take t = test::play(o, 20000);
        for (float v : t.left) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 2.0f);
    }
}

// Pitch sets: every grain's ratio (time code slope) is a member of the set,
// the nearest to the ratio asked for.
TEST(InstrumentEngine, PitchSetHoldsEveryGrainToItsMembers) {
    struct Case {
        uint16_t set;
        bool variable;
        float pitchVar;
    } cases[] = {
        {kPitchSetSemitones, false, 0.3f}, {kPitchSetMajor, false, 0.4f}, {kPitchSetMinor, true, 0.4f},
        {kPitchSetPentatonic, false, 0.5f}, {0x0001, false, 0.5f},  // octaves only
        {0x0080, true, 0.3f},                                         // one member: fifths above octaves
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.set << (c.variable ? " variable" : " fixed"));
        Scene s;
        s.channels = 1;
        s.parameters.noCut = 1;
        s.parameters.pitchSet = c.set;
        s.parameters.grainPitchMode = c.variable ? 1 : 0;
        s.maxBufferMs = 2000.0f;
        // A time code that starts again every 8192 samples keeps the steps
        // precise enough to tell neighbouring semitones apart.
        s.inputL = [](int64_t t) { return static_cast<float>(t % 8192 + 1); };
        s.parameters.envelopeType = 0;
        s.pitchVar = constant(c.pitchVar);
        s.grainSize = constant(0.5f);
        s.grainRate = constant(1.0f);
        // Variable grains follow a moving pitch, held to the set all along.
        if (c.variable) s.pitch = [](int64_t t) { return static_cast<float>(0.5 + 0.03 * std::sin(t * 2e-4)); };
        const auto grains = grainsIn(test::play(s, 100000).left, 0.01);
        ASSERT_GT(grains.size(), 150u);
        int32_t distinct = 0;
        uint16_t seen = 0;
        for (const Heard& g : grains) {
            if (g.length < 8) continue;  // the run the time code's restart cuts off
            const double semitones = 12.0 * std::log2(g.step);
            const double whole = std::floor(semitones + 0.5);
            ASSERT_NEAR(semitones, whole, 0.05) << "a grain at " << g.start << " plays " << g.step;
            const int32_t pitchClass = ((static_cast<int32_t>(whole) % 12) + 12) % 12;
            ASSERT_TRUE((c.set >> pitchClass) & 1) << "semitone " << whole << " is not in the set";
            if (!((seen >> pitchClass) & 1)) ++distinct;
            seen |= static_cast<uint16_t>(1u << pitchClass);
        }
        EXPECT_GE(distinct, std::min(3, std::popcount(c.set))) << "the variation reaches several members";
    }
    EXPECT_EQ(pitchSetForChoice(0), kPitchSetOff);
    EXPECT_EQ(pitchSetForChoice(4), kPitchSetPentatonic);
    EXPECT_EQ(pitchSetForChoice(9), kPitchSetOff);
    EXPECT_EQ(quantisedRatio(1.5, kPitchSetSemitones), std::exp2(7.0 / 12.0));
    EXPECT_EQ(quantisedRatio(std::exp2(1.2 / 12.0), kPitchSetMajor), std::exp2(2.0 / 12.0)) << "the nearest member";
    EXPECT_DOUBLE_EQ(quantisedRatio(std::exp2(-0.8 / 12.0), kPitchSetMajor), std::exp2(-1.0 / 12.0)) << "below an octave";
    EXPECT_EQ(quantisedRatio(0.0, kPitchSetSemitones), 0.0);
    EXPECT_TRUE(std::isnan(quantisedRatio(NAN, kPitchSetSemitones)));
}

// No cut: a grain that outlasts the interval finishes its envelope beside the
// next one, and one left sounding when the voices run out fades: with a
// Sine envelope the output never steps further than the sine itself does.
// Without the switch a stream cuts its grain as the granulator does.
TEST(InstrumentEngine, NoCutLetsEveryGrainFinish) {
    const double hz = 300.0;
    struct Case {
        const char* name;
        float size, rate;  // ms / 10
        int16_t streams;
        float rateVar;
        bool cutSteps;  // whether the same render with cuts steps beyond the limit
    } cases[] = {
        {"twice the interval", 4.0f, 2.0f, 1, 0.0f, true},
        {"forty grains at once", 40.0f, 1.0f, 1, 0.0f, false},  // more than the voices: the oldest fade
        {"varied", 6.0f, 1.5f, 4, 0.8f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s = ordinary(c.streams);
        s.inputL = s.inputR = sine(hz);
        s.pitch = constant(0.55f);  // at another speed than 1 a cut is a step
        s.grainSize = constant(c.size);
        s.grainRate = constant(c.rate);
        s.grainRateVar = constant(c.rateVar);
        const Take take = test::play(s, 44100);
        const double limit = 1.5 * 2 * kPi * hz * std::sqrt(2.0) / 44100.0 * peakOf(take.left);
        EXPECT_GT(peakOf(take.left), 0.05);
        EXPECT_LE(largestStep(take.left), limit);
        s.parameters.noCut = 0;
        if (c.cutSteps) {
            EXPECT_GT(largestStep(test::play(s, 44100).left), limit) << "cut grains step";
        }
    }
}

// A block with one stream and its controls at rest skips the stages past the
// voices; a sync gate held high from the first sample restarts nothing but
// takes every block through them. Both give the same output.
TEST(InstrumentEngine, BlocksAtRestSoundAsTheFullLoop) {
    struct Case {
        bool variable, noCut;
        float size, rate, rateVar;  // ms / 10
        int32_t blockSize, channels;
        bool hostile;  // an infinity or NaN in the input now and then
    } cases[] = {
        {false, true, 4.0f, 2.0f, 0.0f, 64, 2, false},   {true, true, 6.0f, 1.5f, 0.8f, 1, 2, false},
        {false, true, 40.0f, 1.0f, 0.3f, 1000, 2, false}, {true, false, 3.0f, 2.0f, 0.5f, 37, 2, false},
        {false, true, 1.0f, 2.0f, 0.9f, 256, 2, false},   {false, false, 2.0f, 2.0f, 0.2f, 64, 1, false},
        {true, false, 2.0f, 1.0f, 0.2f, 3, 1, true},      {false, false, 2.0f, 2.0f, 0.0f, 512, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.variable ? "variable" : "fixed") << (c.noCut ? ", no cut" : "")
                                        << ", " << c.size * 10 << " ms every " << c.rate * 10 << " ms, "
                                        << c.channels << " channels, blocks of " << c.blockSize
                                        << (c.hostile ? ", hostile input" : ""));
        Scene s = ordinary(1);
        s.channels = c.channels;
        if (c.hostile) {
            const Signal clean = s.inputL;
            s.inputL = s.inputR = [clean](int64_t t) {
                if (t % 1500 == 700) return std::numeric_limits<float>::infinity();
                return t % 2300 == 100 ? std::numeric_limits<float>::quiet_NaN() : clean(t);
            };
        }
        s.parameters.grainPitchMode = c.variable ? 1 : 0;
        s.parameters.noCut = c.noCut ? 1 : 0;
        s.blockSize = c.blockSize;
        s.grainSize = constant(c.size);
        const float rate = c.rate;
        s.grainRate = [=](int64_t t) { return static_cast<float>(rate * (1.0 + 0.2 * std::sin(t * 1e-3))); };
        s.grainRateVar = constant(c.rateVar);
        s.pitchVar = constant(0.1f);
        s.pitch = [](int64_t t) { return static_cast<float>(0.5 + 0.05 * std::sin(t * 3e-4)); };
        const Take simple = test::play(s, 30000);
        s.sync = constant(1.0f);
        const Take full = test::play(s, 30000);
        EXPECT_EQ(firstDifference(simple.left, full.left), -1);
        EXPECT_EQ(firstDifference(simple.right, full.right), -1);
        EXPECT_EQ(firstDifference(simple.latency, full.latency), -1);
    }
}

// A block of one sample takes its steps in turn; longer ones play
// the voices of several streams ahead over many samples, which must sound the
// same to the bit: here where grains read close behind the write head (or
// overtake it), are a few samples long, start every sample, wrap round a
// small record, or meet freezes, sync edges, moving controls and hostile input.
TEST(InstrumentEngine, ManyStreamsSoundTheSameInBlocksOfOneAndOfMany) {
    struct Case {
        const char* name;
        int16_t streams;
        int32_t channels;
        bool variable, noCut;
        float size, rate;  // ms / 10
        float maxBufferMs;
        Signal pitch;
        bool controlsMove;
    } cases[] = {
        {"pitch rising fast, gliss 1", 16, 2, true, true, 3.0f, 2.0f, 500.0f,
         [](int64_t t) { return static_cast<float>(0.3 + 0.6 * ((t % 6000) / 6000.0)); }, false},
        {"tiny grains at a high pitch", 5, 1, false, false, 0.02f, 0.05f, 500.0f, constant(0.9f), false},
        {"tiny variable grains swinging", 16, 2, true, false, 0.03f, 0.1f, 500.0f,
         [](int64_t t) { return static_cast<float>(0.5 + 0.4 * std::sin(t * 3e-3)); }, false},
        {"a small record read far behind", 5, 2, false, true, 1.1f, 2.0f, 12.0f, constant(0.45f), false},
        {"freeze, sync, mix and spread moving", 16, 2, true, true, 3.0f, 2.0f, 500.0f,
         [](int64_t t) { return static_cast<float>(0.5 + 0.1 * std::sin(t * 2e-4)); }, true},
        {"short grains reading the record a freeze fades", 16, 1, false, false, 0.3f, 2.0f, 500.0f,
         constant(0.5f), true},
        {"two streams of long grains", 2, 2, false, true, 10.0f, 6.0f, 500.0f,
         constant(0.5f), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s = ordinary(c.streams);
        s.channels = c.channels;
        s.maxBufferMs = c.maxBufferMs;
        s.parameters.grainPitchMode = c.variable ? 1 : 0;
        s.parameters.noCut = c.noCut ? 1 : 0;
        s.parameters.glissAllowance = 1;
        s.grainSize = constant(c.size);
        s.grainRate = constant(c.rate);
        s.pitch = c.pitch;
        s.pitchVar = constant(0.3f);
        s.grainSizeVar = constant(0.5f);
        s.grainRateVar = constant(0.5f);
        if (c.controlsMove) {
            const float rate = c.rate;
            s.grainRate = [=](int64_t t) { return static_cast<float>(rate * (1.0 + 0.3 * std::sin(t * 1e-3))); };
            s.freeze = [](int64_t t) { return (t % 5000) > 3500 ? 1.0f : 0.0f; };
            s.sync = [](int64_t t) { return (t % 4001) < 2 ? 1.0f : 0.0f; };
            s.mix = [](int64_t t) { return static_cast<float>(0.5 + 0.5 * std::sin(t * 1e-3)); };
            s.spread = [](int64_t t) { return t < 9000 ? 0.2f : 0.9f; };
            const Signal clean = s.inputL;
            s.inputL = [clean](int64_t t) {
                return t % 997 == 3 ? std::numeric_limits<float>::quiet_NaN() : clean(t);
            };
        }
        constexpr int64_t kSamples = 20000;
        s.blockSize = 1;
        const Take reference = test::play(s, kSamples);
        for (int32_t block : {61, 1000}) {
            SCOPED_TRACE(block);
            s.blockSize = block;
            const Take take = test::play(s, kSamples);
            EXPECT_EQ(firstDifference(take.left, reference.left), -1);
            EXPECT_EQ(firstDifference(take.right, reference.right), -1);
            EXPECT_EQ(firstDifference(take.latency, reference.latency), -1);
        }
    }
}

// Level: on white noise the streams' sum keeps the level of one stream.
TEST(InstrumentEngine, LevelStaysWithinOneAndAHalfDecibelsOfOneStream) {
    for (float size : {6.0f, 3.0f}) {
        double one = 0.0;
        for (int16_t streams : {1, 2, 3, 4, 6, 8, 12, 16}) {
            SCOPED_TRACE(testing::Message() << streams << " streams, size " << size * 10 << " ms");
            Scene s = ordinary(streams);
            s.inputL = noise(11);
            s.inputR = noise(12);
            s.grainSize = constant(size);
            s.blockSize = 512;
            const Take take = test::play(s, 3 * 44100);
            const double level = (rms(take.left, 44100) + rms(take.right, 44100)) / 2;
            if (streams == 1) one = level;
            EXPECT_NEAR(20 * std::log10(level / one), 0.0, 1.5);
        }
    }
}

// Spread: at 0 each output carries only its own channel's grains, exactly;
// above it identical channels come apart.
TEST(InstrumentEngine, SpreadPlacesTheStreamsAcrossTheField) {
    Scene s = ordinary(4);
    s.inputL = s.inputR = noise(5);
    s.spread = constant(0.0f);
    const Take centred = test::play(s, 20000);
    EXPECT_EQ(firstDifference(centred.left, centred.right), -1);
    s.spread = constant(1.0f);
    const Take wide = test::play(s, 20000);
    std::vector<float> difference(wide.left.size());
    for (size_t t = 0; t < difference.size(); ++t) difference[t] = wide.left[t] - wide.right[t];
    EXPECT_GT(rms(difference, 4000), 0.3 * rms(wide.left, 4000)) << "the channels come apart";
    // Spread 0 on different channels: silencing one input silences only its output.
    s.spread = constant(0.0f);
    s.inputR = constant(0.0f);
    const Take leftOnly = test::play(s, 20000);
    EXPECT_EQ(firstDifference(leftOnly.left, centred.left), -1);
    EXPECT_EQ(peakOf(leftOnly.right), 0.0);
}

// Mix: exact at both ends and at a constant value from the first sample;
// a change glides.
TEST(InstrumentEngine, MixIsExactAtRestAndGlidesWhenMoved) {
    Scene s = ordinary(3);
    s.inputL = noise(21);
    s.inputR = noise(22);
    const int64_t samples = 20000;
    s.mix = constant(1.0f);
    const Take wet = test::play(s, samples);
    s.mix = Signal();
    EXPECT_EQ(firstDifference(test::play(s, samples).left, wet.left), -1) << "no mix block plays wet";
    s.mix = constant(0.0f);
    const Take dry = test::play(s, samples);
    for (int64_t t = 0; t < samples; ++t) {
        ASSERT_EQ(dry.left[t], s.inputL(t)) << t;
        ASSERT_EQ(dry.right[t], s.inputR(t)) << t;
    }
    s.mix = constant(0.25f);
    const Take quarter = test::play(s, samples);
    for (int64_t t : {int64_t{0}, int64_t{1}, int64_t{5000}})
        EXPECT_NEAR(quarter.left[t], 0.75 * s.inputL(t) + 0.25 * wet.left[t], 1e-6) << t;
    // A jump of the control from 0 to 1 glides over milliseconds.
    s.inputL = s.inputR = sine(200.0);
    s.mix = [](int64_t t) { return t < 10000 ? 0.0f : 1.0f; };
    const Take moved = test::play(s, samples);
    EXPECT_LE(largestStep(moved.left), 1.5 * 2 * kPi * 200.0 / 44100.0 * peakOf(moved.left));
}

// Nothing clicks: with a Sine envelope, while switching on and off, freezing,
// moving the mix and changing the stream count, each block.
TEST(InstrumentEngine, NothingClicksWhileTheControlsChange) {
    const double hz = 250.0;
    struct Case {
        const char* name;
        std::function<void(Scene&)> set;
    } cases[] = {
        {"on and off", [](Scene& s) {
             s.beforeBlock = [](InstrumentInputs& in, int64_t t) { in.enabled = (t / 4096) % 2 == 0; };
         }},
        {"freeze", [](Scene& s) { s.freeze = [](int64_t t) { return (t / 3000) % 2 ? 1.0f : 0.0f; }; }},
        {"mix", [](Scene& s) { s.mix = [](int64_t t) { return (t / 2000) % 3 * 0.5f; }; }},
        {"streams, spread", [](Scene& s) {
             s.spread = constant(1.0f);
             s.beforeBlock = [](InstrumentInputs& in, int64_t t) {
                 static const int16_t counts[] = {1, 16, 4, 2, 12, 3};
                 in.streams = counts[(t / 3072) % 6];
             };
         }},
        {"everything, reversed, spread", [](Scene& s) {
             s.reverse = constant(0.5f);
             s.spread = [](int64_t t) { return (t / 5000) % 2 ? 1.0f : 0.0f; };
             s.parameters.pitchSet = kPitchSetMajor;
             s.beforeBlock = [](InstrumentInputs& in, int64_t t) {
                 in.enabled = (t / 9000) % 3 != 2;
                 in.streams = static_cast<int16_t>(1 + (t / 2048) % 16);
             };
             s.freeze = [](int64_t t) { return (t / 7000) % 2 ? 1.0f : 0.0f; };
             s.mix = [](int64_t t) { return (t / 4000) % 2 ? 1.0f : 0.3f; };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s = ordinary(4);
        s.inputL = s.inputR = sine(hz);
        s.blockSize = 512;
        c.set(s);
        const Take take = test::play(s, 60000);
        const double peak = std::max(peakOf(take.left), peakOf(take.right));
        EXPECT_GT(peak, 0.05);
        EXPECT_LE(largestStep(take.left), 1.5 * 2 * kPi * hz / 44100.0 * peak);
        EXPECT_LE(largestStep(take.right), 1.5 * 2 * kPi * hz / 44100.0 * peak);
    }
}

// Off fades out within a few milliseconds and then stands still; on fades in.
TEST(InstrumentEngine, OffFadesOutAndStandsStill) {
    Scene s = ordinary(2);
    s.blockSize = 1000;
    s.beforeBlock = [](InstrumentInputs& in, int64_t t) { in.enabled = t < 10000 || t >= 20000; };
    const Take take = test::play(s, 30000);
    EXPECT_GT(peakOf(std::vector<float>(take.left.begin() + 9000, take.left.begin() + 10000)), 0.05);
    EXPECT_GT(std::fabs(take.left[10010]), 0.0f) << "a fade, not a cut";
    for (int64_t t = 10000 + 441; t < 20000; ++t) ASSERT_EQ(take.left[t], 0.0f) << t;
    EXPECT_GT(peakOf(std::vector<float>(take.left.begin() + 21000, take.left.end())), 0.05);
    // Off from the start: silence from the first sample.
    s.beforeBlock = nullptr;
    s.parameters.enabled = 0;
    EXPECT_EQ(peakOf(test::play(s, 5000).left), 0.0);
}

// Hostile signals on every input, held and switched per block: outputs stay
// finite, and grains come back once the signals are normal again.
TEST(InstrumentEngine, HostileSignalsNeverReachTheOutputAndGrainsComeBack) {
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY, 3.4e38f, -3.4e38f,
                            1e-42f, -1e-42f};
    Signal Scene::*signals[] = {&Scene::inputL,       &Scene::inputR,       &Scene::pitch,  &Scene::grainSize,
                                &Scene::grainRate,    &Scene::pitchVar,     &Scene::grainSizeVar,
                                &Scene::grainRateVar, &Scene::spread,       &Scene::reverse, &Scene::freeze,
                                &Scene::sync,         &Scene::mix};
    const int64_t bad = 4096, samples = 3 * 4096 + 8820;
    for (size_t k = 0; k < std::size(signals); ++k) {
        for (float v : values) {
            for (bool switched : {false, true}) {
                SCOPED_TRACE(testing::Message() << "signal " << k << " at " << v << (switched ? " per block" : ""));
                Scene s = ordinary(8);
                s.parameters.grainPitchMode = switched ? 1 : 0;
                s.reverse = constant(0.3f);
                s.spread = constant(0.7f);
                s.mix = constant(0.8f);
                s.blockSize = 256;
                const Signal normal = s.*signals[k] ? s.*signals[k] : constant(0.0f);
                s.*signals[k] = [=](int64_t t) {
                    const bool hostile = t >= bad && t < 3 * bad && (!switched || (t / 256) % 2 == 0);
                    return hostile ? v : normal(t);
                };
                const Take take = test::play(s, samples);
                for (size_t t = 0; t < take.left.size(); ++t)
                    ASSERT_TRUE(std::isfinite(take.left[t]) && std::isfinite(take.right[t]) &&
                                std::isfinite(take.latency[t]))
                        << t;
                const std::vector<float> after(take.left.end() - 4410, take.left.end());
                EXPECT_GT(rms(after, 0), 0.02) << "grains come back";
            }
        }
    }
}

// A sample rate with no clock to give leaves the engine silent; a new Max
// Buffer clears the record and the grains go on.
TEST(InstrumentEngine, HostileSampleRatesAreSilentAndMaxBufferResizes) {
    for (float rate : {0.0f, -44100.0f, 0.5f, std::numeric_limits<float>::quiet_NaN(), INFINITY}) {
        InstrumentEngine engine;
        engine.prepare(rate, 500.0f, 2);
        engine.resizeRecord(1000.0f);
        EXPECT_FALSE(engine.playable()) << rate;
        Scene s = ordinary(4);
        const Take take = test::play(s, 2000, &engine);
        EXPECT_EQ(peakOf(take.left) + peakOf(take.right), 0.0) << rate;
    }
    InstrumentEngine engine;
    engine.prepare(44100.0f, 500.0f, 2);
    EXPECT_EQ(engine.record.bufferSize, 32768);
    Scene s = ordinary(2);
    test::play(s, 5000, &engine);
    engine.resizeRecord(2000.0f);
    EXPECT_EQ(engine.record.bufferSize, 131072);
    EXPECT_EQ(engine.record.channels, 2);
    EXPECT_GT(rms(test::play(s, 10000, &engine).left, 5000), 0.05);
}

#if defined(__i386__) || defined(__x86_64__)
// The block runs under the loop's setting and hands the caller's back.
TEST(InstrumentEngine, BlockRestoresTheCallersFloatingPointControl) {
    const FpControl before = readFpControl();
    Scene s = ordinary(4);
    InstrumentEngine engine;
    engine.prepare(44100.0f, 500.0f, 2);
    const FpControl atPrepare = readFpControl();
    for (int32_t count : {0, 1, 700}) {
        test::play(s, count, &engine);
        EXPECT_EQ(readFpControl(), atPrepare) << count;
    }
    applyFpControl(before);
}
#endif

}  // namespace
}  // namespace zelk
