/*
 * Tests a grain voice and the envelope tables that voices share, on small hand-built record
 * buffers without an engine. The tables exist only while some voice does, so the table tests keep
 * one alive while they read. The start tests check how length, ratio and gliss become a sample
 * count, a lookback and a read position. The next tests then set the read position by hand and
 * check the interpolated sample and the step that follows. Inputs without a 32-bit integer part,
 * such as NaN, infinity or 3e9, run through all of these groups.
 */
#include "engine/grain_voice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace zelk {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Holds a voice so that the shared tables exist for the test.
struct TablesHeld {
    // Declaration order matters: record takes the address of samples, and voice is built from
    // record. The mask 15 belongs to the 16 slots.
    std::vector<float> samples = std::vector<float>(16, 0.0f);
    RecordBuffer record{samples.data(), 15, 16};
    GrainVoice voice{record};
};

// To be called only while a voice is alive, since the tables go away with the last one.
const float* table(EnvelopeType type) { return envelopeTableFor(static_cast<int32_t>(type)); }

struct EntryCase {
    EnvelopeType type;
    int index;
    float expected;
    float tolerance;  // 0 for entries that the formulas give exactly
};

// Entry i stands for the point i/1024 of the grain, and the tables run on past 1024. Triangle
// entry 1039 continues the falling line below zero: 2 x (1 - 1039/1024) = -0.029296875. The
// trapezoid's ramps cover 0.3 of the length: entry 307 gives just under 1, while 308 would give
// about 1.003 and is held at 1.
TEST(EnvelopeTables, EntriesMatchTheirShapes) {
    TablesHeld held;
    const EntryCase cases[] = {
        {EnvelopeType::Sine, 0, 0.0f, 1e-7f},
        {EnvelopeType::Sine, 256, 0.5f, 1e-6f},
        {EnvelopeType::Sine, 512, 1.0f, 1e-7f},
        {EnvelopeType::Sine, 1024, 0.0f, 1e-6f},
        {EnvelopeType::Gaussian, 0, 0.011108996f, 1e-8f},
        {EnvelopeType::Gaussian, 512, 1.0f, 0.0f},
        {EnvelopeType::Gaussian, 1024, 0.011108996f, 1e-8f},
        {EnvelopeType::QuasiGaussian, 0, 0.011108996f, 1e-8f},
        {EnvelopeType::QuasiGaussian, 308, 1.0f, 0.0f},
        {EnvelopeType::QuasiGaussian, 716, 1.0f, 0.0f},
        {EnvelopeType::QuasiGaussian, 1024, 0.011108996f, 2e-7f},
        {EnvelopeType::RectifiedSine, 0, 0.0f, 0.0f},
        {EnvelopeType::RectifiedSine, 512, 1.0f, 1e-7f},
        {EnvelopeType::RectifiedSine, 1024, -3.258414e-07f, 1e-12f},
        {EnvelopeType::Triangle, 0, 0.0f, 0.0f},
        {EnvelopeType::Triangle, 256, 0.5f, 0.0f},
        {EnvelopeType::Triangle, 512, 1.0f, 0.0f},
        {EnvelopeType::Triangle, 1023, 0.001953125f, 0.0f},
        {EnvelopeType::Triangle, 1024, 0.0f, 0.0f},
        {EnvelopeType::Triangle, 1039, -0.029296875f, 0.0f},
        {EnvelopeType::Trapezoid, 0, 0.0f, 0.0f},
        {EnvelopeType::Trapezoid, 307, 307.0f / 1024.0f * 3.33333325f, 1e-7f},
        {EnvelopeType::Trapezoid, 308, 1.0f, 0.0f},
        {EnvelopeType::Trapezoid, 716, 1.0f, 0.0f},
        {EnvelopeType::Trapezoid, 717, (1.0f - 717.0f / 1024.0f) * 3.33333325f, 1e-7f},
        {EnvelopeType::Trapezoid, 1024, 0.0f, 0.0f},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << static_cast<int>(c.type) << " entry " << c.index);
        EXPECT_NEAR(table(c.type)[c.index], c.expected, c.tolerance);
    }
}

