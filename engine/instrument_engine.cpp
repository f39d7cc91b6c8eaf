#include "instrument_engine.h"

#include <cmath>
#include <limits>

#include "envelope_tables.h"
#include "fp_control.h"

namespace zelk {

namespace {

constexpr double kFadeSeconds = 0.003;      // a grain faded out to free its voice
constexpr double kOnOffSeconds = 0.005;     // the output faded in or out when switched
constexpr double kSmoothingSeconds = 0.01;  // mix, spread and the stream gain follow over this
constexpr double kGainSeconds = 0.001;      // the stream gain follows a stream joining or ending over this
constexpr double kPowerSeconds = 0.15;      // the levels the stream gain is formed from, over several grains

// Coefficient of a one-pole follower with time constant `seconds`.
double followerCoefficient(float sampleRate, double seconds) noexcept {
    const double samples = static_cast<double>(sampleRate) * seconds;
    return samples > 1.0 ? 1.0 - std::exp(-1.0 / samples) : 1.0;
}

}  // namespace

InstrumentEngine::InstrumentEngine() noexcept { tablesHeld = acquireEnvelopeTables(); }

InstrumentEngine::~InstrumentEngine() {
    // acquireEnvelopeTables counts the user even when building fails.
    releaseEnvelopeTables();
}

void InstrumentEngine::prepare(float rate, float maxBufferMs, int32_t channelCount) noexcept {
    const float sr = rate;
    sampleRate = sr;
    grainPeriod = sr;
    samplesPerTenMs = sr * 0.01f;
    inverseSampleRate = 1.0f / sr;
    record.writeIndex = 0;
    channelsAsked = channelCount == 2 ? 2 : 1;
    // A sample rate below one hertz, or not finite, has no grain clock or
    // latency to give: the engine stays silent.
    if (sr >= 1.0f && sr < std::numeric_limits<float>::infinity()) record.resize(sr, maxBufferMs, channelCount);
    else record.release();
    for (int32_t i = 0; i < kPitchTableSize; ++i) pitchTable[i] = pitchTableEntry(i);

    for (GrainStream& s : streams) s = GrainStream{};
    streams[0].grainPhase = sr;  // the first sample starts the first stream's grain
    lastPitch = 5.0f;
    lastGrainRate = 0.0f;
    pitchRatio = 1.0;
    heldSamples = 0;
    recordGain = 1.0;
    activeStreams = 0;
    syncHigh = false;
    atRest = false;
    fresh = true;
    crossPower = pairPower = 0.0;
    streamsMoving = false;
    overlapStreams = 1;
    overlap = 0.0;
    overlapEnvelope = nullptr;
    grainDuty = 1.0;
    placedFor = -1.0;
    placedCount = 0;
    placesMoving = false;

    smoothing = followerCoefficient(sr, kSmoothingSeconds);
    powerSmoothing = followerCoefficient(sr, kPowerSeconds);
    gainSmoothing = followerCoefficient(sr, kGainSeconds);
    const double onSamples = static_cast<double>(sr) * kOnOffSeconds;
    onStep = onSamples > 1.0 ? 1.0 / onSamples : 1.0;
    const double fade = static_cast<double>(sr) * kFadeSeconds;
    fadeSamples = fade >= 1.0 && fade < 1e6 ? static_cast<int32_t>(fade) : 1;

    captureFpControl();
}

void InstrumentEngine::resizeRecord(float maxBufferMs) noexcept {
    if (!(sampleRate >= 1.0f && sampleRate < std::numeric_limits<float>::infinity())) return;
    record.resize(sampleRate, maxBufferMs, channelsAsked);
}

}  // namespace zelk
