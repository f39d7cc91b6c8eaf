// Engine state of one granulator: record buffer, pitch table, grain voice and
// the sample-rate fields, with their preparation and teardown.
#pragma once

#include <cstdint>

#include "fp_control.h"
#include "grain_voice.h"
#include "granulator_inputs.h"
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

// Where an engine draws its grain variations from: the calling thread's
// generator, shared by every per-thread engine on that thread and seeded from
// the clock by each prepare, or a generator of the engine's own, which only
// `seed` sets.
enum class GeneratorPolicy : uint8_t { PerThread, Instance };

class GranulatorEngine {
public:
    explicit GranulatorEngine(GeneratorPolicy policy = GeneratorPolicy::PerThread) noexcept : generatorPolicy(policy) {}
    ~GranulatorEngine() { release(); }
    GranulatorEngine(const GranulatorEngine&) = delete;
    GranulatorEngine& operator=(const GranulatorEngine&) = delete;

    // Readies the instance for a sample rate (hertz) and Max Buffer (ms). A
    // repeated call replaces what an earlier one made. When memory runs out
    // the instance stays silent.
    void prepare(float sampleRate, float maxBufferMs) noexcept;

    // Sizes and clears the record buffer for Max Buffer (ms); keeps
    // writeIndex inside it. The voice reads the new array at once.
    void resizeRecordBuffer(float sampleRate, float maxBufferMs) noexcept;

    // Takes `cleared` (size zeroed floats from new[], size a power of two) as
    // the record buffer and returns the old array for the caller to free: a
    // resize whose allocation happened elsewhere.
    float* adoptRecordBuffer(float* cleared, int32_t size) noexcept;

    // Frees the buffer, the pitch table and the voice.
    void release() noexcept;

    // Sets the instance's own generator: seed s makes state s, so seed 1
    // draws as a thread that was never seeded.
    void seed(uint32_t s) noexcept { generator.state = s; }

    // True when the engine has its memory and draws as `policy` says: the
    // block routines of that policy can run.
    bool playableAs(GeneratorPolicy policy) const noexcept { return (playable & policyBit(policy)) != 0; }

    const GeneratorPolicy generatorPolicy;
    RandomGenerator generator;  // the Instance policy's; unused per thread

    float lastPitch = 5.0f;
    float lastGrainRate = 0.0f;
    float sampleRate = 44100.0f;
    float halfSampleRate = 22050.0f;
    float samplesPerTenMs = 441.0f;
    double pitchRatio = 1.0;
    RecordBuffer record;
    double* pitchTable = nullptr;
    float latencyValue = 0.0f;
    float inverseSampleRate = 0.0f;
    int32_t writeIndex = 0;
    float rateNumerator = 1.0f;
    float grainPhase = 0.0f;
    float phaseStep = 1.0f;
    float grainPeriod = 0.0f;
    float phaseOffset = 0.0f;
    GrainVoice* grain = nullptr;

private:
    static constexpr uint8_t policyBit(GeneratorPolicy policy) noexcept {
        return static_cast<uint8_t>(1u << static_cast<unsigned>(policy));
    }
    // The policy's bit once the buffer, the pitch table and the voice all
    // exist, else 0: one test per block instead of three.
    void notePlayable() noexcept {
        playable = record.buffer && pitchTable && grain ? policyBit(generatorPolicy) : 0;
    }

    uint8_t playable = 0;
};

}  // namespace zelk
