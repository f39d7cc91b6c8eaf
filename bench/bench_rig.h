// Benchmark scenarios: an engine with 4096-sample signal blocks filled for one
// of the cases that the benchmarks measure.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/granulator_engine.h"
#include "engine/scheduling_loop.h"

namespace zelk::bench {

constexpr int32_t kHostBlock = 4096;

enum class Scenario {
    Ordinary,      // 20 ms grains every 20 ms: one grain always playing
    PitchMoving,   // the pitch input changes on every sample
    GrainPerSample,  // grain rate 0: a grain starts on every sample
    Subnormal,     // subnormal input samples
};

inline const char* scenarioName(Scenario s) {
    switch (s) {
        case Scenario::Ordinary: return "ordinary";
        case Scenario::PitchMoving: return "pitch_moving";
        case Scenario::GrainPerSample: return "grain_per_sample";
        case Scenario::Subnormal: return "subnormal";
    }
    return "?";
}

struct BenchRig {
    explicit BenchRig(Scenario scenario, float sampleRate = 44100.0f)
        : input(kHostBlock), pitch(kHostBlock, 0.5f), grainSize(kHostBlock, 2.0f),
          grainRate(kHostBlock, 2.0f), zeros(kHostBlock, 0.0f), latency(kHostBlock),
          output(kHostBlock) {
        for (int32_t i = 0; i < kHostBlock; ++i) {
            input[i] = scenario == Scenario::Subnormal ? 1e-40f * static_cast<float>((i % 7) + 1)
                                                       : 0.5f * std::sin(0.05f * static_cast<float>(i));
            if (scenario == Scenario::PitchMoving) pitch[i] = 0.45f + 0.1f * static_cast<float>(i) / kHostBlock;
        }
        if (scenario == Scenario::GrainPerSample) grainRate.assign(kHostBlock, 0.0f);
        engine.envelopeType = 1;
        engine.input = input.data();
        engine.pitch = pitch.data();
        engine.grainSize = grainSize.data();
        engine.grainRate = grainRate.data();
        engine.pitchVar = zeros.data();
        engine.grainSizeVar = zeros.data();
        engine.grainRateVar = zeros.data();
        engine.phaseShift = zeros.data();
        engine.latencyOut = latency.data();
        engine.output = output.data();
        engine.prepare(sampleRate);
    }

    // One host block of kHostBlock samples, cut into calls of blockSize.
    template <void (*Process)(GranulatorEngine*, int32_t, int32_t)>
    void hostBlock(int32_t blockSize) {
        for (int32_t start = 0; start < kHostBlock; start += blockSize) Process(&engine, start, blockSize);
    }

    GranulatorEngine engine;
    std::vector<float> input, pitch, grainSize, grainRate, zeros, latency, output;
};

}  // namespace zelk::bench
