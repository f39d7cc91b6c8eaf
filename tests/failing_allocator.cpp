/*
 * Puts the test program's heap behind one countdown, so that a chosen allocation can fail. The
 * forms of operator new share that count and differ only in how they report failure, and memory
 * comes from malloc and goes back through free.
 */
#include "failing_allocator.h"

#include <cstdlib>
#include <new>

namespace {
int gAllocationsUntilFailure = -1;  // -1: never fail

void* allocate(std::size_t size) {
    // The count stays at 0 once it gets there: after a call with 2, two allocations succeed and
    // all later ones fail until the count is set again.
    if (gAllocationsUntilFailure == 0) return nullptr;
    if (gAllocationsUntilFailure > 0) --gAllocationsUntilFailure;
    // malloc(0) may return null, which would look like a failed allocation.
    return std::malloc(size ? size : 1);
}

void* allocateOrThrow(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
}  // namespace

void zelk::test::failAllocationsAfter(int count) { gAllocationsUntilFailure = count; }

// Every form is replaced, so that none reaches another allocator.
void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
