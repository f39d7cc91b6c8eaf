// Allocation failure on the host side: creating an object, and building the
// pins in open. The module code is linked in, so that operator new can be
// made to fail on demand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "host/entry_points.h"
#include "hostlib/hosted_instance.h"

namespace {
int gAllocationsUntilFailure = -1;  // -1: never fail

void* allocate(std::size_t size) {
    if (gAllocationsUntilFailure == 0) return nullptr;
    if (gAllocationsUntilFailure > 0) --gAllocationsUntilFailure;
    return std::malloc(size ? size : 1);
}
void* allocateOrThrow(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace zelk {
namespace {

const hostlib::ModuleEntryPoints kLinked = {&getModuleProperties, &makeModule};

TEST(HostAllocationFailure, MakeModuleReturnsNull) {
    for (int32_t type : {1, 2}) {
        gAllocationsUntilFailure = 0;
        void* made = makeModule(0, type, nullptr, nullptr);
        gAllocationsUntilFailure = -1;
        EXPECT_EQ(made, nullptr) << type;
    }
}

TEST(HostAllocationFailure, OpenWithoutPinsStaysSilentAndAsksToSleep) {
    hostlib::HostedInstance::Options options;
    options.honourSuspend = false;
    hostlib::HostedInstance m(kLinked, options);
    m.setUp();
    m.fillBlock(0, 0.5f);
    m.requests.reserve(256);  // the host's log must not allocate meanwhile
    gAllocationsUntilFailure = 0;  // the pin array
    m.open();
    gAllocationsUntilFailure = -1;
    m.sendPinState(0, 2);  // no pins: ignored
    int suspends = 0;
    for (int block = 0; block < 4; ++block) {
        m.fillBlock(12, 9.0f);
        m.process(0, 1024);
        for (int i = 0; i < 1024; ++i) ASSERT_EQ(m.block(12)[i], 0.0f);
    }
    for (const auto& r : m.requests) suspends += r.opcode == 10;
    EXPECT_EQ(suspends, 3);
}

TEST(HostAllocationFailure, OpenWithoutEngineMemoryStaysSilent) {
    // Each allocation of the engine's preparation in turn, after the pins.
    for (int failAt = 1; failAt < 10; ++failAt) {
        SCOPED_TRACE(failAt);
        hostlib::HostedInstance m(kLinked, {});
        m.setUp();
        m.fillBlock(0, 0.5f);
        m.setEnum(9, 0);
        m.requests.reserve(256);
        gAllocationsUntilFailure = failAt;
        m.open();
        gAllocationsUntilFailure = -1;
        m.sendPinState(0, 2);
        for (int block = 0; block < 3; ++block) {
            m.process(0, 1024);
            for (int i = 0; i < 1024; ++i) ASSERT_EQ(m.block(12)[i], 0.0f);
        }
        // Memory back: a new open recovers.
        m.open();
        m.sendPinState(0, 2);
        for (int block = 0; block < 3; ++block) m.process(0, 1024);
        EXPECT_EQ(m.block(12)[1023], 0.5f);
    }
}

}  // namespace
}  // namespace zelk
