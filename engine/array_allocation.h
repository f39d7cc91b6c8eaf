// Arrays obtained without exceptions, their size checked before the request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace zelk {

// A new array of `count` elements, or null when memory runs out or no object
// that large can exist. `new (std::nothrow)` alone throws
// std::bad_array_new_length for a size past the address space (a 32-bit
// process asked for gigabytes), which would end the host inside noexcept.
template <class T>
T* newArray(int64_t count) noexcept {
    constexpr uint64_t kCookie = 64;  // room for the length that new[] keeps
    constexpr uint64_t kLimit = (static_cast<uint64_t>(PTRDIFF_MAX) - kCookie) / sizeof(T);
    if (count < 0 || static_cast<uint64_t>(count) > kLimit) return nullptr;
    return new (std::nothrow) T[static_cast<size_t>(count)];
}

}  // namespace zelk
