// Drives the engine directly with raw sample and parameter values.
#include <vector>

#include "engine/driver_blocks.h"
#include "engine/granulator_engine.h"
#include "engine/scheduling_loop.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zelk::fuzz::FuzzInput in(data, size);
    constexpr int kBlock = 256;
    constexpr int kInputs = 8;  // the engine's signal inputs come first; then its latency and output blocks
    static_assert(zelk::kGranulatorBlocks[kInputs] == &zelk::GranulatorInputs::latencyOut);
    zelk::DriverBlocks blocks(kBlock);
    std::vector<std::vector<float>>& pins = blocks.arrays;
    zelk::GranulatorInputs& inputs = blocks.inputs;
    // The first byte's other bits pick the generator (an own one in a quarter
    // of the runs, with a seed of its own), so that the corpus keeps its meaning.
    const uint8_t setup = in.byte();
    const bool ownGenerator = (setup & 6) == 6;
    zelk::GranulatorEngine g(ownGenerator ? zelk::GeneratorPolicy::Instance : zelk::GeneratorPolicy::PerThread);
    if (ownGenerator) g.seed(setup >> 3);
    inputs.maxBufferMs = setup % 2 ? in.value() : static_cast<float>(in.u16() % 2000);
    const float rate = in.sampleRate();
    g.prepare(rate, inputs.maxBufferMs);
    for (int steps = 0; !in.empty() && steps < 200; ++steps) {
        const bool enabled = in.byte() % 8 != 0;  // switched off, a host plays no block
        inputs.envelopeType = static_cast<int16_t>(in.byte() % 10 == 0 ? in.u16() : in.byte() % zelk::kEnvelopeTypeCount);
        inputs.glissAllowance = static_cast<int16_t>(in.byte() % 10 == 0 ? in.u16() : 1 << (in.byte() % 8));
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
            inputs.maxBufferMs = in.value();
            g.resizeRecordBuffer(rate, inputs.maxBufferMs);
        }
        const int start = in.byte() % (kBlock + 1);
        const int count = in.byte() % (kBlock - start + 1);
        const int32_t mode = in.byte() % 2;
        if (!enabled) continue;
        if (ownGenerator)
            zelk::grainRoutineFor<zelk::GeneratorPolicy::Instance>(mode)(g, inputs, start, count);
        else
            zelk::grainRoutineFor(mode)(g, inputs, start, count);
    }
    return 0;
}
