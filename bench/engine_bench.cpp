// Cost of the two grain routines per sample, across block sizes and cases.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "bare_loop.h"
#include "bench_rig.h"
#ifdef ZELK_LV2_BINARY
#include "lv2_rig.h"
#endif

namespace zelk::bench {
namespace {

// Equals the rig's default sample rate, so x_realtime is measured against the rate the engine was
// prepared for.
constexpr double kRealTimeRate = 44100.0;

void report(benchmark::State& state, double samplesPerIteration) {
    const double samples = samplesPerIteration * static_cast<double>(state.iterations());
    // The library divides the count by the elapsed time and then inverts it, so the stored value
    // is seconds per sample; the console shows it with an SI prefix such as n.
    state.counters["ns_per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Seconds of audio produced per second of run time: 44,100,000 samples in one second give
    // 1000.
    state.counters["x_realtime"] = benchmark::Counter(samples / kRealTimeRate, benchmark::Counter::kIsRate);
}

// One iteration is always a full host block, so only the number of calls changes with the block
// size: 4096 samples at size 64 are 64 calls. The size must divide kHostBlock, or the last call
// would run past the signal blocks.
template <GrainRoutine Process>
void runScenario(benchmark::State& state, Scenario scenario) {
    BenchRig rig(scenario);
    // Must outlive the warm-up and the timed loop, since a plain bare loop does not set the
    // floating-point control itself. For bareLoopSwitched it does nothing: that routine switches
    // on every call.
    const LoopSettingFor<Process> setting;
    const int32_t blockSize = static_cast<int32_t>(state.range(0));
    for (int i = 0; i < 64; ++i) rig.hostBlock<Process>(blockSize);  // fill the buffer first
    for (auto _ : state) {
        rig.hostBlock<Process>(blockSize);
        // Makes the output count as used, so that the compiler cannot drop the stores being timed.
        benchmark::DoNotOptimize(rig.output.data());
        benchmark::ClobberMemory();
    }
    report(state, kHostBlock);
}

// 512 instances, each given one block in turn, as a host with a large patch.
template <GrainRoutine Process>
void runManyInstances(benchmark::State& state) {
    constexpr int kInstances = 512;
    const int32_t blockSize = static_cast<int32_t>(state.range(0));
    std::vector<std::unique_ptr<BenchRig>> rigs;
    // Each rig holds references into its own blocks, so it must stay at one address while the
    // vector grows; hence the heap.
    for (int i = 0; i < kInstances; ++i) rigs.push_back(std::make_unique<BenchRig>(Scenario::Ordinary));
    for (auto& rig : rigs) rig->hostBlock<Process>(blockSize);
    for (auto _ : state) {
        // No LoopSettingFor here, so Process must be a routine that sets the floating-point
        // control itself. Every pass reads the same first blockSize samples, while each engine's
        // state carries on.
        for (auto& rig : rigs) Process(rig->engine, rig->inputs, 0, blockSize);
        benchmark::ClobberMemory();
    }
    report(state, static_cast<double>(kInstances) * blockSize);
}

#ifdef ZELK_LV2_BINARY
// The LV2 plug-in at its defaults (the ordinary case's grains), the audio
// ports connected before every run as Ardour does, beside the engine.
void BM_Lv2(benchmark::State& state) {
    Lv2Rig rig;
    if (!rig.handle) {
        // SkipWithError does not leave the function; the return keeps the null handle from being
        // used.
        state.SkipWithError("the LV2 plug-in did not load");
        return;
    }
    const auto runLength = static_cast<uint32_t>(state.range(0));
    for (int i = 0; i < 64; ++i) rig.hostBlock(runLength);
    for (auto _ : state) {
        rig.hostBlock(runLength);
        benchmark::DoNotOptimize(rig.output.data());
        benchmark::ClobberMemory();
    }
    report(state, kHostBlock);
}
#endif

void BM_Fixed(benchmark::State& s, Scenario c) { runScenario<processFixedPitch<>>(s, c); }
void BM_Variable(benchmark::State& s, Scenario c) { runScenario<processVariablePitch<>>(s, c); }
void BM_Bare(benchmark::State& s, Scenario c) { runScenario<bareLoop<GrainPitch::Fixed>>(s, c); }
void BM_Bare_Variable(benchmark::State& s, Scenario c) { runScenario<bareLoop<GrainPitch::Variable>>(s, c); }
void BM_Bare_Switched(benchmark::State& s, Scenario c) { runScenario<bareLoopSwitched<GrainPitch::Fixed>>(s, c); }
void BM_Fixed_512_instances(benchmark::State& s) { runManyInstances<processFixedPitch<>>(s); }
void BM_Variable_512_instances(benchmark::State& s) { runManyInstances<processVariablePitch<>>(s); }

// 1, 2, 4 ... 4096 samples per call.
void blockSizes(benchmark::internal::Benchmark* b) {
    // Powers of two up to kHostBlock, so each size divides the host block evenly.
    b->ArgName("block")->RangeMultiplier(2)->Range(1, kHostBlock);
}

// The initializer runs before main's body, so the cases are registered by the time the library
// looks for them; the value itself carries nothing.
const bool kRegistered = [] {
    for (Scenario c : {Scenario::Ordinary, Scenario::PitchMoving, Scenario::GrainPerSample, Scenario::Subnormal}) {
        benchmark::RegisterBenchmark((std::string("fixed/") + scenarioName(c)).c_str(), BM_Fixed, c)->Apply(blockSizes);
        benchmark::RegisterBenchmark((std::string("variable/") + scenarioName(c)).c_str(), BM_Variable, c)->Apply(blockSizes);
    }
    // The floor: the sample steps alone (bench/bare_loop.h).
    benchmark::RegisterBenchmark("bare/ordinary", BM_Bare, Scenario::Ordinary)->Apply(blockSizes);
    benchmark::RegisterBenchmark("bare_variable/ordinary", BM_Bare_Variable, Scenario::Ordinary)->Apply(blockSizes);
    // The floor inside the engine's floating-point switch.
    benchmark::RegisterBenchmark("bare_switched/ordinary", BM_Bare_Switched, Scenario::Ordinary)->Apply(blockSizes);
    benchmark::RegisterBenchmark("fixed/512_instances", BM_Fixed_512_instances)->Apply(blockSizes);
    benchmark::RegisterBenchmark("variable/512_instances", BM_Variable_512_instances)->Apply(blockSizes);
#ifdef ZELK_LV2_BINARY
    benchmark::RegisterBenchmark("lv2/ordinary", BM_Lv2)->Apply(blockSizes);
#endif
    return true;
}();

}  // namespace
}  // namespace zelk::bench

BENCHMARK_MAIN();