TEST(EnvelopeTables, SharedByVoicesAndRebuiltIdentically) {
    // The count is global to the program, so a voice left over from an earlier test would spoil
    // every count below.
    ASSERT_EQ(envelopeTableUsers, 0);
    std::vector<float> samples(8, 0.0f);
    const RecordBuffer record{samples.data(), 7, 8};
    std::vector<float> first;
    {
        GrainVoice a(record);
        EXPECT_EQ(envelopeTableUsers, 1);
        const float* before = envelopeTables[0];
        {
            GrainVoice b(record);
            EXPECT_EQ(envelopeTableUsers, 2);
            // The same address shows that the second voice took over the existing tables instead
            // of building its own.
            EXPECT_EQ(envelopeTables[0], before);
        }
        EXPECT_EQ(envelopeTableUsers, 1);
        EXPECT_TRUE(envelopeTablesReady());
        // Copied while the voice is alive, because the tables are gone once this block ends.
        for (int t = 0; t < kEnvelopeTableCount; ++t)
            first.insert(first.end(), envelopeTables[t], envelopeTables[t] + kEnvelopeTableSize);
    }
    EXPECT_EQ(envelopeTableUsers, 0);
    EXPECT_FALSE(envelopeTablesReady());
    GrainVoice again(record);
    // Table t was appended as the t-th run of kEnvelopeTableSize floats. The comparison is bit for
    // bit, so rebuilding may not differ even by rounding.
    for (int t = 0; t < kEnvelopeTableCount; ++t)
        EXPECT_EQ(0, std::memcmp(envelopeTables[t], &first[t * kEnvelopeTableSize], kEnvelopeTableSize * sizeof(float)));
}

struct FactorCase {
    int32_t type;
    float position;
    float expected;
};

// Types 0, 7 and -1 have no shape and give 1. A negative or NaN position reads entry 0. The
// integer part is masked to 0..1023, so Triangle at 1024.25 lies a quarter of the way from entry 0
// to entry 1: 0.25 x 0.001953125 = 0.00048828125. It does not continue towards the negative entry
// 1025.
TEST(EnvelopeFactor, InterpolatesMasksAndClamps) {
    TablesHeld held;
    const float gaussianEdge = table(EnvelopeType::Gaussian)[0];
    const FactorCase cases[] = {
        {0, 300.0f, 1.0f},
        {7, 300.0f, 1.0f},
        {-1, 300.0f, 1.0f},
        {static_cast<int32_t>(EnvelopeType::Sine), -3.0f, 0.0f},
        {static_cast<int32_t>(EnvelopeType::Sine), kNaN, 0.0f},
        {static_cast<int32_t>(EnvelopeType::Gaussian), -3.0f, gaussianEdge},
        {static_cast<int32_t>(EnvelopeType::Gaussian), kNaN, gaussianEdge},
        {static_cast<int32_t>(EnvelopeType::Triangle), 1023.5f, 0.0009765625f},
        {static_cast<int32_t>(EnvelopeType::Triangle), 1024.25f, 0.00048828125f},
        {static_cast<int32_t>(EnvelopeType::Triangle), 512.0f, 1.0f},
        {static_cast<int32_t>(EnvelopeType::Triangle), 256.5f, 0.5009765625f},
        // No 32-bit integer part: stays between entries 0 and 1.
        {static_cast<int32_t>(EnvelopeType::Triangle), 3e9f, 0.001953125f},
        {static_cast<int32_t>(EnvelopeType::Triangle), kInf, 0.001953125f},
    };
    for (const FactorCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " position " << c.position);
        EXPECT_FLOAT_EQ(envelopeFactor(envelopeTableFor(c.type), c.position), c.expected);
    }
}

// The first five members go into start; the last three are what it must return or leave in the
// voice.
struct StartCase {
    int32_t writeIndex;
    int32_t mask;
    float grainLength;
    double ratio;
    int32_t gliss;
    int32_t remaining;
    int32_t lookback;
    double readPosition;
};

