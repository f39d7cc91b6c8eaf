// ns per sample of the ordinary case at block sizes 1, 2, 4 ... 4096, for
// either routine, the bare loop of either, or the fixed one inside the
// engine's floating-point switch: the median of pinned repetitions, with
// nothing but the standard clock, so that the builds without Google
// Benchmark (the Windows DLL's, under Wine) report beside the others.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <string>

#include "bare_loop.h"
#include "bench_rig.h"

namespace {

using zelk::bench::bareLoop;
using zelk::bench::BenchRig;
using zelk::bench::LoopSettingFor;
using zelk::bench::kHostBlock;
using zelk::bench::Scenario;

template <zelk::GrainRoutine Process>
double medianNsPerSample(int32_t blockSize, int repetitions) {
    BenchRig rig(Scenario::Ordinary);
    // The bare loop runs at the loop's setting, set once for the whole run.
    const LoopSettingFor<Process> setting;
    return zelk::bench::medianNsPerSample([&] { rig.hostBlock<Process>(blockSize); }, repetitions);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string routine = argc > 1 ? argv[1] : "fixed";
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 15;
    const bool known = routine == "fixed" || routine == "variable" || routine == "bare" ||
                       routine == "bare-variable" || routine == "bare-switched" || routine == "bare-loads";
    if (repetitions < 1 || !known) {
        std::fprintf(stderr, "usage: block_sweep [fixed|variable|bare|bare-variable|bare-switched|bare-loads] [repetitions]\n");
        return 2;
    }
    std::printf("%-13s", routine.c_str());
    for (int32_t block = 1; block <= kHostBlock; block *= 2) std::printf(" %6d", block);
    std::printf("\n%-13s", "ns");
    for (int32_t block = 1; block <= kHostBlock; block *= 2) {
        double ns = 0.0;
        if (routine == "fixed") ns = medianNsPerSample<zelk::processFixedPitch<>>(block, repetitions);
        if (routine == "variable") ns = medianNsPerSample<zelk::processVariablePitch<>>(block, repetitions);
        if (routine == "bare") ns = medianNsPerSample<bareLoop<zelk::GrainPitch::Fixed>>(block, repetitions);
        if (routine == "bare-variable")
            ns = medianNsPerSample<bareLoop<zelk::GrainPitch::Variable>>(block, repetitions);
        if (routine == "bare-switched")
            ns = medianNsPerSample<zelk::bench::bareLoopSwitched<zelk::GrainPitch::Fixed>>(block, repetitions);
#if defined(__i386__) || defined(__x86_64__)
        if (routine == "bare-loads")
            ns = medianNsPerSample<zelk::bench::bareLoopLoadsOnly<zelk::GrainPitch::Fixed>>(block, repetitions);
#endif
        std::printf(" %6.2f", ns);
        std::fflush(stdout);
    }
    std::printf("\n");
    return 0;
}
