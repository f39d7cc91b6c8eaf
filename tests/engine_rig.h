// A granulator engine driven without a host: one array per signal block.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/driver_blocks.h"
#include "engine/granulator_engine.h"
#include "engine/scheduling_loop.h"

namespace zelk::test {

// Must not be copied: the reference members of a copy would still name the arrays of the original
// rig.
struct EngineRig {
    explicit EngineRig(int32_t blockSize = 4096, float sampleRate = 44100.0f,
                       GeneratorPolicy policy = GeneratorPolicy::PerThread)
        : engine(policy), blocks(blockSize) {
        // Refilling at the present length keeps each vector's storage, so addresses taken from it
        // earlier remain valid.
        pitch.assign(pitch.size(), 0.5f);
        grainSize.assign(grainSize.size(), 2.0f);
        grainRate.assign(grainRate.size(), 2.0f);
        inputs.envelopeType = 0;
        engine.prepare(sampleRate, inputs.maxBufferMs);
        // Sets the calling thread's generator, not the engine's own. Building another rig on the
        // same thread resets it again, so a test that needs a different seed must call seedRandom
        // after its last rig is built.
        seedRandom(12345);
    }

    // Every Audio in pin's block, for tests that fill them all alike.
    std::vector<std::vector<float>*> signalInputs() {
        return {&input, &pitch, &grainSize, &grainRate, &pitchVar, &grainSizeVar, &grainRateVar, &phaseShift};
    }

    // Picks the routine of the engine's own policy, since a routine of the other policy finds the
    // engine unplayable and writes silence.
    void run(int32_t start, int32_t count, bool variable = false) {
        if (engine.generatorPolicy == GeneratorPolicy::Instance)
            grainRoutineFor<GeneratorPolicy::Instance>(variable)(engine, inputs, start, count);
        else
            grainRoutineFor(variable)(engine, inputs, start, count);
    }

    GranulatorEngine engine;
    // Members are initialised in declaration order, so this has to stay above the references that
    // bind to its arrays.
    DriverBlocks blocks;
    GranulatorInputs& inputs = blocks.inputs;
    std::vector<float>& input = blocks[&GranulatorInputs::input];
    std::vector<float>& pitch = blocks[&GranulatorInputs::pitch];
    std::vector<float>& grainSize = blocks[&GranulatorInputs::grainSize];
    std::vector<float>& grainRate = blocks[&GranulatorInputs::grainRate];
    std::vector<float>& pitchVar = blocks[&GranulatorInputs::pitchVar];
    std::vector<float>& grainSizeVar = blocks[&GranulatorInputs::grainSizeVar];
    std::vector<float>& grainRateVar = blocks[&GranulatorInputs::grainRateVar];
    std::vector<float>& phaseShift = blocks[&GranulatorInputs::phaseShift];
    std::vector<float>& latency = blocks[&GranulatorInputs::latencyOut];
    std::vector<float>& output = blocks[&GranulatorInputs::output];
};

}  // namespace zelk::test
