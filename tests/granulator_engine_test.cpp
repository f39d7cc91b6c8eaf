/*
 * Checks the state the granulator engine sets up before it renders: rate-derived fields, the pitch
 * table, the record buffer, the random generator and the ownership of allocations. The tests read
 * and write the engine's fields directly and never process audio. Random state belongs to a thread
 * and the envelope table's user count is shared by engines, so some tests depend on a fresh thread
 * or on a count that starts at zero.
 */
#include "engine/granulator_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <thread>

namespace zelk {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct RateCase {
    float rate;
    float samplesPerTenMs;
    float halfRate;
    float inverseRate;
};

TEST(GranulatorEngine, PrepareDerivesSampleRateFields) {
    const RateCase cases[] = {
        {44100.0f, 441.0f, 22050.0f, 1.0f / 44100.0f},
        {48000.0f, 480.0f, 24000.0f, 1.0f / 48000.0f},
    };
    for (const RateCase& c : cases) {
        GranulatorEngine g;
        g.prepare(c.rate, 500.0f);
        EXPECT_EQ(g.sampleRate, c.rate);
        EXPECT_EQ(g.grainPeriod, c.rate);
        EXPECT_EQ(g.grainPhase, c.rate);
        // This field alone is compared with a tolerance of a few units in the last place; the
        // others must match exactly.
        EXPECT_FLOAT_EQ(g.samplesPerTenMs, c.samplesPerTenMs);
        EXPECT_EQ(g.halfSampleRate, c.halfRate);
        EXPECT_EQ(g.inverseSampleRate, c.inverseRate);
    }
}

TEST(GranulatorEngine, PitchTableSpansTenOctaves) {
    GranulatorEngine g;
    g.prepare(44100.0f, 500.0f);
    // Entry i holds 2^((i - 320) / 64), 64 steps to the octave: entry 0 is 2^-5, entry 320 is
    // unity and entry 352 is the square root of two. Entry 641, one step past the top octave, must
    // be filled too.
    EXPECT_EQ(g.pitchTable[0], 0.03125);
    EXPECT_EQ(g.pitchTable[320], 1.0);
    EXPECT_EQ(g.pitchTable[640], 32.0);
    EXPECT_NEAR(g.pitchTable[641], 32.3484572, 1e-7);
    EXPECT_NEAR(g.pitchTable[64 * 5 + 32], std::sqrt(2.0), 1e-15);
}

struct BufferCase {
    float rate;
    float maxBufferMs;
    int32_t bufferSize;
};

// The size is twice the largest power of two not above the requested sample count. 44100 Hz for
// 500 ms asks for 22050 samples, whose floorLog2 is 14, so the buffer gets 2^15 = 32768. Requests
// without a usable count fall to 2, which keeps bufferSize - 1 valid as a mask.
TEST(ResizeRecordBuffer, SizesFromMaxBufferWithLimits) {
    const BufferCase cases[] = {
        {44100.0f, 500.0f, 32768},
        {44100.0f, 20.0f, 1024},
        {44100.0f, 1000.0f, 65536},
        {48000.0f, 500.0f, 32768},
        {96000.0f, 500.0f, 65536},
        {44100.0f, 20000.0f, 524288},  // ten seconds at most
        {44100.0f, 1e30f, 524288},
        {44100.0f, kInf, 524288},
        {16384.0f, 1000.0f, 32768},  // an exact power of two is doubled
        {44100.0f, 0.0f, 2},
        {44100.0f, -100.0f, 2},
        {44100.0f, kNaN, 2},
        {44100.0f, 0.01f, 2},
        {0.0f, 500.0f, 2},
        {-44100.0f, 500.0f, 2},
        {kNaN, 500.0f, 2},
        {kInf, 500.0f, 2},
        {-kInf, 500.0f, 2},
        {-3e8f, 500.0f, 2},  // its ten-second limit is no 32-bit count
        {768000.0f, 20000.0f, 8388608},
    };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << " maxBufferMs " << c.maxBufferMs);
        GranulatorEngine g;
        g.resizeRecordBuffer(c.rate, c.maxBufferMs);
        EXPECT_EQ(g.record.bufferSize, c.bufferSize);
        EXPECT_EQ(g.record.bufferMask, c.bufferSize - 1);
        if (g.record.buffer) {
            // The last element is the highest index the mask can produce, so reading it checks
            // both the extent and the clearing.
            EXPECT_EQ(g.record.buffer[c.bufferSize - 1], 0.0f);
        }
    }
}

