/*
 * Drives the granular engine through a test rig, a stretch of samples at a time, and checks the
 * output, the latency and the state left behind. A test fills the rig's signal arrays, calls run
 * with a start sample and a count, then reads the results. Engine state carries over from one run
 * to the next, so a test can stop after one sample, look at the grain just started and go on from
 * the following sample. Grain starts are inferred from how far the random generator has moved.
 * Several tests repeat their work with the last argument of run both off and on.
 */
#include "engine/scheduling_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "engine_rig.h"

namespace zelk {
namespace {

using test::EngineRig;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The largest float below 2, for exact comparison with a result that was rounded down.
const float kJustUnderTwo = std::nextafter(2.0f, 0.0f);

// Counts the grain starts in a run: each start makes three draws.
int countDraws(uint32_t from, uint32_t to) {
    // Replays a private generator from the saved state, so the engine's own is not advanced. Equal
    // states give 0; a state not met within a million steps gives -1, which can match no expected
    // count.
    RandomGenerator r{from};
    for (int n = 0; n < 1000000; ++n) {
        if (r.state == to) return n;
        r.next();
    }
    return -1;
}

TEST(SchedulingLoop, WorkedExampleTwentyMillisecondGrains) {
    EngineRig rig;
    // A ramp from 1 to 4096: each sample is distinct, nonzero and exact as a float, so an output
    // value tells which input sample it came from.
    for (int i = 0; i < 4096; ++i) rig.input[i] = static_cast<float>(i + 1);
    rig.run(0, 1);
    GranulatorEngine& g = rig.engine;
    EXPECT_EQ(g.pitchRatio, 1.0);
    EXPECT_EQ(g.lastPitch, 0.5f);
    EXPECT_EQ(g.rateNumerator, 100.0f);
    EXPECT_FLOAT_EQ(g.grain->envelopeStep, 0.02321995f);
    EXPECT_EQ(g.grain->pitchOffset, 0.0f);
    // Rounding toward zero: to nearest this would be exactly 2.0.
    EXPECT_EQ(g.latencyValue, kJustUnderTwo);
    // After one sample the phase equals one step. Steps of 50 add up to 44100 in 882 samples, the
    // grain spacing checked below, and 881 samples of the first grain are left.
    EXPECT_EQ(g.phaseStep, 50.0f);
    EXPECT_EQ(g.grainPhase, 50.0f);
    EXPECT_EQ(g.grain->remaining, 881);

    rig.run(1, 4095);
    // Grains follow each other every 882 samples without a gap; each plays the
    // audio recorded one grain earlier.
    for (int i = 881; i < 4096; ++i) ASSERT_EQ(rig.output[i], rig.input[i - 881]) << i;
    for (int i = 0; i < 881; ++i) ASSERT_EQ(rig.output[i], 0.0f) << i;  // nothing recorded yet
    for (float latency : rig.latency) ASSERT_EQ(latency, kJustUnderTwo);
}

struct PitchCase {
    float pitch;
    double ratio;
    double tolerance;
};

TEST(SchedulingLoop, PitchFollowsTheTable) {
    // Between 0 and 1 the expected ratio doubles with every 0.1 of pitch: 0.5 gives 1, 0.6 gives
    // 2, 1.0 gives 32. Beyond that range the law no longer holds, as 1.25 still gives 32. A
    // tolerance of 0 demands an exact match.
    const PitchCase cases[] = {
        {0.5f, 1.0, 0.0},
        {0.0f, 1.0 / 32.0, 0.0},
        {1.0f, 32.0, 0.0},
        {0.6f, 2.0, 1e-6},
        {1.25f, 32.0, 0.0},
        {257.0f / 256.0f, 32.1742286, 1e-7},
        {-1.0f / 256.0f, 0.0310798549, 1e-10},
        {-0.5f, 1.0 / 32.0, 0.0},
    };
    for (const PitchCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "pitch " << c.pitch);
        // A new engine for each case, so the pitch differs from the initial lastPitch and is
        // looked up.
        EngineRig rig;
        rig.pitch[0] = c.pitch;
        rig.run(0, 1);
        EXPECT_NEAR(rig.engine.pitchRatio, c.ratio, c.tolerance);
        EXPECT_EQ(rig.engine.lastPitch, c.pitch);
    }
}

TEST(SchedulingLoop, PitchChangesOnlyOnOrderedInequality) {
    EngineRig rig;
    rig.pitch.assign(rig.pitch.size(), 5.0f);  // the initial lastPitch: never looked up
    rig.run(0, 100);
    EXPECT_EQ(rig.engine.pitchRatio, 1.0);
    rig.pitch[100] = 0.6f;
    // An ordered comparison with NaN is false, so the values from 0.6 must survive this sample; a
    // plain != would be true and take the NaN over.
    rig.pitch[101] = kNaN;
    rig.run(100, 2);
    EXPECT_EQ(rig.engine.lastPitch, 0.6f);
    EXPECT_NEAR(rig.engine.pitchRatio, 2.0, 1e-6);
}

TEST(SchedulingLoop, UnreadyBlockZeroesOutputAndChangesNothingElse) {
    EngineRig rig;
    rig.run(0, 100);
    rig.inputs.phaseShift = nullptr;  // one signal block missing
    // Marker values that the engine would not leave by chance: output must turn to 0 in samples
    // 100 to 149 only, latency nowhere.
    std::fill(rig.output.begin(), rig.output.end(), 9.0f);
    std::fill(rig.latency.begin(), rig.latency.end(), 7.0f);
    // Nonzero input, so that anything recorded during the unready block would show up in the
    // buffer, which is still all zeros.
    rig.input.assign(rig.input.size(), 1.0f);
    const int32_t writeIndex = rig.engine.writeIndex;
    const float phase = rig.engine.grainPhase;
    const int32_t remaining = rig.engine.grain->remaining;
    rig.run(100, 50);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(rig.output[i], (i >= 100 && i < 150) ? 0.0f : 9.0f) << i;
    for (float l : rig.latency) ASSERT_EQ(l, 7.0f);
    EXPECT_EQ(rig.engine.writeIndex, writeIndex);
    EXPECT_EQ(rig.engine.grainPhase, phase);
    EXPECT_EQ(rig.engine.grain->remaining, remaining);
    for (int i = 0; i < rig.engine.record.bufferSize; ++i) ASSERT_EQ(rig.engine.record.buffer[i], 0.0f);
}

TEST(SchedulingLoop, EmptyAndNegativeCountsWriteNothing) {
    EngineRig rig;
    std::fill(rig.output.begin(), rig.output.end(), 9.0f);
    for (int32_t count : {0, -1, INT32_MIN}) {
        rig.run(10, count);
        rig.run(10, count, true);
    }
    for (float o : rig.output) ASSERT_EQ(o, 9.0f);
    EXPECT_EQ(rig.engine.writeIndex, 0);
}

struct ClockCase {
    const char* name;
    float grainRate;
    float grainSize;
    int samples;
    int expectedStarts;
};

TEST(SchedulingLoop, GrainClockStartsGrainsAsTheRateSays) {
    const ClockCase cases[] = {
        {"20 ms", 2.0f, 2.0f, 4096, 5},           // samples 0, 882, 1764, 2646, 3528
        {"rate 0: every sample", 0.0f, 2.0f, 300, 300},
        {"above the sample rate", 1e-6f, 2.0f, 300, 300},
        {"negative rate: clock runs back", -2.0f, 2.0f, 4096, 1},
        {"NaN rate: step limited to a period", kNaN, 2.0f, 300, 300},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        rig.grainRate.assign(rig.grainRate.size(), c.grainRate);
        // Taken after the rig is built and just before the run, so only draws made by the run are
        // counted, whatever state earlier tests left.
        const uint32_t before = threadRandom().state;
        rig.run(0, c.samples);
        EXPECT_EQ(countDraws(before, threadRandom().state), 3 * c.expectedStarts);
    }
}

TEST(SchedulingLoop, EmptyGrainsLeaveSilence) {
    for (float size : {0.0f, -1.0f, 1e-9f}) {
        SCOPED_TRACE(size);
        EngineRig rig;
        // Constant nonzero input, so a grain that did play would be heard once it read recorded
        // audio.
        rig.input.assign(rig.input.size(), 0.5f);
        rig.grainSize.assign(rig.grainSize.size(), size);
        rig.run(0, 2000);
        for (float o : rig.output) ASSERT_EQ(o, 0.0f);
        EXPECT_LE(rig.engine.latencyValue, 0.0f);
    }
}

TEST(SchedulingLoop, RemainingHoldsAtTheLowestValue) {
    EngineRig rig;
    rig.grainRate.assign(rig.grainRate.size(), -2.0f);
    rig.run(0, 1);
    // With the clock running backwards no new grain resets the counter. Two samples bring it to
    // the minimum; the other eight must leave it there, since a further decrement would overflow.
    rig.engine.grain->remaining = INT32_MIN + 2;
    rig.run(1, 10);
    EXPECT_EQ(rig.engine.grain->remaining, INT32_MIN);
}

// The same signal in one call and in calls of random lengths, with everything
// moving: variations, pitch and grain rate changing, a sine envelope.
TEST(SchedulingLoop, OutputDoesNotDependOnBlockSplitting) {
    constexpr int kLength = 20000;
    for (bool variable : {false, true}) {
        SCOPED_TRACE(variable ? "variable" : "fixed");
        // Renders the whole signal with a fresh rig, cut at the given lengths, and returns copies
        // of output and latency because the rig ends with the call.
        auto render = [&](const std::vector<int>& cuts) {
            EngineRig rig(kLength);
            rig.inputs.envelopeType = 1;
            rig.inputs.glissAllowance = 2;
            for (int i = 0; i < kLength; ++i) {
                rig.input[i] = std::sin(i * 0.01f);
                rig.pitch[i] = 0.5f + 0.1f * std::sin(i * 0.001f);
                // Integer division holds the rate for 3000 samples at a time: 1.0, then 1.3, up to
                // 2.8.
                rig.grainRate[i] = 1.0f + (i / 3000) * 0.3f;
            }
            rig.grainRateVar.assign(kLength, 0.5f);
            rig.grainSizeVar.assign(kLength, 0.5f);
            rig.pitchVar.assign(kLength, 0.1f);
            // Both renders must start from the same random state, or their grain variations would
            // differ whatever the splitting.
            seedRandom(777);
            int start = 0;
            for (int cut : cuts) {
                rig.run(start, cut, variable);
                start += cut;
            }
            // The rest of the signal; with no cuts this is the single call that covers everything.
            rig.run(start, kLength - start, variable);
            return std::make_pair(rig.output, rig.latency);
        };
        std::mt19937 pick(5);
        std::vector<int> cuts;
        for (int total = 0;;) {
            const int cut = static_cast<int>(pick() % 700);
            if (total + cut > kLength) break;
            // Mixes in empty and one-sample calls: 35 becomes 0, 14 becomes 1, 13 stays 13. The
            // total adds the length actually used, so the cuts never exceed the signal.
            cuts.push_back(cut % 5 == 0 ? 0 : cut % 7 == 0 ? 1 : cut);
            total += cuts.back();
        }
        const auto whole = render({});
        const auto split = render(cuts);
        // Compares bits, which also tells -0.0 from 0.0.
        EXPECT_EQ(0, std::memcmp(whole.first.data(), split.first.data(), kLength * sizeof(float)));
        EXPECT_EQ(0, std::memcmp(whole.second.data(), split.second.data(), kLength * sizeof(float)));
        float peak = 0.0f;
        for (float o : whole.first) peak = std::max(peak, std::fabs(o));
        EXPECT_GT(peak, 0.1f);  // grains really played
    }
}

// Hostile values on every signal pin, switched per sample, then ordinary
// values again: no fault (the sanitizer build checks every conversion and
// index), and once the buffer and a grain have passed, bounded output.
TEST(SchedulingLoop, SurvivesHostileSignalsAndRecovers) {
    // Both zeros, subnormals, values near the float limit, 2^31 (one past the largest int32), NaN
    // and the infinities.
    const float hostile[] = {0.0f, -0.0f, 1e-40f, -1e-40f, 1e30f, -1e30f, 3.4e38f, -3.4e38f,
                             2147483648.0f, kNaN, kInf, -kInf};
    for (bool variable : {false, true}) {
        SCOPED_TRACE(variable ? "variable" : "fixed");
        EngineRig rig(512);
        rig.inputs.maxBufferMs = 20.0f;
        rig.engine.prepare(44100.0f, rig.inputs.maxBufferMs);
        rig.inputs.glissAllowance = 128;
        // A fixed seed, so a failing sequence comes back on the next run.
        std::mt19937 pick(11);
        for (int block = 0; block < 400; ++block) {
            for (auto* signal : rig.signalInputs())
                for (float& v : *signal) v = hostile[pick() % std::size(hostile)];
            // Types from -1 to 7, switched once per block.
            rig.inputs.envelopeType = static_cast<int16_t>(pick() % 9) - 1;
            rig.run(0, 512, variable);
        }
        for (int i = 0; i < 512; ++i) rig.input[i] = 0.5f * std::sin(i * 0.05f);
        rig.pitch.assign(512, 0.55f);
        rig.grainSize.assign(512, 2.0f);
        rig.grainRate.assign(512, 2.0f);
        rig.pitchVar.assign(512, 0.0f);
        rig.grainSizeVar.assign(512, 0.0f);
        rig.grainRateVar.assign(512, 0.0f);
        rig.phaseShift.assign(512, 0.0f);
        rig.inputs.envelopeType = 1;
        // These 6144 samples go unchecked: they overwrite the hostile audio in a buffer of 20 ms,
        // 882 samples at 44100 per second, and let old grains end.
        for (int block = 0; block < 12; ++block) rig.run(0, 512, variable);
        for (int block = 0; block < 20; ++block) {
            rig.run(0, 512, variable);
            for (int i = 0; i < 512; ++i) {
                ASSERT_TRUE(std::isfinite(rig.output[i])) << block << ":" << i;
                // The bound is four times the input's peak of 0.5.
                ASSERT_LE(std::fabs(rig.output[i]), 4 * 0.5f) << block << ":" << i;
                ASSERT_TRUE(std::isfinite(rig.latency[i]));
            }
        }
    }
}

}  // namespace
}  // namespace zelk
