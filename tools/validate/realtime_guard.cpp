#include "tools/validate/realtime_guard.h"

#if defined(__linux__)

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <fcntl.h>

#if defined(__SANITIZE_ADDRESS__)
// Provided by the sanitizer runtime (declared here: GCC ships no header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));
#endif

#endif  // __linux__

#include <atomic>
#include <cstring>

#include "tools/validate/realtime_counters.h"

namespace zelk::validate {
namespace {

thread_local bool guardOn = false;
char firstCall[64] = {};
std::atomic<bool> haveFirst{false};

}  // namespace

std::atomic<int64_t> allocations{0}, frees{0}, locks{0}, systemCalls{0};

void note(std::atomic<int64_t>& counter, const char* name) {
    if (!guardOn) return;
    counter.fetch_add(1);
    bool expected = false;
    if (haveFirst.compare_exchange_strong(expected, true)) std::strncpy(firstCall, name, sizeof firstCall - 1);
}

void setRealtimeGuard(bool on) { guardOn = on; }

RealtimeViolations realtimeViolations() {
    RealtimeViolations v;
    v.allocations = allocations.load();
    v.frees = frees.load();
    v.locks = locks.load();
    v.systemCalls = systemCalls.load();
    if (haveFirst.load()) v.firstCall = firstCall;
    return v;
}

void resetRealtimeViolations() {
    allocations = frees = locks = systemCalls = 0;
    haveFirst = false;
    std::memset(firstCall, 0, sizeof firstCall);
}

}  // namespace zelk::validate

#if defined(__linux__)

namespace zelk::validate {
bool realtimeGuardAvailable() { return true; }
// The interposed functions see every library the program loads.
void installRealtimeGuard(const void*) {}
}  // namespace zelk::validate

using zelk::validate::allocations;
using zelk::validate::frees;
using zelk::validate::locks;
using zelk::validate::note;
using zelk::validate::systemCalls;

// --- The allocator ---

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer owns malloc; it reports every allocation and free to hooks.
namespace {
void mallocHook(const volatile void*, size_t) { note(allocations, "malloc"); }
void freeHook(const volatile void*) { note(frees, "free"); }
const int installed = __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook);
}  // namespace
#else
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);

__attribute__((visibility("default"))) void* malloc(size_t size) {
    note(allocations, "malloc");
    return __libc_malloc(size);
}
__attribute__((visibility("default"))) void* calloc(size_t n, size_t size) {
    note(allocations, "calloc");
    return __libc_calloc(n, size);
}
__attribute__((visibility("default"))) void* realloc(void* p, size_t size) {
    note(allocations, "realloc");
    return __libc_realloc(p, size);
}
__attribute__((visibility("default"))) void free(void* p) {
    if (p) note(frees, "free");
    __libc_free(p);
}
__attribute__((visibility("default"))) void* memalign(size_t alignment, size_t size) {
    note(allocations, "memalign");
    return __libc_memalign(alignment, size);
}
__attribute__((visibility("default"))) void* aligned_alloc(size_t alignment, size_t size) {
    note(allocations, "aligned_alloc");
    return __libc_memalign(alignment, size);
}
__attribute__((visibility("default"))) int posix_memalign(void** out, size_t alignment, size_t size) {
    note(allocations, "posix_memalign");
    *out = __libc_memalign(alignment, size);
    return *out ? 0 : 12;
}
}
#endif

// --- Locks and blocking calls, forwarded to the next definition ---

// Each wrapper's target is resolved when the program loads, so that no
// look-up (which may allocate) happens inside a counted call.
#define ZELK_FORWARD(result, name, counter, params, args)                               \
    using name##_function = result(*) params;                                           \
    static name##_function real_##name = nullptr;                                       \
    __attribute__((constructor)) static void resolve_##name() {                         \
        real_##name = reinterpret_cast<name##_function>(dlsym(RTLD_NEXT, #name));       \
    }                                                                                   \
    extern "C" __attribute__((visibility("default"))) result name params {              \
        note(counter, #name);                                                           \
        if (!real_##name) resolve_##name();                                             \
        return real_##name args;                                                        \
    }

ZELK_FORWARD(int, pthread_mutex_lock, locks, (pthread_mutex_t * m), (m))
ZELK_FORWARD(int, pthread_mutex_trylock, locks, (pthread_mutex_t * m), (m))
ZELK_FORWARD(int, pthread_rwlock_rdlock, locks, (pthread_rwlock_t * l), (l))
ZELK_FORWARD(int, pthread_rwlock_wrlock, locks, (pthread_rwlock_t * l), (l))
ZELK_FORWARD(int, pthread_cond_wait, locks, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
ZELK_FORWARD(int, pthread_spin_lock, locks, (pthread_spinlock_t * l), (l))
ZELK_FORWARD(int, sem_wait, locks, (sem_t * s), (s))
ZELK_FORWARD(int, nanosleep, systemCalls, (const struct timespec* a, struct timespec* b), (a, b))
ZELK_FORWARD(int, usleep, systemCalls, (useconds_t u), (u))
ZELK_FORWARD(unsigned, sleep, systemCalls, (unsigned s), (s))
ZELK_FORWARD(int, sched_yield, systemCalls, (), ())
ZELK_FORWARD(ssize_t, read, systemCalls, (int fd, void* b, size_t n), (fd, b, n))
ZELK_FORWARD(ssize_t, write, systemCalls, (int fd, const void* b, size_t n), (fd, b, n))
ZELK_FORWARD(int, poll, systemCalls, (struct pollfd * f, nfds_t n, int t), (f, n, t))
ZELK_FORWARD(int, select, systemCalls, (int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* t), (n, r, w, e, t))
ZELK_FORWARD(int, close, systemCalls, (int fd), (fd))

using open_function = int (*)(const char*, int, ...);
static open_function real_open = nullptr;
__attribute__((constructor)) static void resolve_open() {
    real_open = reinterpret_cast<open_function>(dlsym(RTLD_NEXT, "open"));
}
extern "C" __attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
    note(systemCalls, "open");
    if (!real_open) resolve_open();
    va_list args;
    va_start(args, flags);
    const int mode = (flags & O_CREAT) ? va_arg(args, int) : 0;
    va_end(args);
    return real_open(path, flags, mode);
}

#elif !defined(_WIN32)  // nothing is counted

namespace zelk::validate {
bool realtimeGuardAvailable() { return false; }
void installRealtimeGuard(const void*) {}
}  // namespace zelk::validate

#endif