// The length is cut towards zero, the lookback is length x ratio x gliss, and the position is
// writeIndex minus lookback, masked. So 10 x 2.0 x 4 = 80 and 500 - 80 = 420; with mask 15, 3 - 10
// = -7 becomes 9. Values without a 32-bit integer part become INT32_MIN, whose low bits are zero,
// so the position stays at writeIndex.
TEST(GrainVoiceStart, SetsLengthLookbackAndPosition) {
    const StartCase cases[] = {
        {500, 1023, 100.7f, 1.0, 1, 100, 100, 400.0},
        {500, 1023, 10.0f, 2.0, 4, 10, 80, 420.0},
        {3, 15, 10.0f, 1.0, 1, 10, 10, 9.0},
        {500, 1023, 0.9f, 1.0, 1, 0, 0, 500.0},
        {500, 1023, -2.5f, 1.0, 1, -2, -2, 502.0},
        {5, 15, 100.0f, 1.0, 1, 100, 100, 1.0},  // lookback wraps, returned unreduced
        {5, 15, kNaN, 1.0, 1, INT32_MIN, INT32_MIN, 5.0},
        {5, 15, 10.0f, std::numeric_limits<double>::infinity(), 1, 10, INT32_MIN, 5.0},
        {5, 15, 3e9f, 1.0, 1, INT32_MIN, INT32_MIN, 5.0},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "writeIndex " << c.writeIndex << " length " << c.grainLength);
        // One slot more than the mask, a power of two in each case, so masking any index gives a
        // valid slot.
        std::vector<float> samples(c.mask + 1, 0.0f);
        const RecordBuffer record{samples.data(), c.mask, c.mask + 1};
        GrainVoice voice(record);
        EXPECT_EQ(voice.start(c.writeIndex, c.ratio, 0.25f, c.gliss, c.grainLength, 5), c.lookback);
        EXPECT_EQ(voice.remaining, c.remaining);
        EXPECT_EQ(voice.readPosition, c.readPosition);
    }
}

TEST(GrainVoiceNext, InterpolatesAndAdvances) {
    std::vector<float> samples(16, 0.0f);
    samples[10] = 1.0f;
    samples[11] = 2.0f;
    samples[15] = 4.0f;
    samples[0] = 8.0f;
    const RecordBuffer record{samples.data(), 15, 16};
    GrainVoice voice(record);
    // Type 0 applies no envelope, so the samples come out unscaled. The 0.25 is added to the ratio
    // at each step.
    voice.start(10, 1.5, 0.25f, 1, 4.0f, 0);
    voice.readPosition = 10.25;
    // A quarter of the way from slot 10 to slot 11: 1.0 + 0.25 x (2.0 - 1.0) = 1.25. The position
    // then moves by 1.5 + 0.25 = 1.75.
    EXPECT_FLOAT_EQ(voice.nextFixed(0.0f), 1.25f);
    EXPECT_DOUBLE_EQ(voice.readPosition, 10.25 + 1.75);

    voice.readPosition = 15.5;  // the last slot interpolates towards slot 0
    // Halfway from 4.0 in slot 15 to 8.0 in slot 0.
    EXPECT_FLOAT_EQ(voice.nextFixed(0.0f), 6.0f);

    voice.readPosition = 10.0;
    // The ratio passed in replaces the stored one for this step only: 10 + 3.0 + 0.25 = 13.25, and
    // the voice's own 1.5 stays as it was.
    EXPECT_FLOAT_EQ(voice.nextVariable(0.0f, 3.0), 1.0f);
    EXPECT_DOUBLE_EQ(voice.readPosition, 13.25);
    EXPECT_DOUBLE_EQ(voice.ratio, 1.5);

    voice.envelopeType = static_cast<int32_t>(EnvelopeType::Triangle);
    voice.readPosition = 11.0;
    EXPECT_FLOAT_EQ(voice.nextFixed(256.0f), 1.0f);  // 2.0 x 0.5
    EXPECT_EQ(voice.remaining, 4);                   // the caller counts down
}

// Each slot holds 1, so this checks that reads stay in the buffer and results stay bounded, not
// which slot was read. The positions include one just below the 32-bit range, -2147483649.
TEST(GrainVoiceNext, PositionsWithoutIntegerPartStayInsideAndBounded) {
    std::vector<float> samples(16, 1.0f);
    const RecordBuffer record{samples.data(), 15, 16};
    GrainVoice voice(record);
    voice.start(0, 1.0, 0.0f, 1, 4.0f, 0);
    for (double position : {1e12, -1e12, 4294967296.5, -2147483649.0}) {
        voice.readPosition = position;
        const float sample = voice.nextFixed(0.0f);
        EXPECT_TRUE(std::isfinite(sample)) << position;
        EXPECT_LE(std::fabs(sample), 3.0f) << position;
    }
    voice.readPosition = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FLOAT_EQ(voice.nextFixed(0.0f), 1.0f);  // slot 0, extrapolated by one slot
    voice.readPosition = -3.5;  // runs back past slot 0: masked into the buffer
    EXPECT_FLOAT_EQ(voice.nextFixed(0.0f), 1.0f);
}

}  // namespace
}  // namespace zelk
