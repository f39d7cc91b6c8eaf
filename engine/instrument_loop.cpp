// The instrument's block loop. Each sample, in the granulator's order: record
// (unless frozen), pitch follow, sync, the grain starts of every stream, the
// voices' samples, latency, grain-rate follow and the clocks; then the
// streams' level, pan, mix and on/off fade. With one stream, no capability
// on and the controls at their neutral values every stage but the first ones
// is skipped, so each channel's output is the granulator's to the bit.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "envelope_tables.h"
#include "fp_control.h"
#include "instrument_engine.h"
#include "pitch_quantiser.h"
#include "scheduling_loop.h"

namespace zelk {

namespace {

constexpr float kGateLevel = 0.1f;  // 1 V

// Non-finite input is recorded as silence: one such sample must not keep
// every grain that reads it non-finite for as long as the record holds it.
inline float recordable(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

// Whether every sample of a block is finite, so that it records as it is:
// one pass that the compiler vectorises, before any output is written.
inline bool allFinite(const float* block, std::ptrdiff_t s, int32_t n) noexcept {
    uint32_t infinite = 0;
    for (int32_t i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, block + s + i, sizeof bits);
        infinite |= (bits & 0x7F800000u) == 0x7F800000u;
    }
    return infinite == 0;
}

// A 0..1 control sample: held to that range; NaN keeps the last value.
inline double heldUnit(const float* block, std::ptrdiff_t j, double last) noexcept {
    if (!block) return last;
    const float x = block[j];
    if (x != x) return last;
    return x < 0.0f ? 0.0 : (x > 1.0f ? 1.0 : static_cast<double>(x));
}

// One step of a follower toward `target`, landing on it exactly when close,
// so that a control at rest applies exactly.
inline double follow(double value, double target, double coefficient) noexcept {
    const double next = value + (target - value) * coefficient;
    return std::fabs(target - next) < 1e-7 ? target : next;
}

// sin(x pi / 2) for x in 0 .. 1, to about 1e-4: the pan law, without a
// library call in the loop.
inline double quarterSine(double x) noexcept {
    const double x2 = x * x;
    return x * (1.5707963 + x2 * (-0.6459640 + x2 * (0.0796926 + x2 * -0.0046817)));
}

// Clock phases of streams 1 .. count - 1, spread evenly over one period
// behind the first stream's. Streams that had not started take its step.
void spreadClocks(InstrumentEngine& e, int32_t count) noexcept {
    const GrainStream& first = e.streams[0];
    for (int32_t k = 1; k < count; ++k) {
        GrainStream& s = e.streams[k];
        s.grainPhase = first.grainPhase - e.grainPeriod * static_cast<float>(k) / static_cast<float>(count);
        if (!s.started) {
            s.phaseStep = first.phaseStep;
            s.rateNumerator = first.rateNumerator;
        }
    }
}

// Where stream k of `count` sits for a spread: evenly from left (-1) to
// right (+1); a stream beyond the count (finishing its grains) in the middle.
inline double placeOf(int32_t k, int32_t count, double spread) noexcept {
    return count > 1 && k < count ? spread * (2.0 * k / (count - 1) - 1.0) : 0.0;
}

// Pan gains for a place: the far channel moves into the near one at
// constant power; at 0 each channel stays where it is, with gain 1.
void setPan(double* p, double place) noexcept {
    const double amount = std::fabs(place);
    const double keep = quarterSine(1.0 - amount), move = quarterSine(amount);
    // left to left, right to left, right to right, left to right
    p[0] = place > 0.0 ? keep : 1.0;
    p[1] = place < 0.0 ? move : 0.0;
    p[2] = place < 0.0 ? keep : 1.0;
    p[3] = place > 0.0 ? move : 0.0;
}

// The mean correlation of the envelopes of n streams spread evenly over one
// interval, each starting a grain of `duty` intervals once per interval: the
// share of two streams' power that adds as if they played the same audio.
// Sampled at 256 points of an interval; grains of up to 8 intervals overlap.
double envelopeOverlap(const float* table, double duty, int32_t n) noexcept {
    if (n < 2) return 0.0;
    constexpr int32_t kPoints = 256;
    if (!(duty > 1.0 / kPoints)) duty = 1.0 / kPoints;
    if (duty > kVoicesPerStream) duty = kVoicesPerStream;
    double level[kPoints];
    for (int32_t i = 0; i < kPoints; ++i) {
        double sum = 0.0;
        for (int32_t m = 0; m < kVoicesPerStream; ++m) {
            const double u = (static_cast<double>(i) / kPoints + m) / duty;
            if (u < 1.0) sum += table[static_cast<int32_t>(u * kEnvelopeLength)];
        }
        level[i] = sum;
    }
    double self = 0.0, pairs = 0.0;
    for (int32_t i = 0; i < kPoints; ++i) self += level[i] * level[i];
    for (int32_t k = 1; k < n; ++k) {
        const int32_t lag = k * kPoints / n;
        for (int32_t i = 0; i < kPoints; ++i) pairs += level[i] * level[(i + lag) % kPoints];
    }
    return self > 0.0 ? std::clamp(pairs / (self * (n - 1)), 0.0, 1.0) : 0.0;
}

#define ZELK_INLINE [[gnu::always_inline]] inline

// Samples of a span at most: its scratch lives on the audio thread's stack.
constexpr int32_t kSpanLength = 64;
// Fewer samples than this run one by one: a span's setup would cost more.
constexpr int32_t kShortestSpan = 4;

// What the front steps of a span's samples leave for its voices and its mix,
// and where the followed state stands after them; the block loop commits
// the state only once the span's voices are known to read the record as
// they would sample by sample.
struct Span {
    float inL[kSpanLength], inR[kSpanLength];  // the dry input, recordable
    double ratio[kSpanLength];                 // variable-pitch grains: the followed pitch ratio
    double largestRatio;                       // of |ratio| over the span; NaN if any is NaN
    float step[kMaxStreams][kSpanLength];      // each stream's clock step, where a voice follows it
    float phase[kMaxStreams], phaseStep[kMaxStreams];
    Followed lastPitch{0.0f}, lastGrainRate{0.0f};
    double pitchRatio, spreadTarget;
    bool syncHigh;
    // Each sample's sum of the streams, their power and the panned wet mix.
    double voicesL[2][kSpanLength], voicesR[2][kSpanLength];  // two streams' own sums
    double sumL[kSpanLength], sumR[kSpanLength], power[kSpanLength], wetL[kSpanLength], wetR[kSpanLength];
};

// kSimple: a block with one stream and none of freeze, sync, reverse, pitch
// sets, mix, fade or stream gain at work (the loop is told so after reading
// the control blocks through): it runs the granulator's steps alone.
template <GrainPitch kMode, bool kSimple>
class InstrumentLoop {
public:
    ZELK_INLINE InstrumentLoop(InstrumentEngine& engine, const InstrumentInputs& inputs) noexcept
        : e(engine), in(inputs), stereo(engine.record.channels == 2), left(engine.record.channel[0]),
          right(stereo ? engine.record.channel[1] : engine.record.channel[0]), mask(engine.record.bufferMask),
          sampleRate(engine.sampleRate), period(engine.grainPeriod), samplesPerTenMs(engine.samplesPerTenMs),
          count(std::clamp<int32_t>(inputs.streams, 1, kMaxStreams)), noCut(inputs.noCut != 0),
          pitchSet(kSimple ? uint16_t{0} : static_cast<uint16_t>(inputs.pitchSet & 0x0FFFu)),
          gliss(kMode == GrainPitch::Variable ? int32_t{inputs.glissAllowance} : 1),
          envelope(envelopeTableFor(inputs.envelopeType)), on(kSimple || inputs.enabled != 0),
          w(engine.record.writeIndex),
          lastPitch(engine.lastPitch), pitchRatio(engine.pitchRatio), lastGrainRate(engine.lastGrainRate),
          random(engine.generator) {
        if (e.activeStreams != count) {
            spreadClocks(e, count);
            // Streams added or moved now join the level as their grains come in.
            for (int32_t k = 1; k < kMaxStreams; ++k) {
                e.streams[k].joined = false;
                e.streams[k].startsSinceJoin = 0;
            }
            // While the streams of the old count end, the sum holds them all.
            e.overlapStreams = std::max(e.streamsMoving ? e.overlapStreams : e.activeStreams, count);
            e.activeStreams = count;
            e.streamsMoving = true;
            e.overlapEnvelope = nullptr;
        }
        if (e.streamsMoving) {
            const float mean = envelopeMeanFor(inputs.envelopeType);
            envelopeWeight = 1.0 / (static_cast<double>(mean > 1e-3f ? mean : 1e-3f) * kEnvelopeLength);
        }
        if constexpr (!kSimple) {
            for (int32_t k = count; k < kMaxStreams; ++k)
                if (e.streams[k].sounding()) live = k + 1;
            if (e.overlapEnvelope != envelope) measureOverlap();
        }
    }

