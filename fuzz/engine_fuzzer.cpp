// Drives the engine directly with raw sample and parameter values.
#include <vector>

#include "engine/granulator_engine.h"
#include "engine/scheduling_loop.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zelk::fuzz::FuzzInput in(data, size);
    constexpr int kBlock = 256;
    constexpr int kInputs = 8;  // the engine's signal inputs; then its latency and output blocks
    std::vector<std::vector<float>> pins(kInputs + 2, std::vector<float>(kBlock, 0.0f));
    zelk::GranulatorEngine g;
    g.input = pins[0].data();
    g.pitch = pins[1].data();
    g.grainSize = pins[2].data();
    g.grainRate = pins[3].data();
    g.pitchVar = pins[4].data();
    g.grainSizeVar = pins[5].data();
    g.grainRateVar = pins[6].data();
    g.phaseShift = pins[7].data();
    g.latencyOut = pins[kInputs].data();
    g.output = pins[kInputs + 1].data();
    g.maxBufferMs = in.byte() % 2 ? in.value() : static_cast<float>(in.u16() % 2000);
    const float rate = in.sampleRate();
    g.prepare(rate);
    for (int steps = 0; !in.empty() && steps < 200; ++steps) {
        const bool enabled = in.byte() % 8 != 0;  // switched off, a host plays no block
        g.envelopeType = static_cast<int16_t>(in.byte() % 10 == 0 ? in.u16() : in.byte() % zelk::kEnvelopeTypeCount);
        g.glissAllowance = static_cast<int16_t>(in.byte() % 10 == 0 ? in.u16() : 1 << (in.byte() % 8));
        const uint8_t fill = in.byte();
        for (int p = 0; p < kInputs; ++p) {
            if (fill & 1) {
                for (float& v : pins[p]) v = in.value();
            } else {
                const float v = in.value();
                for (float& s : pins[p]) s = v;
            }
        }
        if (in.byte() % 16 == 0) {
            g.maxBufferMs = in.value();
            g.changeMaxBuffer(rate);
        }
        const int start = in.byte() % (kBlock + 1);
        const int count = in.byte() % (kBlock - start + 1);
        const auto process = in.byte() % 2 ? zelk::processVariablePitch : zelk::processFixedPitch;
        if (enabled) process(&g, start, count);
    }
    return 0;
}
