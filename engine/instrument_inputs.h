// What a driver hands the instrument engine for its blocks: the signal blocks
// and the parameters, in one record. A module's pins may write straight into
// it, so a block is handed over as one reference and nothing is copied.
#pragma once

#include <cstdint>
#include <iterator>

namespace zelk {

constexpr int32_t kMaxStreams = 16;

struct InstrumentInputs {
    // Signal blocks: sample i of a call is element startOffset + i. Signals
    // keep the host's scale (1.0 = 10 volts; the millisecond signals carry
    // ms / 10), since the granulator's arithmetic is fixed in it. The 0..1
    // signals are 0..10 V. An input block may be an output block too.
    float* inputL = nullptr;
    float* inputR = nullptr;        // read only when the record has two channels
    float* pitch = nullptr;         // 1 volt per octave, 0.5 = unchanged
    float* grainSize = nullptr;     // ms / 10
    float* grainRate = nullptr;     // ms / 10: interval between grain starts of each stream
    float* pitchVar = nullptr;
    float* grainSizeVar = nullptr;
    float* grainRateVar = nullptr;
    float* spread = nullptr;        // 0..1: 0 = each output carries its own channel's grains
    float* reverse = nullptr;       // 0..1: probability that a grain plays backwards; NaN = 0
    float* freeze = nullptr;        // gate: above 0.1 (1 V) the record holds; NaN = low
    float* sync = nullptr;          // trigger: rising through 0.1 restarts the grain clocks
    float* mix = nullptr;           // 0..1: 0 = dry only, 1 = grains only
    float* latencyOut = nullptr;    // written: ms / 10, age of the first stream's grain
    float* outputL = nullptr;       // written
    float* outputR = nullptr;       // written
    // Parameters, read at every block; a change takes effect smoothly.
    int32_t enabled = 1;            // 0 fades the output out and then stands still
    int16_t envelopeType = 1;       // EnvelopeType; any other value plays as None
    int16_t glissAllowance = 1;     // lookback multiplier of variable-pitch grains
    int16_t grainPitchMode = 0;     // 0 fixed-pitch grains, otherwise variable
    int16_t streams = 1;            // 1 .. kMaxStreams grain streams; held to that range
    uint16_t pitchSet = 0;          // allowed semitones above each octave, bit n = n semitones; 0 = off
    int16_t noCut = 0;              // non-zero: a new grain never cuts a sounding one
};

// Every signal block, in field order (the read ones first, then the three
// written): the one list of them, for drivers that give each block an array
// of their own.
inline constexpr float* InstrumentInputs::* kInstrumentBlocks[] = {
    &InstrumentInputs::inputL,     &InstrumentInputs::inputR,       &InstrumentInputs::pitch,
    &InstrumentInputs::grainSize,  &InstrumentInputs::grainRate,    &InstrumentInputs::pitchVar,
    &InstrumentInputs::grainSizeVar, &InstrumentInputs::grainRateVar, &InstrumentInputs::spread,
    &InstrumentInputs::reverse,    &InstrumentInputs::freeze,       &InstrumentInputs::sync,
    &InstrumentInputs::mix,        &InstrumentInputs::latencyOut,   &InstrumentInputs::outputL,
    &InstrumentInputs::outputR,
};
constexpr int32_t kInstrumentBlockCount = static_cast<int32_t>(std::size(kInstrumentBlocks));
constexpr int32_t kInstrumentReadBlockCount = kInstrumentBlockCount - 3;

}  // namespace zelk