    // A block of the full loop (a simple block runs LeanLoop or runVoicesFrom).
    ZELK_INLINE void run(std::ptrdiff_t s, int32_t n) noexcept {
        static_assert(!kSimple, "simple blocks run LeanLoop or runVoicesFrom");
        if (e.fresh) takeControlsAt(s);
        const std::ptrdiff_t end = s + n;
        for (std::ptrdiff_t j = s; j < end;) {
            if (end - j >= kShortestSpan && steady())
                j += runSpan(j, static_cast<int32_t>(std::min<std::ptrdiff_t>(kSpanLength, end - j)));
            else
                sample(j++);
        }
    }

    ZELK_INLINE void finish() noexcept {
        if constexpr (!kSimple) {
            bool othersSilent = true;
            for (int32_t k = 1; k < live; ++k) othersSilent = othersSilent && !e.streams[k].sounding();
            e.atRest = othersSilent && count == 1 && e.onGain == 1.0 && e.mix == 1.0 && e.mixTarget == 1.0 &&
                       e.streamGain == 1.0 && e.recordGain == 1.0 && !e.placesMoving;
        }
        e.record.writeIndex = w;
        e.lastPitch = lastPitch.value();
        e.pitchRatio = pitchRatio;
        e.lastGrainRate = lastGrainRate.value();
    }

    // The first stream's grain start at sample j of a simple block, for the
    // lean loop, which keeps the clock and voice in locals (LeanLoop).
    [[gnu::noinline]] static void startFirstGrain(InstrumentEngine& engine, const InstrumentInputs& inputs, std::ptrdiff_t j) noexcept {
        InstrumentLoop loop(engine, inputs);
        loop.startGrain(0, j);
    }

    // The rest of a simple block from sample j, voice by voice, nothing of
    // sample j done yet: for the lean loop when a grain may not cut the one
    // that sounds.
    [[gnu::noinline]] static void runVoicesFrom(InstrumentEngine& engine, const InstrumentInputs& inputs, std::ptrdiff_t j,
                              int32_t n) noexcept {
        InstrumentLoop loop(engine, inputs);
        loop.runSimpleVoices(j, n);
        loop.finish();
    }

private:
    // A simple block's first steps of sample j: record, and follow the pitch.
    template <bool kStereo>
    ZELK_INLINE void recordAndFollowPitch(std::ptrdiff_t j) noexcept {
        left[w] = recordable(in.inputL[j]);
        if (kStereo) right[w] = recordable(in.inputR[j]);
        w = (w + 1) & mask;
        if (lastPitch.take(in.pitch + j)) pitchRatio = pitchRatioFor(e.pitchTable, lastPitch.value());
    }

    // A simple block whose grains may overlap: the first stream's voices in
    // turn, and nothing past them.
    ZELK_INLINE void runSimpleVoices(std::ptrdiff_t s, int32_t n) noexcept {
        GrainStream& st = e.streams[0];
        for (std::ptrdiff_t j = s; j < s + n; ++j) {
            if (stereo) recordAndFollowPitch<true>(j);
            else recordAndFollowPitch<false>(j);
            if (!(period > st.grainPhase)) [[unlikely]] startGrain(0, j);
            if (lastGrainRate.take(in.grainRate + j))
                st.phaseStep = clockStep(st.rateNumerator, lastGrainRate.value(), sampleRate);
            double l = -0.0, r = -0.0;
            const bool playing = st.soundingVoices != 0;
            for (uint32_t m = st.soundingVoices; m != 0; m &= m - 1) voiceSample(st, std::countr_zero(m), l, r);
            st.grainPhase = st.phaseStep + st.grainPhase;
            in.latencyOut[j] = st.latencyValue;
            in.outputL[j] = playing ? static_cast<float>(l) : 0.0f;
            in.outputR[j] = playing ? static_cast<float>(r) : 0.0f;
        }
    }

    // The first block after prepare: every control applies from its first
    // sample, with no ramp from a default.
    ZELK_INLINE void takeControlsAt(std::ptrdiff_t j) noexcept {
        e.mix = e.mixTarget = heldUnit(in.mix, j, 1.0);
        e.spreadTarget = heldUnit(in.spread, j, 0.0);
        placeStreams();
        for (int32_t k = 0; k < kMaxStreams; ++k) setPan(e.pan[k], e.place[k] = e.placeTarget[k]);
        e.placesMoving = false;
        e.onGain = on ? 1.0 : 0.0;
        e.streamGain = streamGainTarget(joinedStreams());
        e.fresh = false;
    }

