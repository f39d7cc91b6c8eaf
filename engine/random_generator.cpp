#include "random_generator.h"

#if defined(_WIN32)
#include <windows.h>

#include <cstdint>
#endif

namespace zelk {

namespace {
#if defined(_WIN32)
// MinGW emulates thread_local, and a thread's first access allocates its block:
// the first block a new audio thread processed would allocate. A Win32 TLS slot
// holds the four bytes of state itself instead, stored as state ^ 1 so that a
// new thread's empty slot reads as the start state.
const DWORD slot = TlsAlloc();

RandomGenerator load() noexcept {
    return {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(TlsGetValue(slot))) ^ 1u};
}
void store(RandomGenerator r) noexcept { TlsSetValue(slot, reinterpret_cast<void*>(uintptr_t{r.state ^ 1u})); }
#else
// In a library that is loaded at run time, the general TLS model makes each
// thread's first access allocate the thread's block: the first block that a
// new audio thread processed would allocate. The initial-exec model uses the
// loader's static TLS reserve instead, which these four bytes fit.
#if defined(__ELF__)
thread_local RandomGenerator generator __attribute__((tls_model("initial-exec")));
#else
thread_local RandomGenerator generator;
#endif

RandomGenerator load() noexcept { return generator; }
void store(RandomGenerator r) noexcept { generator = r; }
#endif
}  // namespace

RandomGenerator threadRandom() noexcept { return load(); }

void storeThreadRandom(RandomGenerator generator) noexcept { store(generator); }

void seedRandom(uint32_t value) noexcept { store({value}); }

int32_t nextRandom() noexcept {
    RandomGenerator r = load();
    const int32_t value = r.next();
    store(r);
    return value;
}

}  // namespace zelk
