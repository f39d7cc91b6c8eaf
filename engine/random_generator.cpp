#include "random_generator.h"

namespace zelk {

namespace {
// In a library that is loaded at run time, the general TLS model makes each
// thread's first access allocate the thread's block: the first block that a
// new audio thread processed would allocate. The initial-exec model uses the
// loader's static TLS reserve instead, which these four bytes fit.
#if defined(__ELF__)
thread_local RandomGenerator generator __attribute__((tls_model("initial-exec")));
#else
thread_local RandomGenerator generator;
#endif
}  // namespace

RandomGenerator& threadRandom() noexcept { return generator; }

void seedRandom(uint32_t value) noexcept { threadRandom().state = value; }

int32_t nextRandom() noexcept { return threadRandom().next(); }

}  // namespace zelk
