// Benchmark scenarios: an engine with 4096-sample signal blocks filled for one
// of the cases that the benchmarks measure.
#pragma once

#include <algorithm>
#include <chrono>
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

// ns per sample of one timed run of `hostBlock`, one call of which processes
// one host block of kHostBlock samples: 64 calls (262,144 samples), timed
// with the standard clock alone.
template <class HostBlock>
double nsPerSampleOnce(HostBlock&& hostBlock) {
    constexpr int kHostBlocksPerRun = 64;
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < kHostBlocksPerRun; ++b) hostBlock();
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / (static_cast<double>(kHostBlocksPerRun) * kHostBlock);
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The median over `repetitions` timed runs, after 16 calls to warm up.
template <class HostBlock>
double medianNsPerSample(HostBlock&& hostBlock, int repetitions) {
    for (int i = 0; i < 16; ++i) hostBlock();
    std::vector<double> times;
    for (int r = 0; r < repetitions; ++r) times.push_back(nsPerSampleOnce(hostBlock));
    return median(times);
}

}  // namespace zelk::bench
