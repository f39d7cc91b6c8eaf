/*
 * Counts calls that allocate, lock, block or touch files while a thread has its guard switched on.
 * On Linux, functions with the same names as the libc ones are defined here, so calls pass through
 * a wrapper that tells note and then forwards to the real function. The counters are shared by all
 * threads, whereas the on/off flag belongs to each thread. A measurement resets the counters,
 * turns the guard on around the call, turns it off and then reads the totals. On Windows only the
 * counters and their functions are compiled here.
 */
#include "tools/validate/realtime_guard.h"

#if defined(__linux__)

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC defines these macros under its address and thread sanitizers. Each brings its own malloc, so
// the allocator wrappers further down are left out and hooks take their place.
#define ZELK_SANITIZER_ALLOCATOR 1
#endif

#if defined(ZELK_SANITIZER_ALLOCATOR)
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

// Off in each thread until that thread turns it on, so work outside a guarded span stays
// uncounted. The constant initial value lets malloc read the flag in a new thread before any
// set-up code has run.
thread_local bool guardOn = false;
// A fixed array, because note runs inside malloc and growing a std::string there could call malloc
// again. At most 63 characters are copied in, so the last byte stays zero.
char firstCall[64] = {};
// Whoever flips this from false to true gets to write firstCall.
std::atomic<bool> haveFirst{false};

}  // namespace

// Atomic because several threads may count at once, and constant-initialised, so a wrapper that
// runs before the program's constructors already finds zeros.
std::atomic<int64_t> allocations{0}, frees{0}, locks{0}, systemCalls{0}, stdio{0}, memoryMaps{0}, files{0}, sockets{0};

// Runs inside the allocator, lock and stdio wrappers, so it must not allocate, lock or print: that
// would re-enter a wrapper. A guarded malloc followed by a guarded fwrite leaves allocations at 1,
// stdio at 1 and firstCall at "malloc".
void note(std::atomic<int64_t>& counter, const char* name) {
    if (!guardOn) return;
    counter.fetch_add(1);
    bool expected = false;
    if (haveFirst.compare_exchange_strong(expected, true)) std::strncpy(firstCall, name, sizeof firstCall - 1);
}

// A plain flag, not a depth: after two calls with true, a single false ends the counting.
void setRealtimeGuard(bool on) { guardOn = on; }

RealtimeViolations realtimeViolations() {
    RealtimeViolations v;
    v.allocations = allocations.load();
    v.frees = frees.load();
    v.locks = locks.load();
    v.systemCalls = systemCalls.load();
    v.stdio = stdio.load();
    v.memoryMaps = memoryMaps.load();
    v.files = files.load();
    v.sockets = sockets.load();
    // Read this with the guard off: a name such as pthread_rwlock_rdlock can be too long for the
    // string's inner buffer, and the copy would then allocate and count itself.
    if (haveFirst.load()) v.firstCall = firstCall;
    return v;
}

