// The silent routine's count: the samples of silence a module still plays
// before it asks the host to suspend it.
#pragma once

#include <algorithm>
#include <cstdint>

namespace zelk {

struct SilenceCountdown {
    int32_t left = 0;

    // Two block sizes of silence from now, held inside the 32-bit range.
    void arm(int32_t blockSize) noexcept {
        const int64_t countdown = 2 * static_cast<int64_t>(blockSize);
        left = static_cast<int32_t>(std::clamp<int64_t>(countdown, INT32_MIN, INT32_MAX));
    }

    // Counts `count` more samples of silence; true once the module is to ask
    // to be suspended. Held inside the 32-bit range: a long silence never
    // wraps round to a positive count, and every later block still asks.
    bool spend(int32_t count) noexcept {
        const int64_t remaining = static_cast<int64_t>(left) - count;
        left = static_cast<int32_t>(std::clamp<int64_t>(remaining, INT32_MIN, INT32_MAX));
        return left <= 0;
    }
};

}  // namespace zelk
