// A test plug-in whose output is its own sample count since activate: run
// beside the granulator in a host, its first exported sample tells how many
// samples the host ran before the export began.
#include <lv2/core/lv2.h>

#include <cstdint>
#include <new>

namespace {

struct Clock {
    const float* in = nullptr;
    float* out = nullptr;
    uint32_t count = 0;
};

LV2_Handle instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*) {
    return new (std::nothrow) Clock();
}
void connectPort(LV2_Handle h, uint32_t port, void* data) {
    auto* c = static_cast<Clock*>(h);
    if (port == 0) c->in = static_cast<const float*>(data);
    if (port == 1) c->out = static_cast<float*>(data);
}
void activate(LV2_Handle h) { static_cast<Clock*>(h)->count = 0; }
// Exact while the count stays below 2^24 (six minutes at 44.1 kHz).
void run(LV2_Handle h, uint32_t n) {
    auto* c = static_cast<Clock*>(h);
    for (uint32_t i = 0; i < n; ++i) c->out[i] = static_cast<float>(c->count + i);
    c->count += n;
}
void deactivate(LV2_Handle) {}
void cleanup(LV2_Handle h) { delete static_cast<Clock*>(h); }
const void* extensionData(const char*) { return nullptr; }

const LV2_Descriptor kClock = {"urn:zelk:test:sample-clock", instantiate, connectPort, activate, run,
                               deactivate, cleanup, extensionData};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kClock : nullptr;
}
