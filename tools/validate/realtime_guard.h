// Counts the calls that a processing routine must never make: allocation,
// freeing, locks and blocking system calls. The validator interposes them;
// counting is on only while a process call runs on the calling thread.
#pragma once

#include <cstdint>
#include <string>

namespace zelk::validate {

struct RealtimeViolations {
    int64_t allocations = 0;
    int64_t frees = 0;
    int64_t locks = 0;
    int64_t systemCalls = 0;
    std::string firstCall;  // name of the first call counted
    int64_t total() const { return allocations + frees + locks + systemCalls; }
};

// Whether this build can count at all (Linux builds only).
bool realtimeGuardAvailable();

// Counting on or off for the calling thread.
void setRealtimeGuard(bool on);

RealtimeViolations realtimeViolations();
void resetRealtimeViolations();

}  // namespace zelk::validate
