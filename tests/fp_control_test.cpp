#include "engine/fp_control.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "engine_rig.h"

namespace zelk {
namespace {

using test::EngineRig;

#if defined(__i386__) || defined(__x86_64__)

TEST(FpControl, LoopSettingRoundsTowardZeroWithEverythingMasked) {
    const std::pair<uint32_t, uint32_t> x87[] = {{0x037F, 0x0F7F}, {0x027F, 0x0E7F}, {0x0372, 0x0F7F}};
    for (auto [from, to] : x87) EXPECT_EQ(towardZeroMasked(FpControl{from, 0x1F80}).x87, to);
    EXPECT_EQ(towardZeroMasked(FpControl{0x037F, 0x1F80}).mxcsr, 0x7F80u);
    EXPECT_EQ(towardZeroMasked(FpControl{0x037F, 0x9FC0}).mxcsr, 0xFFC0u);  // FTZ and DAZ kept
}

// Rounding observed through real arithmetic on each unit, not just the bits:
// 1 + 0.75 of a unit in the last place rounds up to nearest, down toward zero.
volatile float sseOne = 1.0f;
volatile float sseThreeQuarterUlp = 0x1.8p-24f;
__attribute__((target("sse2"))) bool sseRoundsToNearest() {
    const float r = _mm_cvtss_f32(_mm_add_ss(_mm_set_ss(sseOne), _mm_set_ss(sseThreeQuarterUlp)));
    return r != 1.0f;
}

volatile long double x87One = 1.0L;
bool x87RoundsToNearest() {
    static const int kBits[] = {24, 24, 53, 64};  // by the precision-control field
    const int bits = kBits[(readFpControl().x87 >> 8) & 3];
    volatile long double threeQuarterUlp = std::ldexp(0.75L, 1 - bits);
    volatile long double r = x87One + threeQuarterUlp;
    return r != 1.0L;
}

struct ScopedFpControl {
    FpControl saved = readFpControl();
    ~ScopedFpControl() { applyFpControl(saved); }
};

TEST(FpControl, BlockLeavesBothUnitsAtTheSettingOfPrepare) {
    ScopedFpControl restore;
    EngineRig rig;  // prepares under round-to-nearest
    const FpControl atPrepare = readFpControl();
    EXPECT_EQ(savedFpControl(), atPrepare);
    // The caller changes its rounding between prepare and the block.
    for (bool variable : {false, true}) {
        for (int32_t count : {0, 1, 500}) {
            applyFpControl(towardZeroMasked(atPrepare));
            rig.run(0, count, variable);
            EXPECT_EQ(readFpControl(), atPrepare) << count;
            EXPECT_TRUE(sseRoundsToNearest()) << count;
            EXPECT_TRUE(x87RoundsToNearest()) << count;
        }
    }
}

TEST(FpControl, UnreadyBlockLeavesTheCallersSettingAlone) {
    ScopedFpControl restore;
    EngineRig rig;
    rig.inputs.phaseShift = nullptr;  // one signal block missing
    const FpControl other = towardZeroMasked(readFpControl());
    applyFpControl(other);
    rig.run(0, 100);
    EXPECT_EQ(readFpControl(), other);
    EXPECT_FALSE(sseRoundsToNearest());
    EXPECT_FALSE(x87RoundsToNearest());
}

// Whether the caller's SSE control is the captured one (the block then puts
// back the caller's own word) or not (the captured control with its flags).
TEST(FpControl, SseFlagsRaisedByTheCallerSurviveTheSwitch) {
    ScopedFpControl restore;
    EngineRig rig;
    const FpControl atPrepare = readFpControl();
    for (uint32_t flushToZero : {0u, kMxcsrFlushToZero}) {
        applyFpControl(FpControl{atPrepare.x87, atPrepare.mxcsr ^ flushToZero});
        std::feclearexcept(FE_ALL_EXCEPT);
        volatile float big = 3e38f;
        volatile float overflow = big * 10.0f;
        (void)overflow;
        ASSERT_TRUE(std::fetestexcept(FE_OVERFLOW));
        rig.run(0, 64);
        EXPECT_TRUE(std::fetestexcept(FE_OVERFLOW)) << flushToZero;
        EXPECT_EQ(readFpControl(), atPrepare) << flushToZero;
    }
}

#endif

}  // namespace
}  // namespace zelk
