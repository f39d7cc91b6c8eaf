/*
 * Replaces the global operator new and delete with forms built on malloc, aligned_alloc and free.
 * Each new goes through one of two helpers, which add to a shared counter when memory runs out and
 * return null. The throwing forms turn that null into std::bad_alloc, while the nothrow forms hand
 * it to the caller, so both kinds of failure are counted once.
 */
#include "tools/render/allocation_failures.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// Atomic because any thread may allocate; relaxed order is enough, as no other data depends on the
// count.
std::atomic<uint64_t> failures{0};

void* allocate(std::size_t size) noexcept {
    // malloc(0) may return null, which would be counted and thrown as a failure, so an empty
    // request asks for one byte.
    void* p = std::malloc(size ? size : 1);
    if (!p) failures.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
    const std::size_t a = static_cast<std::size_t>(alignment);
    // The size is rounded up to a multiple of the alignment: with 64, a request for 100 bytes
    // takes 128 and one for 0 takes 64. Sizes near SIZE_MAX would wrap to a small number in that
    // sum, so they fail first and are counted.
    void* p = size > SIZE_MAX - a ? nullptr : std::aligned_alloc(a, (size + a - 1) / a * a + (size ? 0 : a));
    if (!p) failures.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void* orThrow(void* p) {
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

uint64_t zelk::render::failedAllocations() { return failures.load(std::memory_order_relaxed); }

// Every form is replaced, so that allocation and release always pair.
void* operator new(std::size_t size) { return orThrow(allocate(size)); }
void* operator new[](std::size_t size) { return orThrow(allocate(size)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return orThrow(allocateAligned(size, a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return orThrow(allocateAligned(size, a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAligned(size, a); }
// free takes blocks from both malloc and aligned_alloc, so the forms below can ignore size and
// alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
