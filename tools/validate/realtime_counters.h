// The counters behind the real-time guard, shared by each platform's way of
// intercepting calls.
#pragma once

#include <atomic>
#include <cstdint>

namespace zelk::validate {

extern std::atomic<int64_t> allocations, frees, locks, systemCalls, stdio, memoryMaps, files, sockets;

// Counts one call named `name` if the guard is on for the calling thread.
void note(std::atomic<int64_t>& counter, const char* name);

}  // namespace zelk::validate
