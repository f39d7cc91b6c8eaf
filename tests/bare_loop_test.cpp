// The benchmarks' floor, the sample steps in a bare loop, sounds exactly as
// the engine does: otherwise the cost held against it would be of other work.
#include "bench/bare_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine_rig.h"

namespace zelk {
namespace {

using test::EngineRig;

// A multiple of each block size used below, so the loops end exactly at the last sample: 8192 is 8
// blocks of 1024.
constexpr int kLength = 8192;

// Gives both rigs identical input. The Var pins are non-zero so that random draws matter, and the
// grain rate jumps from 1.0 to 1.5 at sample 4096, inside the run.
void fill(EngineRig& rig) {
    rig.inputs.envelopeType = 1;
    rig.inputs.glissAllowance = 2;
    for (int i = 0; i < kLength; ++i) {
        rig.input[i] = 0.5f * std::sin(static_cast<float>(i) * 0.05f);
        rig.pitch[i] = 0.5f + 0.05f * std::sin(static_cast<float>(i) * 0.002f);
        rig.grainRate[i] = i < kLength / 2 ? 1.0f : 1.5f;
    }
    rig.grainSize.assign(kLength, 1.2f);
    rig.pitchVar.assign(kLength, 0.1f);
    rig.grainSizeVar.assign(kLength, 0.3f);
    rig.grainRateVar.assign(kLength, 0.3f);
    rig.phaseShift.assign(kLength, 0.1f);
}

template <GrainPitch kMode>
void expectBareLoopEqualsEngine() {
    for (int32_t block : {1, 64, 1024}) {
        SCOPED_TRACE(block);
        EngineRig engine(kLength), bare(kLength);
        fill(engine);
        fill(bare);
        // Both rigs draw from the calling thread's generator. The first render moves it on, so it
        // is set back to 31 before the second; otherwise the two would draw different numbers.
        seedRandom(31);
        for (int32_t s = 0; s < kLength; s += block)
            grainRoutineFor(kMode == GrainPitch::Variable)(engine.engine, engine.inputs, s, block);
        seedRandom(31);
        for (int32_t s = 0; s < kLength; s += block) bench::bareLoopSwitched<kMode>(bare.engine, bare.inputs, s, block);
        // Compares bits, not values: even 0.0 against -0.0 counts as a difference.
        EXPECT_EQ(0, std::memcmp(engine.output.data(), bare.output.data(), kLength * sizeof(float)));
        EXPECT_EQ(0, std::memcmp(engine.latency.data(), bare.latency.data(), kLength * sizeof(float)));
        float peak = 0.0f;
        for (float o : bare.output) peak = std::max(peak, std::fabs(o));
        // Two silent renders would also be equal, so the sound must be audible.
        EXPECT_GT(peak, 0.1f);
    }
}

TEST(BareLoop, SoundsAsTheEngineFixed) { expectBareLoopEqualsEngine<GrainPitch::Fixed>(); }
TEST(BareLoop, SoundsAsTheEngineVariable) { expectBareLoopEqualsEngine<GrainPitch::Variable>(); }

}  // namespace
}  // namespace zelk
