// One grain at a time out of a circular buffer: linear interpolation of the
// recorded samples, shaped by a shared, precomputed envelope table.
#pragma once

#include <cstdint>

#include "envelope_tables.h"
#include "record_buffer.h"
#include "truncate.h"

namespace zelk {

class GrainVoice {
public:
    explicit GrainVoice(const RecordBuffer& record) noexcept;
    ~GrainVoice();
    GrainVoice(const GrainVoice&) = delete;
    GrainVoice& operator=(const GrainVoice&) = delete;

    // Begins a grain, replacing any grain in progress; returns the lookback,
    // the number of samples between writeIndex and the first read position.
    int32_t start(int32_t writeIndex, double ratio, float pitchOffset, int32_t glissFactor,
                  float grainLength, int32_t envelopeType) noexcept {
        this->ratio = ratio;
        this->envelopeType = envelopeType;
        this->pitchOffset = pitchOffset;
        const int32_t n = truncateToInt32(grainLength);
        const int32_t lookback = lookbackFor(grainLength, ratio, glissFactor);
        remaining = n;
        readPosition = startPosition(writeIndex, lookback, record.bufferMask);
        return lookback;
    }

    // Samples between the write head and a grain's first read position.
    static int32_t lookbackFor(float grainLength, double ratio, int32_t glissFactor) noexcept {
        return truncateToInt32(static_cast<double>(grainLength) * ratio * static_cast<double>(glissFactor));
    }

    // The first read position of a grain `lookback` samples behind writeIndex.
    static double startPosition(int32_t writeIndex, int32_t lookback, int32_t mask) noexcept {
        const uint32_t startIndex =
            (static_cast<uint32_t>(writeIndex) - static_cast<uint32_t>(lookback)) & static_cast<uint32_t>(mask);
        return static_cast<double>(static_cast<int32_t>(startIndex));
    }

    // Next sample of a fixed-pitch grain: advances by the ratio given to start.
    float nextFixed(float envelopePosition) noexcept {
        return sample(record.buffer, record.bufferMask, envelopeTableFor(envelopeType), envelopePosition, readPosition,
                      ratio + static_cast<double>(pitchOffset));
    }

    // Next sample of a variable-pitch grain: advances by currentRatio.
    float nextVariable(float envelopePosition, double currentRatio) noexcept {
        return sample(record.buffer, record.bufferMask, envelopeTableFor(envelopeType), envelopePosition, readPosition,
                      currentRatio + static_cast<double>(pitchOffset));
    }

    // The sample at `position` times the envelope factor, then the position
    // advanced by `advance`. Shared with the block loop, which keeps the
    // voice's state in locals for the length of a block.
    static float sample(const float* buffer, int32_t mask, const float* envelope,
                        float envelopePosition, double& position, double advance) noexcept {
        const float factor = envelopeFactor(envelope, envelopePosition);
        const Slots at = slotsAt(position, mask);
        position = position + advance;
        return at.read(buffer, factor);
    }

    // The same on two channels that share the positions: one envelope
    // factor and one split of the position serve both.
    static void sampleTwo(const float* left, const float* right, int32_t mask, const float* envelope,
                          float envelopePosition, double& position, double advance, float& l, float& r) noexcept {
        const float factor = envelopeFactor(envelope, envelopePosition);
        const Slots at = slotsAt(position, mask);
        position = position + advance;
        l = at.read(left, factor);
        r = at.read(right, factor);
    }

    // A read position as the two slots it lies between and the fraction
    // past the first.
    struct Slots {
        uint32_t i0, i1;
        double fraction;

        float read(const float* buffer, float factor) const noexcept {
            const double s0 = buffer[i0];
            const double s1 = buffer[i1];
            return static_cast<float>((s0 + (s1 - s0) * fraction) * static_cast<double>(factor));
        }
    };

    static Slots slotsAt(double at, int32_t mask) noexcept {
        const int32_t p = truncateToInt32(at);
        double fraction = at - static_cast<double>(p);
        // Positions beyond the 32-bit range, and NaN, have no integer part:
        // hold the fraction to one slot either way so the sample stays
        // bounded by the recorded audio. Only they (and the last slot below
        // the range) truncate to the lowest value, so p alone is tested.
        if (p == INT32_MIN) [[unlikely]] {
            fraction = fraction >= -1.0 ? fraction : -1.0;
            fraction = fraction > 1.0 ? 1.0 : fraction;
        }
        const uint32_t i0 = static_cast<uint32_t>(p) & static_cast<uint32_t>(mask);
        return Slots{i0, (i0 + 1u) & static_cast<uint32_t>(mask), fraction};
    }

    const RecordBuffer& record;
    int32_t envelopeType = 1;
    double readPosition = 0.0;
    double ratio = 1.0;
    int32_t remaining = 0;
    float pitchOffset = 0.0f;
    float envelopeStep = 0.0f;  // envelope entries per clock unit, set by the grain's start
};

}  // namespace zelk
