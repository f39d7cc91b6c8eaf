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
#if defined(__i386__) || defined(__x86_64__)
constexpr FpControl towardZeroMasked(const FpControl& control) noexcept {
    constexpr uint32_t kX87TowardZeroMasked = 0x0C3Fu;
    constexpr uint32_t kMxcsrTowardZeroMasked = 0x6000u | 0x1F80u;  // rounding 11, six masks
    return FpControl{control.x87 | kX87TowardZeroMasked, control.mxcsr | kMxcsrTowardZeroMasked};
}
#else
FpControl towardZeroMasked(const FpControl& control) noexcept;
#endif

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
// Sets the SSE control bits, keeping the status flags already raised, as a
// control-word switch would.
inline void setMxcsrControl(uint32_t mxcsr) noexcept {
    uint32_t current;
    __asm__ __volatile__("stmxcsr %0" : "=m"(current));
    uint32_t next = (current & 0x3Fu) | mxcsr;
    __asm__ __volatile__("ldmxcsr %0" : : "m"(next) : "memory");
}

inline void setX87Control(uint32_t x87) noexcept {
    uint16_t word = static_cast<uint16_t>(x87);
    __asm__ __volatile__("fldcw %0" : : "m"(word) : "memory");
}

// Installs `control` on the calling thread, on the x87 unit and in SSE alike.
inline void applyFpControl(const FpControl& control) noexcept {
    setMxcsrControl(control.mxcsr);
    setX87Control(control.x87);
}

// Clears the x87 exception flags that `x87Control` unmasks, keeping the
// others; the control word is left as it was.
void clearUnmaskedX87Flags(uint32_t x87Control) noexcept;

// Installs the caller's x87 control word. An exception raised on the x87
// unit under the loop's masked setting would be pending once the word
// unmasks it, and trap at the caller's next x87 instruction: it is cleared.
inline void returnX87Control(uint32_t x87) noexcept {
    uint16_t status;
    __asm__ __volatile__("fnstsw %0" : "=m"(status));
    if ((status & ~x87 & 0x3Fu) != 0) [[unlikely]]
        clearUnmaskedX87Flags(x87);
    setX87Control(x87);
}

// The units the loop computes on. 64-bit code and 32-bit code built for
// SSE2 maths (the Windows DLL) do all their float and double work in SSE:
// the loop calls nothing that returns a value on the x87 stack. x87-maths
// code does all of it on the x87 unit. A block switches only the unit its
// loop uses (a control switch costs more than the rest of a one-sample
// block) and puts back the captured setting of the other only if the
// caller's differs. Other 32-bit builds switch both.
#if defined(__x86_64__) || defined(__SSE2_MATH__)
constexpr bool kLoopUsesX87 = false;
constexpr bool kLoopUsesSse = true;
#elif !defined(__SSE2_MATH__) && !defined(__SSE_MATH__)
constexpr bool kLoopUsesX87 = true;
constexpr bool kLoopUsesSse = false;
#else
constexpr bool kLoopUsesX87 = true;
constexpr bool kLoopUsesSse = true;
#endif

// What a block found when it began: the caller's SSE word, flags included,
// and its x87 control word. A block ends by loading the caller's SSE word
// itself where its control bits are the captured ones, as they ordinarily
// are: that word was stored at the block's start, so the control load does
// not wait on a store just made (docs/benchmarks.md).
struct FpBlockEntry {
    uint32_t callerMxcsr = 0;
    uint16_t callerX87 = 0;
};

