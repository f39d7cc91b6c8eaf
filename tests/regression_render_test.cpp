// Regression renders: for a set of settings that together move every pin and
// use both routines, the bits of Output and Latency pinned by checksums.
//
// The checksums are the same on every build: x86-64, x87, sanitizers and the
// Windows DLL.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "fresh_thread.h"
#include "module_host.h"
#include "tools/validate/granulator_pins.h"

namespace zelk {
namespace {

using namespace validate::granulator;  // the pin indexes

using hostlib::HostedInstance;

// FNV-1a, 64 bits, over the bit patterns of float samples.
struct Checksum {
    uint64_t value = 14695981039346656037ull;
    void add(const float* samples, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            uint32_t bits;
            std::memcpy(&bits, &samples[i], sizeof bits);
            for (int byte = 0; byte < 4; ++byte) {
                value ^= (bits >> (8 * byte)) & 0xFFu;
                value *= 1099511628211ull;
            }
        }
    }
};

// Input made of integers over a power of two, so that it is exact on every
// build: two saw-like waves of unrelated periods.
float inputSample(int64_t n) {
    const int64_t fast = (n * 37) % 1009 - 504;
    const int64_t slow = (n * 5) % 4001 - 2000;
    return static_cast<float>(8 * fast + slow) / 8192.0f;
}

struct Render;
using Change = void (*)(Render&, int32_t block);

struct Setting {
    const char* name;
    float sampleRate;
    int32_t blockSize, blocks;
    int16_t grainPitch, envelope, gliss;  // gliss: the multiplier, 1 to 128
    float maxBufferMs;
    // Signal values of the Audio pins: milliseconds / 10, 0.5 for no pitch change.
    float pitch, grainSize, grainRate, pitchVar, grainSizeVar, grainRateVar, phaseShift;
    Change change;  // run before each block; may be null
    struct {
        uint64_t output, latency;
    } pinned;
};

struct Render {
    HostedInstance& m;
    const Setting& s;
    float* block(int32_t pin) { return m.block(pin); }
    // Writes a pin's samples as a + b * (sample index in the render).
    void ramp(int32_t pin, int32_t blockIndex, float a, float b) {
        float* x = m.block(pin);
        for (int32_t i = 0; i < s.blockSize; ++i)
            x[i] = a + b * static_cast<float>(blockIndex * s.blockSize + i);
    }
    void setEnumAndTell(int32_t pin, int16_t value) {
        m.setEnum(pin, value);
        m.sendPinState(pin, ZELK_PIN_STATE_STREAMING);
    }
};

// Pitch glides up and down inside the grains, in steps of 1/65536 per sample.
void pitchGlide(Render& r, int32_t block) {
    const float step = (block / 8) % 2 == 0 ? 1.0f / 65536.0f : -1.0f / 65536.0f;
    r.ramp(kPitch, block % 8, (block / 8) % 2 == 0 ? 0.45f : 0.57f, step);
}

// Grain Rate and Pitch change in the middle of blocks, so inside grains.
void rateAndPitchSteps(Render& r, int32_t block) {
    float* rate = r.block(kGrainRate);
    float* pitch = r.block(kPitch);
    for (int32_t i = 0; i < r.s.blockSize; ++i) {
        const bool late = i >= r.s.blockSize / 3;
        rate[i] = late ? 1.25f + 0.25f * static_cast<float>(block % 5) : 3.0f;
        pitch[i] = late ? 0.5f + 0.015625f * static_cast<float>(block % 7) : 0.4375f;
    }
}

// Phase Shift swept from 0 to 1 over the render.
void phaseSweep(Render& r, int32_t block) { r.ramp(kPhaseShift, block, 0.0f, 1.0f / 32768.0f); }

// Off for blocks 4 to 7 (the silent routine asks to be suspended), then on.
void offAndOn(Render& r, int32_t block) {
    if (block == 4) r.setEnumAndTell(kOffOn, 0);
    if (block == 8) r.setEnumAndTell(kOffOn, 1);
}

// The routine switches between fixed and variable grains, and the envelope
// and gliss change between grains of one render.
void routineSwitches(Render& r, int32_t block) {
    if (block % 6 == 3) r.setEnumAndTell(kGrainPitch, static_cast<int16_t>((block / 6) % 2 == 0));
    if (block % 4 == 2) r.m.setEnum(kEnvelope, static_cast<int16_t>(block % 7));
    if (block % 10 == 5) r.m.setEnum(kGliss, static_cast<int16_t>(1 << (block % 8)));
    pitchGlide(r, block);
}

// Max Buffer shrinks below the grains, then grows again: each change erases
// the recording.
void maxBufferChanges(Render& r, int32_t block) {
    if (block == 6 || block == 14) {
        r.m.setFloat(kMaxBuffer, block == 6 ? 15.0f : 700.0f);
        r.m.sendPinState(kMaxBuffer, ZELK_PIN_STATE_STREAMING);
    }
}

// The variations themselves change from block to block.
void variationSweep(Render& r, int32_t block) {
    r.m.fillBlock(kPitchVar, 0.0625f * static_cast<float>(block % 5));
    r.m.fillBlock(kGrainSizeVar, 0.125f * static_cast<float>(block % 9));
    r.m.fillBlock(kGrainRateVar, 0.25f * static_cast<float>(block % 4));
}

// Grain Rate at 0 and near it for a while: one grain per sample at most,
// then the clock carries on at the nominal rate.
void rateThroughZero(Render& r, int32_t block) {
    const float rates[] = {1.5f, 1.5f, 0.0f, 0.001f, 1.5f, 0.7f};
    r.m.fillBlock(kGrainRate, rates[(block / 4) % 6]);
}

// Pitch swept from below the table's lowest entry to above its highest.
void pitchBeyondTable(Render& r, int32_t block) { r.ramp(kPitch, block, -0.25f, 1.0f / 32768.0f); }

// name, rate, block, blocks, grain pitch, envelope, gliss, max buffer,
// pitch, size, rate, pitch var, size var, rate var, phase, change;
// then the checksums of Output and Latency. A deliberate change of the sound
// updates them in the same commit, whose message says why the sound changed;
// a mismatch prints the rendered values.
const Setting kSettings[] = {
    {"defaults", 44100, 1024, 40, 0, 1, 1, 500, 0.5f, 2, 2, 0, 0, 0, 0, nullptr,
     {0xffb8a9f7f470856a, 0x6e88bcdc2f0aa325}},
    {"octave up, Gaussian, 48 kHz, blocks of 37", 48000, 37, 1200, 0, 2, 1, 500, 0.6f, 3.5f, 2.5f, 0, 0, 0, 0,
     nullptr,
     {0x78424e5e82780089, 0x5b275914084cd6a5}},
    {"three variations, Trapezoid", 44100, 1024, 60, 0, 6, 1, 500, 0.5f, 2.5f, 1.5f, 0.3f, 0.5f, 0.7f, 0, nullptr,
     {0x549992d64ec729fb, 0xc41b46a575509b62}},
    {"variations changing, variable, Sine", 44100, 256, 200, 1, 1, 1, 500, 0.55f, 1.5f, 2, 0, 0, 0, 0,
     variationSweep,
     {0x591b3b0611dab765, 0xfa210b202047d6a6}},
    {"variable glide, gliss 4, quasi-Gaussian", 44100, 512, 64, 1, 3, 4, 500, 0.5f, 4, 3, 0, 0, 0, 0, pitchGlide,
     {0x48254957a18341a4, 0x32dafa6319a588e8}},
    {"fixed glide, Rectified Sine, 96 kHz, blocks of 64", 96000, 64, 1000, 0, 4, 1, 500, 0.5f, 2, 2, 0.1f, 0, 0, 0,
     pitchGlide,
     {0x4c59165781847422, 0x7ed7d3fb11613d25}},
    {"phase shift sweep, Triangle", 44100, 1024, 32, 0, 5, 1, 500, 0.5f, 1.2f, 1.2f, 0, 0, 0, 0, phaseSweep,
     {0xd142d2cb81d0c4e5, 0x327010a458c62325}},
    {"rate and pitch changed inside grains, no envelope, fixed", 44100, 100, 300, 0, 0, 1, 500, 0.5f, 2.2f, 3, 0,
     0, 0.2f, 0, rateAndPitchSteps,
     {0xe55091f9ca71f161, 0x96a7252bb3bfa435}},
    {"rate and pitch changed inside grains, variable, gliss 2", 44100, 100, 300, 1, 1, 2, 500, 0.5f, 2.2f, 3, 0.05f,
     0, 0, 0, rateAndPitchSteps,
     {0x18762c5502bf4c6e, 0x381a14618565f848}},
    {"grains longer than a short buffer, Max Buffer changed", 44100, 1024, 24, 0, 6, 1, 30, 0.45f, 6, 4, 0, 0.2f, 0,
     0, maxBufferChanges,
     {0xe3512c91ddcedea7, 0x539e1ef1cc42f0dd}},
    {"off and on", 44100, 1024, 14, 0, 2, 1, 500, 0.5f, 2, 1.7f, 0, 0.1f, 0, 0.25f, offAndOn,
     {0x8aed2e742e093281, 0x5734a45983d9109}},
    {"routine, envelope and gliss switched, 22.05 kHz", 22050, 128, 300, 0, 1, 1, 500, 0.5f, 3, 2.5f, 0, 0, 0, 0,
     routineSwitches,
     {0xb62c8424bb423345, 0x2b0c257bb25ee759}},
    {"gliss 128, 192 kHz, blocks of 1", 192000, 1, 80000, 1, 5, 128, 2000, 0.52f, 0.1f, 0.15f, 0.02f, 0.3f, 0.3f, 0,
     pitchGlide,
     {0x1e17d716e7e593fb, 0x5cbbacf28424ce9a}},
    {"grain rate through zero, no envelope", 44100, 512, 48, 0, 0, 1, 500, 0.5f, 1.0f, 1.5f, 0, 0, 0, 0,
     rateThroughZero,
     {0x87ba81f81b5d7578, 0xe0959a0bf1ada325}},
    {"pitch beyond the table, variable, gliss 16", 44100, 1024, 48, 1, 1, 16, 1000, 0, 1.5f, 1.0f, 0, 0, 0, 0,
     pitchBeyondTable,
     {0xb31315218928174e, 0xc6ea922059a170bf}},
};

struct Result {
    uint64_t output = 0, latency = 0;
    int64_t sounding = 0, samples = 0;
};

Result render(const Setting& s) {
    HostedInstance::Options options;
    options.sampleRate = s.sampleRate;
    options.blockSize = s.blockSize;
    auto m = test::hostedInstance(options);
    m->setUp();
    m->setEnum(kGrainPitch, s.grainPitch);
    m->setEnum(kEnvelope, s.envelope);
    m->setEnum(kGliss, s.gliss);
    m->setFloat(kMaxBuffer, s.maxBufferMs);
    const struct {
        int32_t pin;
        float value;
    } signals[] = {{kPitch, s.pitch},           {kGrainSize, s.grainSize},       {kGrainRate, s.grainRate},
                   {kPitchVar, s.pitchVar},     {kGrainSizeVar, s.grainSizeVar}, {kGrainRateVar, s.grainRateVar},
                   {kPhaseShift, s.phaseShift}};
    for (const auto& signal : signals) m->fillBlock(signal.pin, signal.value);
    m->open();
    m->sendPinState(kInput, ZELK_PIN_STATE_STREAMING);

    Result result;
    Render r{*m, s};
    const bool ran = test::runOnFreshThread([&] {
        Checksum output, latency;
        for (int32_t b = 0; b < s.blocks; ++b) {
            float* in = m->block(kInput);
            for (int32_t i = 0; i < s.blockSize; ++i) in[i] = inputSample(int64_t{b} * s.blockSize + i);
            if (s.change) s.change(r, b);
            m->process(0, s.blockSize);
            output.add(m->block(kOutput), s.blockSize);
            latency.add(m->block(kLatency), s.blockSize);
            for (int32_t i = 0; i < s.blockSize; ++i) result.sounding += m->block(kOutput)[i] != 0.0f;
        }
        result.output = output.value;
        result.latency = latency.value;
        result.samples = int64_t{s.blocks} * s.blockSize;
    });
    EXPECT_TRUE(ran) << "no processing thread";
    m->close();
    return result;
}

TEST(RegressionRenders, OutputAndLatencyBitsAsPinned) {
    for (const Setting& s : kSettings) {
        SCOPED_TRACE(s.name);
        const Result r = render(s);
        // A checksum of silence would pin nothing.
        EXPECT_GT(r.sounding, r.samples / 4) << "too little sound to pin";
        EXPECT_TRUE(r.output == s.pinned.output && r.latency == s.pinned.latency)
            << std::hex << "rendered checksums 0x" << r.output << ", 0x" << r.latency << " (Output "
            << (r.output == s.pinned.output ? "as pinned" : "differs") << ", Latency "
            << (r.latency == s.pinned.latency ? "as pinned" : "differs") << ")";
    }
}

}  // namespace
}  // namespace zelk
