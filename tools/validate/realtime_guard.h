// Counts the calls that a processing routine must never make: allocation,
// freeing, locks, blocking system calls, stdio, memory mapping, files and
// sockets. The validator interposes them;
// counting is on only while a process call runs on the calling thread.
#pragma once

#include <cstdint>
#include <string>

namespace zelk::validate {

struct RealtimeViolations {
    int64_t allocations = 0;
    int64_t frees = 0;
    int64_t locks = 0;
    int64_t systemCalls = 0;  // sleeping, waiting, polling
    int64_t stdio = 0;
    int64_t memoryMaps = 0;
    int64_t files = 0;
    int64_t sockets = 0;
    std::string firstCall;  // name of the first call counted
    int64_t total() const { return allocations + frees + locks + systemCalls + stdio + memoryMaps + files + sockets; }
    // "2 allocations, 1 stdio call (first: malloc)": the kinds counted.
    std::string describe() const;
};

// Whether this build can count at all (Linux builds only).
bool realtimeGuardAvailable();

// Counting on or off for the calling thread.
void setRealtimeGuard(bool on);

RealtimeViolations realtimeViolations();
void resetRealtimeViolations();

}  // namespace zelk::validate
