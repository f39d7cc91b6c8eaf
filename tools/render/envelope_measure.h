// The grain envelopes as the module plays them: for each choice of its
// "Envelope Type" pin, one grain of a constant input rendered through the
// module, whose output over the grain is the envelope's gain curve.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostlib/module_library.h"
#include "tools/render/pin_options.h"

namespace zelk::render {

struct EnvelopeCurve {
    std::string label;       // the choice's label, as the module lists it
    std::vector<float> gain;  // per sample of the grain
};

struct MeasuredEnvelopes {
    std::vector<EnvelopeCurve> curves;  // one per choice, in list order
    int64_t grainFrames = 0;
    double sampleRate = 0.0;
};

// Renders at the module's default settings, Grain Rate at twice Grain Size so
// that silence marks each grain's ends, and takes the first grain after half
// a second of input (the buffer is full by then). False with the reason when
// the module has no such pin or no grain shows.
bool measureEnvelopes(const hostlib::ModuleEntryPoints& module, const PinTable& table, MeasuredEnvelopes& measured,
                      std::string& error);

}  // namespace zelk::render
