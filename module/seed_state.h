// The Seed parameter as the host writes it, turned into a generator state.
#pragma once

#include <cstdint>

namespace zelk {

// The whole part of Seed's size, at most 2^32 - 1; NaN gives 0. A state of 0
// means "seed from the clock".
constexpr uint32_t seedState(float seed) noexcept {
    if (!(seed == seed)) return 0;
    const float size = seed < 0.0f ? -seed : seed;
    // 2^32 - 1 has no float of its own: the float above it is 2^32.
    if (size >= 4294967296.0f) return 4294967295u;
    return static_cast<uint32_t>(size);
}

}  // namespace zelk