TEST(ResizeRecordBuffer, SameSizeReusesAndErasesSmallerKeepsWriteIndexInside) {
    GranulatorEngine g;
    g.prepare(44100.0f, 500.0f);
    float* const array = g.record.buffer;
    array[100] = 1.0f;
    // 30000 fits the 32768-sample buffer but lies outside the 1024-sample one that follows.
    g.writeIndex = 30000;
    g.resizeRecordBuffer(44100.0f, 500.0f);
    EXPECT_EQ(g.record.buffer, array);
    EXPECT_EQ(g.record.buffer[100], 0.0f);
    EXPECT_EQ(g.writeIndex, 30000);

    g.resizeRecordBuffer(44100.0f, 20.0f);
    EXPECT_EQ(g.record.bufferSize, 1024);
    EXPECT_LT(g.writeIndex, g.record.bufferSize);
    // The grain refers to the engine's record itself, so it sees a resized buffer without being
    // rebuilt.
    EXPECT_EQ(&g.grain->record, &g.record);
}

TEST(FloorLog2, IntegerPartOfLog2) {
    const std::pair<int32_t, int32_t> cases[] = {
        {INT32_MIN, 0}, {-5, 0}, {0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2},
        {1023, 9}, {1024, 10}, {22050, 14}, {441000, 18}, {INT32_MAX, 30},
    };
    for (auto [x, r] : cases) EXPECT_EQ(floorLog2(x), r) << x;
}

TEST(RandomGenerator, UnseededThreadStartsFromOne) {
    int32_t draws[3] = {};
    // A new thread has its own untouched generator, whatever earlier tests seeded on this one.
    std::thread([&] {
        for (int32_t& d : draws) d = nextRandom();
    }).join();
    EXPECT_EQ(draws[0], 41);
    EXPECT_EQ(draws[1], 18467);
    EXPECT_EQ(draws[2], 6334);
}

TEST(RandomGenerator, SeedingChangesOnlyTheCallingThread) {
    seedRandom(99);
    int32_t other = 0;
    std::thread([&] { other = nextRandom(); }).join();
    EXPECT_EQ(other, 41);
    RandomGenerator expected{99};
    EXPECT_EQ(nextRandom(), expected.next());
}

TEST(RandomGenerator, PrepareSeedsWithTheCurrentTime) {
    const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
    GranulatorEngine g;
    g.prepare(44100.0f, 500.0f);
    // The raw state equals the seed only until the first draw, so it is read straight after
    // prepare.
    const uint32_t seeded = threadRandom().state;
    const uint32_t after = static_cast<uint32_t>(std::time(nullptr));
    EXPECT_GE(seeded, before);
    EXPECT_LE(seeded, after);
}

TEST(GranulatorEngine, RepeatedPrepareReplacesWithoutLeaking) {
    // The sanitizer build's leak checker reports anything left behind.
    ASSERT_EQ(envelopeTableUsers, 0);
    {
        // The inner scope runs the destructor before the final count, which shows that destroying
        // a released engine does not decrement it again.
        GranulatorEngine g;
        g.prepare(44100.0f, 500.0f);
        // A marker: if the second prepare kept the old grain's state, 7 would survive.
        g.grain->remaining = 7;
        g.prepare(48000.0f, 500.0f);
        EXPECT_EQ(envelopeTableUsers, 1);
        EXPECT_EQ(g.grain->remaining, 0);
        EXPECT_EQ(&g.grain->record, &g.record);
        EXPECT_EQ(g.sampleRate, 48000.0f);
        g.release();
        EXPECT_EQ(envelopeTableUsers, 0);
        g.release();  // a second release finds nothing to free
    }
    EXPECT_EQ(envelopeTableUsers, 0);
}

}  // namespace
}  // namespace zelk
