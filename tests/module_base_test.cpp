// The module base on its own, through a small module whose declarations the
// test chooses: pin binding (Repeat included), pin states and routine
// switching.
#include <gtest/gtest.h>

#include <vector>

#include "host/module_base.h"

namespace zelk {
namespace {

// These tests play the host's side of the module protocol with a file-level callback and a tiny
// module of three declared pins. The callback logs each request into the current fixture's host
// and answers from that host's pin count and a static table of blocks. Each test makes a module,
// drives it through dispatch or direct calls, then compares its pins, its record and the log with
// what it expects. The fixture must have set the shared host pointer before a module makes its
// first request, and each test ends by dispatching the close opcode.
struct Request {
    int32_t opcode, index, value;
    intptr_t pointer;
};

// The test sets the pin count before it opens a module. It must stay within the eight rows of
// gBlocks, because the callback indexes that table without a range check.
struct Host {
    int32_t pinCount = 5;
    std::vector<Request> log;
};

Host* gHost = nullptr;
float gBlocks[8][4];

// Logs before it answers, so requests that merely get 0, such as the announcement of a changed
// routine, can be counted as well.
intptr_t ZELK_CALL callback(AudioModuleRecord*, int32_t opcode, int32_t index, int32_t value, void* pointer, float) {
    gHost->log.push_back(Request{opcode, index, value, reinterpret_cast<intptr_t>(pointer)});
    switch (opcode) {
        case ZELK_HOST_GET_PIN_COUNT: return gHost->pinCount;
        case ZELK_HOST_GET_PIN_BLOCK: return reinterpret_cast<intptr_t>(gBlocks[index]);
        default: return 0;
    }
}

class ProbeModule : public AudioModuleBase {
public:
    ProbeModule(int32_t lastDatatype, int32_t lastFlags) : AudioModuleBase(callback, nullptr), datatype(lastDatatype), flags(lastFlags) {}
    // Pin 2 takes the datatype and flags the test chose, and only pin 0 offers a variable of its
    // own. Indexes above 2 are refused, so host pins 3 and 4 can get a declaration only by
    // repeating pin 2.
    bool getPinProperties(int32_t index, PinProperties* p) noexcept override {
        if (index < 0 || index > 2) return false;
        p->datatype = index < 2 ? ZELK_PIN_DATATYPE_FLOAT : datatype;
        p->variableAddress = index == 0 ? &variable : nullptr;
        p->flags = index == 2 ? flags : 0;
        return true;
    }
    // Copies the state at the moment of the call, which lets a test tell it from the state the pin
    // holds afterwards.
    void onPlugStateChange(Pin& pin) noexcept override { seen.push_back(pin.state); }
    static void ZELK_CALL routine(void*, int32_t, int32_t) noexcept {}

