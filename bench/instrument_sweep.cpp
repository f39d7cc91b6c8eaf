// ns per sample of the instrument engine beside the granulator's, at blocks
// of 1, 64 and 1024 samples: the median of repetitions, with nothing but the
// standard clock, so that every build can report it.
//
// Usage: instrument_sweep [repetitions]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "instrument_bench_rig.h"

namespace {

using zelk::bench::BenchRig;
using zelk::bench::InstrumentRig;
using zelk::bench::kHostBlock;
using zelk::bench::median;
using zelk::bench::nsPerSampleOnce;
using zelk::bench::Scenario;

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 15;
    if (repetitions < 1) {
        std::fprintf(stderr, "usage: instrument_sweep [repetitions]\n");
        return 2;
    }
    struct Row {
        const char* name;
        int32_t channels;  // 0: the granulator
        int16_t streams;
        bool noCut;
    } rows[] = {
        {"granulator", 0, 1, false},
        {"instrument 1 stream, mono", 1, 1, false},  {"instrument 1 stream, stereo", 2, 1, false},
        {"instrument 1 stream, no cut", 2, 1, true}, {"instrument 4 streams", 2, 4, true},
        {"instrument 16 streams", 2, 16, true},
    };
    constexpr int kRows = static_cast<int>(sizeof rows / sizeof rows[0]);
    const int32_t blocks[] = {1, 64, 1024};
    double ns[kRows][3] = {};
    // Each repetition times every row in turn, so that load elsewhere on the
    // machine falls on all rows alike.
    for (int b = 0; b < 3; ++b) {
        BenchRig granulator(Scenario::Ordinary);
        std::vector<std::unique_ptr<InstrumentRig>> rigs;
        std::vector<std::function<void()>> hostBlocks;
        for (const Row& row : rows) {
            if (row.channels == 0) {
                hostBlocks.push_back([&granulator, b, &blocks] {
                    granulator.hostBlock<zelk::processFixedPitch<>>(blocks[b]);
                });
            } else {
                rigs.push_back(std::make_unique<InstrumentRig>(row.channels, row.streams, row.noCut));
                InstrumentRig* rig = rigs.back().get();
                hostBlocks.push_back([rig, b, &blocks] { rig->hostBlock(blocks[b]); });
            }
        }
        std::vector<std::vector<double>> times(kRows);
        for (auto& hostBlock : hostBlocks)
            for (int i = 0; i < 16; ++i) hostBlock();
        for (int r = 0; r < repetitions; ++r)
            for (int k = 0; k < kRows; ++k) times[k].push_back(nsPerSampleOnce(hostBlocks[k]));
        for (int k = 0; k < kRows; ++k) ns[k][b] = median(times[k]);
    }
    std::printf("%-28s", "ns per sample");
    for (int32_t b : blocks) std::printf(" %8d", b);
    std::printf("   ratio to the granulator\n");
    for (int k = 0; k < kRows; ++k) {
        std::printf("%-28s", rows[k].name);
        for (int b = 0; b < 3; ++b) std::printf(" %8.2f", ns[k][b]);
        for (int b = 0; b < 3; ++b) std::printf(" %6.2f", ns[k][b] / ns[0][b]);
        std::printf("\n");
    }
    return 0;
}
