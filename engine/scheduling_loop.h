// The two active block routines: record the input, start grains on a
// randomised clock and play them through the instance's grain voice.
#pragma once

#include <cstdint>

#include "granulator_engine.h"

namespace zelk {

enum class GrainPitch { Fixed, Variable };

// Process samples startOffset .. startOffset + count - 1 of every block of
// `inputs`, drawing the grain variations as kPolicy says (the engine must have
// been made with that policy, else the block is silence). Fixed-pitch grains
// keep the ratio they started with; variable-pitch grains follow the pitch
// input and start further back by the gliss allowance. Called on the audio
// thread; `inputs` is only read for the length of the call.
template <GeneratorPolicy kPolicy = GeneratorPolicy::PerThread>
void processFixedPitch(GranulatorEngine& engine, const GranulatorInputs& inputs, int32_t startOffset,
                       int32_t count) noexcept;
template <GeneratorPolicy kPolicy = GeneratorPolicy::PerThread>
void processVariablePitch(GranulatorEngine& engine, const GranulatorInputs& inputs, int32_t startOffset,
                          int32_t count) noexcept;

// The same routines under a setting that the caller keeps for its instance
// instead of the process-wide capture: the loop runs under
// towardZeroMasked(saved), and the thread ends as the call found it (the SSE
// flags that the loop raised dropped). For adapters whose instances are
// activated on threads of differing settings and that give the host's
// thread back as they got it.
template <GeneratorPolicy kPolicy = GeneratorPolicy::PerThread>
void processFixedPitchUnder(GranulatorEngine& engine, const GranulatorInputs& inputs, int32_t startOffset,
                            int32_t count, FpControl saved) noexcept;
template <GeneratorPolicy kPolicy = GeneratorPolicy::PerThread>
void processVariablePitchUnder(GranulatorEngine& engine, const GranulatorInputs& inputs, int32_t startOffset,
                               int32_t count, FpControl saved) noexcept;

using GrainRoutine = void (*)(GranulatorEngine&, const GranulatorInputs&, int32_t, int32_t) noexcept;
using GrainRoutineUnder = void (*)(GranulatorEngine&, const GranulatorInputs&, int32_t, int32_t, FpControl) noexcept;

// The routine for a grain-pitch mode: 0 fixed, any other value variable.
template <GeneratorPolicy kPolicy = GeneratorPolicy::PerThread>
constexpr GrainRoutine grainRoutineFor(int32_t grainPitchMode) noexcept {
    return grainPitchMode == 0 ? processFixedPitch<kPolicy> : processVariablePitch<kPolicy>;
}
template <GeneratorPolicy kPolicy = GeneratorPolicy::PerThread>
constexpr GrainRoutineUnder grainRoutineUnderFor(int32_t grainPitchMode) noexcept {
    return grainPitchMode == 0 ? processFixedPitchUnder<kPolicy> : processVariablePitchUnder<kPolicy>;
}

}  // namespace zelk
