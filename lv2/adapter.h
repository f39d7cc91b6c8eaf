// What every plug-in of the bundles does alike behind its ports: the control
// ports' buffers and stand-ins, taking in only the controls that changed
// (inside the instance's own floating-point setting, lv2/caller_fp.h), a
// choice port's stored value, and the LV2 entry points over a plug-in class.
#pragma once

#include <lv2/core/lv2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "engine/fp_control.h"
#include "lv2/caller_fp.h"
#include "lv2/port_form.h"

namespace zelk::lv2 {

inline uint32_t bitsOf(float value) noexcept {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline bool sameBits(float a, float b) noexcept { return bitsOf(a) == bitsOf(b); }

// A choice port's value as the nearest stored value within the port's range;
// NaN takes the default.
inline int16_t choiceValue(float value, const PortInfo& port) noexcept {
    if (value != value) value = port.defaultValue;
    return static_cast<int16_t>(std::lround(std::clamp(value, port.minimum, port.maximum)));
}

constexpr bool isControlInput(PortKind kind) {
    return kind == PortKind::Signal || kind == PortKind::Toggle || kind == PortKind::Choice ||
           kind == PortKind::BufferMs || kind == PortKind::Value || kind == PortKind::TempoSync;
}
constexpr bool isControl(PortKind kind) { return isControlInput(kind) || kind == PortKind::LatencyOut; }

template <const auto& kPorts>
constexpr int32_t kControlInputCountOf = [] {
    int32_t n = 0;
    for (const PortInfo& port : kPorts) n += isControlInput(port.kind);
    return n;
}();

// The buffers of a plug-in's ports, as the host connected them. A control
// port the host has not connected reads (or writes) its stand-in, which
// holds the default.
template <const auto& kPorts>
class PortBuffers {
public:
    static constexpr int32_t kCount = static_cast<int32_t>(std::size(kPorts));
    static constexpr int32_t kControlInputs = kControlInputCountOf<kPorts>;

    PortBuffers() noexcept {
        for (int32_t p = 0, c = 0; p < kCount; ++p) {
            standIn[p] = kPorts[p].defaultValue;
            if (isControl(kPorts[p].kind)) buffers[p] = &standIn[p];
            if (isControlInput(kPorts[p].kind)) {
                controlIndex[c] = p;
                controls[c++] = &standIn[p];
            }
        }
    }

    // connect_port: any port, any time outside run. A control port connected
    // to null goes back to its stand-in; a changed one is taken in again.
    void connect(uint32_t port, void* data) noexcept {
        if (port >= static_cast<uint32_t>(kCount)) return;
        if (!isControl(kPorts[port].kind)) {
            buffers[port] = data;
            return;
        }
        float* buffer = data ? static_cast<float*>(data) : &standIn[port];
        if (buffer != buffers[port]) stale = true;
        buffers[port] = buffer;
        for (int32_t c = 0; c < kControlInputs; ++c)
            if (controlIndex[c] == static_cast<int32_t>(port)) controls[c] = buffer;
    }

    float* audio(int32_t port) const noexcept { return static_cast<float*>(buffers[port]); }
    float& control(int32_t port) const noexcept { return *static_cast<float*>(buffers[port]); }
    const void* atoms(int32_t port) const noexcept { return buffers[port]; }

    // Calls take(port, value) for each control input whose bits changed
    // since it was last taken in (every one after `retake`), inside `scope`,
    // the instance's own setting: a run whose controls stand compares two
    // short arrays and does no floating-point work.
    template <class Take>
    void takeChanged(OwnSetting& scope, const FpControl& own, Take&& take) noexcept {
        const bool all = stale;
        stale = false;
        for (int32_t c = 0; c < kControlInputs; ++c) {
            const float value = *controls[c];
            const uint32_t bits = bitsOf(value);
            if (!all && bits == taken[c]) continue;
            taken[c] = bits;
            scope.enter(own);
            take(controlIndex[c], afterSwitch(value));
        }
    }
    void retake() noexcept { stale = true; }

private:
    void* buffers[kCount] = {};
    float standIn[kCount] = {};
    // Each control input's value as last taken in, as bits, side by side
    // in control-input order with its buffer and port index.
    uint32_t taken[kControlInputs] = {};
    const float* controls[kControlInputs] = {};
    int32_t controlIndex[kControlInputs] = {};
    bool stale = true;
};

// The data of the last feature `uri` that has some, or null; a feature
// without a URI is skipped.
inline const void* featureData(const LV2_Feature* const* features, const char* uri) noexcept {
    const void* data = nullptr;
    for (const LV2_Feature* const* f = features; f && *f; ++f)
        if ((*f)->URI && (*f)->data && std::strcmp((*f)->URI, uri) == 0) data = (*f)->data;
    return data;
}

// The LV2 entry points over a plug-in class P, which provides
//   static P* create(double rate, const LV2_Feature* const*) (null: refused),
//   connect(port, data), activate(), run(count), and
//   static const void* extension(const char* uri).
// None of them throws.
template <class P>
struct Entries {
    static P* self(LV2_Handle handle) noexcept { return static_cast<P*>(handle); }

    // Instantiation thread.
    static LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*,
                                  const LV2_Feature* const* features) noexcept {
        return P::create(rate, features);
    }
    // Any time outside run.
    static void connectPort(LV2_Handle h, uint32_t port, void* data) noexcept { self(h)->connect(port, data); }
    // Instantiation thread: starts afresh.
    static void activate(LV2_Handle h) noexcept { self(h)->activate(); }
    // Audio thread: real-time safe for any count, 0 included.
    static void run(LV2_Handle h, uint32_t count) noexcept { self(h)->run(count); }
    static void deactivate(LV2_Handle) noexcept {}
    static void cleanup(LV2_Handle h) noexcept { delete self(h); }
    static const void* extensionData(const char* uri) noexcept { return uri ? P::extension(uri) : nullptr; }

    static constexpr LV2_Descriptor descriptor(const char* uri) {
        return {uri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData};
    }
};

}  // namespace zelk::lv2