    // How many streams make up the sum. A stream that is joining or ending
    // counts for its grains' envelopes against their mean over an interval,
    // so that the count follows the sound of a stream as it comes and goes.
    // It has joined at its second grain, or once its first has ended: a
    // joined stream counts whole between its grains too, so one waiting for
    // its second must not count as silent (with grains shorter than their
    // interval the sum would surge while streams join).
    ZELK_INLINE double joinedStreams() noexcept {
        if (!e.streamsMoving) return count;
        double n = 0.0;
        bool moving = false;
        for (int32_t k = 0; k < live; ++k) {
            GrainStream& st = e.streams[k];
            if (k < count && st.joined) {
                n += 1.0;
                continue;
            }
            double weight = 0.0;
            for (uint32_t m = st.soundingVoices; m != 0; m &= m - 1) {
                const StreamVoice& v = st.voices[std::countr_zero(m)];
                const float at = static_cast<float>(static_cast<double>(v.phase) * v.envelopeStep);
                // Each grain against its share of the interval: length over interval.
                weight += envelopeFactor(v.envelope, at) * v.envelopeStep * static_cast<double>(period) * envelopeWeight;
            }
            // A grain of hostile length has no share to count: it counts as a whole stream.
            weight = std::isfinite(weight) ? std::max(weight, 0.0) : 1.0;
            const bool firstEnded = st.startsSinceJoin == 1 && st.soundingVoices == 0;
            if (k < count && (st.startsSinceJoin > 1 || firstEnded)) st.joined = true;
            else moving = true;
            n += k < count && st.joined ? 1.0 : weight;
        }
        if (!moving) {
            e.streamsMoving = false;
            e.overlapStreams = count;
            measureOverlap();
        }
        return n;
    }

    // The gain that brings the sum of n streams to the level of one:
    // 1 / sqrt(n (1 + (n - 1) c)), where c, the correlation of two streams,
    // is how alike their audio is (followed, whatever their number) times how
    // alike their envelopes are (computed for the streams of the sum). So
    // the gain is right as soon as the count of streams changes, for streams
    // that play the same audio as for streams that do not.
    ZELK_INLINE double streamGainTarget(double joined) const noexcept {
        if (!(joined > 1.0)) return 1.0;
        const double n = joined;
        // An unknown correlation (NaN) counts as the same audio: the lower gain.
        const double product = audioCorrelation() * e.overlap;
        const double c = product >= 0.0 ? std::min(product, 1.0) : (product < 0.0 ? 0.0 : 1.0);
        return std::clamp(1.0 / std::sqrt(n * (1.0 + (n - 1.0) * c)), 1.0 / n, 1.0);
    }

    // How alike the streams' audio is, apart from their envelopes: the
    // correlation followed in a steady state over that of their envelopes.
    // Before any is followed, the same audio: the lower gain.
    ZELK_INLINE double audioCorrelation() const noexcept {
        constexpr double kQuiet = 1e-20;
        return (e.crossPower + kQuiet) / (e.pairPower + kQuiet);
    }

    // The envelopes' correlation for the streams of the sum, with the first
    // stream's last grain length against the interval.
    void measureOverlap() noexcept {
        e.overlap = envelopeOverlap(envelope, e.grainDuty, e.overlapStreams);
        e.overlapEnvelope = envelope;
    }

    ZELK_INLINE void sample(std::ptrdiff_t j) noexcept {
        // Every input sample of index j is read before an output sample is
        // written: a host may give an output the memory of an input.
        const float inL = recordable(in.inputL[j]);
        const float inR = stereo ? recordable(in.inputR[j]) : inL;
        // On/off: a linear fade; once faded out only the record goes on.
        if (on ? e.onGain < 1.0 : e.onGain > 0.0)
            e.onGain = on ? std::min(1.0, e.onGain + e.onStep) : std::max(0.0, e.onGain - e.onStep);
        recordSample(j, inL, inR);
        if (!on && e.onGain == 0.0) {
            // Off: the record goes on, so that no splice waits for the next grains.
            in.outputL[j] = 0.0f;
            in.outputR[j] = 0.0f;
            in.latencyOut[j] = e.streams[0].latencyValue;
            return;
        }
        if (lastPitch.take(in.pitch + j)) pitchRatio = pitchRatioFor(e.pitchTable, lastPitch.value());
        if (in.sync) {
            const bool high = in.sync[j] > kGateLevel;
            if (high && !e.syncHigh) {
                e.streams[0].grainPhase = period;
                spreadClocks(e, count);
            }
            e.syncHigh = high;
        }
        const float reverse = in.reverse ? in.reverse[j] : 0.0f;
        reverseChance = reverse > 0.0f ? std::min(static_cast<double>(reverse), 1.0) * 32768.0 : 0.0;
        e.mixTarget = heldUnit(in.mix, j, e.mixTarget);
        e.spreadTarget = heldUnit(in.spread, j, e.spreadTarget);

        for (int32_t k = 0; k < count; ++k)
            if (!(period > e.streams[k].grainPhase)) startGrain(k, j);

        const bool rateChanged = lastGrainRate.take(in.grainRate + j);
        double sumL = 0.0, sumR = 0.0, wetL = 0.0, wetR = 0.0, power = 0.0;
        if (e.spreadTarget != e.placedFor || count != e.placedCount) placeStreams();
        if (e.placesMoving) moveStreams();
        // One stream in the middle: the granulator's output, with no pan gain.
        const bool plain = count == 1 && live == 1 && !e.placesMoving;
        for (int32_t k = 0; k < live; ++k) {
            GrainStream& st = e.streams[k];
            if (rateChanged) st.phaseStep = clockStep(st.rateNumerator, lastGrainRate.value(), sampleRate);
            double l = -0.0, r = -0.0;  // -0 + x is x for every x, -0 included
            const bool playing = st.soundingVoices != 0;
            for (uint32_t m = st.soundingVoices; m != 0; m &= m - 1) voiceSample(st, std::countr_zero(m), l, r);
            st.grainPhase = st.phaseStep + st.grainPhase;
            if (plain) {
                // The granulator's output: the voice's sample as it is, or 0 between grains.
                wetL = playing ? l : 0.0;
                wetR = playing ? r : 0.0;
                continue;
            }
            addStream(e.pan[k], l, r, sumL, sumR, power, wetL, wetR);
        }
        in.latencyOut[j] = e.streams[0].latencyValue;
        levelMixAndOut(j, !plain || e.streamGain != 1.0, sumL, sumR, power, wetL, wetR, inL, inR);
    }

    // Stream sample l, r into the sums of its sample and, panned, the wet mix.
    ZELK_INLINE static void addStream(const double* p, double l, double r, double& sumL, double& sumR, double& power,
                                      double& wetL, double& wetR) noexcept {
        l += 0.0;
        r += 0.0;
        sumL += l;
        sumR += r;
        power += l * l + r * r;
        wetL += p[0] * l + p[1] * r;
        wetR += p[2] * r + p[3] * l;
    }

