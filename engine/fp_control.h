// The two floating-point control settings: the one captured at preparation and
// the loop's variant with rounding toward zero and every exception masked.
#pragma once

#include <cstdint>

namespace zelk {

// Control parts only (no status flags): the x87 control word and the SSE
// control/status register with its six flag bits cleared.
struct FpControl {
    uint32_t x87 = 0;
    uint32_t mxcsr = 0;
};

inline bool operator==(const FpControl& a, const FpControl& b) noexcept {
    return a.x87 == b.x87 && a.mxcsr == b.mxcsr;
}

// Process-wide, rewritten by every prepare.
extern FpControl savedFpControl;
extern FpControl loopFpControl;

// Reads the calling thread's control settings.
FpControl readFpControl() noexcept;

// `control` with rounding toward zero and all six exceptions masked; the
// precision setting and the flush/denormal modes are kept.
FpControl towardZeroMasked(const FpControl& control) noexcept;

// Captures savedFpControl from the calling thread and derives loopFpControl.
void captureFpControl() noexcept;

#if defined(__i386__) || defined(__x86_64__)
// Installs `control` on the calling thread, on the x87 unit and in SSE alike.
// The SSE status flags already raised are kept, as a control-word switch would.
inline void applyFpControl(const FpControl& control) noexcept {
    uint32_t current;
    __asm__ __volatile__("stmxcsr %0" : "=m"(current));
    uint32_t next = (current & 0x3Fu) | control.mxcsr;
    __asm__ __volatile__("ldmxcsr %0" : : "m"(next) : "memory");
    uint16_t word = static_cast<uint16_t>(control.x87);
    __asm__ __volatile__("fldcw %0" : : "m"(word) : "memory");
}
#else
void applyFpControl(const FpControl& control) noexcept;
#endif

}  // namespace zelk
