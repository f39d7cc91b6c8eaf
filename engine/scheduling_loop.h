// The two active block routines: record the input, start grains on a
// randomised clock and play them through the instance's grain voice.
#pragma once

#include <cstdint>

#include "granulator_engine.h"

namespace zelk {

enum class GrainPitch { Fixed, Variable };

// Process samples startOffset .. startOffset + count - 1 of every signal block.
// Fixed-pitch grains keep the ratio they started with; variable-pitch grains
// follow the pitch input and start further back by the gliss allowance.
void processFixedPitch(GranulatorEngine* granulator, int32_t startOffset, int32_t count) noexcept;
void processVariablePitch(GranulatorEngine* granulator, int32_t startOffset, int32_t count) noexcept;

// The same routines under a setting that the caller keeps for its instance
// instead of the process-wide capture: the loop runs under
// towardZeroMasked(saved), and the thread ends as the call found it (the SSE
// flags that the loop raised dropped). For adapters whose instances are
// activated on threads of differing settings and that give the host's
// thread back as they got it.
void processFixedPitchUnder(GranulatorEngine* granulator, int32_t startOffset, int32_t count,
                            FpControl saved) noexcept;
void processVariablePitchUnder(GranulatorEngine* granulator, int32_t startOffset, int32_t count,
                               FpControl saved) noexcept;

}  // namespace zelk
