// The arithmetic that fixes the granulator's sound: the pitch lookup, the
// grain clock's step and bounds, the random variations and the followed
// inputs. Every engine path that must sound as the granulator does uses these.
// Why each constant and rounding point stays as it is: docs/exactness.md.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <cmath>

#include "random_generator.h"
#include "truncate.h"

namespace zelk {

inline double pitchRatioFor(const double* table, float pitch) noexcept {
    const double x = static_cast<double>(pitch) * 640.0;
    int32_t k = truncateToInt32(x);
    const double f = x - static_cast<double>(k);  // from the unclamped index
    k = k < 0 ? 0 : (k > 640 ? 640 : k);
    return (table[k + 1] - table[k]) * f + table[k];
}

// Clock step for a rate numerator and grain-rate sample, at most one period
// per sample either way; a NaN quotient takes the forward limit. A zero rate
// of either sign counts as +0, so that a negated or attenuated zero (or a
// negative subnormal) cannot send the clock to minus infinity.
inline float clockStep(float rateNumerator, float grainRate, float sampleRate) noexcept {
    const float rate = grainRate == 0.0f ? 0.0f : grainRate;
    const float q = static_cast<float>(static_cast<double>(rateNumerator) / static_cast<double>(rate));
    if (!(sampleRate >= q)) return sampleRate;
    return q < -sampleRate ? -sampleRate : q;
}

// A rate numerator below 1 would stop the clock for as long as the rate stays
// positive; a NaN stays NaN (its step takes the forward limit).
inline float heldRateNumerator(float drawn) noexcept { return drawn < 1.0f ? 1.0f : drawn; }

// Phase Shift as the clock reads it: non-finite counts as 0, and a finite
// shift is held to eight periods either way so one sample cannot hold the
// next grain back for longer than that.
inline float heldPhaseShift(float shift) noexcept {
    if (!std::isfinite(shift)) return 0.0f;
    return shift < -16.0f ? -16.0f : (shift > 16.0f ? 16.0f : shift);
}

// 2r/32767 - 1 scaled by a variation depth: -depth to +depth.
inline double variation(int32_t draw, float depth) noexcept {
    const double d = depth;
    return static_cast<double>(draw) / 32767.0 * d * 2.0 - d;
}

// A followed input (Pitch, Grain Rate): the last value taken, as bits.
struct Followed {
    uint32_t bits;

    explicit Followed(float value) noexcept : bits(std::bit_cast<uint32_t>(value)) {}
    float value() const noexcept { return std::bit_cast<float>(bits); }

    // Takes *sample if it differs from the last value by an ordered comparison:
    // equal values (+0 and -0 among them) and a NaN on either side count as no
    // change. Most samples repeat the last one bit for bit, which an integer
    // comparison finds without the floating-point unit.
    bool take(const float* sample) noexcept {
        uint32_t next;
        std::memcpy(&next, sample, sizeof next);
        if (next == bits) return false;
        const float x = std::bit_cast<float>(next);
        const float last = value();
        if (!(x < last || x > last)) return false;
        bits = next;
        return true;
    }
};

// The voice's count after `samples` more samples: it falls by one per sample
// and is held at the lowest value instead of wrapping round to a positive count.
inline int32_t countedDown(int32_t remaining, int32_t samples) noexcept {
    const int64_t left = int64_t{remaining} - samples;
    return left < INT32_MIN ? INT32_MIN : static_cast<int32_t>(left);
}

// What a grain start draws, in the granulator's order: the rate numerator and
// the clock step it gives, the grain's length in samples and its envelope
// step per clock unit, and its pitch offset. Signals in the host's scale.
struct GrainDraws {
    float rateNumerator;
    float phaseStep;
    float grainLength;
    float envelopeStep;
    float pitchOffset;
};

// Inlined always: a call at the grain start costs the sample loops registers.
[[gnu::always_inline]] inline GrainDraws drawGrain(RandomGenerator& random, float grainRateVar, float grainRate,
                                                   float grainSizeVar, float grainSize, float pitchVar,
                                                   float sampleRate, float samplesPerTenMs) noexcept {
    GrainDraws d;
    d.rateNumerator = heldRateNumerator(static_cast<float>(variation(random.next(), grainRateVar) * 50.0 + 100.0));
    d.phaseStep = clockStep(d.rateNumerator, grainRate, sampleRate);
    d.grainLength = static_cast<float>((variation(random.next(), grainSizeVar) + 1.0) *
                                       static_cast<double>(grainSize) *
                                       static_cast<double>(samplesPerTenMs));
    d.envelopeStep =
        static_cast<float>(1024.0 / (static_cast<double>(d.grainLength) * static_cast<double>(d.phaseStep)));
    d.pitchOffset = static_cast<float>(variation(random.next(), pitchVar));
    return d;
}

// Latency output (ms / 10) for the samples between the write head and a
// grain's first read position.
inline float latencyFor(float lookback, float inverseSampleRate) noexcept {
    return static_cast<float>(static_cast<double>(lookback) * static_cast<double>(inverseSampleRate) * 100.0);
}

}  // namespace zelk