// Call this while no thread is counting. A note landing between the last two statements would have
// its name wiped while haveFirst stayed true.
void resetRealtimeViolations() {
    allocations = frees = locks = systemCalls = stdio = memoryMaps = files = sockets = 0;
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
using zelk::validate::files;
using zelk::validate::frees;
using zelk::validate::locks;
using zelk::validate::memoryMaps;
using zelk::validate::note;
using zelk::validate::sockets;
using zelk::validate::stdio;
using zelk::validate::systemCalls;

// --- The allocator ---

#if defined(ZELK_SANITIZER_ALLOCATOR)
// The sanitizer owns malloc; it reports every allocation and free to hooks.
namespace {
// The runtime does not say which function asked for the memory, so a calloc is recorded as
// "malloc" as well.
void mallocHook(const volatile void*, size_t) { note(allocations, "malloc"); }
void freeHook(const volatile void*) { note(frees, "free"); }
// Initialising this variable registers the hooks before main begins; nothing reads the value.
const int installed = __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook);
}  // namespace
#else
extern "C" {
// glibc's own allocator under second names, which the wrappers do not replace. Finding the real
// malloc with dlsym could recurse, since dlsym may allocate and would arrive in the wrapper again.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);

// Default visibility lets the dynamic linker bind other libraries' malloc calls to this one even
// where the build hides symbols. The count comes first, so a failed allocation counts too.
__attribute__((visibility("default"))) void* malloc(size_t size) {
    note(allocations, "malloc");
    return __libc_malloc(size);
}
__attribute__((visibility("default"))) void* calloc(size_t n, size_t size) {
    note(allocations, "calloc");
    return __libc_calloc(n, size);
}
// Counts one allocation and no free, whether the block moves, grows in place or shrinks.
__attribute__((visibility("default"))) void* realloc(void* p, size_t size) {
    note(allocations, "realloc");
    return __libc_realloc(p, size);
}
__attribute__((visibility("default"))) void free(void* p) {
    // Freeing null does nothing, so a clean-up path that finds nothing to release is not held
    // against the module.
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
    // Failure is reported through the return value: the pointer has gone out through the
    // parameter, and null there gives a non-zero result.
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

// Each line defines a pointer to the real function, a constructor that fills it and an exported
// wrapper. For pthread_mutex_lock these are real_pthread_mutex_lock, resolve_pthread_mutex_lock
// and a pthread_mutex_lock that adds 1 to locks. RTLD_NEXT skips this program's definition; a
// default look-up would find the wrapper and recurse. Unlocking is not listed, so a lock and
// unlock pair counts as 1. The vfprintf and __vfprintf_chk lines must stay above the printf
// family, which uses their pointers directly and so avoids a second count. A call that arrives
// before the constructor has run resolves its target itself.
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
ZELK_FORWARD(ssize_t, read, files, (int fd, void* b, size_t n), (fd, b, n))
ZELK_FORWARD(ssize_t, write, files, (int fd, const void* b, size_t n), (fd, b, n))
ZELK_FORWARD(int, poll, systemCalls, (struct pollfd * f, nfds_t n, int t), (f, n, t))
ZELK_FORWARD(int, select, systemCalls, (int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* t), (n, r, w, e, t))
ZELK_FORWARD(int, close, files, (int fd), (fd))
ZELK_FORWARD(off_t, lseek, files, (int fd, off_t o, int w), (fd, o, w))
ZELK_FORWARD(int, fsync, files, (int fd), (fd))
ZELK_FORWARD(int, unlink, files, (const char* p), (p))
ZELK_FORWARD(int, rename, files, (const char* a, const char* b), (a, b))

ZELK_FORWARD(void*, mmap, memoryMaps, (void* a, size_t n, int p, int f, int fd, off_t o), (a, n, p, f, fd, o))
ZELK_FORWARD(void*, mmap64, memoryMaps, (void* a, size_t n, int p, int f, int fd, off64_t o), (a, n, p, f, fd, o))
ZELK_FORWARD(int, munmap, memoryMaps, (void* a, size_t n), (a, n))
ZELK_FORWARD(int, mprotect, memoryMaps, (void* a, size_t n, int p), (a, n, p))

ZELK_FORWARD(int, socket, sockets, (int d, int t, int p), (d, t, p))
ZELK_FORWARD(int, connect, sockets, (int s, const struct sockaddr* a, socklen_t n), (s, a, n))
ZELK_FORWARD(int, accept, sockets, (int s, struct sockaddr* a, socklen_t* n), (s, a, n))
ZELK_FORWARD(ssize_t, send, sockets, (int s, const void* b, size_t n, int f), (s, b, n, f))
ZELK_FORWARD(ssize_t, recv, sockets, (int s, void* b, size_t n, int f), (s, b, n, f))
ZELK_FORWARD(ssize_t, sendto, sockets, (int s, const void* b, size_t n, int f, const struct sockaddr* a, socklen_t l),
             (s, b, n, f, a, l))
ZELK_FORWARD(ssize_t, recvfrom, sockets, (int s, void* b, size_t n, int f, struct sockaddr* a, socklen_t* l),
             (s, b, n, f, a, l))
ZELK_FORWARD(ssize_t, sendmsg, sockets, (int s, const struct msghdr* m, int f), (s, m, f))
ZELK_FORWARD(ssize_t, recvmsg, sockets, (int s, struct msghdr* m, int f), (s, m, f))

ZELK_FORWARD(FILE*, fopen, stdio, (const char* p, const char* m), (p, m))
ZELK_FORWARD(FILE*, fopen64, stdio, (const char* p, const char* m), (p, m))
ZELK_FORWARD(int, fclose, stdio, (FILE * f), (f))
ZELK_FORWARD(int, fflush, stdio, (FILE * f), (f))
ZELK_FORWARD(size_t, fwrite, stdio, (const void* b, size_t s, size_t n, FILE* f), (b, s, n, f))
ZELK_FORWARD(size_t, fread, stdio, (void* b, size_t s, size_t n, FILE* f), (b, s, n, f))
ZELK_FORWARD(int, fputs, stdio, (const char* s, FILE* f), (s, f))
ZELK_FORWARD(int, puts, stdio, (const char* s), (s))
ZELK_FORWARD(int, fputc, stdio, (int c, FILE* f), (c, f))
ZELK_FORWARD(int, putchar, stdio, (int c), (c))
ZELK_FORWARD(char*, fgets, stdio, (char* s, int n, FILE* f), (s, n, f))
ZELK_FORWARD(int, vfprintf, stdio, (FILE * f, const char* t, va_list a), (f, t, a))
ZELK_FORWARD(int, vprintf, stdio, (const char* t, va_list a), (t, a))
ZELK_FORWARD(int, __vfprintf_chk, stdio, (FILE * f, int l, const char* t, va_list a), (f, l, t, a))

// The printf family, counted once and formatted by the real v-variant.
#define ZELK_FORWARD_PRINTF(name, target, params, last, args)                 \
    extern "C" __attribute__((visibility("default"))) int name params {       \
        note(stdio, #name);                                                   \
        if (!real_##target) resolve_##target();                               \
        va_list va;                                                           \
        va_start(va, last);                                                   \
        const int n = real_##target args;                                     \
        va_end(va);                                                           \
        return n;                                                             \
    }
ZELK_FORWARD_PRINTF(fprintf, vfprintf, (FILE * f, const char* format, ...), format, (f, format, va))
ZELK_FORWARD_PRINTF(printf, vfprintf, (const char* format, ...), format, (stdout, format, va))
ZELK_FORWARD_PRINTF(__fprintf_chk, __vfprintf_chk, (FILE * f, int level, const char* format, ...), format,
                    (f, level, format, va))
ZELK_FORWARD_PRINTF(__printf_chk, __vfprintf_chk, (int level, const char* format, ...), format,
                    (stdout, level, format, va))

// open and openat take a mode only when they create.
#define ZELK_FORWARD_OPEN(name, params, args)                                                  \
    using name##_function = int(*) params;                                                     \
    static name##_function real_##name = nullptr;                                              \
    __attribute__((constructor)) static void resolve_##name() {                                \
        real_##name = reinterpret_cast<name##_function>(dlsym(RTLD_NEXT, #name));              \
    }                                                                                          \
    extern "C" __attribute__((visibility("default"))) int name(ZELK_OPEN_PARAMS_##name, ...) { \
        note(files, #name);                                                                    \
        if (!real_##name) resolve_##name();                                                    \
        va_list va;                                                                            \
        va_start(va, flags);                                                                   \
        const int mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(va, int) : 0;                \
        va_end(va);                                                                            \
        return real_##name args;                                                               \
    }
#define ZELK_OPEN_PARAMS_open const char *path, int flags
#define ZELK_OPEN_PARAMS_open64 const char *path, int flags
#define ZELK_OPEN_PARAMS_openat int dir, const char *path, int flags
ZELK_FORWARD_OPEN(open, (const char*, int, ...), (path, flags, mode))
ZELK_FORWARD_OPEN(open64, (const char*, int, ...), (path, flags, mode))
ZELK_FORWARD_OPEN(openat, (int, const char*, int, ...), (dir, path, flags, mode))
ZELK_FORWARD(int, creat, files, (const char* p, mode_t m), (p, m))

#elif !defined(_WIN32)  // nothing is counted

namespace zelk::validate {
// With false, zeros in the counters mean that nothing was watched, not that the module made no
// such call.
bool realtimeGuardAvailable() { return false; }
// Empty, so that main can call it on every platform without a condition.
void installRealtimeGuard(const void*) {}
}  // namespace zelk::validate

#endif
