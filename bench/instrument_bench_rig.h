// The instrument engine at the granulator's ordinary case, for the
// benchmarks: 4096-sample blocks of 20 ms grains every 20 ms, Sine envelope.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench_rig.h"
#include "engine/driver_blocks.h"
#include "engine/instrument_engine.h"

namespace zelk::bench {

// The instrument at the granulator's ordinary case: 20 ms grains every 20 ms,
// the same input on both channels. The spread, reverse, freeze, sync and mix
// blocks stay unconnected, as the engine takes them at rest.
struct InstrumentRig {
    InstrumentRig(int32_t channels, int16_t streams, bool noCut) : blocks(kHostBlock) {
        std::vector<float>& input = blocks[&zelk::InstrumentInputs::inputL];
        for (int32_t i = 0; i < kHostBlock; ++i) input[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        in.inputR = in.inputL;
        blocks[&zelk::InstrumentInputs::pitch].assign(kHostBlock, 0.5f);
        blocks[&zelk::InstrumentInputs::grainSize].assign(kHostBlock, 2.0f);
        blocks[&zelk::InstrumentInputs::grainRate].assign(kHostBlock, 2.0f);
        for (float* zelk::InstrumentInputs::*control :
             {&zelk::InstrumentInputs::spread, &zelk::InstrumentInputs::reverse, &zelk::InstrumentInputs::freeze,
              &zelk::InstrumentInputs::sync, &zelk::InstrumentInputs::mix})
            in.*control = nullptr;
        in.envelopeType = 1;
        in.streams = streams;
        in.noCut = noCut ? 1 : 0;
        engine.prepare(44100.0f, 500.0f, channels);
        engine.seed(1);
    }

    void hostBlock(int32_t blockSize) {
        for (int32_t start = 0; start < kHostBlock; start += blockSize) engine.process(in, start, blockSize);
    }

    zelk::InstrumentEngine engine;
    zelk::InstrumentDriverBlocks blocks;
    zelk::InstrumentInputs& in = blocks.inputs;
    std::vector<float>& left = blocks[&zelk::InstrumentInputs::outputL];
};

}  // namespace zelk::bench
