// The built module driven only as a host drives it: loaded from its file,
// reached through its two exports and its records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/fp_control.h"
#include "module_host.h"
#include "tools/validate/granulator_pins.h"

namespace zelk {
namespace {

using hostlib::HostedInstance;
using hostlib::HostRequest;
using test::builtModule;
using test::LoggedInstance;

using namespace validate::granulator;  // the pin indexes

// The about text as hosts have always shown it, byte for byte.
constexpr const char* kAboutText =
    "Zelk_Granulator module V1.0.1\n"
    "\n"
    "Quick Help:\n"
    "Summary:\n"
    "\tA single-stream, quasi-synchronous granulator. It buffers its input audio\n"
    "\tcontinuously and releases it in discrete grains of a set duration at a set\n"
    "\trate. The grains may be pitch-shifted and shaped by a choice of envelopes.\n"
    "\n"
    "Inputs:\n"
    "\tInput - The audio to process.\n"
    "\n"
    "\tPitch - Pitch shift of the grains, 1 volt per octave; 5 volts means no\n"
    "\t\tchange.\n"
    "\n"
    "\tGrain Size (ms) - Duration of each grain in milliseconds.\n"
    "\n"
    "\tGrain Rate (ms) - Interval in milliseconds between the starts of\n"
    "\t\tsuccessive grains. It should be at least the grain size.\n"
    "\n"
    "\tPitch Var - Amount of random variation of each grain's pitch.\n"
    "\n"
    "\tGrain Size Var - Amount of random variation of each grain's size.\n"
    "\n"
    "\tGrain Rate Var - Amount of random variation of the grain rate.\n"
    "\n"
    "\tPhase Shift - Shifts the phase of the oscillator that starts the grains,\n"
    "\t\tfrom 0 for 0 degrees to 10 for 180 degrees.\n"
    "\n"
    "\tOff/On - Switches the module off completely.\n"
    "\n"
    "\tEnvelope Type - The envelope that shapes each grain:\n"
    "\t\tNone | Sine | Gaussian | quasi-Gaussian | Rectified Sine | Triangle | Trapezoid\n"
    "\n"
    "\tGliss Allowance - Used only with variable-pitch grains. Starts each grain\n"
    "\t\tfurther back in the buffer so that the pitch can rise within the\n"
    "\t\tgrain; the settings correspond roughly to the number of octaves of\n"
    "\t\trise allowed. It adds latency, so use the lowest setting that is free\n"
    "\t\tof glitches, and check the Latency output against the Max Buffer size.\n"
    "\n"
    "Outputs:\n"
    "\tLatency (ms) - The time between recording a sample and playing it.\n"
    "\n"
    "\tOutput - The audio out.\n"
    "\n"
    "Parameters:\n"
    "\tMax Buffer (ms) - Size of the continuously recorded buffer, in\n"
    "\t\tmilliseconds of audio.\n"
    "\n"
    "\tGrain Pitch - Fixed-pitch grains keep the pitch they start with;\n"
    "\t\tvariable-pitch grains follow pitch changes within the grain.\n";

// Reduces a log to its opcodes in the order they arrived, so that one comparison checks which
// requests were made, how many and in what order.
std::vector<int32_t> opcodes(const hostlib::RequestLog& log) {
    std::vector<int32_t> codes;
    for (const HostRequest& r : log.requests) codes.push_back(r.opcode);
    return codes;
}

// The instance is neither set up nor opened yet, which lets a test look at the state before open
// or change pins first. The log is a member of the instance and is attached in its constructor, so
// it also holds the requests made during open; tests that care only about later ones clear it.
std::unique_ptr<LoggedInstance> hostedInstance(HostedInstance::Options options = {}) {
    return std::make_unique<LoggedInstance>(options);
}

// An instance set up and opened with the pins at their defaults.
std::unique_ptr<LoggedInstance> openedInstance(HostedInstance::Options options = {}) {
    auto m = hostedInstance(options);
    m->setUp();
    m->open();
    return m;
}

TEST(Descriptor, IndexZeroDescribesTheModule) {
    const auto& entries = builtModule().entryPoints();
    ModuleProperties props;
    // The fill pattern makes untouched fields recognisable: the two host words must still read
    // 0xABABABAB after the call, which shows that the module leaves them to the host.
    std::memset(&props, 0xAB, sizeof props);
    EXPECT_EQ(entries.getModuleProperties(0, &props), 1);
    EXPECT_STREQ(props.moduleName, "Zelk_Granulator");
    EXPECT_STREQ(props.moduleIdentifier, "orvanne ZelkGranulator module");
    EXPECT_EQ(props.moduleFlags, 0x85C);
    EXPECT_EQ(props.hostWords[0], static_cast<int32_t>(0xABABABAB));
    EXPECT_EQ(props.hostWords[1], static_cast<int32_t>(0xABABABAB));

    EXPECT_STREQ(props.aboutText, kAboutText);
}

TEST(Descriptor, OtherIndexesWriteOnlyTheFlags) {
    ModuleProperties props;
    std::memset(&props, 0xAB, sizeof props);
    ModuleProperties before = props;
    EXPECT_EQ(builtModule().entryPoints().getModuleProperties(1, &props), 0);
    EXPECT_EQ(props.moduleFlags, 0x85C);
    // Compares every byte ahead of the flags with the copy taken before the call, so a refused
    // index may not leave a half-written description behind.
    EXPECT_EQ(0, std::memcmp(&props, &before, offsetof(ModuleProperties, moduleFlags)));
}

// Checks each pair of index and type, then that two modules can exist side by side. Whatever is
// made is also closed through its own dispatcher, as the test has no other means of releasing it.
TEST(MakeModule, CreatesByIndexAndType) {
    const auto& entries = builtModule().entryPoints();
    struct Case {
        int32_t index, type;
        int32_t magic;  // 0: null expected
    } cases[] = {{0, ZELK_MODULE_TYPE_AUDIO, ZELK_AUDIO_MODULE_MAGIC},
                 {0, ZELK_MODULE_TYPE_GUI_COMPANION, ZELK_GUI_COMPANION_MAGIC},
                 {0, 0, 0},
                 {0, 3, 0},
                 {1, ZELK_MODULE_TYPE_AUDIO, 0},
                 {-1, ZELK_MODULE_TYPE_GUI_COMPANION, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << " type " << c.type);
        // Only the address matters: it is passed as the host's handle and must come back unchanged
        // in the record.
        int handle = 0;
        void* made = entries.makeModule(c.index, c.type, nullptr, &handle);
        if (c.magic == 0) {
            EXPECT_EQ(made, nullptr);
            continue;
        }
        ASSERT_NE(made, nullptr);
        // Both kinds of record are expected to begin with the magic number followed by the
        // version, so these can be read as plain integers before the pointer is cast to the type
        // the case asked for.
        EXPECT_EQ(*static_cast<int32_t*>(made), c.magic);
        EXPECT_EQ(static_cast<int32_t*>(made)[1], ZELK_RECORD_VERSION);
        if (c.type == ZELK_MODULE_TYPE_AUDIO) {
            auto* record = static_cast<AudioModuleRecord*>(made);
            EXPECT_EQ(record->hostHandle, &handle);
            EXPECT_EQ(record->dispatcher(record, ZELK_OPCODE_CLOSE, 0, 0, nullptr, 0.0f), 1);
        } else {
            auto* record = static_cast<GuiCompanionRecord*>(made);
            EXPECT_EQ(record->hostHandle, &handle);
            // The companion must answer 0 to all of these, whatever the other arguments. Close
            // comes after them because the record may not be used once it has been closed.
            for (int32_t op : {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, -1})
                EXPECT_EQ(record->dispatcher(record, op, 1, 2, nullptr, 0.5f), 0) << op;
            EXPECT_EQ(record->dispatcher(record, ZELK_GUI_OPCODE_CLOSE, 0, 0, nullptr, 0.0f), 1);
        }
    }
    // Both are made before either is closed. Closing the first one early could let the allocator
    // hand out the same address again, and the comparison would then prove nothing.
    void* a = entries.makeModule(0, ZELK_MODULE_TYPE_AUDIO, nullptr, nullptr);
    void* b = entries.makeModule(0, ZELK_MODULE_TYPE_AUDIO, nullptr, nullptr);
    EXPECT_NE(a, b);
    for (void* r : {a, b}) {
        auto* record = static_cast<AudioModuleRecord*>(r);
        record->dispatcher(record, ZELK_OPCODE_CLOSE, 0, 0, nullptr, 0);
    }
}

// One expected declaration. A null text stands for a field the module must not write, and the test
// then looks for the sentinel it put there itself.
struct PinRow {
    const char* name;
    int32_t direction, datatype;
    const char* defaultText;  // null: left as the host put it
    const char* extra;
};

TEST(PinDeclarations, FifteenPinsAsDeclared) {
    const PinRow rows[] = {
        {"Input", ZELK_PIN_DIRECTION_IN, ZELK_PIN_DATATYPE_AUDIO, "0", nullptr},
        {"Pitch", ZELK_PIN_DIRECTION_IN, ZELK_PIN_DATATYPE_AUDIO, "5", nullptr},
        {"Grain Size (ms)", ZELK_PIN_DIRECTION_IN, ZELK_PIN_DATATYPE_AUDIO, "20", "200,0,200,0"},
        {"Grain Rate (ms)", ZELK_PIN_DIRECTION_IN, ZELK_PIN_DATATYPE_AUDIO, "20", "200,0,200,0"},
        {"Pitch Var", ZELK_PIN_DIRECTION_IN, ZELK_PIN_DATATYPE_AUDIO, "0", nullptr},
        {"Grain Size Var", ZELK_PIN_DIRECTION_IN, ZELK_PIN_DATATYPE_AUDIO, "0", nullptr},
        {"Grain Rate Var", ZELK_PIN_DIRECTION_IN, ZELK_PIN_DATATYPE_AUDIO, "0", nullptr},
        {"Phase Shift", ZELK_PIN_DIRECTION_IN, ZELK_PIN_DATATYPE_AUDIO, "0", nullptr},
        {"Off/On", ZELK_PIN_DIRECTION_IN, ZELK_PIN_DATATYPE_ENUM, "1", "off,on"},
        {"Envelope Type", ZELK_PIN_DIRECTION_IN, ZELK_PIN_DATATYPE_ENUM, "1",
         "None, Sine, Gaussian, quasi-Gaussian, Rectified Sine, Triangle, Trapezoid"},
        {"Gliss Allowance", ZELK_PIN_DIRECTION_IN, ZELK_PIN_DATATYPE_ENUM, "1", "0=1,1=2,2=4,3=8,4=16,5=32,6=64,7=128"},
        {"Latency (ms)", ZELK_PIN_DIRECTION_OUT, ZELK_PIN_DATATYPE_AUDIO, nullptr, nullptr},
        {"Output", ZELK_PIN_DIRECTION_OUT, ZELK_PIN_DATATYPE_AUDIO, nullptr, nullptr},
        {"Max Buffer (ms)", ZELK_PIN_DIRECTION_PARAMETER, ZELK_PIN_DATATYPE_FLOAT, "500", nullptr},
        {"Grain Pitch", ZELK_PIN_DIRECTION_PARAMETER, ZELK_PIN_DATATYPE_ENUM, "0", "Fixed,Variable"},
    };
    // The instance is deliberately left unopened, since the declarations have to be available
    // before the host opens the module.
    auto m = hostedInstance();
    const char* sentinel = "host's own";
    std::vector<void*> addresses;
    for (int32_t i = 0; i < 15; ++i) {
        SCOPED_TRACE(rows[i].name);
        PinProperties props;
        std::memset(&props, 0x5A, sizeof props);
        // Both text pointers get a real string because some pins leave them alone. Without it
        // EXPECT_STREQ would follow an address made of fill bytes.
        props.defaultText = props.datatypeExtra = sentinel;
        ASSERT_EQ(m->dispatch(ZELK_OPCODE_GET_PIN_PROPERTIES, i, 0, &props), 1);
        EXPECT_STREQ(props.name, rows[i].name);
        EXPECT_EQ(props.direction, rows[i].direction);
        EXPECT_EQ(props.datatype, rows[i].datatype);
        EXPECT_STREQ(props.defaultText, rows[i].defaultText ? rows[i].defaultText : sentinel);
        EXPECT_STREQ(props.datatypeExtra, rows[i].extra ? rows[i].extra : sentinel);
        // Four fill bytes of 0x5A read as one 32-bit integer, so this value means the field was
        // not written.
        EXPECT_EQ(props.flags, 0x5A5A5A5A);
        EXPECT_EQ(props.unused, 0x5A5A5A5A);
        ASSERT_NE(props.variableAddress, nullptr);
        addresses.push_back(props.variableAddress);
    }
    // After sorting, equal addresses would be neighbours and std::unique would return an earlier
    // end. This way the test shows that no two of the fifteen pins share a variable.
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(std::unique(addresses.begin(), addresses.end()), addresses.end());
    // The first index past the end, the next one, a negative one and both extremes must all answer
    // 0 and leave the whole structure as it was.
    for (int32_t index : {15, 16, -1, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()}) {
        PinProperties props;
        std::memset(&props, 0x5A, sizeof props);
        const PinProperties before = props;
        EXPECT_EQ(m->dispatch(ZELK_OPCODE_GET_PIN_PROPERTIES, index, 0, &props), 0) << index;
        EXPECT_EQ(0, std::memcmp(&props, &before, sizeof props)) << index;
    }
}

// Works through the life of a module before open: opcodes that do nothing, the setting
// information, and a first routine without effect. Two instances are needed to show which part of
// the setting information is shared and which belongs to one module.
TEST(Dispatcher, IgnoredOpcodesAndTheSharedSettingInfo) {
    auto a = hostedInstance();
    auto b = hostedInstance();
    const ProcessFunction empty = a->moduleRecord()->processFunction;
    for (int32_t op : {4, 5, 7, 8, 9, 10, 11, 12, 14, 15, 99, -1}) EXPECT_EQ(a->dispatch(op, 1, 2, nullptr, 3.0f), 0) << op;
    EXPECT_TRUE(a->log.requests.empty());
    EXPECT_EQ(a->moduleRecord()->processFunction, empty);

    // The answer is an address carried in an integer, hence the cast.
    const intptr_t infoA = a->dispatch(ZELK_OPCODE_GET_PROCESS_SETTING_INFO);
    auto* info = reinterpret_cast<ProcessSettingInfo*>(infoA);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->one, 1);
    EXPECT_EQ(info->settingSize, static_cast<int32_t>(sizeof(ProcessSetting)));
    EXPECT_EQ(info->zero, 0);
    EXPECT_EQ(info->setting->routine, empty);
    // Joining the three words with a bitwise or gives 0 only if each of them is 0.
    EXPECT_EQ(info->setting->words[0] | info->setting->words[1] | info->setting->words[2], 0);
    // Kept because the next query overwrites the pointer. Both instances return the same
    // information structure, but each query makes it point at the setting of the instance that was
    // asked, so a caller has to read it before asking another one.
    ProcessSetting* settingA = info->setting;
    EXPECT_EQ(b->dispatch(ZELK_OPCODE_GET_PROCESS_SETTING_INFO), infoA);
    EXPECT_NE(info->setting, settingA);

