// The multigrain's pins in the instrument engine's terms, and its Latency
// held to the pin's range: one home for both, used by the module and by its
// LV2 plug-in, so that each plays the same for the same pins.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/pitch_quantiser.h"
#include "module/multigrain_pins.h"

namespace zelk {

// True when the span plays the granulator's own sound: one stream, no
// spread, reverse, freeze or sync, grains only and no pitch set (with any
// Seed, as the granulator draws from any state).
inline bool neutralOver(const MultigrainPins& pins, int32_t startOffset, int32_t count) noexcept {
    if (pins.streams != 1 || pins.pitchSet != kPitchSetOff) return false;
    const auto holds = [&](const float* block, float value) {
        if (!block) return true;  // the engine reads a missing block as its neutral value
        return std::all_of(block + startOffset, block + startOffset + count, [value](float x) { return x == value; });
    };
    return holds(pins.spread, 0.0f) && holds(pins.reverse, 0.0f) && holds(pins.freeze, 0.0f) &&
           holds(pins.sync, 0.0f) && holds(pins.mix, 1.0f);
}

// The choices in the engine's terms, for the span about to be played; read
// on every block, since a host may write a pin without telling.
inline void takeEngineTerms(MultigrainPins& pins, bool on, int32_t startOffset, int32_t count) noexcept {
    pins.enabled = on ? 1 : 0;
    pins.streams = static_cast<int16_t>(streamCountFor(pins.streamChoice));
    pins.pitchSet = pitchSetForChoice(pins.quantiseChoice);
    pins.noCut = neutralOver(pins, startOffset, std::max(count, 0)) ? 0 : 1;
}

// Latency (ms) as the pin declares it, in the signal's ms / 10: a grain of a
// hostile size may start millions of samples away, or ahead of the head.
inline constexpr float kMultigrainLatencyHigh = static_cast<float>(kMultigrainPins[MgLatency].range.high) / 10.0f;

inline void holdLatency(float* latency, int32_t count) noexcept {
    for (int32_t i = 0; i < count; ++i) latency[i] = std::clamp(latency[i], 0.0f, kMultigrainLatencyHigh);
}

}  // namespace zelk
