// One grain stream of the instrument: its clock and its voices. A voice keeps
// its own clock phase, so that a grain's envelope runs on after the stream's
// clock has wound back for the next grain.
#pragma once

#include <cstdint>


namespace zelk {

constexpr int32_t kVoicesPerStream = 8;

struct StreamVoice {
    double readPosition = 0.0;
    double advance = 0.0;       // fixed-pitch grains: slots per sample, signed by the direction
    double pitchOffset = 0.0;   // variable-pitch grains: added to the followed ratio
    double quantisedFrom = -1.0;  // variable-pitch grains held to a set: the ratio last held
    double quantised = 0.0;       // ... and what it was held to
    double envelopeStep = 0.0;
    double fadeStep = 0.0;      // gain lost per sample while fading
    double fadeGain = 1.0;
    const float* envelope = nullptr;
    float phase = 0.0f;         // clock units since the grain's start
    float phaseStep = 0.0f;     // the stream's clock step at the start
    int32_t remaining = 0;      // samples left; at or below 0 the voice is free
    uint32_t serial = 0;        // start order within the stream: the lowest is the oldest
    bool reversed = false;
    bool fading = false;
    // An uncut grain's envelope runs at the step it started with, so that it
    // ends with its samples whatever the next grains draw; a grain that may
    // be cut follows the stream's clock, as the granulator's does.
    bool ownClock = false;

    bool sounding() const noexcept { return remaining > 0; }
};

struct GrainStream {
    float grainPhase = 0.0f;
    float phaseStep = 1.0f;
    float rateNumerator = 1.0f;
    float latencyValue = 0.0f;
    bool started = false;       // false until its first grain: the clock runs at the first stream's step
    bool joined = false;        // counts fully in the stream gain: its grains have come in since it was added
    uint8_t startsSinceJoin = 0;  // grains started since it was added, up to 2
    uint32_t nextSerial = 0;
    uint32_t soundingVoices = 0;  // bit v set while voice v has samples left
    StreamVoice voices[kVoicesPerStream];

    bool sounding() const noexcept { return soundingVoices != 0; }

    // The voice for a new grain when grains must not be cut: a free one, else
    // null after starting a short fade of the oldest, so that one is free soon.
    StreamVoice* freeVoice(int32_t fadeSamples) noexcept {
        StreamVoice* oldest = &voices[0];
        for (StreamVoice& v : voices) {
            if (!v.sounding()) return &v;
            if (v.serial - nextSerial < oldest->serial - nextSerial) oldest = &v;
        }
        if (!oldest->fading) {
            const int32_t n = oldest->remaining < fadeSamples ? oldest->remaining : fadeSamples;
            oldest->fading = true;
            oldest->fadeStep = oldest->fadeGain / static_cast<double>(n);
            oldest->remaining = n;
        }
        return nullptr;
    }
};

}  // namespace zelk
