#include "fp_control.h"

#if !(defined(__i386__) || defined(__x86_64__))
#include <cfenv>
#endif

namespace zelk {

std::atomic<uint32_t> savedFpWord{0};

#if defined(__i386__) || defined(__x86_64__)

namespace {
constexpr uint32_t kMxcsrFlags = 0x003Fu;
constexpr uint32_t kMxcsrMasks = 0x1F80u;      // all six exception masks
constexpr uint32_t kMxcsrTowardZero = 0x6000u;  // rounding control 11
constexpr uint32_t kX87TowardZeroMasked = 0x0C3Fu;
}  // namespace

FpControl readFpControl() noexcept {
    uint16_t word;
    uint32_t mxcsr;
    __asm__ __volatile__("fnstcw %0" : "=m"(word));
    __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr));
    return FpControl{word, mxcsr & ~kMxcsrFlags};
}

FpControl towardZeroMasked(const FpControl& control) noexcept {
    return FpControl{control.x87 | kX87TowardZeroMasked,
                     control.mxcsr | kMxcsrTowardZero | kMxcsrMasks};
}

void clearUnmaskedX87Flags(uint32_t x87Control) noexcept {
    // The 28-byte environment: control, status and tag words first, each in
    // a 32-bit slot. fnstenv masks every exception as it stores, and fldenv
    // puts back the stored control word.
    uint32_t environment[7];
    __asm__ __volatile__("fnstenv %0" : "=m"(environment));
    const uint32_t pending = environment[1] & ~x87Control & 0x3Fu;
    environment[1] &= ~pending;
    // No unmasked exception is left: clear the error summary and busy bits.
    if ((environment[1] & ~x87Control & 0x3Fu) == 0) environment[1] &= ~0x8080u;
    __asm__ __volatile__("fldenv %0" : : "m"(environment) : "memory");
}

#else

// Elsewhere only the rounding mode is switched; exceptions do not trap by
// default on these platforms.
FpControl readFpControl() noexcept {
    return FpControl{static_cast<uint32_t>(std::fegetround()), 0};
}

FpControl towardZeroMasked(const FpControl& control) noexcept {
    return FpControl{static_cast<uint32_t>(FE_TOWARDZERO), control.mxcsr};
}

void applyFpControl(const FpControl& control) noexcept {
    std::fesetround(static_cast<int>(control.x87));
}

#endif

void captureFpControl() noexcept { savedFpWord.store(packFpControl(readFpControl()), std::memory_order_relaxed); }

}  // namespace zelk
