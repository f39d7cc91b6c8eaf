#include "scheduling_loop.h"

#include <algorithm>
#include <cstddef>

#include "fp_control.h"
#include "grain_arithmetic.h"
#include "random_generator.h"

#define ZELK_INLINE [[gnu::always_inline]] inline

namespace zelk {

namespace {

// Starts a grain at sample i: three draws, the clock step, the grain's length
// and envelope step, then the voice. Writes the clock fields of `g` and the
// grain's own into its voice.
// The signals keep the host's scale here, bit for bit as the sound is fixed:
// a rate numerator of 100 over a grain rate in ms / 10, a grain size in ms / 10
// times the samples in 10 ms (0.01 in single precision), and the latency in
// ms / 10 (seconds times 100); the pitch table is indexed at 640 per 1.0.
// Where each result is rounded: docs/exactness.md.
template <GrainPitch kMode>
inline void startGrain(GranulatorEngine& g, const GranulatorInputs& in, std::ptrdiff_t i, int32_t writeIndex,
                       double pitchRatio, RandomGenerator& random) noexcept {
    const GrainDraws d = drawGrain(random, in.grainRateVar[i], in.grainRate[i], in.grainSizeVar[i], in.grainSize[i],
                                   in.pitchVar[i], g.sampleRate, g.samplesPerTenMs);
    g.rateNumerator = d.rateNumerator;
    g.phaseStep = d.phaseStep;
    const int32_t glissFactor = kMode == GrainPitch::Variable ? int32_t{in.glissAllowance} : 1;
    const int32_t lookback = g.grain->start(writeIndex, pitchRatio, d.pitchOffset, glissFactor,
                                            d.grainLength, in.envelopeType);
    g.grain->envelopeStep = d.envelopeStep;
    g.latencyValue = latencyFor(static_cast<float>(lookback), g.inverseSampleRate);
}

// One block's run of the sample steps. The state that changes on every sample
// is held in members that the compiler keeps in registers (every member
// function is inlined into runSamples); what only a grain start needs is read
// from the engine there. The block is cut into spans in which the voice either
// plays or is idle throughout, so that no sample tests the voice's count: a
// span ends where the grain runs out, where a grain starts, or with the block.
template <GrainPitch kMode, GeneratorPolicy kPolicy>
class BlockLoop {
public:
    ZELK_INLINE BlockLoop(GranulatorEngine& engine, const GranulatorInputs& inputs, int32_t startOffset) noexcept
        : g(engine), in(inputs), s(startOffset), input(inputs.input + s), pitch(inputs.pitch + s),
          grainRate(inputs.grainRate + s), latencyOut(inputs.latencyOut + s), output(inputs.output + s),
          buffer(engine.record.buffer), bufferMask(engine.record.bufferMask), pitchTable(engine.pitchTable),
          sampleRate(engine.sampleRate), grainPeriod(engine.grainPeriod), voice(*engine.grain),
          writeIndex(engine.writeIndex), lastPitch(engine.lastPitch), pitchRatio(engine.pitchRatio),
          lastGrainRate(engine.lastGrainRate), rateNumerator(engine.rateNumerator),
          grainPhase(engine.grainPhase), phaseStep(engine.phaseStep), latencyValue(engine.latencyValue),
          phaseOffset(engine.phaseOffset),
          startThreshold(static_cast<double>(engine.grainPeriod) + phaseOffset) {
        takeVoice();
    }

    // Samples 0 .. count - 1 (count > 0), span by span.
    ZELK_INLINE void run(int32_t count) noexcept {
        if (count == 1) {
            // A one-sample block has no span to find: its steps in turn.
            if (front(0)) [[unlikely]] beginGrain(0);
            if (remaining > 0) finishSample<true>(0);
            else finishSample<false>(0);
            remaining = countedDown(remaining, 1);
            return;
        }
        int32_t i = 0;
        bool starting = front(0);
        for (;;) {
            if (starting) [[unlikely]] beginGrain(i);
            const bool playing = remaining > 0;
            const int32_t end = playing && remaining < count - i ? i + remaining : count;
            starting = false;
            i = playing ? span<true>(i, end, starting) : span<false>(i, end, starting);
            if (i == count) break;
            if (!starting) starting = front(i);
        }
    }

    // Hands the state back to the engine and the voice.
    ZELK_INLINE void finish() noexcept {
        voice.readPosition = readPosition;
        voice.remaining = remaining;
        g.writeIndex = writeIndex;
        if (drawing) storeGenerator();
        g.lastPitch = lastPitch.value();
        g.pitchRatio = pitchRatio;
        g.lastGrainRate = lastGrainRate.value();
        g.grainPhase = grainPhase;
        g.phaseStep = phaseStep;
    }

private:
    // Samples i .. end - 1, the first steps of sample i already taken, with
    // the voice playing throughout (kPlaying) or idle. Stops early at a
    // sample whose start test fires, with `starting` set; returns the index
    // of the first sample not finished.
    template <bool kPlaying>
    ZELK_INLINE int32_t span(int32_t i, int32_t end, bool& starting) noexcept {
        const int32_t first = i;
        for (;;) {
            finishSample<kPlaying>(i);
            if (++i == end) break;
            if (front(i)) [[unlikely]] {
                starting = true;
                break;
            }
        }
        remaining = countedDown(remaining, i - first);
        return i;
    }