// The loop's SSE setting for each captured pair of denormals-are-zero (bit 6)
// and flush-to-zero (bit 15) modes, in constant memory for the same reason:
// every other control bit of the loop's setting is fixed.
constexpr uint32_t kMxcsrDenormalsAreZero = 0x0040u;
constexpr uint32_t kMxcsrFlushToZero = 0x8000u;
alignas(16) inline constexpr uint32_t kLoopMxcsr[4] = {
    towardZeroMasked(FpControl{0, 0}).mxcsr,
    towardZeroMasked(FpControl{0, kMxcsrDenormalsAreZero}).mxcsr,
    towardZeroMasked(FpControl{0, kMxcsrFlushToZero}).mxcsr,
    towardZeroMasked(FpControl{0, kMxcsrFlushToZero | kMxcsrDenormalsAreZero}).mxcsr,
};
constexpr const uint32_t& loopMxcsrFor(uint32_t savedMxcsr) noexcept {
    return kLoopMxcsr[((savedMxcsr >> 6) & 1u) | ((savedMxcsr >> 14) & 2u)];
}
static_assert(loopMxcsrFor(0x5F80u) == towardZeroMasked(FpControl{0, 0x5F80u}).mxcsr &&
                  loopMxcsrFor(0x5FC0u) == towardZeroMasked(FpControl{0, 0x5FC0u}).mxcsr &&
                  loopMxcsrFor(0xDF80u) == towardZeroMasked(FpControl{0, 0xDF80u}).mxcsr &&
                  loopMxcsrFor(0xDFC0u) == towardZeroMasked(FpControl{0, 0xDFC0u}).mxcsr,
              "the table gives the loop's setting for every mode pair, whatever the other bits");

// Starts a block: the loop's setting, derived from the captured one. Both
// reads of the caller's state come first: a control read right after a
// control switch waits for it. The loop's SSE setting starts with no flag
// raised: the flags it raises are dropped at the end.
inline void enterLoopFpControl(const FpControl& saved, FpBlockEntry& entry) noexcept {
    __asm__ __volatile__("stmxcsr %0" : "=m"(entry.callerMxcsr));
    if constexpr (!kLoopUsesX87) __asm__ __volatile__("fnstcw %0" : "=m"(entry.callerX87));
    if constexpr (kLoopUsesSse) __asm__ __volatile__("ldmxcsr %0" : : "m"(loopMxcsrFor(saved.mxcsr)) : "memory");
    if constexpr (kLoopUsesX87) setX87Control(towardZeroMasked(saved).x87);
}

// Ends a block: the thread is left at the captured setting on both units,
// with the SSE flags the caller had raised. Those that the loop raised in
// SSE are its own and are dropped: reading them back would cost a status
// read that waits for the loop's control switch.
inline void restoreFpControl(const FpControl& saved, const FpBlockEntry& entry) noexcept {
    const bool sseDiffers = (entry.callerMxcsr & ~0x3Fu) != saved.mxcsr;
    if (kLoopUsesSse && !sseDiffers) {
        __asm__ __volatile__("ldmxcsr %0" : : "m"(entry.callerMxcsr) : "memory");
    } else if (sseDiffers) {
        uint32_t next = (entry.callerMxcsr & 0x3Fu) | saved.mxcsr;
        __asm__ __volatile__("ldmxcsr %0" : : "m"(next) : "memory");
    }
    if (kLoopUsesX87 || entry.callerX87 != saved.x87) returnX87Control(saved.x87);
}

// For a block that ends as it began: the x87 word too, where the loop
// switches it (enterLoopFpControl reads it only where it does not).
inline void readX87Entry(FpBlockEntry& entry) noexcept { __asm__ __volatile__("fnstcw %0" : "=m"(entry.callerX87)); }

// Ends such a block: the caller's SSE word as it was, flags included, and
// its x87 word where the loop switched it.
inline void leaveFpControlAsFound(const FpBlockEntry& entry) noexcept {
    const uint32_t& callerWord = entry.callerMxcsr;
    __asm__ __volatile__("ldmxcsr %0" : : "m"(callerWord) : "memory");
    if constexpr (kLoopUsesX87) returnX87Control(entry.callerX87);
}
#else
void applyFpControl(const FpControl& control) noexcept;
struct FpBlockEntry {
    FpControl caller;
};
inline void readX87Entry(FpBlockEntry&) noexcept {}
inline void leaveFpControlAsFound(const FpBlockEntry& entry) noexcept { applyFpControl(entry.caller); }
inline void enterLoopFpControl(const FpControl& saved, FpBlockEntry& entry) noexcept {
    entry.caller = readFpControl();
    applyFpControl(towardZeroMasked(saved));
}
inline void restoreFpControl(const FpControl& saved, const FpBlockEntry&) noexcept { applyFpControl(saved); }
#endif

}  // namespace zelk
