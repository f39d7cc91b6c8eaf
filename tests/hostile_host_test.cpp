// The built module under a host that sends what no patch should: hostile pin
// samples, blocks shared between inputs and outputs, huge sample rates, traps
// unmasked on the x87 unit and sample clocks past 32 bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "engine/fp_control.h"
#include "module_host.h"
#include "tools/validate/granulator_pins.h"

namespace zelk {
namespace {

using hostlib::HostedInstance;
using test::hostedInstance;

using namespace validate::granulator;  // the pin indexes
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::unique_ptr<HostedInstance> streamingInstance(HostedInstance::Options options = {}) {
    auto m = hostedInstance(options);
    m->setUp();
    m->open();
    m->sendPinState(kInput, ZELK_PIN_STATE_STREAMING);
    return m;
}

// --- One hostile block, then ordinary values: the grains come back. ---

struct HostileBlock {
    int pin;
    float value;
};

// 20 ms grains every 20 ms with no envelope over a constant input: the output
// is 0.5 wherever a grain plays. One 64-sample block carries the hostile
// value (its first sample starts a grain); the rest of the pins are ordinary.
// Returns the longest run of silent samples in the ten seconds that follow,
// and whether the last 100 ms still hold grains.
struct Recovery {
    int64_t longestSilence = 0;
    bool grainsAtEnd = false;
};

Recovery recoverFrom(const HostileBlock& hostile, int16_t grainPitch) {
    constexpr int32_t kBlock = 64;
    constexpr int64_t kWindow = 441000;  // ten seconds at 44100 Hz
    HostedInstance::Options options;
    options.blockSize = kBlock;
    auto m = streamingInstance(options);
    m->setEnum(kEnvelope, 0);
    m->setEnum(kGrainPitch, grainPitch);
    m->fillBlock(kInput, 0.5f);
    m->fillBlock(hostile.pin, hostile.value);
    m->process(0, kBlock);
    m->writeDefault(hostile.pin);

    Recovery r;
    int64_t run = 0;
    for (int64_t done = 0; done < kWindow; done += kBlock) {
        m->process(0, kBlock);
        for (int32_t i = 0; i < kBlock; ++i) {
            const float out = m->block(kOutput)[i];
            run = out == 0.0f ? run + 1 : 0;
            r.longestSilence = std::max(r.longestSilence, run);
            if (out != 0.0f && done + i >= kWindow - 4410) r.grainsAtEnd = true;
        }
    }
    return r;
}

TEST(HostileSamples, OneBlockNeverSilencesTheGrainClockForGood) {
    const float negativeSubnormal = -std::numeric_limits<float>::denorm_min();
    const HostileBlock cases[] = {
        {kGrainRate, -0.0f},          {kGrainRate, negativeSubnormal}, {kGrainRate, -1e-40f},
        {kGrainRate, -1e-30f},        {kGrainRate, -0.0001f},          {kGrainRate, -1e30f},
        {kGrainRate, -kInf},          {kGrainRate, kInf},              {kGrainRate, kNaN},
        {kGrainRate, 0.0f},           {kGrainRate, 1e-30f},            {kGrainRateVar, 2.5f},
        {kGrainRateVar, 3.0f},        {kGrainRateVar, -3.0f},          {kGrainRateVar, 1e30f},
        {kGrainRateVar, -1e30f},      {kGrainRateVar, kInf},           {kGrainRateVar, kNaN},
        {kPhaseShift, kInf},          {kPhaseShift, -kInf},            {kPhaseShift, kNaN},
        {kPhaseShift, 1e5f},          {kPhaseShift, -1e5f},            {kPhaseShift, 1e30f},
        {kPhaseShift, 16.0f},         {kPhaseShift, -16.0f},
    };
    for (int16_t grainPitch : {0, 1}) {
        for (const HostileBlock& c : cases) {
            const Recovery r = recoverFrom(c, grainPitch);
            EXPECT_TRUE(r.grainsAtEnd) << "pin " << c.pin << " value " << c.value << " mode " << grainPitch
                                       << ": silent for " << r.longestSilence << " samples";
        }
    }
}

// Finite values inside the documented ranges keep the clock as it was: a
// negative rate runs it backwards, so no grain starts while it lasts.
TEST(HostileSamples, FiniteNegativeRateStillRunsTheClockBackwards) {
    auto m = streamingInstance();
    m->setEnum(kEnvelope, 0);
    m->fillBlock(kInput, 0.5f);
    m->process(0, 1024);
    m->fillBlock(kGrainRate, -2.0f);
    m->process(0, 1024);  // the grain that started at sample 882 runs out
    for (int block = 0; block < 8; ++block) {
        m->process(0, 1024);
        for (int i = 0; i < 1024; ++i) ASSERT_EQ(m->block(kOutput)[i], 0.0f) << block << " " << i;
    }
}

// --- In-place blocks: Output or Latency given the memory of an input. ---

// A signal that suits each input pin, varying from sample to sample.
float signalFor(int pin, int64_t t) {
    const float s = std::sin(0.01f * static_cast<float>(t));
    switch (pin) {
        case kInput: return 0.5f * std::sin(0.05f * static_cast<float>(t));
        case kPitch: return 0.5f + 0.05f * s;
        case kGrainSize: return 1.0f + 0.5f * s;
        case kGrainRate: return 1.5f + 0.5f * s;
        case kPitchVar: return 0.02f * (1.0f + s);
        case kGrainSizeVar: return 0.3f * (1.0f + s);
        case kGrainRateVar: return 0.3f * (1.0f + s);
        case kPhaseShift: return 0.2f * (1.0f + s);
        default: return 0.0f;
    }
}

// Renders on a thread of its own, whose random sequence starts from the
// unseeded state, so that two renders draw alike. When `aliased`, the output
// pin's field is pointed at the input pin's block before every call.
std::vector<float> renderAliased(int inputPin, int outputPin, bool aliased, int16_t grainPitch) {
    constexpr int32_t kBlock = 256;
    HostedInstance::Options options;
    options.blockSize = kBlock;
    auto m = streamingInstance(options);
    m->setEnum(kGrainPitch, grainPitch);
    m->setEnum(kGliss, 2);
    m->sendPinState(kInput, ZELK_PIN_STATE_STREAMING);
    std::vector<float> rendered;
    std::thread audio([&] {
        for (int64_t start = 0; start < 40 * kBlock; start += kBlock) {
            for (int pin = kInput; pin <= kPhaseShift; ++pin)
                for (int32_t i = 0; i < kBlock; ++i) m->block(pin)[i] = signalFor(pin, start + i);
            float* out = aliased ? m->block(inputPin) : m->block(outputPin);
            *static_cast<float**>(m->pin(outputPin).variableAddress) = out;
            m->process(0, kBlock);
            rendered.insert(rendered.end(), out, out + kBlock);
        }
    });
    audio.join();
    return rendered;
}

TEST(InPlace, OutputsSharingAnInputBlockMatchSeparateBuffers) {
    for (int outputPin : {kOutput, kLatency}) {
        for (int16_t grainPitch : {0, 1}) {
            const std::vector<float> separate = renderAliased(kInput, outputPin, false, grainPitch);
            bool sounding = false;
            for (float v : separate) sounding |= v != 0.0f;
            ASSERT_TRUE(sounding);
            for (int inputPin = kInput; inputPin <= kPhaseShift; ++inputPin) {
                const std::vector<float> inPlace = renderAliased(inputPin, outputPin, true, grainPitch);
                ASSERT_EQ(inPlace.size(), separate.size());
                EXPECT_EQ(std::memcmp(inPlace.data(), separate.data(), separate.size() * sizeof(float)), 0)
                    << "output pin " << outputPin << " on input pin " << inputPin << " mode " << grainPitch;
            }
        }
    }
}

// --- Host-facing faults. ---

// Sample rates whose record buffer cannot be addressed by a 32-bit process:
// the instance opens, stays silent and the host lives on.
TEST(HostFacing, SampleRatesTooLargeForTheAddressSpaceGiveSilence) {
    if (sizeof(void*) != 4) GTEST_SKIP() << "the request fits a 64-bit address space";
    for (float rate : {536870912.0f, 1073741824.0f, 3e9f, std::numeric_limits<float>::max()}) {
        HostedInstance::Options options;
        options.sampleRate = rate;
        options.blockSize = 64;
        auto m = streamingInstance(options);
        m->fillBlock(kInput, 0.5f);
        m->process(0, 64);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(m->block(kOutput)[i], 0.0f) << rate;
    }
}

// More host pins than a 32-bit process can hold: the pins are not built and
// the instance stays silent.
TEST(HostFacing, PinCountsTooLargeForTheAddressSpaceGiveSilence) {
    if (sizeof(void*) != 4) GTEST_SKIP() << "the request fits a 64-bit address space";
    HostedInstance::Options options;
    options.pinCountAnswer = std::numeric_limits<int32_t>::max();
    options.blockSize = 64;
    auto m = streamingInstance(options);
    m->fillBlock(kInput, 0.5f);
    m->process(0, 64);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(m->block(kOutput)[i], 0.0f);
}

TEST(HostFacing, SampleClockIsEchoedAtTheCallbacksFullWidth) {
    test::LoggedInstance m;
    m.setUp();
    m.open();
    const int64_t clocks[] = {0, 12345, int64_t{1} << 31, (int64_t{1} << 40) + 7, -5};
    for (int64_t clock : clocks) {
        m.setSampleClock(clock);
        m.log.requests.clear();
        m.sendPinState(kPitch, ZELK_PIN_STATE_STREAMING);
        int announced = 0;
        for (const auto& r : m.log.requests) {
            if (r.opcode != ZELK_HOST_SET_OUTPUT_STATUS) continue;
            ++announced;
            EXPECT_EQ(r.pointer, static_cast<intptr_t>(clock)) << clock;
        }
        EXPECT_EQ(announced, 2);
    }
}

#if defined(__i386__) || defined(__x86_64__)
uint16_t x87ControlWord() {
    uint16_t word;
    __asm__ __volatile__("fnstcw %0" : "=m"(word));
    return word;
}

uint16_t x87StatusWord() {
    uint16_t word;
    __asm__ __volatile__("fnstsw %0" : "=m"(word));
    return word;
}

void loadX87ControlWord(uint16_t word) { __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(word)); }

uint32_t sseWord() {
    uint32_t word;
    __asm__ __volatile__("stmxcsr %0" : "=m"(word));
    return word;
}

void loadSseWord(uint32_t word) { __asm__ __volatile__("ldmxcsr %0" : : "m"(word)); }

// A host that unmasks the x87 division-by-zero trap: after a block that
// divides by zero (Grain Size 0) no unmasked exception may be pending, or the
// host traps at its next x87 instruction. Flags the host raised itself under
// a masked setting are left as they were.
TEST(HostFacing, NoX87ExceptionIsLeftPendingForTheHost) {
    const uint16_t original = x87ControlWord();
    const uint16_t unmasked = static_cast<uint16_t>(original & ~0x0004u);  // ZM cleared
    loadX87ControlWord(unmasked);
    {
        auto m = streamingInstance();
        m->fillBlock(kInput, 0.5f);
        m->fillBlock(kGrainSize, 0.0f);
        for (int16_t grainPitch : {0, 1}) {
            m->setEnum(kGrainPitch, grainPitch);
            m->sendPinState(kInput, ZELK_PIN_STATE_STREAMING);
            for (int32_t count : {1024, 1}) {
                m->process(0, count);
                const uint16_t status = x87StatusWord();
                const uint16_t control = x87ControlWord();
                EXPECT_EQ(control, unmasked);
                EXPECT_EQ(status & ~control & 0x3Fu, 0u) << std::hex << status;
                EXPECT_EQ(status & 0x0080u, 0u) << std::hex << status;  // no error summary
            }
        }
    }
    loadX87ControlWord(original);
}

// The loop keeps the flush-to-zero and denormals-are-zero modes of the
// setting captured at open: a subnormal input plays back through the Sine
// envelope as tiny non-zero samples under the default setting, and as
// silence when the instance was opened with both modes on.
TEST(HostFacing, SubnormalInputFollowsTheFlushModesCapturedAtOpen) {
    if (!kLoopUsesSse) GTEST_SKIP() << "this build computes on the x87 unit, which has no flush modes";
    const uint32_t original = sseWord();
    for (uint32_t modes : {0u, 0x8040u}) {  // none; flush-to-zero and denormals-are-zero
        loadSseWord((original & ~0x8040u) | modes);
        auto m = streamingInstance();
        loadSseWord(original);
        m->setEnum(kEnvelope, 1);
        m->fillBlock(kInput, 1e-40f);
        int tiny = 0;
        for (int b = 0; b < 4; ++b) {
            m->process(0, 1024);
            // The block leaves the captured setting, whose modes would hide the samples here.
            loadSseWord(original);
            if (b < 2) continue;  // the record holds the input from here on
            for (int i = 0; i < 1024; ++i) {
                const float out = m->block(kOutput)[i];
                if (out != 0.0f && std::fabs(out) <= 1e-40f) ++tiny;
            }
        }
        if (modes == 0) EXPECT_GT(tiny, 1024) << "subnormal input flushed";
        else EXPECT_EQ(tiny, 0) << "subnormal input kept under flush modes";
    }
}

// Where the loop's maths is SSE, blocks switch only the SSE control and leave
// the x87 unit at the caller's word: that is exact only if the loop runs no
// x87 arithmetic. Any inexact x87 result would raise the precision flag, so
// blocks over every path (grain starts, variations, moving pitch, hostile
// values, a zero grain size) must leave the x87 flags clear.
TEST(HostFacing, SseBuildsRunNoX87ArithmeticInABlock) {
    if (kLoopUsesX87) GTEST_SKIP() << "this build computes on the x87 unit";
    auto m = streamingInstance();
    for (int i = 0; i < 1024; ++i) {
        m->block(kInput)[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
        m->block(kPitch)[i] = 0.4f + 0.2f * static_cast<float>(i) / 1024.0f;
    }
    m->fillBlock(kGrainSize, 0.37f);
    m->fillBlock(kGrainRate, 0.3f);
    for (int pin : {kPitchVar, kGrainSizeVar, kGrainRateVar, kPhaseShift}) m->fillBlock(pin, 0.7f);
    const HostileBlock hostile[] = {{kGrainRate, 0.0f}, {kGrainRate, kNaN}, {kGrainSize, 0.0f},
                                    {kGrainSize, kInf}, {kPitch, kNaN},     {kPitch, 1e30f},
                                    {kPhaseShift, kInf}, {kGrainRateVar, 3.0f}};
    for (int16_t grainPitch : {0, 1}) {
        m->setEnum(kGrainPitch, grainPitch);
        m->sendPinState(kInput, ZELK_PIN_STATE_STREAMING);
        for (const HostileBlock& h : hostile) {
            const float ordinary = m->block(h.pin)[100];
            for (int i = 0; i < 64; ++i) m->block(h.pin)[100 + i] = h.value;
            __asm__ __volatile__("fnclex");
            for (int32_t count : {1024, 1, 7}) m->process(0, count);
            EXPECT_EQ(x87StatusWord() & 0x3Fu, 0u) << "grain pitch " << grainPitch << ", pin " << h.pin;
            for (int i = 0; i < 64; ++i) m->block(h.pin)[100 + i] = ordinary;
        }
    }
}
#endif

}  // namespace
}  // namespace zelk
