// Counts the calls that a processing routine must never make: allocation,
// freeing, locks, blocking system calls, stdio, memory mapping, files and
// sockets. On Linux the validator interposes them; on Windows it rewrites the
// loaded module's import table. Counting is on only while a process call runs
// on the calling thread.
#pragma once

#include <cstdint>
#include <string>

namespace zelk::validate {

struct RealtimeViolations {
    int64_t allocations = 0;
    int64_t frees = 0;
    int64_t locks = 0;
    int64_t systemCalls = 0;  // sleeping, waiting, polling (on Windows also files and stdio)
    int64_t stdio = 0;
    int64_t memoryMaps = 0;
    int64_t files = 0;
    int64_t sockets = 0;
    std::string firstCall;  // name of the first call counted
    int64_t total() const { return allocations + frees + locks + systemCalls + stdio + memoryMaps + files + sockets; }
    // "2 allocations, 1 stdio call (first: malloc)": the kinds counted.
    std::string describe() const;
};

// Whether calls are counted: on Linux always, on Windows once the module's
// imports are redirected.
bool realtimeGuardAvailable();

// Makes the calls of the loaded module that holds `codeInModule` countable
// (on Windows: the module's own imports; fast paths inside a runtime linked
// into it stay unseen).
void installRealtimeGuard(const void* codeInModule);

// Counting on or off for the calling thread.
void setRealtimeGuard(bool on);

RealtimeViolations realtimeViolations();
void resetRealtimeViolations();

}  // namespace zelk::validate
