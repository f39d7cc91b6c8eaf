// Allocation failure inside the engine: every allocation that prepare and
// resizeRecordBuffer make is failed in turn.
#include <gtest/gtest.h>

#include "failing_allocator.h"


#include "engine_rig.h"


namespace zelk {
namespace {

using test::EngineRig;

TEST(AllocationFailure, EachFailedAllocationLeavesASilentInstance) {
    // prepare allocates the buffer, the voice, six tables and the pitch table.
    for (int failAt = 0; failAt < 9; ++failAt) {
        SCOPED_TRACE(failAt);
        EngineRig rig;
        rig.engine.release();
        for (float& v : rig.input) v = 0.5f;
        test::failAllocationsAfter(failAt);
        rig.engine.prepare(44100.0f, rig.inputs.maxBufferMs);
        test::failAllocationsAfter(-1);
        EXPECT_FALSE(rig.engine.playableAs(GeneratorPolicy::PerThread));
        std::fill(rig.output.begin(), rig.output.end(), 9.0f);
        rig.run(0, 4096);
        rig.run(0, 4096, true);
        for (float o : rig.output) ASSERT_EQ(o, 0.0f);
        // A later preparation with memory available works again.
        rig.engine.prepare(44100.0f, rig.inputs.maxBufferMs);
        EXPECT_TRUE(rig.engine.playableAs(GeneratorPolicy::PerThread));
        rig.run(0, 4096);
        EXPECT_EQ(envelopeTableUsers, 1);
    }
    EXPECT_EQ(envelopeTableUsers, 0);
}

TEST(AllocationFailure, FailedResizeSilencesUntilTheNextResize) {
    EngineRig rig;
    rig.input.assign(rig.input.size(), 0.5f);
    test::failAllocationsAfter(0);
    rig.engine.resizeRecordBuffer(44100.0f, 1000.0f);
    test::failAllocationsAfter(-1);
    EXPECT_EQ(rig.engine.record.buffer, nullptr);
    EXPECT_EQ(rig.engine.grain->record.buffer, nullptr);
    rig.run(0, 4096);
    for (float o : rig.output) ASSERT_EQ(o, 0.0f);
    rig.engine.resizeRecordBuffer(44100.0f, 1000.0f);
    ASSERT_NE(rig.engine.record.buffer, nullptr);
    EXPECT_EQ(rig.engine.record.bufferSize, 65536);
    rig.run(0, 4096);
    float peak = 0.0f;
    for (float o : rig.output) peak = std::max(peak, o);
    EXPECT_EQ(peak, 0.5f);
}

}  // namespace
}  // namespace zelk
