// The floor of the granulator's cost: the sample steps alone, in one plain
// loop over a prepared engine's state, with nothing around them: no check of
// the blocks or the memory, and no floating-point switch (the caller runs it
// with the thread already at the loop's setting). Its output equals the
// engine's, so the benchmarks can hold the engine's per-call cost against it.
#pragma once

#include <cstdint>

#include "engine/fp_control.h"
#include "engine/grain_arithmetic.h"
#include "engine/granulator_engine.h"
#include "engine/scheduling_loop.h"

namespace zelk::bench {

template <GrainPitch kMode>
[[gnu::noinline]] void bareLoop(GranulatorEngine& g, const GranulatorInputs& in, int32_t startOffset,
                                int32_t count) noexcept {
    float* const buffer = g.record.buffer;
    const int32_t mask = g.record.bufferMask;
    GrainVoice& voice = *g.grain;
    int32_t writeIndex = g.writeIndex;
    Followed lastPitch(g.lastPitch);
    Followed lastGrainRate(g.lastGrainRate);
    double pitchRatio = g.pitchRatio;
    float grainPhase = g.grainPhase;
    float phaseStep = g.phaseStep;
    float rateNumerator = g.rateNumerator;
    float latencyValue = g.latencyValue;
    double phaseOffset = g.phaseOffset;
    int32_t remaining = voice.remaining;
    double readPosition = voice.readPosition;
    const float* envelope = envelopeTableFor(voice.envelopeType);
    double envelopeStep = voice.envelopeStep;
    double advance = voice.ratio + static_cast<double>(voice.pitchOffset);

    for (int32_t i = startOffset; i < startOffset + count; ++i) {
        buffer[writeIndex] = in.input[i];
        writeIndex = (writeIndex + 1) & mask;
        if (lastPitch.take(in.pitch + i)) pitchRatio = pitchRatioFor(g.pitchTable, lastPitch.value());
        if (!(static_cast<double>(g.grainPeriod) + phaseOffset > static_cast<double>(grainPhase))) {
            grainPhase = grainPhase - g.grainPeriod;
            const float offset = heldPhaseShift(in.phaseShift[i]) * g.halfSampleRate;
            phaseOffset = offset;
            RandomGenerator random = threadRandom();
            rateNumerator = heldRateNumerator(
                static_cast<float>(variation(random.next(), in.grainRateVar[i]) * 50.0 + 100.0));
            phaseStep = clockStep(rateNumerator, in.grainRate[i], g.sampleRate);
            const float grainLength = static_cast<float>((variation(random.next(), in.grainSizeVar[i]) + 1.0) *
                                                         static_cast<double>(in.grainSize[i]) *
                                                         static_cast<double>(g.samplesPerTenMs));
            const float step = static_cast<float>(
                1024.0 / (static_cast<double>(grainLength) * static_cast<double>(phaseStep)));
            const float pitchOffset = static_cast<float>(variation(random.next(), in.pitchVar[i]));
            storeThreadRandom(random);
            const int32_t gliss = kMode == GrainPitch::Variable ? int32_t{in.glissAllowance} : 1;
            const int32_t lookback = voice.start(writeIndex, pitchRatio, pitchOffset, gliss, grainLength,
                                                 in.envelopeType);
            latencyValue = static_cast<float>(static_cast<double>(static_cast<float>(lookback)) *
                                              static_cast<double>(g.inverseSampleRate) * 100.0);
            g.phaseOffset = offset;
            voice.envelopeStep = step;
            remaining = voice.remaining;
            readPosition = voice.readPosition;
            envelope = envelopeTableFor(voice.envelopeType);
            envelopeStep = step;
            advance = voice.ratio + static_cast<double>(voice.pitchOffset);
        }
        float out = 0.0f;
        if (remaining > 0) {
            const float position =
                static_cast<float>((static_cast<double>(grainPhase) - phaseOffset) * envelopeStep);
            const double by =
                kMode == GrainPitch::Fixed ? advance : pitchRatio + static_cast<double>(voice.pitchOffset);
            out = GrainVoice::sample(buffer, mask, envelope, position, readPosition, by);
        }
        remaining = countedDown(remaining, 1);
        in.output[i] = out;
        in.latencyOut[i] = latencyValue;
        if (lastGrainRate.take(in.grainRate + i))
            phaseStep = clockStep(rateNumerator, lastGrainRate.value(), g.sampleRate);
        grainPhase = phaseStep + grainPhase;
    }

    g.writeIndex = writeIndex;
    g.lastPitch = lastPitch.value();
    g.lastGrainRate = lastGrainRate.value();
    g.pitchRatio = pitchRatio;
    g.grainPhase = grainPhase;
    g.phaseStep = phaseStep;
    g.rateNumerator = rateNumerator;
    g.latencyValue = latencyValue;
    voice.remaining = remaining;
    voice.readPosition = readPosition;
}

// The bare loop inside the floating-point switch that the engine's block
// routines make (the captured setting's loop variant in, the captured
// setting back out): the floor with the cost that the switch itself adds.
template <GrainPitch kMode>
[[gnu::noinline]] void bareLoopSwitched(GranulatorEngine& g, const GranulatorInputs& in, int32_t startOffset,
                                        int32_t count) noexcept {
    const FpControl saved = savedFpControl();
    FpBlockEntry entry;
    enterLoopFpControl(saved, entry);
    bareLoop<kMode>(g, in, startOffset, count);
    restoreFpControl(saved, entry);
}

#if defined(__i386__) || defined(__x86_64__)
// The bare loop between the two SSE control loads alone, from words stored
// long before, with no read of the caller's word: the least that any switch
// to the loop's setting and back can cost. It drops the caller's SSE flags,
// which the engine's switch keeps, so it is a bound to measure, not a routine.
template <GrainPitch kMode>
[[gnu::noinline]] void bareLoopLoadsOnly(GranulatorEngine& g, const GranulatorInputs& in, int32_t startOffset,
                                         int32_t count) noexcept {
    const FpControl saved = savedFpControl();
    __asm__ __volatile__("ldmxcsr %0" : : "m"(loopMxcsrFor(saved.mxcsr)) : "memory");
    bareLoop<kMode>(g, in, startOffset, count);
    static const uint32_t kSavedWord = saved.mxcsr;
    __asm__ __volatile__("ldmxcsr %0" : : "m"(kSavedWord) : "memory");
}
#endif

template <GrainPitch kMode>
constexpr GrainRoutine kBareLoop = bareLoop<kMode>;

// For the life of the object, the calling thread at the loop's setting when
// `Process` is a bare loop, which relies on it; nothing for the engine's routines.
template <GrainRoutine Process>
struct LoopSettingFor {
    static constexpr bool kBare = Process == kBareLoop<GrainPitch::Fixed> || Process == kBareLoop<GrainPitch::Variable>;
    LoopSettingFor() noexcept {
        if (kBare) applyFpControl(towardZeroMasked(savedFpControl()));
    }
    ~LoopSettingFor() {
        if (kBare) applyFpControl(savedFpControl());
    }
};

}  // namespace zelk::bench
