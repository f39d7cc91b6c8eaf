// Drives the instrument engine directly with raw sample and parameter values;
// any non-finite output is a failure.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/driver_blocks.h"
#include "engine/envelope_tables.h"
#include "engine/instrument_engine.h"
#include "fuzz/fuzz_input.h"

// Turns one input byte string into an engine set-up followed by at most 200 processing steps. Each
// step redraws the parameters, refills the read blocks, may resize the record, then processes one
// range of the 256-sample blocks and checks both outputs and the latency over that range. The
// engine lives across the steps, so each one starts from the state the earlier ones left; prepare
// and seed run once, ahead of the loop.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zelk::fuzz::FuzzInput in(data, size);
    constexpr int kBlock = 256;
    zelk::InstrumentDriverBlocks driver(kBlock);
    std::vector<std::vector<float>>& blocks = driver.arrays;
    zelk::InstrumentInputs& inputs = driver.inputs;
    zelk::InstrumentEngine engine;
    const float rate = in.sampleRate();
    engine.prepare(rate, in.byte() % 2 ? in.value() : static_cast<float>(in.u16() % 2000), in.byte() % 2 + 1);
    engine.seed(in.u32());
    for (int steps = 0; !in.empty() && steps < 200; ++steps) {
        inputs.enabled = in.byte() % 8 != 0;
        // When the first byte is a multiple of ten, raw 16 bits go in, so values outside the
        // envelope types are tried too; otherwise the value stays below kEnvelopeTypeCount.
        inputs.envelopeType = static_cast<int16_t>(in.byte() % 10 == 0 ? in.u16() : in.byte() % zelk::kEnvelopeTypeCount);
        inputs.glissAllowance = static_cast<int16_t>(in.byte() % 10 == 0 ? in.u16() : 1 << (in.byte() % 8));
        inputs.grainPitchMode = static_cast<int16_t>(in.byte() % 2);
        inputs.streams = static_cast<int16_t>(in.byte() % 10 == 0 ? in.u16() : in.byte() % 17);
        inputs.pitchSet = in.u16();
        inputs.noCut = static_cast<int16_t>(in.byte() % 2);
        const uint8_t fill = in.byte();
        for (int p = 0; p < zelk::kInstrumentReadBlockCount; ++p) {
            if (fill & 1) {
                for (float& v : blocks[p]) v = in.value();
            } else {
                const float v = in.value();
                for (float& s : blocks[p]) s = v;
            }
        }
        if (in.byte() % 16 == 0) engine.resizeRecord(in.value());
        // The count is bounded by what start leaves: start 200 gives count % 57, at most 56, so
        // the range ends by sample 256.
        const int start = in.byte() % (kBlock + 1);
        const int count = in.byte() % (kBlock - start + 1);
        engine.process(inputs, start, count);
        for (int i = start; i < start + count; ++i)
            if (!std::isfinite(inputs.outputL[i]) || !std::isfinite(inputs.outputR[i]) ||
                !std::isfinite(inputs.latencyOut[i]))
                std::abort();
    }
    return 0;
}