    // Sample j's last steps from the streams' sums: the level (unless
    // `level` is false: one stream at unit gain), the mix with the dry input
    // and the on/off gain, then the outputs.
    ZELK_INLINE void levelMixAndOut(std::ptrdiff_t j, bool level, double sumL, double sumR, double power, double wetL,
                                    double wetR, float inL, float inR) noexcept {
        if (level) {
            const double joined = joinedStreams();
            if (joined > 1.0 && !e.streamsMoving) {
                // The sum's power beyond its streams' own, and that power once
                // for each other stream times their envelopes' correlation:
                // their ratio is how alike the streams' audio is.
                e.crossPower += (sumL * sumL + sumR * sumR - power - e.crossPower) * e.powerSmoothing;
                e.pairPower += (power * (joined - 1.0) * e.overlap - e.pairPower) * e.powerSmoothing;
                // Samples near full float range overflow the squares: start the following again.
                if (!std::isfinite(e.crossPower) || !std::isfinite(e.pairPower)) e.crossPower = e.pairPower = 0.0;
            }
            e.streamGain = follow(e.streamGain, streamGainTarget(joined), e.gainSmoothing);
            wetL *= e.streamGain;
            wetR *= e.streamGain;
        }
        if (e.mix != e.mixTarget) e.mix = follow(e.mix, e.mixTarget, e.smoothing);
        double outL = wetL, outR = wetR;
        if (e.mix != 1.0) {
            outL = e.mix == 0.0 ? inL : inL * (1.0 - e.mix) + wetL * e.mix;
            outR = e.mix == 0.0 ? inR : inR * (1.0 - e.mix) + wetR * e.mix;
        }
        if (e.onGain != 1.0) {
            outL *= e.onGain;
            outR *= e.onGain;
        }
        in.outputL[j] = static_cast<float>(outL);
        in.outputR[j] = static_cast<float>(outR);
    }

    // Stream k's voices over the span's first `length` samples, in the order
    // sample(j) adds them, into its own sums of the span in slot b.
    ZELK_INLINE void renderStream(Span& span, int32_t k, int32_t b, int32_t length) noexcept {
        GrainStream& st = e.streams[k];
        const uint32_t sounding = st.soundingVoices;
        if (sounding == 0) {
            std::fill_n(span.voicesL[b], length, -0.0);
            std::fill_n(span.voicesR[b], length, -0.0);
            return;
        }
        renderVoice<true>(span, st, k, b, std::countr_zero(sounding), length);
        for (uint32_t m = sounding & (sounding - 1); m != 0; m &= m - 1)
            renderVoice<false>(span, st, k, b, std::countr_zero(m), length);
    }

    // The own sums of stream k (and of k + 1: kTwo) into the span's sums and
    // wet mix, panned; kStart: the first streams, onto sums of 0.
    template <bool kStart, bool kTwo>
    ZELK_INLINE void addStreamsOverSpan(Span& span, int32_t k, int32_t length) const noexcept {
        const double* first = e.pan[k];
        const double* second = e.pan[kTwo ? k + 1 : k];
        const double p[4] = {first[0], first[1], first[2], first[3]};
        const double q[4] = {second[0], second[1], second[2], second[3]};
        for (int32_t t = 0; t < length; ++t) {
            double sumL = 0.0, sumR = 0.0, power = 0.0, wetL = 0.0, wetR = 0.0;
            if constexpr (!kStart) {
                sumL = span.sumL[t];
                sumR = span.sumR[t];
                power = span.power[t];
                wetL = span.wetL[t];
                wetR = span.wetR[t];
            }
            addStream(p, span.voicesL[0][t], span.voicesR[0][t], sumL, sumR, power, wetL, wetR);
            if constexpr (kTwo) addStream(q, span.voicesL[1][t], span.voicesR[1][t], sumL, sumR, power, wetL, wetR);
            span.sumL[t] = sumL;
            span.sumR[t] = sumR;
            span.power[t] = power;
            span.wetL[t] = wetL;
            span.wetR[t] = wetR;
        }
    }

    // Whether the next samples may run in a span: on, with no fade, no
    // stream joining or ending and no place moving, more than one stream.
    ZELK_INLINE bool steady() const noexcept {
        return on && e.onGain == 1.0 && count > 1 && !e.streamsMoving && !e.placesMoving &&
               e.spreadTarget == e.placedFor && count == e.placedCount;
    }

    // Samples j .. j + most - 1 (most > 0) of a steady block, as sample(j)
    // would play them, to the bit: their front steps first, then each voice
    // over the span with its state in locals, then the mix sample by sample
    // in the order sample(j) adds. The span ends before any sample that
    // starts a grain, begins a freeze, meets a sync edge or moves the places,
    // and where a voice would read a slot that the span records after it
    // reads it; such a sample runs alone. Returns the samples done. Out of
    // line: the per-sample loop keeps its registers, the span its scratch.
    [[gnu::noinline]] int32_t runSpan(std::ptrdiff_t j, int32_t most) noexcept {
        Span span;
        bool stepsNeeded = false;
        for (int32_t k = 0; k < live; ++k)
            for (uint32_t m = e.streams[k].soundingVoices; m != 0; m &= m - 1)
                stepsNeeded = stepsNeeded || !e.streams[k].voices[std::countr_zero(m)].ownClock;
        int32_t length = scanFront(span, j, most, stepsNeeded);
        if (length == 0) {
            sample(j);
            return 1;
        }
        const int32_t clear = length < kShortestSpan ? 0 : clearOfRecord(span, length);
        if (clear < kShortestSpan) {
            for (int32_t t = 0; t < length; ++t) sample(j + t);
            return length;
        }
        if (clear < length) length = scanFront(span, j, clear, stepsNeeded);
        commitFront(span, j, length);
        // Streams by pairs, each pair's sums taken into the span's in one pass.
        for (int32_t k = 0; k < live; k += 2) {
            renderStream(span, k, 0, length);
            const bool two = k + 1 < live;
            if (two) renderStream(span, k + 1, 1, length);
            if (k == 0) {
                if (two) addStreamsOverSpan<true, true>(span, k, length);
                else addStreamsOverSpan<true, false>(span, k, length);
            } else {
                if (two) addStreamsOverSpan<false, true>(span, k, length);
                else addStreamsOverSpan<false, false>(span, k, length);
            }
        }
        for (int32_t t = 0; t < length; ++t) {
            // The mix is an input: read before this sample's outputs are written.
            e.mixTarget = heldUnit(in.mix, j + t, e.mixTarget);
            in.latencyOut[j + t] = e.streams[0].latencyValue;
            levelMixAndOut(j + t, true, span.sumL[t], span.sumR[t], span.power[t], span.wetL[t], span.wetR[t],
                           span.inL[t], span.inR[t]);
        }
        return length;
    }

