#include "fp_control.h"

#if !(defined(__i386__) || defined(__x86_64__))
#include <cfenv>
#endif

namespace zelk {

std::atomic<uint32_t> savedFpWord{0};

#if defined(__i386__) || defined(__x86_64__)

namespace {
constexpr uint32_t kMxcsrFlags = 0x003Fu;
}  // namespace

FpControl readFpControl() noexcept {
    uint16_t word;
    uint32_t mxcsr;
    __asm__ __volatile__("fnstcw %0" : "=m"(word));
    __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr));
    return FpControl{word, mxcsr & ~kMxcsrFlags};
}

void clearUnmaskedX87Flags(uint32_t x87Control) noexcept {
    // The 28-byte environment: control, status and tag words first, each in
    // a 32-bit slot. fnstenv masks every exception as it stores, and fldenv
    // puts back the stored control word.
    uint32_t environment[7];
    __asm__ __volatile__("fnstenv %0" : "=m"(environment));
    // With the unmasked flags gone, none is pending: the error summary and
    // busy bits go too.
    environment[1] &= ~((~x87Control & 0x3Fu) | 0x8080u);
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
