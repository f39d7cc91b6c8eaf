// The instrument engine: up to sixteen grain streams over one record of one
// or two channels, with freeze, reverse, sync, pitch sets, grains that are
// never cut, stereo spread, dry/wet mix and an on/off fade. Its generator is
// its own, so a seed repeats a render exactly. With one stream and every
// capability off it sounds as the granulator does on each channel, bit for bit.
#pragma once

#include <cstdint>

#include "fp_control.h"
#include "grain_arithmetic.h"
#include "grain_stream.h"
#include "granulator_engine.h"
#include "instrument_inputs.h"
#include "random_generator.h"
#include "stereo_record.h"

namespace zelk {

class InstrumentEngine {
public:
    InstrumentEngine() noexcept;
    ~InstrumentEngine();
    InstrumentEngine(const InstrumentEngine&) = delete;
    InstrumentEngine& operator=(const InstrumentEngine&) = delete;

    // Readies the engine for a sample rate (hertz), Max Buffer (ms) and a
    // record of 1 or 2 channels: the record cleared, every voice silent, the
    // clocks at their start and every smoothed control taken from the next
    // block's first sample. The generator keeps its state: only `seed` sets
    // it. Captures the caller's floating-point control as the one blocks
    // return with. Allocates: never on the audio thread. When memory runs
    // out, or the sample rate is below 1 Hz or not finite, the engine stays
    // silent.
    void prepare(float sampleRate, float maxBufferMs, int32_t channels) noexcept;

    // A new Max Buffer (ms): the record resized and cleared; clocks and
    // voices go on. Allocates: never on the audio thread.
    void resizeRecord(float maxBufferMs) noexcept;

    // Seed s makes the generator's state s: seed 1 draws as a thread that
    // was never seeded (41, 18467, 6334, ...).
    void seed(uint32_t s) noexcept { generator.state = s; }

    // Processes samples startOffset .. startOffset + count - 1 of every block
    // of `inputs`. Spread, reverse, freeze, sync and mix blocks may be null
    // (0, 0, low, low and 1 throughout); without any other block, or without
    // its memory, the engine writes silence to the outputs it has. Called on
    // the audio thread; allocates nothing, takes no lock; the caller's
    // floating-point control is restored as the granulator restores it.
    void process(const InstrumentInputs& inputs, int32_t startOffset, int32_t count) noexcept;

    // The same under a setting the caller keeps for its instance instead of
    // the process-wide capture: the loop runs under towardZeroMasked(saved),
    // and the thread ends as the call found it (the loop's SSE flags
    // dropped). For adapters whose instances are activated on threads of
    // differing settings.
    void processUnder(const InstrumentInputs& inputs, int32_t startOffset, int32_t count,
                      const FpControl& saved) noexcept;

    bool playable() const noexcept { return record.ready() && tablesHeld; }
    int32_t channels() const noexcept { return record.channels; }

    // State of the block loop, kept between blocks. Read by tests; written
    // only by the engine.
    StereoRecord record;
    RandomGenerator generator;
    GrainStream streams[kMaxStreams];
    double pitchTable[kPitchTableSize] = {};
    float sampleRate = 44100.0f;
    float grainPeriod = 44100.0f;
    float samplesPerTenMs = 441.0f;
    float inverseSampleRate = 0.0f;
    float lastPitch = 5.0f;
    float lastGrainRate = 0.0f;
    double pitchRatio = 1.0;
    int32_t heldSamples = 0;      // samples the write head has held in this freeze
    double recordGain = 1.0;      // below 1 while the record fades in after a freeze
    int32_t activeStreams = 0;    // 0 until the first block takes the inputs' count
    bool syncHigh = false;
    // One stream sounds and every smoothed control rests where a block needs
    // none of the stages past the granulator's; set by every other block.
    bool atRest = false;
    bool fresh = true;            // the next block takes the smoothed controls at their targets
    // Smoothed controls and their per-sample coefficients.
    double mix = 1.0, mixTarget = 1.0;
    double spreadTarget = 0.0;    // the spread asked for; each stream's place follows it
    double placedFor = -1.0;      // the spread the place targets were made for, and the count
    int32_t placedCount = 0;
    bool placesMoving = false;
    double place[kMaxStreams] = {}, placeTarget[kMaxStreams] = {};
    double onGain = 1.0;
    double streamGain = 1.0;
    bool streamsMoving = false;   // a stream is joining the sum or ending past the count
    double grainDuty = 1.0;       // the first stream's last grain length over the interval
    double overlap = 0.0;         // the envelopes' correlation for overlapStreams streams of grainDuty
    int32_t overlapStreams = 1;
    const float* overlapEnvelope = nullptr;
    double crossPower = 0.0, pairPower = 0.0;  // followed: the streams' correlation is their ratio
    double pan[kMaxStreams][4] = {};  // left to left, right to left, right to right, left to right
    double smoothing = 0.0, powerSmoothing = 0.0, gainSmoothing = 0.0, onStep = 0.0;
    int32_t fadeSamples = 1;

private:
    bool tablesHeld = false;
    int32_t channelsAsked = 1;  // kept for a resize after memory ran out
};

}  // namespace zelk