    // The front steps of samples j .. j + most - 1 into the span, nothing
    // committed: the dry input, pitch follow, sync level, spread, grain-rate
    // follow and the clocks. Stops before the first sample that needs
    // sample(j); returns the samples scanned.
    ZELK_INLINE int32_t scanFront(Span& span, std::ptrdiff_t j, int32_t most, bool stepsNeeded) const noexcept {
        Followed pitch = lastPitch, rate = lastGrainRate;
        double ratio = pitchRatio, largest = 0.0, spread = e.spreadTarget;
        bool syncHigh = e.syncHigh, held = e.heldSamples != 0;
        for (int32_t k = 0; k < live; ++k) {
            span.phase[k] = e.streams[k].grainPhase;
            span.phaseStep[k] = e.streams[k].phaseStep;
        }
        // A grain start at sample t shows in the clocks after sample t - 1.
        bool starts = false;
        for (int32_t k = 0; k < count; ++k) starts |= !(period > span.phase[k]);
        int32_t t = 0;
        for (; t < most && !starts; ++t) {
            const std::ptrdiff_t i = j + t;
            const bool frozen = in.freeze && in.freeze[i] > kGateLevel;
            const bool high = in.sync && in.sync[i] > kGateLevel;
            const double nextSpread = heldUnit(in.spread, i, spread);
            if ((frozen && !held) || (high && !syncHigh) || nextSpread != e.placedFor) break;
            held = frozen;
            syncHigh = high;
            spread = nextSpread;
            span.inL[t] = recordable(in.inputL[i]);
            span.inR[t] = stereo ? recordable(in.inputR[i]) : span.inL[t];
            if (pitch.take(in.pitch + i)) ratio = pitchRatioFor(e.pitchTable, pitch.value());
            if constexpr (kMode == GrainPitch::Variable) {
                span.ratio[t] = ratio;
                const double size = std::fabs(ratio);
                if (!(size <= largest)) largest = size;
            }
            if (rate.take(in.grainRate + i))
                for (int32_t k = 0; k < live; ++k)
                    span.phaseStep[k] = clockStep(e.streams[k].rateNumerator, rate.value(), sampleRate);
            if (stepsNeeded)
                for (int32_t k = 0; k < live; ++k) span.step[k][t] = span.phaseStep[k];
            for (int32_t k = 0; k < count; ++k) {
                span.phase[k] = span.phaseStep[k] + span.phase[k];
                starts |= !(period > span.phase[k]);
            }
            for (int32_t k = count; k < live; ++k) span.phase[k] = span.phaseStep[k] + span.phase[k];
        }
        span.lastPitch = pitch;
        span.lastGrainRate = rate;
        span.pitchRatio = ratio;
        span.largestRatio = largest;
        span.spreadTarget = spread;
        span.syncHigh = syncHigh;
        return t;
    }

    // How many of the span's first `length` samples every sounding voice can
    // play after the record has taken them all and read what it would have
    // read sample by sample: its reads, within a slot or so of its position
    // and moving at most its largest advance per sample, stay clear of the
    // slots the span records.
    ZELK_INLINE int32_t clearOfRecord(const Span& span, int32_t length) const noexcept {
        const double size = static_cast<double>(int64_t{mask} + 1);
        double clear = length;
        for (int32_t k = 0; k < live; ++k) {
            for (uint32_t m = e.streams[k].soundingVoices; m != 0; m &= m - 1) {
                const StreamVoice& v = e.streams[k].voices[std::countr_zero(m)];
                double most = std::fabs(v.advance);
                if constexpr (kMode == GrainPitch::Variable)
                    // A pitch set holds a ratio to a member within half an octave.
                    most = (span.largestRatio + std::fabs(v.pitchOffset)) * (pitchSet != 0 ? 2.0 : 1.0);
                const double at = v.readPosition;
                if (!(std::fabs(at) < 536870912.0) || !(most < 1e6)) return 0;
                // Slots from the write head back to the voice's, and the reads' reach either way.
                const double behind =
                    static_cast<double>((int64_t{w} - static_cast<int64_t>(std::floor(at))) & int64_t{mask});
                if (most > 0.0) clear = std::min(clear, (behind - 4.0) / most);
                else if (!(behind > 3.0)) return 0;
                clear = std::min(clear, (size - behind - 3.0) / (1.0 + most));
                if (!(clear >= 1.0)) return 0;
            }
        }
        return static_cast<int32_t>(clear);
    }

    // The span's front steps committed, samples j .. j + length - 1: the
    // followed state, the clocks and the record.
    ZELK_INLINE void commitFront(const Span& span, std::ptrdiff_t j, int32_t length) noexcept {
        lastPitch = span.lastPitch;
        lastGrainRate = span.lastGrainRate;
        pitchRatio = span.pitchRatio;
        e.spreadTarget = span.spreadTarget;
        if (in.sync) e.syncHigh = span.syncHigh;
        for (int32_t k = 0; k < live; ++k) {
            e.streams[k].grainPhase = span.phase[k];
            e.streams[k].phaseStep = span.phaseStep[k];
        }
        for (int32_t t = 0; t < length; ++t) recordSample(j + t, span.inL[t], span.inR[t]);
    }

    // Voice `index` of stream k over the span's first `length` samples, its
    // state in locals. The first voice of a stream sets the stream's sums of
    // the span (-0 + x, silence past its last sample); each further one adds.
    template <bool kFirst>
    ZELK_INLINE void renderVoice(Span& span, GrainStream& st, int32_t k, int32_t b, int32_t index,
                                 int32_t length) noexcept {
        if (stereo) renderVoiceOn<kFirst, true>(span, st, k, b, index, length);
        else renderVoiceOn<kFirst, false>(span, st, k, b, index, length);
    }

    template <bool kFirst, bool kStereo>
    ZELK_INLINE void renderVoiceOn(Span& span, GrainStream& st, int32_t k, int32_t b, int32_t index,
                                   int32_t length) noexcept {
        StreamVoice v = st.voices[index];
        const int32_t n = std::min(length, v.remaining);
        double* l = span.voicesL[b];
        double* r = span.voicesR[b];
        if (v.ownClock) renderSamples<kFirst, kStereo, true>(span, v, span.step[k], l, r, n);
        else renderSamples<kFirst, kStereo, false>(span, v, span.step[k], l, r, n);
        if constexpr (kFirst)
            for (int32_t t = n; t < length; ++t) l[t] = r[t] = -0.0;
        v.remaining -= n;
        if (v.remaining <= 0) st.soundingVoices &= ~(1u << index);
        st.voices[index] = v;
    }

    // The voice's first n samples of the span; kOwnClock: its envelope runs
    // at the step it started with.
    template <bool kFirst, bool kStereo, bool kOwnClock>
    ZELK_INLINE void renderSamples(const Span& span, StreamVoice& v, const float* steps, double* voicesL,
                                   double* voicesR, int32_t n) noexcept {
        for (int32_t t = 0; t < n; ++t) {
            // Fixed-pitch grains take no followed ratio: none is kept for them.
            const double ratio = kMode == GrainPitch::Variable ? span.ratio[t] : 0.0;
            // An uncut grain's envelope keeps the step it started with: voiceStep takes that.
            const float streamStep = kOwnClock ? 0.0f : steps[t];
            if constexpr (kFirst) {
                double l = -0.0, r = -0.0;
                voiceStep<kStereo>(v, streamStep, ratio, l, r);
                voicesL[t] = l;
                voicesR[t] = r;
            } else {
                voiceStep<kStereo>(v, streamStep, ratio, voicesL[t], voicesR[t]);
            }
        }
    }

    // Each stream's place for the spread and count now asked for; the
    // streams glide there.
    ZELK_INLINE void placeStreams() noexcept {
        for (int32_t k = 0; k < kMaxStreams; ++k) e.placeTarget[k] = placeOf(k, count, e.spreadTarget);
        e.placedFor = e.spreadTarget;
        e.placedCount = count;
        e.placesMoving = true;
    }