    // Record, pitch follow and the grain start test of sample i. Every input
    // sample of index i is read before output sample i is written: a host may
    // give an output the memory of an input.
    ZELK_INLINE bool front(int32_t i) noexcept {
        buffer[writeIndex] = input[i];
        writeIndex = (writeIndex + 1) & bufferMask;
        if (lastPitch.take(pitch + i)) pitchRatio = pitchRatioFor(pitchTable, lastPitch.value());
        return !(startThreshold > static_cast<double>(grainPhase));
    }

    // The grain sample (or silence), latency, grain-rate follow and clock of sample i.
    template <bool kPlaying>
    ZELK_INLINE void finishSample(int32_t i) noexcept {
        const bool rateChanged = lastGrainRate.take(grainRate + i);
        float out = 0.0f;
        if constexpr (kPlaying) {
            const float position =
                static_cast<float>((static_cast<double>(grainPhase) - phaseOffset) * envelopeStep);
            const double advance = kMode == GrainPitch::Fixed ? fixedAdvance : pitchRatio + voicePitchOffset;
            out = GrainVoice::sample(buffer, bufferMask, envelope, position, readPosition, advance);
        }
        output[i] = out;
        latencyOut[i] = latencyValue;
        if (rateChanged) phaseStep = clockStep(rateNumerator, lastGrainRate.value(), sampleRate);
        grainPhase = phaseStep + grainPhase;
    }

    // The grain start of sample i: the clock wound back a period, the phase
    // shift read, the draws made and the voice started.
    ZELK_INLINE void beginGrain(int32_t i) noexcept {
        grainPhase = grainPhase - grainPeriod;
        const float offset = heldPhaseShift(in.phaseShift[s + i]) * g.halfSampleRate;
        g.phaseOffset = offset;
        phaseOffset = offset;
        startThreshold = static_cast<double>(grainPeriod) + phaseOffset;
        if (!drawing) {
            // Fetched at the block's first grain start only: most small blocks start none.
            random = kPolicy == GeneratorPolicy::PerThread ? threadRandom() : g.generator;
            drawing = true;
        }
        startGrain<kMode>(g, in, s + i, writeIndex, pitchRatio, random);
        rateNumerator = g.rateNumerator;
        phaseStep = g.phaseStep;
        latencyValue = g.latencyValue;
        takeVoice();
    }

    // The voice's state in the forms the samples use, at the block's start
    // and after every grain start.
    ZELK_INLINE void takeVoice() noexcept {
        remaining = voice.remaining;
        readPosition = voice.readPosition;
        envelope = envelopeTableFor(voice.envelopeType);
        voicePitchOffset = voice.pitchOffset;
        fixedAdvance = voice.ratio + voicePitchOffset;
        envelopeStep = voice.envelopeStep;
    }

    ZELK_INLINE void storeGenerator() noexcept {
        if constexpr (kPolicy == GeneratorPolicy::PerThread) storeThreadRandom(random);
        else g.generator = random;
    }

    GranulatorEngine& g;
    const GranulatorInputs& in;
    const std::ptrdiff_t s;
    const float* const input;
    const float* const pitch;
    const float* const grainRate;
    float* const latencyOut;
    float* const output;
    float* const buffer;
    const int32_t bufferMask;
    const double* const pitchTable;
    const float sampleRate;
    const float grainPeriod;
    GrainVoice& voice;
    RandomGenerator random;
    bool drawing = false;

    int32_t writeIndex;
    Followed lastPitch;
    double pitchRatio;
    Followed lastGrainRate;
    float rateNumerator;
    float grainPhase;
    float phaseStep;
    float latencyValue;
    double phaseOffset;
    double startThreshold;  // the start test's sum, formed once per grain

