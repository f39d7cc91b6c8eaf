// Allocation failure on the host side: creating an object, and building the
// pins in open. The module code is linked in, so that operator new can be
// made to fail on demand.
#include <gtest/gtest.h>

#include "failing_allocator.h"


#include "module/entry_points.h"
#include "hostlib/hosted_instance.h"
#include "tools/validate/granulator_pins.h"


namespace zelk {
namespace {

using namespace validate::granulator;  // the pin indexes

const hostlib::ModuleEntryPoints kLinked = {&getModuleProperties, &makeModule};

TEST(HostAllocationFailure, MakeModuleReturnsNull) {
    for (int32_t type : {ZELK_MODULE_TYPE_AUDIO, ZELK_MODULE_TYPE_GUI_COMPANION}) {
        test::failAllocationsAfter(0);
        void* made = makeModule(0, type, nullptr, nullptr);
        test::failAllocationsAfter(-1);
        EXPECT_EQ(made, nullptr) << type;
    }
}

TEST(HostAllocationFailure, OpenWithoutPinsStaysSilentAndAsksToSleep) {
    hostlib::HostedInstance::Options options;
    options.honourSuspend = false;
    hostlib::RequestLog log;
    log.requests.reserve(256);  // the log must not allocate meanwhile
    hostlib::HostedInstance m(kLinked, options);
    m.observe(&log);
    m.setUp();
    m.fillBlock(kInput, 0.5f);
    test::failAllocationsAfter(0);  // the pin array
    m.open();
    test::failAllocationsAfter(-1);
    m.sendPinState(kInput, ZELK_PIN_STATE_STREAMING);  // no pins: ignored
    for (int block = 0; block < 4; ++block) {
        m.fillBlock(kOutput, 9.0f);
        m.process(0, 1024);
        for (int i = 0; i < 1024; ++i) ASSERT_EQ(m.block(kOutput)[i], 0.0f);
    }
    EXPECT_EQ(log.count(ZELK_HOST_REQUEST_SUSPEND), 3);
}

TEST(HostAllocationFailure, OpenWithoutEngineMemoryStaysSilent) {
    // Each allocation of the engine's preparation in turn, after the pins.
    for (int failAt = 1; failAt < 10; ++failAt) {
        SCOPED_TRACE(failAt);
        hostlib::HostedInstance m(kLinked, {});
        m.setUp();
        m.fillBlock(kInput, 0.5f);
        m.setEnum(kEnvelope, 0);
        test::failAllocationsAfter(failAt);
        m.open();
        test::failAllocationsAfter(-1);
        m.sendPinState(kInput, ZELK_PIN_STATE_STREAMING);
        for (int block = 0; block < 3; ++block) {
            m.process(0, 1024);
            for (int i = 0; i < 1024; ++i) ASSERT_EQ(m.block(kOutput)[i], 0.0f);
        }
        // Memory back: a new open recovers.
        m.open();
        m.sendPinState(kInput, ZELK_PIN_STATE_STREAMING);
        for (int block = 0; block < 3; ++block) m.process(0, 1024);
        EXPECT_EQ(m.block(kOutput)[1023], 0.5f);
    }
}

}  // namespace
}  // namespace zelk