    int32_t datatype, flags;
    float variable = 0.0f;
    std::vector<int32_t> seen;
};

// Googletest builds a new fixture for each test, so the log starts empty and the pin count is back
// at 5.
struct BaseTest : ::testing::Test {
    void SetUp() override { gHost = &host; }
    Host host;
};

TEST_F(BaseTest, PinsBeyondTheDeclaredOnesRepeatTheLastOnlyWithItsFlag) {
    struct Case {
        int32_t hostPins, lastDatatype, flags;
        int boundPins;
    } cases[] = {{5, ZELK_PIN_DATATYPE_AUDIO, ZELK_PIN_FLAG_REPEAT, 5},
                 {5, ZELK_PIN_DATATYPE_AUDIO, 0, 3},
                 {2, ZELK_PIN_DATATYPE_AUDIO, ZELK_PIN_FLAG_REPEAT, 2},
                 {5, ZELK_PIN_DATATYPE_ENUM, ZELK_PIN_FLAG_REPEAT, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hostPins << " host pins, flags " << c.flags << ", type " << c.lastDatatype);
        host.pinCount = c.hostPins;
        host.log.clear();
        auto* m = new ProbeModule(c.lastDatatype, c.flags);
        m->dispatch(ZELK_OPCODE_OPEN, 0, 0, nullptr, 0.0f);
        ASSERT_EQ(m->pinCount(), c.hostPins);
        for (int32_t i = 0; i < c.hostPins; ++i) EXPECT_EQ(m->getPin(i)->module != nullptr, i < c.boundPins) << i;
        EXPECT_EQ(m->getPin(0)->valuePtr, &m->variable);
        // Pins 3 and 4 must carry the last pin's datatype but point at their own storage, and an
        // audio pin's storage must hold the block the host gave for that very index.
        if (c.boundPins == 5) {
            for (int32_t i : {3, 4}) {
                Pin* p = m->getPin(i);
                EXPECT_EQ(p->datatype, c.lastDatatype);
                EXPECT_EQ(p->valuePtr, &p->storage);
                if (c.lastDatatype == ZELK_PIN_DATATYPE_AUDIO) {
                    EXPECT_EQ(p->storage.block, gBlocks[i]);
                }
            }
        }
        int blockRequests = 0;
        for (const Request& r : host.log) blockRequests += r.opcode == ZELK_HOST_GET_PIN_BLOCK;
        const bool audio = c.lastDatatype == ZELK_PIN_DATATYPE_AUDIO;
        // Pins 0 and 1 are float, so only pins from 2 up can ask for a block. With five host pins
        // that makes 3 requests (pins 2, 3, 4) when the last repeats and 1 when it does not; an
        // enum pin, or a host with two pins, makes none.
        EXPECT_EQ(blockRequests, audio && c.hostPins > 2 ? (c.boundPins == 5 ? 3 : 1) : 0);
        EXPECT_EQ(m->getPin(-1), nullptr);
        EXPECT_EQ(m->getPin(c.hostPins), nullptr);
        m->dispatch(ZELK_OPCODE_CLOSE, 0, 0, nullptr, 0.0f);
    }
}

TEST_F(BaseTest, OneShotFallsBackToIdleAfterTheNotification) {
    auto* m = new ProbeModule(ZELK_PIN_DATATYPE_AUDIO, 0);
    m->dispatch(ZELK_OPCODE_OPEN, 0, 0, nullptr, 0.0f);
    // The third field carries the new state and the fifth the target pin, so the one shot goes to
    // pin 1 and streaming to pin 2.
    ModuleEvent oneShot = {0, ZELK_EVENT_PIN_STATE, ZELK_PIN_STATE_ONE_SHOT, 0, 1, 0},
                streaming = {0, ZELK_EVENT_PIN_STATE, ZELK_PIN_STATE_STREAMING, 0, 2, 0};
    m->onEvent(&oneShot);
    m->onEvent(&streaming);
    EXPECT_EQ(m->seen, (std::vector<int32_t>{ZELK_PIN_STATE_ONE_SHOT, ZELK_PIN_STATE_STREAMING}));
    EXPECT_EQ(m->getPin(1)->state, ZELK_PIN_STATE_IDLE);
    EXPECT_EQ(m->getPin(2)->state, ZELK_PIN_STATE_STREAMING);
    m->dispatch(ZELK_OPCODE_CLOSE, 0, 0, nullptr, 0.0f);
}

TEST_F(BaseTest, RoutineChangesAreAnnouncedOnlyWhenTheSettingChanges) {
    auto* m = new ProbeModule(ZELK_PIN_DATATYPE_AUDIO, 0);
    // Counts over the whole log, so the expected values below are running totals.
    auto changes = [&] {
        int n = 0;
        for (const Request& r : host.log) n += r.opcode == ZELK_HOST_PROCESS_FUNCTION_CHANGED;
        return n;
    };
    m->setProcessFunction(ProbeModule::routine, 0, 0, 0);
    m->setProcessFunction(ProbeModule::routine, 0, 0, 0);
    EXPECT_EQ(changes(), 1);
    // Only the second word differs from the setting in place, and that alone must count as a
    // change although the routine is the same.
    m->setProcessFunction(ProbeModule::routine, 0, 1, 0);
    EXPECT_EQ(changes(), 2);
    EXPECT_EQ(m->moduleRecord()->processFunction, &ProbeModule::routine);
    EXPECT_EQ(m->getProcessFunction().words[1], 1);
    m->dispatch(ZELK_OPCODE_CLOSE, 0, 0, nullptr, 0.0f);
}

}  // namespace
}  // namespace zelk
