// The floating-point state of the thread that calls a plug-in's entry point,
// and the setting an instance keeps for its own work: the one captured when
// it was activated, with every exception masked, entered only for work that
// needs it.
#pragma once

#include <cstdint>

#include "engine/fp_control.h"

namespace zelk::lv2 {

#if defined(__i386__) || defined(__x86_64__)
// The caller's SSE word, flags included, and its x87 control word.
struct CallerFp {
    uint32_t mxcsr;
    uint16_t x87;
};

// Audio or instantiation thread: what the caller has in force.
inline CallerFp readCallerFp() noexcept {
    CallerFp c;
    __asm__ __volatile__("stmxcsr %0" : "=m"(c.mxcsr));
    __asm__ __volatile__("fnstcw %0" : "=m"(c.x87));
    return c;
}

// True when the caller's control already is `setting` on the units that the
// instance's work computes on: nothing to switch. Where that is SSE alone,
// the x87 word does not matter (and reading back the word just stored waits
// for fnstcw, which costs more than the rest of a one-frame run).
inline bool callerHas(const CallerFp& c, const FpControl& setting) noexcept {
    if constexpr (kLoopUsesX87) return (c.mxcsr & ~0x3Fu) == setting.mxcsr && c.x87 == setting.x87;
    return (c.mxcsr & ~0x3Fu) == setting.mxcsr;
}

// Puts the caller's state back: its SSE word as it was, so that the flags
// raised since (the instance's own) are dropped, and its x87 control word,
// clearing any x87 exception it unmasks that is pending.
inline void restoreCallerFp(const CallerFp& c) noexcept {
    __asm__ __volatile__("ldmxcsr %0" : : "m"(c.mxcsr) : "memory");
    returnX87Control(c.x87);
}

// `control` with all six exceptions masked on both units; rounding,
// precision and the flush modes kept.
constexpr FpControl exceptionsMasked(const FpControl& control) noexcept {
    return FpControl{control.x87 | 0x3Fu, control.mxcsr | 0x1F80u};
}
#else
struct CallerFp {
    FpControl control;
};
inline CallerFp readCallerFp() noexcept { return {readFpControl()}; }
inline bool callerHas(const CallerFp& c, const FpControl& setting) noexcept { return c.control == setting; }
inline void restoreCallerFp(const CallerFp& c) noexcept { applyFpControl(c.control); }
// The portable setting holds the rounding mode only; exceptions do not trap.
constexpr FpControl exceptionsMasked(const FpControl& control) noexcept { return control; }
#endif

// `value`, as if changed at this point: arithmetic on it cannot be moved
// above a control switch made before (GCC moves register arithmetic across
// the switches, which order only memory).
inline float afterSwitch(float value) noexcept {
    __asm__ __volatile__("" : "+m"(value));
    return value;
}

// The instance's own floating-point setting, entered at the first piece of
// work that needs it and left, the caller's state put back, at the end of
// the entry point.
class OwnSetting {
public:
    OwnSetting() noexcept = default;
    OwnSetting(const OwnSetting&) = delete;
    OwnSetting& operator=(const OwnSetting&) = delete;
    ~OwnSetting() {
        if (switched) restoreCallerFp(caller);
    }
    void enter(const FpControl& own) noexcept {
        if (entered) return;
        entered = true;
        caller = readCallerFp();
        switched = !callerHas(caller, own);
        if (switched) applyFpControl(own);
    }

private:
    bool entered = false, switched = false;
    CallerFp caller{};
};

}  // namespace zelk::lv2
