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

#include "bench_rig.h"
#include "engine/instrument_engine.h"

namespace {

using zelk::bench::BenchRig;
using zelk::bench::kHostBlock;
using zelk::bench::median;
using zelk::bench::nsPerSampleOnce;
using zelk::bench::Scenario;

// The instrument at the granulator's ordinary case: 20 ms grains every 20 ms.
struct InstrumentRig {
    InstrumentRig(int32_t channels, int16_t streams, bool noCut)
        : input(kHostBlock), pitch(kHostBlock, 0.5f), grainSize(kHostBlock, 2.0f), grainRate(kHostBlock, 2.0f),
          zeros(kHostBlock, 0.0f), latency(kHostBlock), left(kHostBlock), right(kHostBlock) {
        for (int32_t i = 0; i < kHostBlock; ++i) input[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        in.inputL = in.inputR = input.data();
        in.pitch = pitch.data();
        in.grainSize = grainSize.data();
        in.grainRate = grainRate.data();
        in.pitchVar = in.grainSizeVar = in.grainRateVar = zeros.data();
        in.latencyOut = latency.data();
        in.outputL = left.data();
        in.outputR = right.data();
        in.envelopeType = 1;
        in.streams = streams;
        in.noCut = noCut ? 1 : 0;
        engine.prepare(44100.0f, 500.0f, channels);
        engine.seed(1);
    }

    void hostBlock(int32_t blockSize) {
        for (int32_t start = 0; start < kHostBlock; start += blockSize) engine.process(in, start, blockSize);
    }

    zelk::InstrumentEngine engine;
    zelk::InstrumentInputs in;
    std::vector<float> input, pitch, grainSize, grainRate, zeros, latency, left, right;
};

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
