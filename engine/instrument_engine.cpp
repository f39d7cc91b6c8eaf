#include "instrument_engine.h"

#include <cmath>

#include "envelope_tables.h"
#include "fp_control.h"

namespace zelk {

namespace {

constexpr double kFadeSeconds = 0.003;      // a grain faded out to free its voice
constexpr double kOnOffSeconds = 0.005;     // the output faded in or out when switched
constexpr double kSmoothingSeconds = 0.01;  // mix, spread and the stream gain follow over this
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
    record.resize(sr, maxBufferMs, channelCount);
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
    othersSilent = true;
    fresh = true;
    streamPower = sumPower = 0.0;
    panFor = -1.0;

    smoothing = followerCoefficient(sr, kSmoothingSeconds);
    powerSmoothing = followerCoefficient(sr, kPowerSeconds);
    const double onSamples = static_cast<double>(sr) * kOnOffSeconds;
    onStep = onSamples > 1.0 ? 1.0 / onSamples : 1.0;
    const double fade = static_cast<double>(sr) * kFadeSeconds;
    fadeSamples = fade >= 1.0 && fade < 1e6 ? static_cast<int32_t>(fade) : 1;

    captureFpControl();
}

void InstrumentEngine::resizeRecord(float maxBufferMs) noexcept {
    record.resize(sampleRate, maxBufferMs, record.channels > 0 ? record.channels : 1);
}

}  // namespace zelk
