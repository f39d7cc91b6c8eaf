#include "random_generator.h"

namespace zelk {

RandomGenerator& threadRandom() noexcept {
    thread_local RandomGenerator generator;
    return generator;
}

void seedRandom(uint32_t value) noexcept { threadRandom().state = value; }

int32_t nextRandom() noexcept { return threadRandom().next(); }

}  // namespace zelk
