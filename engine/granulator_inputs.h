// What a driver hands the granulator engine for its blocks: the signal blocks
// and the parameters, in one record. A module's pins write straight into it
// (each pin's variable is one of these fields), so a block is handed over as
// one pointer and nothing is copied.
#pragma once

#include <cstdint>
#include <iterator>

namespace zelk {

struct GranulatorInputs {
    // Signal blocks: sample i of a call is element startOffset + i. Signals
    // keep the host's scale (1.0 = 10 volts; the millisecond signals carry
    // ms / 10), since the granulator's arithmetic is fixed in it.
    float* input = nullptr;
    float* pitch = nullptr;         // 1 volt per octave, 0.5 = unchanged
    float* grainSize = nullptr;     // ms / 10
    float* grainRate = nullptr;     // ms / 10
    float* pitchVar = nullptr;
    float* grainSizeVar = nullptr;
    float* grainRateVar = nullptr;
    float* phaseShift = nullptr;    // 1.0 = half a clock period
    float* latencyOut = nullptr;    // written: ms / 10
    float* output = nullptr;        // written
    // Parameters. The choices are 16-bit because a host stores an Enum pin's
    // value that wide, in place and at any time; the engine widens them
    // where it reads them, at a grain start.
    float maxBufferMs = 500.0f;     // plain milliseconds; read by the resize only
    int16_t envelopeType = 1;       // EnvelopeType; any other value plays as None
    int16_t glissAllowance = 1;     // lookback multiplier of variable-pitch grains
    int16_t grainPitchMode = 0;     // 0 fixed-pitch grains, otherwise variable (the driver's choice of routine)
};

// Every signal block, in field order: the one list of them, for drivers that
// give each block an array of their own.
inline constexpr float* GranulatorInputs::* kGranulatorBlocks[] = {
    &GranulatorInputs::input,        &GranulatorInputs::pitch,      &GranulatorInputs::grainSize,
    &GranulatorInputs::grainRate,    &GranulatorInputs::pitchVar,   &GranulatorInputs::grainSizeVar,
    &GranulatorInputs::grainRateVar, &GranulatorInputs::phaseShift, &GranulatorInputs::latencyOut,
    &GranulatorInputs::output,
};
constexpr int32_t kGranulatorBlockCount = static_cast<int32_t>(std::size(kGranulatorBlocks));

}  // namespace zelk
