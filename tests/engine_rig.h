// A granulator engine driven without a host: one array per signal block.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/granulator_engine.h"
#include "engine/scheduling_loop.h"

namespace zelk::test {

struct EngineRig {
    explicit EngineRig(int32_t blockSize = 4096, float sampleRate = 44100.0f)
        : input(blockSize, 0.0f), pitch(blockSize, 0.5f), grainSize(blockSize, 2.0f),
          grainRate(blockSize, 2.0f), pitchVar(blockSize, 0.0f), grainSizeVar(blockSize, 0.0f),
          grainRateVar(blockSize, 0.0f), phaseShift(blockSize, 0.0f), latency(blockSize, 0.0f),
          output(blockSize, 0.0f) {
        engine.envelopeType = 0;
        connect();
        engine.prepare(sampleRate);
        seedRandom(12345);
    }

    void connect() {
        engine.input = input.data();
        engine.pitch = pitch.data();
        engine.grainSize = grainSize.data();
        engine.grainRate = grainRate.data();
        engine.pitchVar = pitchVar.data();
        engine.grainSizeVar = grainSizeVar.data();
        engine.grainRateVar = grainRateVar.data();
        engine.phaseShift = phaseShift.data();
        engine.latencyOut = latency.data();
        engine.output = output.data();
    }

    // Every Audio pin block, for tests that fill them all alike.
    std::vector<std::vector<float>*> signalInputs() {
        return {&input, &pitch, &grainSize, &grainRate, &pitchVar, &grainSizeVar, &grainRateVar, &phaseShift};
    }

    void run(int32_t start, int32_t count, bool variable = false) {
        (variable ? processVariablePitch : processFixedPitch)(&engine, start, count);
    }

    GranulatorEngine engine;
    std::vector<float> input, pitch, grainSize, grainRate, pitchVar, grainSizeVar, grainRateVar,
        phaseShift, latency, output;
};

}  // namespace zelk::test
