// Engine state of one granulator: record buffer, pitch table, grain voice and
// the sample-rate fields, with their preparation and teardown.
#pragma once

#include <cstdint>

#include "fp_control.h"
#include "grain_voice.h"
#include "random_generator.h"
#include "record_buffer.h"

namespace zelk {

constexpr int32_t kPitchTableSize = 642;  // 64 entries per octave, 1/32 to 32, one spare

// Largest sample count whose record buffer size (the power of two above it)
// still fits a signed 32-bit size.
constexpr int32_t kMaxRecordCount = (1 << 30) - 1;

// 0 for x <= 1, otherwise the integer part of log2 x.
int32_t floorLog2(int32_t x) noexcept;

// Record buffer length for a sample rate and Max Buffer (ms): the power of two
// above the sample count, at least 2, at most the size for ten seconds.
int32_t recordBufferSize(float sampleRate, float maxBufferMs) noexcept;

// Entry i of the pitch table: 2^(i / 64 - 5).
double pitchTableEntry(int32_t i) noexcept;

class GranulatorEngine {
public:
    GranulatorEngine() noexcept = default;
    ~GranulatorEngine() { release(); }
    GranulatorEngine(const GranulatorEngine&) = delete;
    GranulatorEngine& operator=(const GranulatorEngine&) = delete;

    // Readies the instance for a sample rate (hertz). A repeated call replaces
    // what an earlier one made. When memory runs out the instance stays silent.
    void prepare(float sampleRate) noexcept;

    // Sizes and clears the record buffer from maxBufferMs; keeps writeIndex
    // inside it.
    void resizeRecordBuffer(float sampleRate) noexcept;

    // A new Max Buffer (ms): the record buffer resized for it.
    void changeMaxBuffer(float sampleRate) noexcept;

    // Takes `cleared` (size zeroed floats from new[], size a power of two) as
    // the record buffer and returns the old array for the caller to free: a
    // resize whose allocation happened elsewhere.
    float* adoptRecordBuffer(float* cleared, int32_t size) noexcept;

    // Frees the buffer, the pitch table and the voice.
    void release() noexcept;

    // True when a block can be processed: memory obtained and every signal
    // block set.
    bool ready() const noexcept {
        return record.buffer && pitchTable && grain && input && pitch && grainSize && grainRate &&
               pitchVar && grainSizeVar && grainRateVar && phaseShift && latencyOut && output;
    }

    // Signal blocks, written by the host (or a driver) before each block.
    float* input = nullptr;
    float* pitch = nullptr;
    float lastPitch = 5.0f;
    float* grainSize = nullptr;
    float* grainRate = nullptr;
    float lastGrainRate = 0.0f;
    float* pitchVar = nullptr;
    float* grainSizeVar = nullptr;
    float* grainRateVar = nullptr;
    float* phaseShift = nullptr;
    float* latencyOut = nullptr;
    float* output = nullptr;
    float maxBufferMs = 500.0f;
    float sampleRate = 44100.0f;
    float halfSampleRate = 22050.0f;
    float samplesPerTenMs = 441.0f;
    double pitchRatio = 1.0;
    RecordBuffer record;
    double* pitchTable = nullptr;
    float latencyValue = 0.0f;
    float inverseSampleRate = 0.0f;
    int32_t writeIndex = 0;
    int16_t envelopeType = 1;
    int16_t glissAllowance = 1;
    int16_t grainPitchMode = 0;
    float rateNumerator = 1.0f;
    float grainPhase = 0.0f;
    float phaseStep = 1.0f;
    float grainPeriod = 0.0f;
    float phaseOffset = 0.0f;
    GrainVoice* grain = nullptr;
};

}  // namespace zelk
