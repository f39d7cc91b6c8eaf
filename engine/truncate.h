// Float-to-integer conversion with a defined result for every input.
#pragma once

#include <cstdint>

namespace zelk {

// Truncates toward zero. NaN and values outside the signed 32-bit range give
// -2147483648, the result x86 conversions produce, so callers can rely on it
// without the undefined behaviour of a plain cast.
inline int32_t truncateToInt32(double x) noexcept {
#if defined(__SSE2__)
    // The instruction itself: the compiler folds the intrinsic on a constant
    // NaN or out-of-range value to another result than the one it yields.
    int32_t result;
    __asm__("cvttsd2si %1, %0" : "=r"(result) : "xm"(x));
    return result;
#else
    if (x > -2147483649.0 && x < 2147483648.0) return static_cast<int32_t>(x);
    return INT32_MIN;
#endif
}

inline int32_t truncateToInt32(float x) noexcept {
#if defined(__SSE2__)
    int32_t result;
    __asm__("cvttss2si %1, %0" : "=r"(result) : "xm"(x));
    return result;
#else
    return truncateToInt32(static_cast<double>(x));
#endif
}

}  // namespace zelk