    // Before open the record holds a routine that does nothing.
    std::vector<float> out(64, 9.0f);
    a->moduleRecord()->processFunction(a->moduleRecord()->object, 0, 64);
    a->setUp();
    a->fillBlock(kOutput, 9.0f);
    a->process(0, 64);
    // The 9s must survive: the first routine may not even write silence.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(a->block(kOutput)[i], 9.0f);

    a->open();
    // The pointer saved earlier follows the live setting of the first instance, so it shows the
    // routine that open installed without a further query.
    EXPECT_EQ(settingA->routine, a->moduleRecord()->processFunction);
    EXPECT_NE(settingA->routine, empty);
}

TEST(Open, AsksForPinsThenSetsTheFixedRoutine) {
    auto m = hostedInstance();
    m->setUp();
    m->setEnum(kGrainPitch, 1);  // Variable, yet open installs the fixed-pitch routine
    const ProcessFunction empty = m->moduleRecord()->processFunction;
    m->open();
    // The comparison is exact, so open may neither announce an output state nor make any other
    // request.
    EXPECT_EQ(opcodes(m->log),
              (std::vector<int32_t>{ZELK_HOST_GET_PIN_COUNT, ZELK_HOST_PROCESS_FUNCTION_CHANGED}));
    const ProcessFunction fixed = m->moduleRecord()->processFunction;
    EXPECT_NE(fixed, empty);
    // The first state change makes the choice: Variable now.
    m->log.requests.clear();
    m->sendPinState(kInput, ZELK_PIN_STATE_STREAMING);
    EXPECT_NE(m->moduleRecord()->processFunction, fixed);
    EXPECT_EQ(m->log.count(ZELK_HOST_PROCESS_FUNCTION_CHANGED), 1);
}

// First follows one state change request by request, then runs a table of settings against the
// state announced and the kind of routine chosen. The outputs are announced before the routine is
// picked, once for each output and each time with a freshly read sample clock.
TEST(PlugStateChange, AnnouncesOutputsThenChoosesTheRoutine) {
    auto m = openedInstance();
    const ProcessFunction fixed = m->moduleRecord()->processFunction;
    m->log.requests.clear();
    m->setSampleClock(1234);
    m->sendPinState(kInput, ZELK_PIN_STATE_STREAMING);
    ASSERT_EQ(m->log.requests.size(), 4u);  // fixed pitch is already in place: no request 22
    EXPECT_EQ(m->log.requests[0].opcode, ZELK_HOST_GET_SAMPLE_CLOCK);
    EXPECT_EQ(m->log.requests[1].opcode, ZELK_HOST_SET_OUTPUT_STATUS);
    EXPECT_EQ(m->log.requests[1].index, kLatency);
    EXPECT_EQ(m->log.requests[1].value, ZELK_PIN_STATE_STREAMING);
    // The clock value the host has just returned travels in the pointer argument, so the
    // announcement carries the time at which it takes effect.
    EXPECT_EQ(m->log.requests[1].pointer, 1234);
    EXPECT_EQ(m->log.requests[2].opcode, ZELK_HOST_GET_SAMPLE_CLOCK);
    EXPECT_EQ(m->log.requests[3].opcode, ZELK_HOST_SET_OUTPUT_STATUS);
    EXPECT_EQ(m->log.requests[3].index, kOutput);
    EXPECT_EQ(m->log.requests[3].value, ZELK_PIN_STATE_STREAMING);
    EXPECT_EQ(m->moduleRecord()->processFunction, fixed);

    // The announced state follows the pins and not the routine. Switched off with a streaming pin
    // still announces streaming although the routine is silent, and a one shot is announced as
    // such but does not count as streaming when the routine is chosen.
    struct Case {
        const char* name;
        int16_t offOn, grainPitch;
        int32_t pin, state;
        int32_t announced;
        bool silent;
    } cases[] = {
        {"variable pitch", 1, 1, kPitch, ZELK_PIN_STATE_STREAMING, ZELK_PIN_STATE_STREAMING, false},
        {"switched off while streaming", 0, 0, kPitch, ZELK_PIN_STATE_STREAMING, ZELK_PIN_STATE_STREAMING, true},
        {"all idle", 1, 0, kPitch, ZELK_PIN_STATE_IDLE, ZELK_PIN_STATE_IDLE, true},
        {"one shot", 1, 0, kGrainRate, ZELK_PIN_STATE_ONE_SHOT, ZELK_PIN_STATE_ONE_SHOT, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto n = openedInstance();
        const ProcessFunction opened = n->moduleRecord()->processFunction;
        // Both settings have to be in place before the pin state is sent, because the routine is
        // chosen while that event is handled.
        n->setEnum(kOffOn, c.offOn);
        n->setEnum(kGrainPitch, c.grainPitch);
        // Drops the announcement made by open, so that the count of 1 below belongs to the state
        // change alone.
        n->log.requests.clear();
        n->sendPinState(c.pin, c.state);
        EXPECT_EQ(n->outputStatus(kLatency), c.announced);
        EXPECT_EQ(n->outputStatus(kOutput), c.announced);
        EXPECT_NE(n->moduleRecord()->processFunction, opened);
        EXPECT_EQ(n->log.count(ZELK_HOST_PROCESS_FUNCTION_CHANGED), 1);
        // The silent routine asks to be suspended in its second block.
        n->process(0, 1024);
        EXPECT_EQ(n->log.count(ZELK_HOST_REQUEST_SUSPEND), 0);
        n->process(0, 1024);
        EXPECT_EQ(n->log.count(ZELK_HOST_REQUEST_SUSPEND), c.silent ? 1 : 0);
    }
}

TEST(SilentRoutine, CountsDownTwoBlocksThenAsksOnEveryBlock) {
    HostedInstance::Options options;
    // The routine has to be run again after it has asked to be suspended, so the host is told not
    // to act on the request.
    options.honourSuspend = false;
    auto m = openedInstance(options);
    m->sendPinState(kInput, ZELK_PIN_STATE_IDLE);
    // The silent routine clears only the audio output. This fill shows at the end that the latency
    // block was never written.
    std::fill(m->block(kLatency), m->block(kLatency) + 1024, 7.0f);
    struct Step {
        int32_t count;
        int expectedRequests;  // RequestSuspend so far
    } steps[] = {{1024, 0}, {1024, 1}, {1024, 2}, {0, 3}, {1, 4}};
    // The countdown starts at two blocks, here 2048 samples: the first block leaves 1024 and makes
    // no request, the second reaches 0 and makes one. From then on each call asks again, even the
    // one with no samples. Refilling the output on each pass shows that only the samples asked for
    // are cleared, so a count of 1 leaves the 9s from sample 1 on.
    for (const Step& s : steps) {
        m->fillBlock(kOutput, 9.0f);
        m->process(0, s.count);
        EXPECT_EQ(m->log.count(ZELK_HOST_REQUEST_SUSPEND), s.expectedRequests) << s.count;
        for (int i = 0; i < 1024; ++i) ASSERT_EQ(m->block(kOutput)[i], i < s.count ? 0.0f : 9.0f);
    }
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(m->block(kLatency)[i], 7.0f);
    // Chosen again: the countdown starts afresh and the routine is not re-announced.
    const int changes = m->processFunctionChanges();
    m->sendPinState(kPitch, ZELK_PIN_STATE_IDLE);
    EXPECT_EQ(m->processFunctionChanges(), changes);
    m->log.requests.clear();
    m->process(0, 1024);
    // The old countdown had already run out, so a block without a request shows that it was loaded
    // again.
    EXPECT_EQ(m->log.count(ZELK_HOST_REQUEST_SUSPEND), 0);
}

// Covers both ends of the 32-bit range, since the countdown is twice the block size and shrinks
// with each block. The state change after each new block size is needed because the countdown is
// loaded when the routine is chosen.
TEST(SilentRoutine, CountdownNeverWrapsRoundToPositive) {
    HostedInstance::Options options;
    options.honourSuspend = false;
    options.blockSize = 64;
    auto m = openedInstance(options);
    m->dispatch(ZELK_OPCODE_SET_BLOCK_SIZE, 0, std::numeric_limits<int32_t>::min() / 2);  // countdown: the lowest value
    m->sendPinState(kInput, ZELK_PIN_STATE_IDLE);
    // Taking 1 from the lowest value would wrap to 2147483647, and the requests would stop. Three
    // requests for three blocks show that it stays at or below zero.
    for (int block = 0; block < 3; ++block) m->process(0, 1);
    EXPECT_EQ(m->log.count(ZELK_HOST_REQUEST_SUSPEND), 3);
    // The largest block size: the doubled count is held at the largest value.
    m->dispatch(ZELK_OPCODE_SET_BLOCK_SIZE, 0, std::numeric_limits<int32_t>::max());
    m->log.requests.clear();
    m->sendPinState(kInput, ZELK_PIN_STATE_IDLE);
    // Twice 2147483647 does not fit and would wrap to -2, which would bring a request at once.
    // Held at the largest value, the countdown still has 2147483583 left after 64 samples.
    m->process(0, 64);
    EXPECT_EQ(m->log.count(ZELK_HOST_REQUEST_SUSPEND), 0);
}

// The second size equals the default of 500, so the recording must be erased even when the value
// sent is the one already in place.
TEST(MaxBuffer, ChangeErasesTheRecordingAndGrainsGoOn) {
    for (float newSize : {1000.0f, 500.0f}) {
        SCOPED_TRACE(newSize);
        auto m = openedInstance();
        // Without an envelope a constant input comes out as the same constant, so exact comparison
        // works and each gap between grains would show.
        m->setEnum(kEnvelope, 0);
        m->fillBlock(kInput, 0.5f);
        m->sendPinState(kInput, ZELK_PIN_STATE_STREAMING);
        // Only the last of the four blocks is checked; the earlier ones fill the recording and let
        // the grains get past the silence at its start.
        for (int block = 0; block < 4; ++block) m->process(0, 1024);
        for (int i = 0; i < 1024; ++i) ASSERT_EQ(m->block(kOutput)[i], 0.5f);
        m->setFloat(kMaxBuffer, newSize);
        // Writing the value alone tells the module nothing; the event does. The idle state applies
        // to this pin only, so the streaming input keeps the granulator running.
        m->sendPinState(kMaxBuffer, ZELK_PIN_STATE_IDLE);
        m->process(0, 1024);
        // The grain that was playing reads erased audio; the next ones the new recording.
        EXPECT_EQ(m->block(kOutput)[0], 0.0f);
        m->process(0, 1024);
        // The first of these two blocks may still mix erased and new audio and is not checked. The
        // second has to be complete again.
        m->process(0, 1024);
        for (int i = 0; i < 1024; ++i) ASSERT_EQ(m->block(kOutput)[i], 0.5f);
    }
}

// With no callback the request for the pin count yields 0, so there are no pins and no state
// change can choose a routine. What plays is the routine that open installed, reading the pin
// variables directly.
TEST(NullCallback, EveryRequestYieldsZeroAndTheModuleStillPlays) {
    HostedInstance::Options options;
    options.withCallback = false;
    auto m = openedInstance(options);
    EXPECT_TRUE(m->log.requests.empty());
    m->sendPinState(kInput, ZELK_PIN_STATE_STREAMING);  // no pins were built: ignored
    m->fillBlock(kInput, 0.25f);
    m->setEnum(kEnvelope, 0);
    for (int block = 0; block < 3; ++block) m->process(0, 1024);
    // The last sample of the third block is late enough for the grains to be reading recorded
    // input instead of the initial silence.
    EXPECT_EQ(m->block(kOutput)[1023], 0.25f);
}

// A state change that got through would log clock and status requests, so one look at the empty
// log at the end covers all the events sent here.
TEST(Events, IndexesAndTargetsOutsideWhatExistsAreIgnored) {
    auto m = openedInstance();
    m->log.requests.clear();
    // The valid pins are 0 to 14. Where intptr_t has 64 bits, the lowest value has 32 zero bits at
    // the bottom, so cutting it to an int32_t before the range check would turn it into pin 0, the
    // input.
    for (intptr_t target : {intptr_t{-1}, intptr_t{15}, intptr_t{16}, intptr_t{std::numeric_limits<int32_t>::max()},
                            std::numeric_limits<intptr_t>::min()})
        m->sendEvent(ModuleEvent{0, ZELK_EVENT_PIN_STATE, ZELK_PIN_STATE_STREAMING, 0, target, 0});
    // The target is a real pin here, so the event type is the only reason to ignore these.
    for (int32_t type : {1, 3, 20, 22, -1}) m->sendEvent(ModuleEvent{0, type, ZELK_PIN_STATE_STREAMING, 0, kInput, 0});
    int dummy = 0;
    // None of these targets is a call the module has queued, so it may neither follow nor call
    // through them, not even the last one, which is a readable address.
    for (intptr_t target : {intptr_t{0}, intptr_t{0x1234}, reinterpret_cast<intptr_t>(&dummy)})
        m->sendEvent(ModuleEvent{0, ZELK_EVENT_DEFERRED_CALL, 0, 0, target, 0});
    m->sendEvent(ModuleEvent{0, ZELK_EVENT_TYPE_2, 5, 0x12345, kInput, 0});
    EXPECT_TRUE(m->log.requests.empty());
}

// The host's answer decides how many pins are built. The input works with either count, but its
// state change can be announced only on output pins that exist.
TEST(PinCount, FewerOrMoreHostPinsThanDeclared) {
    HostedInstance::Options fewer;
    fewer.pinCountAnswer = 5;
    auto m = openedInstance(fewer);
    m->log.requests.clear();
    m->sendPinState(kInput, ZELK_PIN_STATE_STREAMING);
    EXPECT_EQ(m->log.count(ZELK_HOST_SET_OUTPUT_STATUS), 0);  // pins 11 and 12 do not exist
    m->sendPinState(kOutput, ZELK_PIN_STATE_STREAMING);                // ignored
    // Nothing is compared here: the block only has to run to its end without the missing pins.
    m->process(0, 1024);

    HostedInstance::Options more;
    more.pinCountAnswer = 20;
    auto n = openedInstance(more);
    n->log.requests.clear();
    n->sendPinState(17, ZELK_PIN_STATE_STREAMING);  // bound to nothing: the module is not told
    EXPECT_TRUE(n->log.requests.empty());
    n->sendPinState(kInput, ZELK_PIN_STATE_STREAMING);
    // The surplus pins add nothing, so there is one announcement for each of the two real outputs.
    EXPECT_EQ(n->log.count(ZELK_HOST_SET_OUTPUT_STATUS), 2);
}

TEST(Open, SecondOpenRebuildsThePinsOnce) {
    auto m = openedInstance();
    m->sendPinState(kInput, ZELK_PIN_STATE_STREAMING);
    m->process(0, 1024);
    m->log.requests.clear();
    m->open();
    // The fixed-pitch routine is already installed from the first open and the state change, so a
    // second open has no new routine to announce.
    EXPECT_EQ(opcodes(m->log), (std::vector<int32_t>{ZELK_HOST_GET_PIN_COUNT}));
    m->log.requests.clear();
    m->sendPinState(kPitch, ZELK_PIN_STATE_STREAMING);
    // Two is the count for a single set of pins. Pins left over from the first open and still
    // notified would raise it.
    EXPECT_EQ(m->log.count(ZELK_HOST_SET_OUTPUT_STATUS), 2);
    m->process(0, 1024);
}

#if defined(__i386__) || defined(__x86_64__)
// The host's thread has its own floating-point settings, and whatever a routine changes while it
// renders must be put back before it returns. The reference is read before the instance exists, so
// a change left behind by set-up or open would be noticed too.
TEST(FloatingPoint, BlocksLeaveTheCallersControlAsAtOpen) {
    const FpControl atOpen = readFpControl();
    auto m = openedInstance();
    // Mode 0 selects the fixed-pitch routine and 1 the variable one; the idle input below brings
    // in the silent routine, so all three are covered.
    for (int16_t mode : {0, 1}) {
        m->setEnum(kGrainPitch, mode);
        m->sendPinState(kInput, ZELK_PIN_STATE_STREAMING);
        // A count of 0 is included because a routine that returns early for an empty block must
        // restore the control as well.
        for (int32_t n : {1024, 1, 0}) {
            m->process(0, n);
            EXPECT_EQ(readFpControl(), atOpen) << n;
        }
    }
    m->sendPinState(kInput, ZELK_PIN_STATE_IDLE);
    m->process(0, 1024);
    EXPECT_EQ(readFpControl(), atOpen);
}
#endif

}  // namespace
}  // namespace zelk
