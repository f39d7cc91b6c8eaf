// ns per sample of the ordinary case at block sizes 1, 2, 4 ... 4096: the
// median of pinned repetitions, with nothing but the standard clock, so that
// the builds without Google Benchmark (the Windows DLL's, under Wine) report
// beside the others.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_rig.h"

namespace {

using zelk::bench::BenchRig;
using zelk::bench::kHostBlock;
using zelk::bench::Scenario;

template <zelk::GrainRoutine Process>
double medianNsPerSample(int32_t blockSize, int repetitions) {
    BenchRig rig(Scenario::Ordinary);
    for (int i = 0; i < 16; ++i) rig.hostBlock<Process>(blockSize);
    constexpr int kHostBlocksPerRepetition = 64;  // 262,144 samples
    std::vector<double> times;
    for (int r = 0; r < repetitions; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < kHostBlocksPerRepetition; ++b) rig.hostBlock<Process>(blockSize);
        const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
        times.push_back(took.count() / (static_cast<double>(kHostBlocksPerRepetition) * kHostBlock));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const bool variable = argc > 1 && std::strcmp(argv[1], "variable") == 0;
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 15;
    if (repetitions < 1) {
        std::fprintf(stderr, "usage: block_sweep [fixed|variable] [repetitions]\n");
        return 2;
    }
    std::printf("%-8s", variable ? "variable" : "fixed");
    for (int32_t block = 1; block <= kHostBlock; block *= 2) std::printf(" %6d", block);
    std::printf("\n%-8s", "ns");
    for (int32_t block = 1; block <= kHostBlock; block *= 2) {
        const double ns = variable ? medianNsPerSample<zelk::processVariablePitch<>>(block, repetitions)
                                   : medianNsPerSample<zelk::processFixedPitch<>>(block, repetitions);
        std::printf(" %6.2f", ns);
        std::fflush(stdout);
    }
    std::printf("\n");
    return 0;
}
