// The instrument engine at the granulator's ordinary case, for the
// benchmarks: 4096-sample blocks of 20 ms grains every 20 ms, Sine envelope.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench_rig.h"
#include "engine/instrument_engine.h"

namespace zelk::bench {

// The instrument at the granulator's ordinary case: 20 ms grains every 20 ms.
struct InstrumentRig {
    InstrumentRig(int32_t channels, int16_t streams, bool noCut)
        : input(kHostBlock), pitch(kHostBlock, 0.5f), grainSize(kHostBlock, 2.0f), grainRate(kHostBlock, 2.0f),
          zeros(kHostBlock, 0.0f), latency(kHostBlock), left(kHostBlock), right(kHostBlock) {
        for (int32_t i = 0; i < kHostBlock; ++i) input[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        in.inputL = in.inputR = input.data();
        in.pitch = pitch.data();
        in.grainSize = grainSize.data();
        in.grainRate = grainRate.data();
        in.pitchVar = in.grainSizeVar = in.grainRateVar = zeros.data();
        in.latencyOut = latency.data();
        in.outputL = left.data();
        in.outputR = right.data();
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
    zelk::InstrumentInputs in;
    std::vector<float> input, pitch, grainSize, grainRate, zeros, latency, left, right;
};

}  // namespace zelk::bench
