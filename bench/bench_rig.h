// Benchmark scenarios: an engine with 4096-sample signal blocks filled for one
// of the cases that the benchmarks measure.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/driver_blocks.h"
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
    explicit BenchRig(Scenario scenario, float sampleRate = 44100.0f) : blocks(kHostBlock) {
        pitch.assign(kHostBlock, 0.5f);
        grainSize.assign(kHostBlock, 2.0f);
        grainRate.assign(kHostBlock, scenario == Scenario::GrainPerSample ? 0.0f : 2.0f);
        for (int32_t i = 0; i < kHostBlock; ++i) {
            input[i] = scenario == Scenario::Subnormal ? 1e-40f * static_cast<float>((i % 7) + 1)
                                                       : 0.5f * std::sin(0.05f * static_cast<float>(i));
            if (scenario == Scenario::PitchMoving) pitch[i] = 0.45f + 0.1f * static_cast<float>(i) / kHostBlock;
        }
        inputs.envelopeType = 1;
        engine.prepare(sampleRate, inputs.maxBufferMs);
    }

    // One host block of kHostBlock samples, cut into calls of blockSize.
    template <GrainRoutine Process>
    void hostBlock(int32_t blockSize) {
        for (int32_t start = 0; start < kHostBlock; start += blockSize) Process(engine, inputs, start, blockSize);
    }

    GranulatorEngine engine;
    DriverBlocks blocks;
    GranulatorInputs& inputs = blocks.inputs;
    std::vector<float>& input = blocks[&GranulatorInputs::input];
    std::vector<float>& pitch = blocks[&GranulatorInputs::pitch];
    std::vector<float>& grainSize = blocks[&GranulatorInputs::grainSize];
    std::vector<float>& grainRate = blocks[&GranulatorInputs::grainRate];
    std::vector<float>& output = blocks[&GranulatorInputs::output];
};

}  // namespace zelk::bench