    // The playing grain: the voice's fields, with the fixed advance formed once.
    int32_t remaining;
    double readPosition;
    const float* envelope;
    double voicePitchOffset;
    double fixedAdvance;
    double envelopeStep;
};

// The block routines and their sample loops start on a cache line, so that
// their layout, and with it their speed, is the same wherever the engine is
// linked (the measurements: docs/benchmarks.md).
constexpr int kBlockRoutineAlignment = 64;

// Kept out of line so that every result is stored before the caller restores
// the floating-point control: GCC would otherwise move register arithmetic
// across the switch.
template <GrainPitch kMode, GeneratorPolicy kPolicy>
[[gnu::noinline, gnu::aligned(kBlockRoutineAlignment)]]
void runSamples(GranulatorEngine& g, const GranulatorInputs& in, int32_t startOffset, int32_t count) noexcept {
    BlockLoop<kMode, kPolicy> loop(g, in, startOffset);
    loop.run(count);
    loop.finish();
}

// Every signal block set: a host may write a null block at any time.
inline bool blocksSet(const GranulatorInputs& in) noexcept {
    for (float* GranulatorInputs::*block : kGranulatorBlocks)
        if (!(in.*block)) return false;
    return true;
}

// The loop's setting derives from `saved`; kLeaveAsFound: the thread ends
// the block as it began it, instead of at `saved` (the adapters' routines).
template <GrainPitch kMode, GeneratorPolicy kPolicy, bool kLeaveAsFound = false>
void processGrains(GranulatorEngine& g, const GranulatorInputs& in, int32_t startOffset, int32_t count,
                   FpControl saved) noexcept {
    // Without its memory or its signal blocks the instance stays silent.
    // Otherwise the loop writes every output sample itself.
    if (!g.playableAs(kPolicy) || !blocksSet(in)) {
        if (in.output && count > 0) std::fill_n(in.output + startOffset, count, 0.0f);
        return;
    }
    FpBlockEntry entry;
    if constexpr (kLeaveAsFound && kLoopUsesX87) readX87Entry(entry);
    enterLoopFpControl(saved, entry);
    if (count > 0) runSamples<kMode, kPolicy>(g, in, startOffset, count);
    if constexpr (kLeaveAsFound)
        leaveFpControlAsFound(entry);
    else
        restoreFpControl(saved, entry);
}

}  // namespace

template <GeneratorPolicy kPolicy>
[[gnu::aligned(kBlockRoutineAlignment)]]
void processFixedPitch(GranulatorEngine& engine, const GranulatorInputs& inputs, int32_t startOffset,
                       int32_t count) noexcept {
    processGrains<GrainPitch::Fixed, kPolicy>(engine, inputs, startOffset, count, savedFpControl());
}

template <GeneratorPolicy kPolicy>
[[gnu::aligned(kBlockRoutineAlignment)]]
void processVariablePitch(GranulatorEngine& engine, const GranulatorInputs& inputs, int32_t startOffset,
                          int32_t count) noexcept {
    processGrains<GrainPitch::Variable, kPolicy>(engine, inputs, startOffset, count, savedFpControl());
}

template <GeneratorPolicy kPolicy>
[[gnu::aligned(kBlockRoutineAlignment)]]
void processFixedPitchUnder(GranulatorEngine& engine, const GranulatorInputs& inputs, int32_t startOffset,
                            int32_t count, FpControl saved) noexcept {
    processGrains<GrainPitch::Fixed, kPolicy, true>(engine, inputs, startOffset, count, saved);
}

template <GeneratorPolicy kPolicy>
[[gnu::aligned(kBlockRoutineAlignment)]]
void processVariablePitchUnder(GranulatorEngine& engine, const GranulatorInputs& inputs, int32_t startOffset,
                               int32_t count, FpControl saved) noexcept {
    processGrains<GrainPitch::Variable, kPolicy, true>(engine, inputs, startOffset, count, saved);
}

template void processFixedPitch<GeneratorPolicy::PerThread>(GranulatorEngine&, const GranulatorInputs&, int32_t,
                                                            int32_t) noexcept;
template void processFixedPitch<GeneratorPolicy::Instance>(GranulatorEngine&, const GranulatorInputs&, int32_t,
                                                           int32_t) noexcept;
template void processVariablePitch<GeneratorPolicy::PerThread>(GranulatorEngine&, const GranulatorInputs&,
                                                               int32_t, int32_t) noexcept;
template void processVariablePitch<GeneratorPolicy::Instance>(GranulatorEngine&, const GranulatorInputs&, int32_t,
                                                              int32_t) noexcept;
template void processFixedPitchUnder<GeneratorPolicy::PerThread>(GranulatorEngine&, const GranulatorInputs&, int32_t,
                                                                 int32_t, FpControl) noexcept;
template void processFixedPitchUnder<GeneratorPolicy::Instance>(GranulatorEngine&, const GranulatorInputs&, int32_t,
                                                                int32_t, FpControl) noexcept;
template void processVariablePitchUnder<GeneratorPolicy::PerThread>(GranulatorEngine&, const GranulatorInputs&,
                                                                    int32_t, int32_t, FpControl) noexcept;
template void processVariablePitchUnder<GeneratorPolicy::Instance>(GranulatorEngine&, const GranulatorInputs&,
                                                                   int32_t, int32_t, FpControl) noexcept;

}  // namespace zelk
