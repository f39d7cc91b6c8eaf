// The two floating-point control settings: the one captured at preparation and
// the loop's variant with rounding toward zero and every exception masked.
#pragma once

#include <atomic>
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

// Both parts of the setting captured at the last prepare, in one word, so
// that a block on another thread never reads half of an older capture.
// Process-wide, rewritten by every prepare.
extern std::atomic<uint32_t> savedFpWord;

// Reads the calling thread's control settings.
FpControl readFpControl() noexcept;

// `control` with rounding toward zero and all six exceptions masked; the
// precision setting and the flush/denormal modes are kept. The loop's setting.
FpControl towardZeroMasked(const FpControl& control) noexcept;

// Captures the calling thread's setting as the one that blocks return with.
void captureFpControl() noexcept;

#if defined(__i386__) || defined(__x86_64__)
// The x87 control word in the low half, the SSE control bits (6 to 15) in the
// high half.
inline uint32_t packFpControl(const FpControl& c) noexcept { return (c.x87 & 0xFFFFu) | (c.mxcsr << 16); }
inline FpControl unpackFpControl(uint32_t word) noexcept { return FpControl{word & 0xFFFFu, word >> 16}; }
#else
inline uint32_t packFpControl(const FpControl& c) noexcept { return c.x87; }
inline FpControl unpackFpControl(uint32_t word) noexcept { return FpControl{word, 0}; }
#endif

// The setting captured at the last prepare, on any thread.
inline FpControl savedFpControl() noexcept {
    return unpackFpControl(savedFpWord.load(std::memory_order_relaxed));
}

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

// Clears the x87 exception flags that `x87Control` unmasks, keeping the
// others; the control word is left as it was.
void clearUnmaskedX87Flags(uint32_t x87Control) noexcept;

// Ends a block: installs `control`, the caller's setting. An exception that
// the loop raised on the x87 unit under its masked setting would be pending
// once `control` unmasks it, and trap at the caller's next x87 instruction.
inline void restoreFpControl(const FpControl& control) noexcept {
    uint16_t status;
    __asm__ __volatile__("fnstsw %0" : "=m"(status));
    if ((status & ~control.x87 & 0x3Fu) != 0) [[unlikely]]
        clearUnmaskedX87Flags(control.x87);
    applyFpControl(control);
}
#else
void applyFpControl(const FpControl& control) noexcept;
inline void restoreFpControl(const FpControl& control) noexcept { applyFpControl(control); }
#endif

}  // namespace zelk
