// The built LV2 plug-in for the benchmarks: loaded as a host loads it (or the
// copy that ZELK_LV2_BINARY names), every port connected, controls at their
// defaults, which play the ordinary case's 20 ms grains every 20 ms.
#pragma once

#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "bench_rig.h"
#include "lv2/lv2_ports.h"

namespace zelk::bench {

struct Lv2Rig {
    Lv2Rig() : controls(lv2::kPortCount), input(kHostBlock), output(kHostBlock) {
        const char* path = std::getenv("ZELK_LV2_BINARY");
        library = dlopen(path ? path : ZELK_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
        if (!library) return;
        auto entry = reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(library, "lv2_descriptor"));
        d = entry ? entry(0) : nullptr;
        const LV2_Feature* none[] = {nullptr};
        handle = d ? d->instantiate(d, 44100.0, "", none) : nullptr;
        if (!handle) return;
        for (int32_t i = 0; i < kHostBlock; ++i) input[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        for (int32_t p = 0; p < lv2::kPortCount; ++p) {
            controls[p] = lv2::kPorts[p].defaultValue;
            d->connect_port(handle, static_cast<uint32_t>(p), &controls[p]);
        }
        d->activate(handle);
    }
    ~Lv2Rig() {
        if (handle) {
            d->deactivate(handle);
            d->cleanup(handle);
        }
        if (library) dlclose(library);
    }

    // One host block of kHostBlock frames, cut into runs of runLength.
    void hostBlock(uint32_t runLength) {
        for (uint32_t start = 0; start < static_cast<uint32_t>(kHostBlock); start += runLength) {
            d->connect_port(handle, static_cast<uint32_t>(PinInput), input.data() + start);
            d->connect_port(handle, static_cast<uint32_t>(PinOutput), output.data() + start);
            d->run(handle, runLength);
        }
    }

    void* library = nullptr;
    const LV2_Descriptor* d = nullptr;
    LV2_Handle handle = nullptr;
    std::vector<float> controls, input, output;
};

}  // namespace zelk::bench
