// The two generator policies through the engine: the calling thread's
// generator, and one of the instance's own that only its seed sets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine_rig.h"
#include "fresh_thread.h"

namespace zelk {
namespace {

using test::EngineRig;

constexpr int kLength = 12000;

// Every Var pin moving the draws' effect into the sound: 5 ms grains every
// 5 ms, so a few dozen grains start.
void varyEverything(EngineRig& rig) {
    rig.inputs.envelopeType = 1;
    for (int i = 0; i < kLength; ++i) rig.input[i] = std::sin(static_cast<float>(i) * 0.03f);
    rig.grainSize.assign(kLength, 0.5f);
    rig.grainRate.assign(kLength, 0.5f);
    rig.pitchVar.assign(kLength, 0.2f);
    rig.grainSizeVar.assign(kLength, 0.5f);
    rig.grainRateVar.assign(kLength, 0.5f);
}

struct Render {
    std::vector<float> output, latency;
    bool operator==(const Render& o) const {
        return std::memcmp(output.data(), o.output.data(), kLength * sizeof(float)) == 0 &&
               std::memcmp(latency.data(), o.latency.data(), kLength * sizeof(float)) == 0;
    }
};

// An engine of its own generator seeded `seed`, run in calls of `block`
// samples; between calls, when `disturb` is set, a per-thread engine on the
// same thread plays a block and the thread's generator is reseeded and drawn.
Render renderSeeded(uint32_t seed, int block, bool disturb) {
    EngineRig rig(kLength, 44100.0f, GeneratorPolicy::Instance);
    varyEverything(rig);
    rig.engine.seed(seed);
    EngineRig other(kLength);
    varyEverything(other);
    for (int start = 0; start < kLength; start += block) {
        rig.run(start, std::min(block, kLength - start));
        if (disturb) {
            other.run(start, std::min(block, kLength - start), true);
            seedRandom(static_cast<uint32_t>(start) * 2654435761u);
            nextRandom();
        }
    }
    return {rig.output, rig.latency};
}

TEST(GeneratorPolicy, SameSeedSameSoundWhateverTheBlocksAndTheThread) {
    const Render whole = renderSeeded(99, kLength, false);
    float peak = 0.0f;
    for (float o : whole.output) peak = std::max(peak, std::fabs(o));
    ASSERT_GT(peak, 0.1f);  // grains really played
    for (int block : {1, 7, 64, 1000}) {
        SCOPED_TRACE(block);
        EXPECT_TRUE(renderSeeded(99, block, true) == whole);
    }
    EXPECT_FALSE(renderSeeded(100, kLength, false) == whole);  // the seed is heard
}

TEST(GeneratorPolicy, SeedOneSoundsAsANeverSeededThread) {
    const Render seeded = renderSeeded(1, 256, true);
    // Prepared here, processed on a thread that was never seeded.
    EngineRig rig(kLength);
    varyEverything(rig);
    ASSERT_TRUE(test::runOnFreshThread([&] { rig.run(0, kLength); }));
    EXPECT_TRUE(Render({rig.output, rig.latency}) == seeded);
}

TEST(GeneratorPolicy, OwnGeneratorLeavesTheThreadsAlone) {
    EngineRig rig(kLength, 48000.0f, GeneratorPolicy::Instance);
    seedRandom(4242);
    rig.engine.seed(7);
    rig.engine.prepare(44100.0f, 500.0f);  // seeds neither the thread nor the instance
    EXPECT_EQ(threadRandom().state, 4242u);
    EXPECT_EQ(rig.engine.generator.state, 7u);
    varyEverything(rig);
    rig.run(0, kLength);
    EXPECT_EQ(threadRandom().state, 4242u);
    EXPECT_NE(rig.engine.generator.state, 7u);
}

// A routine of the other policy finds the engine unplayable: silence, and no
// draw from a generator the engine does not own.
TEST(GeneratorPolicy, RoutineOfTheOtherPolicyIsSilent) {
    EngineRig rig(kLength, 44100.0f, GeneratorPolicy::Instance);
    varyEverything(rig);
    rig.output.assign(kLength, 9.0f);
    seedRandom(5);
    processFixedPitch<GeneratorPolicy::PerThread>(rig.engine, rig.inputs, 0, kLength);
    for (float o : rig.output) ASSERT_EQ(o, 0.0f);
    EXPECT_EQ(threadRandom().state, 5u);
    EXPECT_EQ(rig.engine.writeIndex, 0);
}

}  // namespace
}  // namespace zelk
