/*
 * Turns the counters of a real-time violation into one line of text, naming just the kinds that
 * occurred.
 */
#include "tools/validate/realtime_guard.h"

namespace zelk::validate {

std::string RealtimeViolations::describe() const {
    std::string text;
    auto add = [&](int64_t n, const char* kind) {
        // Three allocations and one lock give "3 allocations, 1 locks"; an empty firstCall then
        // shows as "?".
        if (n == 0) return;
        if (!text.empty()) text += ", ";
        text += std::to_string(n) + " " + kind;
    };
    add(allocations, "allocations");
    add(frees, "frees");
    add(locks, "locks");
    add(systemCalls, "system calls");
    add(stdio, "stdio calls");
    add(memoryMaps, "memory-map calls");
    add(files, "file calls");
    add(sockets, "socket calls");
    return text + " inside process calls (first: " + (firstCall.empty() ? "?" : firstCall) + ")";
}

}  // namespace zelk::validate
