#include "scheduling_loop.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "fp_control.h"
#include "random_generator.h"

namespace zelk {

namespace {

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

// Starts a grain at sample i: three draws, the clock step, the grain's length
// and envelope step, then the voice. Writes the clock fields of `g` and the
// grain's own into its voice.
template <GrainPitch kMode>
inline void startGrain(GranulatorEngine& g, std::ptrdiff_t i, int32_t writeIndex, double pitchRatio,
                       RandomGenerator& random) noexcept {
    const float rateNumerator =
        heldRateNumerator(static_cast<float>(variation(random.next(), g.grainRateVar[i]) * 50.0 + 100.0));
    g.rateNumerator = rateNumerator;
    const float phaseStep = clockStep(rateNumerator, g.grainRate[i], g.sampleRate);
    g.phaseStep = phaseStep;
    const float grainLength = static_cast<float>((variation(random.next(), g.grainSizeVar[i]) + 1.0) *
                                                 static_cast<double>(g.grainSize[i]) *
                                                 static_cast<double>(g.samplesPerTenMs));
    const float envelopeStep = static_cast<float>(
        1024.0 / (static_cast<double>(grainLength) * static_cast<double>(phaseStep)));
    const float pitchOffset = static_cast<float>(variation(random.next(), g.pitchVar[i]));
    const int32_t glissFactor = kMode == GrainPitch::Variable ? int32_t{g.glissAllowance} : 1;
    const int32_t lookback = g.grain->start(writeIndex, pitchRatio, pitchOffset, glissFactor,
                                            grainLength, g.envelopeType);
    g.grain->envelopeStep = envelopeStep;
    g.latencyValue = static_cast<float>(static_cast<double>(static_cast<float>(lookback)) *
                                        static_cast<double>(g.inverseSampleRate) * 100.0);
}

// The per-sample loop. The state that changes on every sample lives in locals
// for the block; what only a grain start needs is read from the object there.
// Kept out of line so that every result is stored before the caller restores
// the floating-point control: GCC would otherwise move register arithmetic
// across the switch.
template <GrainPitch kMode>
__attribute__((noinline)) void runSamples(GranulatorEngine& g, int32_t startOffset,
                                          int32_t count) noexcept {
    const std::ptrdiff_t s = startOffset;
    const float* const input = g.input + s;
    const float* const pitch = g.pitch + s;
    const float* const grainRate = g.grainRate + s;
    float* const latencyOut = g.latencyOut + s;
    float* const output = g.output + s;

    float* const buffer = g.record.buffer;
    const int32_t bufferMask = g.record.bufferMask;
    const double* const pitchTable = g.pitchTable;
    const float sampleRate = g.sampleRate;
    const float grainPeriod = g.grainPeriod;
    GrainVoice& voice = *g.grain;
    // The thread's generator, fetched at the block's first grain start only:
    // most small blocks start no grain.
    RandomGenerator random;
    bool drawing = false;

    int32_t writeIndex = g.writeIndex;
    float lastPitch = g.lastPitch;
    double pitchRatio = g.pitchRatio;
    float lastGrainRate = g.lastGrainRate;
    float rateNumerator = g.rateNumerator;
    float grainPhase = g.grainPhase;
    float phaseStep = g.phaseStep;
    float latencyValue = g.latencyValue;

    // Per-grain values in the forms the samples use. The start threshold and
    // the fixed advance are the same sums on every sample, so they are formed
    // once per grain.
    double phaseOffset = g.phaseOffset;
    double envelopeStep;
    double startThreshold = static_cast<double>(grainPeriod) + phaseOffset;
    int32_t remaining;
    double readPosition;
    const float* envelope;
    double voicePitchOffset;
    double fixedAdvance;
    // The voice's state, taken at the block's start and after every grain start.
    const auto takeVoice = [&] {
        remaining = voice.remaining;
        readPosition = voice.readPosition;
        envelope = envelopeTableFor(voice.envelopeType);
        voicePitchOffset = voice.pitchOffset;
        fixedAdvance = voice.ratio + voicePitchOffset;
        envelopeStep = voice.envelopeStep;
    };
    takeVoice();

    for (int32_t i = 0; i < count; ++i) {
        // Every input sample of index i is read before output sample i is
        // written: a host may give an output the memory of an input.
        const float r = grainRate[i];
        buffer[writeIndex] = input[i];
        writeIndex = (writeIndex + 1) & bufferMask;

        const float p = pitch[i];
        if (p < lastPitch || p > lastPitch) {
            lastPitch = p;
            pitchRatio = pitchRatioFor(pitchTable, p);
        }

        double phase = grainPhase;
        if (!(startThreshold > phase)) [[unlikely]] {
            grainPhase = grainPhase - grainPeriod;
            phase = grainPhase;
            const float offset = heldPhaseShift(g.phaseShift[s + i]) * g.halfSampleRate;
            g.phaseOffset = offset;
            phaseOffset = offset;
            startThreshold = static_cast<double>(grainPeriod) + phaseOffset;
            voice.remaining = remaining;
            if (!drawing) {
                random = threadRandom();
                drawing = true;
            }
            startGrain<kMode>(g, s + i, writeIndex, pitchRatio, random);
            rateNumerator = g.rateNumerator;
            phaseStep = g.phaseStep;
            latencyValue = g.latencyValue;
            takeVoice();
        }

        // Counted down on every sample, held at the lowest value instead of
        // wrapping round to a positive count.
        const int32_t m = remaining;
        remaining = m - (m != INT32_MIN ? 1 : 0);
        float out = 0.0f;
        if (m > 0) {
            const float position = static_cast<float>((phase - phaseOffset) * envelopeStep);
            const double advance =
                kMode == GrainPitch::Fixed ? fixedAdvance : pitchRatio + voicePitchOffset;
            out = GrainVoice::sample(buffer, bufferMask, envelope, position, readPosition, advance);
        }
        output[i] = out;

        latencyOut[i] = latencyValue;

        if (r < lastGrainRate || r > lastGrainRate) {
            phaseStep = clockStep(rateNumerator, r, sampleRate);
            lastGrainRate = r;
        }

        grainPhase = phaseStep + grainPhase;
    }

    voice.readPosition = readPosition;
    voice.remaining = remaining;
    g.writeIndex = writeIndex;
    if (drawing) storeThreadRandom(random);
    g.lastPitch = lastPitch;
    g.pitchRatio = pitchRatio;
    g.lastGrainRate = lastGrainRate;
    g.grainPhase = grainPhase;
    g.phaseStep = phaseStep;
}

template <GrainPitch kMode>
void processGrains(GranulatorEngine* g, int32_t startOffset, int32_t count) noexcept {
    // Without its memory or its signal blocks the instance stays silent.
    // Otherwise the loop writes every output sample itself.
    if (!g->ready()) {
        if (g->output && count > 0) std::fill_n(g->output + startOffset, count, 0.0f);
        return;
    }
    const FpControl saved = savedFpControl();
    const uint32_t callerFlags = enterLoopFpControl(saved);
    if (count > 0) runSamples<kMode>(*g, startOffset, count);
    restoreFpControl(saved, callerFlags);
}

}  // namespace

void processFixedPitch(GranulatorEngine* granulator, int32_t startOffset, int32_t count) noexcept {
    processGrains<GrainPitch::Fixed>(granulator, startOffset, count);
}

void processVariablePitch(GranulatorEngine* granulator, int32_t startOffset, int32_t count) noexcept {
    processGrains<GrainPitch::Variable>(granulator, startOffset, count);
}

}  // namespace zelk
