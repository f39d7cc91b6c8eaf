#include "granulator_engine.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <new>

#include "array_allocation.h"

namespace zelk {

int32_t floorLog2(int32_t x) noexcept {
    int32_t r = 0;
    x >>= 1;
    while (x > 0) {
        x >>= 1;
        ++r;
    }
    return r;
}

double pitchTableEntry(int32_t i) noexcept {
    return std::pow(2.0, static_cast<double>(i) * 0.015625 - 5.0);
}

namespace {

// Truncates a non-negative-or-any count toward zero, saturating where no
// 32-bit value exists; NaN counts as 0.
int64_t countFrom(double value) noexcept {
    if (value != value) return 0;
    if (value >= 2147483647.0) return 2147483647;
    if (value <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int64_t>(value);
}

}  // namespace

int32_t recordBufferSize(float rate, float maxBufferMs) noexcept {
    const double product = static_cast<double>(rate) * static_cast<double>(maxBufferMs) *
                           static_cast<double>(0.001f);
    int64_t n = countFrom(product);
    if (n < 1) n = 1;
    if (rate * 10.0f < static_cast<float>(n)) n = countFrom(static_cast<double>(rate)) * 10;
    // An infinite rate has no ten-second limit to apply; treat it like NaN.
    if (!std::isfinite(rate)) n = 1;
    // A negative rate's limit is below one sample, which sizes the buffer as
    // one sample does; the count is held where a signed 32-bit size exists.
    n = std::clamp<int64_t>(n, 1, kMaxRecordCount);
    return int32_t{2} << floorLog2(static_cast<int32_t>(n));
}

void GranulatorEngine::resizeRecordBuffer(float rate, float maxBufferMs) noexcept {
    RecordBuffer& r = record;
    const int32_t oldSize = r.bufferSize;
    r.bufferSize = recordBufferSize(rate, maxBufferMs);
    r.bufferMask = r.bufferSize - 1;
    if (r.buffer && r.bufferSize != oldSize) {
        delete[] r.buffer;
        r.buffer = nullptr;
    }
    if (!r.buffer) r.buffer = newArray<float>(r.bufferSize);
    if (r.buffer) std::fill_n(r.buffer, r.bufferSize, 0.0f);
    writeIndex &= r.bufferMask;
    notePlayable();
}

float* GranulatorEngine::adoptRecordBuffer(float* cleared, int32_t size) noexcept {
    float* const old = record.buffer;
    record.buffer = cleared;
    record.bufferSize = size;
    record.bufferMask = size - 1;
    writeIndex &= record.bufferMask;
    notePlayable();
    return old;
}

void GranulatorEngine::prepare(float rate, float maxBufferMs) noexcept {
    resizeRecordBuffer(rate, maxBufferMs);
    // The new voice is made before the old one goes, so that the shared
    // tables are not freed and rebuilt in between.
    GrainVoice* voice = new (std::nothrow) GrainVoice(record);
    if (voice && !envelopeTablesReady()) {
        delete voice;
        voice = nullptr;
    }
    delete grain;
    grain = voice;

    const float sr = rate;
    sampleRate = sr;
    grainPeriod = sr;
    grainPhase = sr;
    samplesPerTenMs = sr * 0.01f;
    halfSampleRate = sr / 2.0f;
    inverseSampleRate = 1.0f / sr;

    // An instance's own generator keeps its state: only `seed` sets it.
    if (generatorPolicy == GeneratorPolicy::PerThread) seedRandom(static_cast<uint32_t>(std::time(nullptr)));

    if (!pitchTable) pitchTable = new (std::nothrow) double[kPitchTableSize];
    if (pitchTable)
        for (int32_t i = 0; i < kPitchTableSize; ++i) pitchTable[i] = pitchTableEntry(i);

    captureFpControl();
    notePlayable();
}

void GranulatorEngine::release() noexcept {
    delete[] record.buffer;
    record.buffer = nullptr;
    delete[] pitchTable;
    pitchTable = nullptr;
    delete grain;
    grain = nullptr;
    notePlayable();
}

}  // namespace zelk
