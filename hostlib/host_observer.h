// What a hosted instance can tell an onlooker: each request the module makes
// and each call of its processing routine. Nothing is told unless an observer
// is attached (HostedInstance::observe).
#pragma once

#include <cstdint>
#include <vector>

namespace zelk::hostlib {

// One request, as the HostCallback received it (the pointer as a number).
struct HostRequest {
    int32_t opcode;
    int32_t index;
    int32_t value;
    intptr_t pointer;
};

// Called on the thread of the call into the module that caused it (often the
// audio thread): an observer that must stay real-time safe allocates nothing.
class HostObserver {
public:
    // From inside the HostCallback, before the host answers.
    virtual void onRequest(const HostRequest&) {}
    // True just before and false just after every call of processFunction.
    virtual void onProcessCall(bool /*inside*/) {}

protected:
    ~HostObserver() = default;
};

// Keeps every request in order. It grows as it logs, so it allocates on the
// thread that calls: for tests and tools, not for a real-time host.
class RequestLog final : public HostObserver {
public:
    void onRequest(const HostRequest& request) override { requests.push_back(request); }

    // How many requests of `opcode` are logged.
    int count(int32_t opcode) const {
        int n = 0;
        for (const HostRequest& r : requests) n += r.opcode == opcode;
        return n;
    }

    std::vector<HostRequest> requests;
};

}  // namespace zelk::hostlib