    void moveStreams() noexcept {
        bool moving = false;
        for (int32_t k = 0; k < kMaxStreams; ++k) {
            if (e.place[k] == e.placeTarget[k]) continue;
            e.place[k] = follow(e.place[k], e.placeTarget[k], e.smoothing);
            setPan(e.pan[k], e.place[k]);
            moving = true;
        }
        e.placesMoving = moving;
    }

    // The record step: the input written at the head, unless the freeze gate
    // is high. Where a freeze begins, the newest samples are faded out, and
    // where it ends the new ones fade in, so that the splice the freeze makes
    // in the record is silent rather than a step.
    ZELK_INLINE void recordSample(std::ptrdiff_t j, float inL, float inR) noexcept {
        if (in.freeze && in.freeze[j] > kGateLevel) {
            if (e.heldSamples == 0) fadeNewestOut();
            if (e.heldSamples < INT32_MAX) ++e.heldSamples;
            return;
        }
        e.heldSamples = 0;
        if (e.recordGain < 1.0) [[unlikely]] {
            e.recordGain = std::min(1.0, e.recordGain + 1.0 / e.fadeSamples);
            left[w] = static_cast<float>(inL * e.recordGain);
            if (stereo) right[w] = static_cast<float>(inR * e.recordGain);
        } else {
            left[w] = inL;
            if (stereo) right[w] = inR;
        }
        w = (w + 1) & mask;
    }

    void fadeNewestOut() noexcept {
        const int32_t n = std::min(e.fadeSamples, mask + 1);
        for (int32_t k = 1; k <= n; ++k) {
            const double gain = static_cast<double>(k - 1) / n;
            const int32_t slot = (w - k) & mask;
            left[slot] = static_cast<float>(left[slot] * gain);
            if (stereo) right[slot] = static_cast<float>(right[slot] * gain);
        }
        e.recordGain = 0.0;
    }

    // Voice v of a stream: its sample on both channels added to l and r, its
    // clock phase advanced.
    ZELK_INLINE void voiceSample(GrainStream& st, int32_t index, double& l, double& r) noexcept {
        StreamVoice& v = st.voices[index];
        if (stereo) voiceStep<true>(v, st.phaseStep, pitchRatio, l, r);
        else voiceStep<false>(v, st.phaseStep, pitchRatio, l, r);
        if (--v.remaining <= 0) st.soundingVoices &= ~(1u << index);
    }

    // A voice's sample at the stream's clock step and pitch ratio of its
    // sample, added to l and r, and its clock phase advanced; its count is
    // left to the caller.
    template <bool kStereo>
    ZELK_INLINE void voiceStep(StreamVoice& v, float streamStep, double followedRatio, double& l,
                               double& r) noexcept {
        const float position = static_cast<float>(static_cast<double>(v.phase) * v.envelopeStep);
        double advance = v.advance;
        if constexpr (kMode == GrainPitch::Variable) {
            double ratio = followedRatio + v.pitchOffset;
            if (pitchSet != 0) {
                if (ratio != v.quantisedFrom) {
                    v.quantisedFrom = ratio;
                    v.quantised = quantisedRatio(ratio, pitchSet);
                }
                ratio = v.quantised;
            }
            advance = v.reversed ? -ratio : ratio;
        }
        float sampleL, sampleR;
        if constexpr (kStereo) {
            GrainVoice::sampleTwo(left, right, mask, v.envelope, position, v.readPosition, advance, sampleL, sampleR);
        } else {
            sampleL = sampleR = GrainVoice::sample(left, mask, v.envelope, position, v.readPosition, advance);
        }
        double a = sampleL, b = sampleR;
        if (v.fading) {
            a *= v.fadeGain;
            b *= v.fadeGain;
            v.fadeGain -= v.fadeStep;
        }
        l += a;
        r += b;
        v.phase = (v.ownClock ? v.phaseStep : streamStep) + v.phase;
    }

    // Stream k's grain start at sample j: the granulator's draws, then the
    // reverse draw while it can happen, then a voice.
    ZELK_INLINE void startGrain(int32_t k, std::ptrdiff_t j) noexcept {
        GrainStream& st = e.streams[k];
        st.grainPhase = st.grainPhase - period;
        const GrainDraws d = drawGrain(random, in.grainRateVar[j], in.grainRate[j], in.grainSizeVar[j],
                                       in.grainSize[j], in.pitchVar[j], sampleRate, samplesPerTenMs);
        st.rateNumerator = d.rateNumerator;
        st.phaseStep = d.phaseStep;
        st.started = true;
        if (k == 0 && d.envelopeStep > 0.0) {
            // A grain length that moves by a percent changes the envelopes' correlation.
            const double duty = kEnvelopeLength / (d.envelopeStep * static_cast<double>(period));
            if (!(std::fabs(duty - e.grainDuty) < 0.01 * e.grainDuty)) {
                e.grainDuty = duty;
                measureOverlap();
            }
        }
        if (st.startsSinceJoin < 2) ++st.startsSinceJoin;
        if (k == 0)
            for (int32_t other = 1; other < kMaxStreams; ++other)
                if (!e.streams[other].started) {
                    e.streams[other].phaseStep = d.phaseStep;
                    e.streams[other].rateNumerator = d.rateNumerator;
                }
        const bool reversed = reverseChance > 0.0 && static_cast<double>(random.next()) < reverseChance;

        const double offset = d.pitchOffset;
        double ratio = pitchRatio;
        if (pitchSet != 0) ratio = quantisedRatio(pitchRatio + offset, pitchSet);
        const int32_t lookback = GrainVoice::lookbackFor(d.grainLength, ratio, gliss);
        st.latencyValue =
            latencyFor(static_cast<float>(int64_t{lookback} + e.heldSamples), e.inverseSampleRate);

        StreamVoice* v = noCut ? st.freeVoice(e.fadeSamples) : &st.voices[0];
        if (!v) return;  // every voice sounding: this grain gives way
        const int32_t index = static_cast<int32_t>(v - st.voices);
        const int32_t n = truncateToInt32(d.grainLength);
        v->remaining = n;
        v->readPosition = GrainVoice::startPosition(w, lookback, mask);
        v->envelope = envelope;
        v->envelopeStep = d.envelopeStep;
        v->phase = st.grainPhase;
        v->phaseStep = d.phaseStep;
        v->ownClock = noCut;
        v->pitchOffset = offset;
        v->quantisedFrom = pitchRatio + offset;
        v->quantised = ratio;
        v->advance = pitchSet != 0 ? ratio : ratio + offset;
        v->reversed = reversed;
        v->fading = false;
        v->fadeGain = 1.0;
        v->serial = st.nextSerial++;
        if (n > 0) st.soundingVoices |= 1u << index;
        else st.soundingVoices &= ~(1u << index);
        if (reversed && n > 0) {
            // Last sample first: the span's end, held short of the write
            // head so that nothing unrecorded is read.
            double span = static_cast<double>(n - 1) * v->advance;
            const double limit = static_cast<double>(lookback) - 1.0;
            if (!(span <= limit)) span = limit;
            if (!(span > 0.0)) span = 0.0;
            v->readPosition += span;
            v->advance = -v->advance;
        }
    }

