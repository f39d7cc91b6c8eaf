// Zelk_Multigrain.sem as a host sees it: its descriptor and about text, its
// 24 pin declarations, its open sequence, the output states it announces and
// its suspension while silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "engine/fp_control.h"
#include "module_host.h"

namespace zelk {
namespace {

using hostlib::HostedInstance;
using test::builtModule;
using test::kMultigrainFileName;

// Each call returns a separate instance owned by the caller, so no test inherits another's pin
// values or states.
std::unique_ptr<HostedInstance> instance(HostedInstance::Options options = {}) {
    return test::hostedInstance(options, kMultigrainFileName);
}

// One row of expectations for a pin. The row's position in kPins is the pin index passed to the
// module, so the row itself holds no index.
struct Declared {
    const char* name;
    int32_t direction, datatype;
    const char* defaultText;  // null: left as the host put it
    // Null has the same meaning here as in defaultText: the module must leave the host's pointer
    // alone.
    const char* extra;
};

constexpr int32_t kIn = ZELK_PIN_DIRECTION_IN, kOut = ZELK_PIN_DIRECTION_OUT, kParameter = ZELK_PIN_DIRECTION_PARAMETER;
constexpr int32_t kAudio = ZELK_PIN_DATATYPE_AUDIO, kEnum = ZELK_PIN_DATATYPE_ENUM, kFloat = ZELK_PIN_DATATYPE_FLOAT;
constexpr const char* kEnvelopes = "None, Sine, Gaussian, quasi-Gaussian, Rectified Sine, Triangle, Trapezoid";

// The order matters twice: the position is the pin index, and pins of one direction must stay
// adjacent because the about-text test looks for a heading at each change of direction. Inserting
// a row shifts kLatency, kOutputL, kOutputR and the literal pin numbers 0, 1 and 13 used below.
const Declared kPins[] = {
    {"Input L", kIn, kAudio, "0", nullptr},
    {"Input R", kIn, kAudio, "0", nullptr},
    {"Pitch", kIn, kAudio, "5", nullptr},
    {"Grain Size (ms)", kIn, kAudio, "60", "1000,0,1000,0"},
    {"Grain Rate (ms)", kIn, kAudio, "60", "1000,0,1000,0"},
    {"Pitch Var", kIn, kAudio, "0", nullptr},
    {"Grain Size Var", kIn, kAudio, "0", nullptr},
    {"Grain Rate Var", kIn, kAudio, "0", nullptr},
    {"Spread", kIn, kAudio, "0", nullptr},
    {"Reverse", kIn, kAudio, "0", nullptr},
    {"Freeze", kIn, kAudio, "0", nullptr},
    {"Sync", kIn, kAudio, "0", nullptr},
    {"Mix", kIn, kAudio, "10", nullptr},
    {"Off/On", kIn, kEnum, "1", "off,on"},
    {"Envelope Type", kIn, kEnum, "1", kEnvelopes},
    {"Gliss Allowance", kIn, kEnum, "1", "0=1,1=2,2=4,3=8,4=16,5=32,6=64,7=128"},
    {"Streams", kIn, kEnum, "4", "1=1,2=2,3=3,4=4,6=6,8=8,12=12,16=16"},
    {"Pitch Quantise", kIn, kEnum, "0", "Off,Semitones,Major,Minor,Pentatonic"},
    {"Latency (ms)", kOut, kAudio, nullptr, nullptr},
    {"Output L", kOut, kAudio, nullptr, nullptr},
    {"Output R", kOut, kAudio, nullptr, nullptr},
    {"Max Buffer (ms)", kParameter, kFloat, "2000", nullptr},
    {"Grain Pitch", kParameter, kEnum, "0", "Fixed,Variable"},
    {"Seed", kParameter, kFloat, "0", nullptr},
};
constexpr int32_t kPinCount = static_cast<int32_t>(std::size(kPins));
// Zero-based rows of kPins: the 18 inputs take 0 to 17, so the first output is 18.
constexpr int32_t kLatency = 18, kOutputL = 19, kOutputR = 20;

TEST(MultigrainModule, DescriptorAndAboutTextDocumentEveryPin) {
    const auto& entries = builtModule(kMultigrainFileName).entryPoints();
    ModuleProperties props;
    // A non-zero fill makes untouched fields recognisable, which the hostWords check below relies
    // on.
    std::memset(&props, 0xAB, sizeof props);
    ASSERT_EQ(entries.getModuleProperties(0, &props), 1);
    EXPECT_STREQ(props.moduleName, "Zelk_Multigrain");
    EXPECT_STREQ(props.moduleIdentifier, "orvanne ZelkMultigrain module");
    EXPECT_EQ(props.moduleFlags, 0x85C);
    EXPECT_EQ(props.hostWords[0], static_cast<int32_t>(0xABABABAB));

    const std::string about = props.aboutText;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(about.rfind("Zelk_Multigrain module V", 0), 0u) << about;
    EXPECT_NE(about.find("\n\nQuick Help:\nSummary:\n\tA stereo granulator"), std::string::npos) << about;
    EXPECT_EQ(about.find('\r'), std::string::npos);
    EXPECT_EQ(about.back(), '\n');
    // Every pin's entry, in pin order, under its section's heading.
    size_t at = 0;
    for (int32_t i = 0; i < kPinCount; ++i) {
        const char* heading = kPins[i].direction == kIn ? "Inputs:\n" : kPins[i].direction == kOut ? "Outputs:\n" : "Parameters:\n";
        if (i == 0 || kPins[i].direction != kPins[i - 1].direction) {
            at = about.find(heading, at);
            ASSERT_NE(at, std::string::npos) << heading;
        }
        // The leading line break and tab and the trailing dash pin down the whole name: a search
        // for Pitch cannot stop at the entry for Pitch Var.
        const size_t entry = about.find(std::string("\n\t") + kPins[i].name + " - ", at);
        ASSERT_NE(entry, std::string::npos) << kPins[i].name;
        // The next search starts inside this entry, so a pin documented out of order is not found
        // and the test fails.
        at = entry + 1;
    }
    EXPECT_NE(about.find("\t\tOff | Semitones | Major | Minor | Pentatonic\n"), std::string::npos);

    // An index past the single module returns 0 yet still writes moduleFlags. The comparison
    // therefore covers just the bytes ahead of that field, which must keep the fill.
    std::memset(&props, 0xAB, sizeof props);
    const ModuleProperties before = props;
    EXPECT_EQ(entries.getModuleProperties(1, &props), 0);
    EXPECT_EQ(props.moduleFlags, 0x85C);
    EXPECT_EQ(0, std::memcmp(&props, &before, offsetof(ModuleProperties, moduleFlags)));

    for (int32_t type : {0, 3}) EXPECT_EQ(entries.makeModule(0, type, nullptr, nullptr), nullptr) << type;
    // The type is valid here, so the refusal has to come from the module index.
    EXPECT_EQ(entries.makeModule(1, ZELK_MODULE_TYPE_AUDIO, nullptr, nullptr), nullptr);
    auto* companion = static_cast<GuiCompanionRecord*>(entries.makeModule(0, ZELK_MODULE_TYPE_GUI_COMPANION, nullptr, nullptr));
    ASSERT_NE(companion, nullptr);
    EXPECT_EQ(companion->magic, ZELK_GUI_COMPANION_MAGIC);
    EXPECT_EQ(companion->dispatcher(companion, ZELK_GUI_OPCODE_CLOSE, 0, 0, nullptr, 0.0f), 1);
}

TEST(MultigrainModule, TwentyFourPinsAsDeclared) {
    auto m = instance();
    const char* sentinel = "host's own";
    std::vector<void*> addresses;
    for (int32_t i = 0; i < kPinCount; ++i) {
        SCOPED_TRACE(kPins[i].name);
        PinProperties props;
        std::memset(&props, 0x5A, sizeof props);
        // Both text pointers start at the sentinel, so a null in kPins can be checked as "still
        // reads the host's text" instead of being skipped.
        props.defaultText = props.datatypeExtra = sentinel;
        ASSERT_EQ(m->dispatch(ZELK_OPCODE_GET_PIN_PROPERTIES, i, 0, &props), 1);
        EXPECT_STREQ(props.name, kPins[i].name);
        EXPECT_EQ(props.direction, kPins[i].direction);
        EXPECT_EQ(props.datatype, kPins[i].datatype);
        EXPECT_STREQ(props.defaultText, kPins[i].defaultText ? kPins[i].defaultText : sentinel);
        EXPECT_STREQ(props.datatypeExtra, kPins[i].extra ? kPins[i].extra : sentinel);
        // Four 0x5A fill bytes: the module must not write the flags.
        EXPECT_EQ(props.flags, 0x5A5A5A5A);
        ASSERT_NE(props.variableAddress, nullptr);
        addresses.push_back(props.variableAddress);
    }
    // std::unique drops only neighbouring duplicates, hence the sort. Getting the end back means
    // that no two pins share a variable.
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(std::unique(addresses.begin(), addresses.end()), addresses.end());
    // One past the last pin and a negative index must both be refused.
    for (int32_t index : {kPinCount, -1}) {
        PinProperties props;
        std::memset(&props, 0x5A, sizeof props);
        EXPECT_EQ(m->dispatch(ZELK_OPCODE_GET_PIN_PROPERTIES, index, 0, &props), 0) << index;
    }
}

std::vector<int32_t> opcodes(const hostlib::RequestLog& log) {
    std::vector<int32_t> codes;
    for (const auto& r : log.requests) codes.push_back(r.opcode);
    return codes;
}

// Open asks for the pins and sets one routine; a state change announces the
// input activity on the three outputs.
TEST(MultigrainModule, OpenThenAnnounceTheOutputs) {
    // Declared before the instance, so it is destroyed after the instance that was given its
    // address.
    hostlib::RequestLog log;
    auto m = instance();
    // Attached before setUp and open, so that requests made during either are part of the sequence
    // compared below.
    m->observe(&log);
    m->setUp();
    m->open();
    EXPECT_EQ(opcodes(log), (std::vector<int32_t>{ZELK_HOST_GET_PIN_COUNT, ZELK_HOST_PROCESS_FUNCTION_CHANGED}));
    for (int32_t state : {ZELK_PIN_STATE_STREAMING, ZELK_PIN_STATE_ONE_SHOT, ZELK_PIN_STATE_IDLE}) {
        SCOPED_TRACE(state);
        log.requests.clear();
        // Pin 1 is Input R. Input L is never given a state here, so the outputs have to follow the
        // right input alone.
        m->sendPinState(1, state);
        for (int32_t out : {kLatency, kOutputL, kOutputR}) EXPECT_EQ(m->outputStatus(out), state) << out;
        // Exactly one announcement per output; the log was cleared above, so earlier states do not
        // count.
        EXPECT_EQ(log.count(ZELK_HOST_SET_OUTPUT_STATUS), 3);
    }
}

// With every input idle the grains fade out, then the module writes silence
// on every output and asks to be suspended after two block sizes of it.
// Switched off with a streaming input it fades to silence and goes on, so
// that it records what switching on will play.
TEST(MultigrainModule, SilentInputsFadeThenSuspend) {
    for (bool switchedOff : {false, true}) {
        SCOPED_TRACE(switchedOff ? "switched off" : "inputs idle");
        HostedInstance::Options options;
        options.blockSize = 256;
        options.honourSuspend = false;
        hostlib::RequestLog log;
        auto m = instance(options);
        m->observe(&log);
        m->setUp();
        m->open();
        m->sendPinState(0, ZELK_PIN_STATE_STREAMING);
        float* in = m->block(0);
        int64_t t = 0;
        // t runs on across calls, which keeps the sine continuous between blocks. The sine is also
        // written after the pin is reported idle, so the silence expected then must come from the
        // pin state, not from a zero input.
        const auto play = [&] {
            for (int32_t i = 0; i < 256; ++i, ++t) in[i] = 0.5f * static_cast<float>(std::sin(0.05 * t));
            m->process(0, 256);
        };
        for (int k = 0; k < 40; ++k) play();
        float peak = 0.0f;
        for (int32_t i = 0; i < 256; ++i) peak = std::max(peak, std::fabs(m->block(kOutputL)[i]));
        // Proves that grains were sounding beforehand; otherwise a module that never plays would
        // pass the silence checks.
        ASSERT_GT(peak, 0.01f);
        if (switchedOff) {
            m->setEnum(13, 0);
            m->sendPinState(13, ZELK_PIN_STATE_IDLE);
        } else {
            m->sendPinState(0, ZELK_PIN_STATE_IDLE);
        }
        log.requests.clear();
        int silentBlocks = 0, firstRequest = -1;
        for (int k = 0; k < 40; ++k) {
            // Filling with 7 shows that the module writes the zeros itself: an output it left
            // alone would not count as silent.
            for (int32_t out : {kOutputL, kOutputR}) m->fillBlock(out, 7.0f);
            play();
            bool silent = true;
            for (int32_t out : {kOutputL, kOutputR})
                for (int32_t i = 0; i < 256; ++i) silent &= m->block(out)[i] == 0.0f;
            // A run length, reset by any block with a non-zero sample. After the loop it counts
            // the unbroken silent blocks at the end, so the 30 required below leave at most 10 for
            // the fade.
            silentBlocks = silent ? silentBlocks + 1 : 0;
            // Keeps the index of the first block that had a request; -1 means there was none.
            if (log.count(ZELK_HOST_REQUEST_SUSPEND) > 0 && firstRequest < 0) firstRequest = k;
        }
        EXPECT_GE(silentBlocks, 30);
        if (switchedOff) {
            EXPECT_LT(firstRequest, 0);
            continue;
        }
        for (int32_t i = 0; i < 256; ++i) ASSERT_EQ(m->block(kLatency)[i], 0.0f);
        ASSERT_GE(firstRequest, 0);
        // The fade takes a few milliseconds: under four blocks, then two of silence.
        EXPECT_LE(firstRequest, 6);
    }
}

#if defined(__i386__) || defined(__x86_64__)
// Every block returns with the caller's own floating-point control, whatever
// it was at open: flush-to-zero on at open, rounding up later.
TEST(MultigrainModule, BlocksLeaveTheCallersFloatingPointControl) {
    const FpControl original = readFpControl();
    FpControl atOpen = original;
    atOpen.mxcsr |= 0x8040u;  // flush-to-zero, denormals-are-zero
    FpControl later = atOpen;
    // The two-bit rounding field is cleared before it is set: or-ing 0x0800 onto a field of 0x0400
    // would give 0x0C00, which truncates instead of rounding up.
    later.x87 = (later.x87 & ~0x0C00u) | 0x0800u;        // round up
    later.mxcsr = (later.mxcsr & ~0x6000u) | 0x4000u;   // round up
    applyFpControl(atOpen);
    auto m = instance();
    m->setUp();
    m->open();
    m->sendPinState(0, ZELK_PIN_STATE_STREAMING);
    m->fillBlock(0, 0.25f);
    const FpControl afterOpen = readFpControl();
    // Changed after open, so a module that put back the control it saw at open would fail.
    applyFpControl(later);
    for (int k = 0; k < 4; ++k) m->process(0, 1024);
    const FpControl afterBlocks = readFpControl();
    // Restored ahead of the expectations, so that gtest compares and prints under the original
    // control and later tests inherit it.
    applyFpControl(original);
    EXPECT_TRUE(afterOpen == atOpen);
    EXPECT_TRUE(afterBlocks == later) << std::hex << afterBlocks.x87 << " " << afterBlocks.mxcsr;
}
#endif

}  // namespace
}  // namespace zelk
