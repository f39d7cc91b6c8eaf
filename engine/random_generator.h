// Linear congruential generator for the grain variations, one state per thread.
#pragma once

#include <cstdint>

namespace zelk {

struct RandomGenerator {
    uint32_t state = 1;

    // Bits 16 to 30 of the advanced state: 0 to 32767.
    int32_t next() noexcept {
        state = state * 214013u + 2531011u;
        return static_cast<int32_t>((state >> 16) & 32767u);
    }
};

// The calling thread's generator, starting from state 1 until seeded. The loop
// copies it into a local for a block and writes it back afterwards.
RandomGenerator threadRandom() noexcept;
void storeThreadRandom(RandomGenerator generator) noexcept;

void seedRandom(uint32_t value) noexcept;
int32_t nextRandom() noexcept;

}  // namespace zelk
