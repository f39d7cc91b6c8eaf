// The instrument engine driven without a host: each signal a function of the
// sample index, rendered block by block into its outputs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <vector>

#include "engine/instrument_engine.h"

namespace zelk::test {

using Signal = std::function<float(int64_t)>;

inline Signal constant(float value) {
    return [value](int64_t) { return value; };
}

// What a render plays: the signals (an empty one leaves its block null), the
// parameters, and a hook that may change them before each block.
struct Scene {
    float sampleRate = 44100.0f;
    float maxBufferMs = 500.0f;
    int32_t channels = 2;
    int32_t blockSize = 64;
    uint32_t seed = 1;
    Signal inputL = constant(0.0f), inputR = constant(0.0f);
    Signal pitch = constant(0.5f), grainSize = constant(2.0f), grainRate = constant(2.0f);
    Signal pitchVar = constant(0.0f), grainSizeVar = constant(0.0f), grainRateVar = constant(0.0f);
    Signal spread, reverse, freeze, sync, mix;
    InstrumentInputs parameters;
    std::function<void(InstrumentInputs&, int64_t)> beforeBlock;
};

struct Take {
    std::vector<float> left, right, latency;
};

// Renders `samples` samples of a scene through a freshly prepared engine.
inline Take play(const Scene& scene, int64_t samples, InstrumentEngine* shared = nullptr) {
    InstrumentEngine own;
    InstrumentEngine& engine = shared ? *shared : own;
    if (!shared) {
        engine.prepare(scene.sampleRate, scene.maxBufferMs, scene.channels);
        engine.seed(scene.seed);
    }
    const int32_t n = scene.blockSize;
    // The scene's signal for each block read, in the order of kInstrumentBlocks.
    const Signal* signals[] = {&scene.inputL,  &scene.inputR,       &scene.pitch,        &scene.grainSize,
                               &scene.grainRate, &scene.pitchVar,   &scene.grainSizeVar, &scene.grainRateVar,
                               &scene.spread,  &scene.reverse,      &scene.freeze,       &scene.sync,
                               &scene.mix};
    static_assert(std::size(signals) == kInstrumentReadBlockCount, "a signal for every block read");
    std::vector<std::vector<float>> data(kInstrumentBlockCount, std::vector<float>(static_cast<size_t>(n), 0.0f));
    InstrumentInputs in = scene.parameters;
    for (int32_t b = 0; b < kInstrumentBlockCount; ++b) {
        const bool unset = b < kInstrumentReadBlockCount && !*signals[b];
        in.*kInstrumentBlocks[b] = unset ? nullptr : data[b].data();
    }
    const std::vector<float>& left = data[kInstrumentReadBlockCount + 1];
    const std::vector<float>& right = data[kInstrumentReadBlockCount + 2];
    const std::vector<float>& latency = data[kInstrumentReadBlockCount];

    Take take;
    for (int64_t t = 0; t < samples; t += n) {
        const int32_t count = static_cast<int32_t>(std::min<int64_t>(n, samples - t));
        if (scene.beforeBlock) scene.beforeBlock(in, t);
        for (int32_t b = 0; b < kInstrumentReadBlockCount; ++b)
            if (*signals[b])
                for (int32_t i = 0; i < count; ++i) data[b][static_cast<size_t>(i)] = (*signals[b])(t + i);
        engine.process(in, 0, count);
        take.left.insert(take.left.end(), left.begin(), left.begin() + count);
        take.right.insert(take.right.end(), right.begin(), right.begin() + count);
        take.latency.insert(take.latency.end(), latency.begin(), latency.begin() + count);
    }
    return take;
}

}  // namespace zelk::test