    InstrumentEngine& e;
    const InstrumentInputs& in;
    const bool stereo;
    float* const left;
    float* const right;
    const int32_t mask;
    const float sampleRate;
    const float period;
    const float samplesPerTenMs;
    const int32_t count;
    const bool noCut;
    const uint16_t pitchSet;
    const int32_t gliss;
    const float* const envelope;
    const bool on;
    int32_t live = count;  // streams that sound: the active ones and any still finishing
    int32_t w;
    Followed lastPitch;
    double pitchRatio;
    Followed lastGrainRate;
    RandomGenerator& random;  // drawn from at grain starts only: kept in the engine
    double reverseChance = 0.0;
    double envelopeWeight = 0.0;  // 1 / (the envelope's mean x its length), while streams join or end
};

// A simple block with at most the first voice sounding: the granulator's
// steps, with the first stream's clock and voice in locals, cut into spans in
// which the voice plays or is idle throughout, as the granulator's loop is.
// Grain starts run out of line; a grain that may not cut the one sounding
// hands the rest of the block to the voice-by-voice loop. kChecked: the
// block's input holds a non-finite sample, recorded as silence.
template <GrainPitch kMode, bool kStereo, bool kChecked>
class LeanLoop {
    using Full = InstrumentLoop<kMode, true>;

public:
    ZELK_INLINE LeanLoop(InstrumentEngine& engine, const InstrumentInputs& inputs) noexcept
        : e(engine), in(inputs), st(engine.streams[0]), v(st.voices[0]), left(engine.record.channel[0]),
          right(engine.record.channel[kStereo ? 1 : 0]), mask(engine.record.bufferMask), period(engine.grainPeriod),
          w(engine.record.writeIndex), lastPitch(engine.lastPitch), pitchRatio(engine.pitchRatio),
          lastGrainRate(engine.lastGrainRate) {
        take();
    }

    // Samples s .. s + n - 1 (n > 0).
    ZELK_INLINE void run(std::ptrdiff_t s, int32_t n) noexcept {
        if (n == 1) {
            // A one-sample block has no span to find: its steps in turn.
            if (front(s)) [[unlikely]] {
                if (!startGrain(s, 1)) return;
            }
            if (remaining <= 0) finish<false, false>(s);
            else if (ownPhase) finish<true, true>(s);
            else finish<true, false>(s);
            remaining = countedDown(remaining, 1);
            put();
            return;
        }
        const std::ptrdiff_t end = s + n;
        std::ptrdiff_t j = s;
        bool starting = front(j);
        for (;;) {
            if (starting) [[unlikely]] {
                if (!startGrain(j, static_cast<int32_t>(end - j))) return;
            }
            const bool playing = remaining > 0;
            const std::ptrdiff_t spanEnd = playing && remaining < end - j ? j + remaining : end;
            starting = false;
            if (!playing) j = span<false, false>(j, spanEnd, starting);
            else if (ownPhase) j = span<true, true>(j, spanEnd, starting);
            else j = span<true, false>(j, spanEnd, starting);
            if (j == end) break;
            if (!starting) starting = front(j);
        }
        put();
    }

private:
    // Sample j starts a grain, nothing of it done yet: its first steps and
    // the start, out of line. A grain that may not cut the one sounding
    // hands samples j .. j + left - 1 to the voice-by-voice loop instead,
    // and the answer is false: the block is done.
    ZELK_INLINE bool startGrain(std::ptrdiff_t j, int32_t left) noexcept {
        if (in.noCut != 0 && remaining > 0) {
            put();
            Full::runVoicesFrom(e, in, j, left);
            return false;
        }
        record(j);
        put();
        Full::startFirstGrain(e, in, j);
        take();
        return true;
    }

    // The clock and voice after a grain start, or at the block's start.
    ZELK_INLINE void take() noexcept {
        phase = st.grainPhase;
        step = st.phaseStep;
        latency = st.latencyValue;
        remaining = v.sounding() ? v.remaining : 0;
        position = v.readPosition;
        advance = v.advance;
        envelopeStep = v.envelopeStep;
        offset = v.pitchOffset;
        table = v.envelope;
        reversed = v.reversed;
        voicePhase = v.phase;
        voiceStep = v.phaseStep;
        ownClock = v.ownClock;
        // The voice's envelope runs on the stream's clock, as the granulator's
        // does, unless it keeps its own; a phase that has left the clock's is
        // followed on its own too.
        ownPhase = ownClock || std::bit_cast<uint32_t>(voicePhase) != std::bit_cast<uint32_t>(phase);
    }

    // Everything back to the engine, for a grain start or the block's end.
    ZELK_INLINE void put() noexcept {
        st.grainPhase = phase;
        st.phaseStep = step;
        v.readPosition = position;
        v.phase = ownPhase ? voicePhase : phase;
        if (v.sounding()) {
            v.remaining = remaining;
            if (remaining <= 0) st.soundingVoices &= ~1u;
        }
        e.record.writeIndex = w;
        e.lastPitch = lastPitch.value();
        e.pitchRatio = pitchRatio;
        e.lastGrainRate = lastGrainRate.value();
    }

    // Sample j's first steps, record and pitch follow, unless it starts a
    // grain: then nothing is done and the answer is true. Every input sample
    // of index j is read before an output sample is written: a host may give
    // an output the memory of an input.
    ZELK_INLINE bool front(std::ptrdiff_t j) noexcept {
        if (!(period > phase)) [[unlikely]] return true;
        record(j);
        return false;
    }

    ZELK_INLINE void record(std::ptrdiff_t j) noexcept {
        left[w] = kChecked ? recordable(in.inputL[j]) : in.inputL[j];
        if constexpr (kStereo) right[w] = kChecked ? recordable(in.inputR[j]) : in.inputR[j];
        w = (w + 1) & mask;
        if (lastPitch.take(in.pitch + j)) pitchRatio = pitchRatioFor(e.pitchTable, lastPitch.value());
    }

    // Samples j .. end - 1, the first steps of sample j taken, the voice
    // playing throughout (kPlaying) or idle; kOwnPhase: its envelope runs on
    // a phase of its own. Stops early at a sample that starts a grain, with
    // `starting` set; returns the first sample not finished.
    template <bool kPlaying, bool kOwnPhase>
    ZELK_INLINE std::ptrdiff_t span(std::ptrdiff_t j, std::ptrdiff_t end, bool& starting) noexcept {
        const std::ptrdiff_t first = j;
        for (;;) {
            finish<kPlaying, kOwnPhase>(j);
            if (++j == end) break;
            if (front(j)) [[unlikely]] {
                starting = true;
                break;
            }
        }
        if constexpr (kPlaying) remaining = countedDown(remaining, static_cast<int32_t>(j - first));
        return j;
    }

