// Our host library against a small module defined here, which makes the
// requests the granulator never makes: scheduled events, pin blocks, block
// start clocks, suspension.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hostlib/hosted_instance.h"

namespace {

using zelk::hostlib::HostedInstance;

// A two-pin module: an Audio input and an Audio output, no variables, so the
// host's blocks are found through GetPinBlock.
struct ProbeModule {
    AudioModuleRecord record;
    HostCallback host;
    std::vector<int64_t> calls;          // start clock of every process call
    std::vector<int32_t> eventTimes;     // time stamps of delivered type-21 events
    intptr_t blockSeen = 0;
    int32_t blockStartSeen = -1;
    bool suspendNext = false;

    intptr_t request(int32_t opcode, int32_t index = 0, int32_t value = 0, void* pointer = nullptr) {
        return host(&record, opcode, index, value, pointer, 0.0f);
    }
};

ProbeModule* probeOf(void* object) { return static_cast<ProbeModule*>(object); }

void ZELK_CALL probeProcess(void* object, int32_t start, int32_t count) {
    ProbeModule* p = probeOf(object);
    const int32_t clock = static_cast<int32_t>(p->request(ZELK_HOST_GET_SAMPLE_CLOCK));
    p->calls.push_back(clock);
    p->blockSeen = p->request(ZELK_HOST_GET_PIN_BLOCK, 1);
    p->blockStartSeen = static_cast<int32_t>(p->request(ZELK_HOST_GET_BLOCK_START_CLOCK, 0));
    (void)start;
    (void)count;
    if (p->calls.size() == 1) {
        ModuleEvent e = {clock + 10, ZELK_EVENT_DEFERRED_CALL, 0, 0, 0x1234, 0};
        p->request(ZELK_HOST_SCHEDULE_EVENT, 0, 0, &e);
    }
    if (p->suspendNext) {
        p->suspendNext = false;
        p->request(ZELK_HOST_REQUEST_SUSPEND);
    }
}

void ZELK_CALL probeEvent(void* object, ModuleEvent* e) {
    if (e->eventType == ZELK_EVENT_DEFERRED_CALL) probeOf(object)->eventTimes.push_back(e->timeStamp);
}

intptr_t ZELK_CALL probeDispatch(AudioModuleRecord* record, int32_t opcode, int32_t index, int32_t, void* pointer, float) {
    ProbeModule* p = probeOf(record->object);
    if (opcode == ZELK_OPCODE_CLOSE) {
        delete p;
        return 1;
    }
    if (opcode == ZELK_OPCODE_GET_PIN_PROPERTIES && pointer && (index == 0 || index == 1)) {
        auto* props = static_cast<PinProperties*>(pointer);
        props->direction = index == 0 ? ZELK_PIN_DIRECTION_IN : ZELK_PIN_DIRECTION_OUT;
        props->datatype = ZELK_PIN_DATATYPE_AUDIO;
        props->name = index == 0 ? "In" : "Out";
        return 1;
    }
    return 0;
}

int32_t ZELK_CALL probeProperties(int32_t, ModuleProperties*) { return 0; }

void* ZELK_CALL probeMake(int32_t, int32_t, HostCallback host, void* handle) {
    auto* p = new ProbeModule;
    std::memset(&p->record, 0, sizeof p->record);
    p->record.magic = ZELK_AUDIO_MODULE_MAGIC;
    p->record.hostHandle = handle;
    p->record.object = p;
    p->record.dispatcher = probeDispatch;
    p->record.processFunction = probeProcess;
    p->record.eventHandler = probeEvent;
    p->host = host;
    return &p->record;
}

TEST(HostLibrary, DeliversScheduledEventsAtTheirTimeAndHonoursSuspension) {
    HostedInstance::Options o;
    o.blockSize = 64;
    HostedInstance host({probeProperties, probeMake}, o);
    host.setUp();
    ASSERT_EQ(host.declaredPins(), 2);
    host.open();
    auto* probe = probeOf(host.moduleRecord()->object);

    host.process(0, 64);  // schedules an event at clock 10
    host.process(0, 64);
    ASSERT_EQ(probe->eventTimes, std::vector<int32_t>{10});
    // Scheduled during the first call, the event falls inside a block that
    // was already running: it arrives before the next call.
    EXPECT_EQ(probe->calls, (std::vector<int64_t>{0, 64}));
    EXPECT_EQ(probe->blockSeen, reinterpret_cast<intptr_t>(host.block(1)));

    // A scheduled event inside a block splits the call there.
    ModuleEvent later = {64 * 2 + 20, ZELK_EVENT_DEFERRED_CALL, 0, 0, 0x99, 0};
    probe->request(ZELK_HOST_SCHEDULE_EVENT, 0, 0, &later);
    host.process(0, 64);
    EXPECT_EQ(probe->calls, (std::vector<int64_t>{0, 64, 128, 148}));
    EXPECT_EQ(probe->blockStartSeen, 128);  // the block's first sample, not the split's
    EXPECT_EQ(probe->eventTimes.back(), 148);

    // Suspended: no calls and silent outputs until the next state change.
    probe->suspendNext = true;
    host.process(0, 64);
    const size_t before = probe->calls.size();
    host.fillBlock(1, 0.5f);
    host.process(0, 64);
    EXPECT_EQ(probe->calls.size(), before);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(host.block(1)[i], 0.0f);
    host.sendPinState(0, ZELK_PIN_STATE_STREAMING);
    host.process(0, 64);
    EXPECT_EQ(probe->calls.size(), before + 1);
}

// The requests a module makes from inside its block call are answered in
// place: a full queue of scheduled events drops the rest and says how many.
TEST(HostLibrary, ScheduledEventsBeyondTheQueueAreDroppedAndCounted) {
    HostedInstance::Options o;
    o.blockSize = 64;
    HostedInstance host({probeProperties, probeMake}, o);
    host.setUp();
    host.open();
    auto* probe = probeOf(host.moduleRecord()->object);
    const int32_t extra = 5;
    for (int32_t k = 0; k < zelk::hostlib::kMaxScheduledEvents + extra; ++k) {
        ModuleEvent e = {1000 + k, ZELK_EVENT_DEFERRED_CALL, 0, 0, 0x77, 0};
        probe->request(ZELK_HOST_SCHEDULE_EVENT, 0, 0, &e);
    }
    EXPECT_EQ(host.droppedEvents(), extra);
    for (int block = 0; block < 64; ++block) host.process(0, 64);
    EXPECT_EQ(host.droppedEvents(), extra + 1);  // the probe's own, in its first block, met a full queue
    ASSERT_EQ(probe->eventTimes.size(), static_cast<size_t>(zelk::hostlib::kMaxScheduledEvents));
    for (int32_t k = 0; k < zelk::hostlib::kMaxScheduledEvents; ++k) EXPECT_EQ(probe->eventTimes[k], 1000 + k);
}

// A block shared by an output and an input: the field, the block and the
// answer to GetPinBlock all name the input's block, until it is given back.
TEST(HostLibrary, SharedBlocksNameTheOwnersBlockEverywhere) {
    HostedInstance host({probeProperties, probeMake}, {});
    host.setUp();
    float* own = host.block(1);
    host.shareBlock(1, 0);
    EXPECT_EQ(host.block(1), host.block(0));
    host.open();
    host.process(0, 16);
    EXPECT_EQ(probeOf(host.moduleRecord()->object)->blockSeen, reinterpret_cast<intptr_t>(host.block(0)));
    host.shareBlock(1, 1);
    EXPECT_EQ(host.block(1), own);
}

// A record without the audio module's magic word is refused in one line and
// never called, not even to close it.
AudioModuleRecord gForeignRecord;
void* ZELK_CALL foreignMake(int32_t, int32_t, HostCallback, void*) {
    std::memset(&gForeignRecord, 0, sizeof gForeignRecord);
    gForeignRecord.magic = ZELK_GUI_COMPANION_MAGIC;  // dispatcher null: a call would crash
    return &gForeignRecord;
}
void* ZELK_CALL nullMake(int32_t, int32_t, HostCallback, void*) { return nullptr; }

TEST(HostLibrary, RefusesAWrongMagicWordOrNoRecord) {
    struct Case {
        MakeModuleFunction make;
        const char* error;
    } cases[] = {
        {foreignMake, "makeModule(0, 1) returned a record whose magic is 0x5345504D, not 0x5345507B"},
        {nullMake, "makeModule(0, 1) returned null"},
        {nullptr, "the module has no makeModule"},
    };
    for (const Case& c : cases) {
        HostedInstance host({probeProperties, c.make}, {});
        EXPECT_FALSE(host.valid());
        EXPECT_EQ(host.moduleRecord(), nullptr);
        EXPECT_EQ(host.error(), c.error);
        host.setUp();
        host.open();
        host.process(0, 64);
        EXPECT_EQ(host.declaredPins(), 0);
    }
}

}  // namespace