    // The voice's sample (or silence), latency, grain-rate follow and clock of sample j.
    template <bool kPlaying, bool kOwnPhase>
    ZELK_INLINE void finish(std::ptrdiff_t j) noexcept {
        const bool rateChanged = lastGrainRate.take(in.grainRate + j);
        float outL = 0.0f, outR = 0.0f;
        if constexpr (kPlaying) {
            const float at = static_cast<float>(static_cast<double>(kOwnPhase ? voicePhase : phase) * envelopeStep);
            if constexpr (kMode == GrainPitch::Variable) {
                const double ratio = pitchRatio + offset;
                advance = reversed ? -ratio : ratio;
            }
            if constexpr (kStereo) {
                GrainVoice::sampleTwo(left, right, mask, table, at, position, advance, outL, outR);
            } else {
                outL = outR = GrainVoice::sample(left, mask, table, at, position, advance);
            }
        }
        in.outputL[j] = outL;
        in.outputR[j] = outR;
        in.latencyOut[j] = latency;
        if (rateChanged) step = clockStep(st.rateNumerator, lastGrainRate.value(), e.sampleRate);
        phase = step + phase;
        if constexpr (kOwnPhase) voicePhase = (ownClock ? voiceStep : step) + voicePhase;
    }

    InstrumentEngine& e;
    const InstrumentInputs& in;
    GrainStream& st;
    StreamVoice& v;
    float* const left;
    float* const right;
    const int32_t mask;
    const float period;
    int32_t w;
    Followed lastPitch;
    double pitchRatio;
    Followed lastGrainRate;
    float phase, step, latency, voicePhase, voiceStep;
    int32_t remaining;
    double position, advance, envelopeStep, offset;
    const float* table;
    bool reversed, ownClock, ownPhase;
};

// A simple block: the lean loop where at most the first voice sounds, else
// the voice-by-voice loop. Out of line, as runInstrument is.
template <GrainPitch kMode>
[[gnu::noinline]] void runSimpleBlock(InstrumentEngine& e, const InstrumentInputs& in, int32_t s,
                                      int32_t count) noexcept {
    const StreamVoice& first = e.streams[0].voices[0];
    if (e.streams[0].soundingVoices > 1u || (first.sounding() && first.fading)) {
        InstrumentLoop<kMode, true>::runVoicesFrom(e, in, s, count);
        return;
    }
    const bool stereo = e.record.channels == 2;
    // A short block tests each sample as it records it, a longer one the block first.
    constexpr int32_t kScanFrom = 16;
    if (count >= kScanFrom && allFinite(in.inputL, s, count) && (!stereo || allFinite(in.inputR, s, count))) {
        if (stereo) LeanLoop<kMode, true, false>(e, in).run(s, count);
        else LeanLoop<kMode, false, false>(e, in).run(s, count);
    } else {
        if (stereo) LeanLoop<kMode, true, true>(e, in).run(s, count);
        else LeanLoop<kMode, false, true>(e, in).run(s, count);
    }
}

// Kept out of line so that every result is stored before the caller restores
// the floating-point control: GCC would otherwise move arithmetic across the
// switch.
template <GrainPitch kMode>
[[gnu::noinline]] void runInstrument(InstrumentEngine& e, const InstrumentInputs& in, int32_t startOffset,
                                     int32_t count) noexcept {
    InstrumentLoop<kMode, false> loop(e, in);
    loop.run(startOffset, count);
    loop.finish();
}

// Whether no sample of a control block rises above `level` (NaN counts as not).
bool nowhereAbove(const float* block, std::ptrdiff_t s, int32_t count, float level) noexcept {
    if (!block) return true;
    bool above = false;
    for (int32_t i = 0; i < count; ++i) above |= block[s + i] > level;
    return !above;
}

// Whether a mix block holds fully wet throughout (NaN keeps the last value).
bool wetThroughout(const float* block, std::ptrdiff_t s, int32_t count) noexcept {
    if (!block) return true;
    bool drier = false;
    for (int32_t i = 0; i < count; ++i) drier |= block[s + i] < 1.0f;
    return !drier;
}

// A block that needs none of the stages past the granulator's: one stream
// (with no other still sounding), on and fully wet, at rest, with no freeze,
// sync edge, reverse or pitch set in it.
bool simpleBlock(const InstrumentEngine& e, const InstrumentInputs& in, int32_t s, int32_t count) noexcept {
    if (!e.atRest || in.streams > 1 || in.enabled == 0 || (in.pitchSet & 0x0FFFu) != 0) return false;
    return nowhereAbove(in.freeze, s, count, kGateLevel) && nowhereAbove(in.sync, s, count, kGateLevel) &&
           nowhereAbove(in.reverse, s, count, 0.0f) && wetThroughout(in.mix, s, count);
}

template <GrainPitch kMode>
void runBlock(InstrumentEngine& e, const InstrumentInputs& in, int32_t s, int32_t count) noexcept {
    if (simpleBlock(e, in, s, count)) {
        e.syncHigh = false;
        e.heldSamples = 0;
        runSimpleBlock<kMode>(e, in, s, count);
    } else {
        runInstrument<kMode>(e, in, s, count);
    }
}

bool blocksSet(const InstrumentInputs& in, bool stereo) noexcept {
    return in.inputL && (in.inputR || !stereo) && in.pitch && in.grainSize && in.grainRate && in.pitchVar &&
           in.grainSizeVar && in.grainRateVar && in.latencyOut && in.outputL && in.outputR;
}

// kLeaveAsFound: the thread ends the block as it began it, instead of at `saved`.
template <bool kLeaveAsFound>
void processBlock(InstrumentEngine& e, const InstrumentInputs& in, int32_t startOffset, int32_t count,
                  FpControl saved) noexcept {
    if (!e.playable() || !blocksSet(in, e.record.channels == 2)) {
        if (count > 0) {
            if (in.outputL) std::fill_n(in.outputL + startOffset, count, 0.0f);
            if (in.outputR) std::fill_n(in.outputR + startOffset, count, 0.0f);
        }
        return;
    }
    FpBlockEntry entry;
    if constexpr (kLeaveAsFound && kLoopUsesX87) readX87Entry(entry);
    enterLoopFpControl(saved, entry);
    if (count > 0) {
        if (in.grainPitchMode == 0) runBlock<GrainPitch::Fixed>(e, in, startOffset, count);
        else runBlock<GrainPitch::Variable>(e, in, startOffset, count);
    }
    if constexpr (kLeaveAsFound)
        leaveFpControlAsFound(entry);
    else
        restoreFpControl(saved, entry);
}

}  // namespace

void InstrumentEngine::process(const InstrumentInputs& in, int32_t startOffset, int32_t count) noexcept {
    processBlock<false>(*this, in, startOffset, count, savedFpControl());
}

void InstrumentEngine::processUnder(const InstrumentInputs& in, int32_t startOffset, int32_t count,
                                    const FpControl& saved) noexcept {
    processBlock<true>(*this, in, startOffset, count, saved);
}

}  // namespace zelk
