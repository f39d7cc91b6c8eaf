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
#include <vector>

#include "bench_rig.h"
#include "engine/instrument_engine.h"

namespace {

using zelk::bench::BenchRig;
using zelk::bench::kHostBlock;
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

double medianNsPerSample(const std::function<void()>& hostBlock, int repetitions) {
    for (int i = 0; i < 16; ++i) hostBlock();
    constexpr int kHostBlocksPerRepetition = 32;
    std::vector<double> times;
    for (int r = 0; r < repetitions; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < kHostBlocksPerRepetition; ++b) hostBlock();
        const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
        times.push_back(took.count() / (static_cast<double>(kHostBlocksPerRepetition) * kHostBlock));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 15;
    if (repetitions < 1) {
        std::fprintf(stderr, "usage: instrument_sweep [repetitions]\n");
        return 2;
    }
    const int32_t blocks[] = {1, 64, 1024};
    std::printf("%-28s", "ns per sample");
    for (int32_t b : blocks) std::printf(" %8d", b);
    std::printf("\n");

    std::printf("%-28s", "granulator");
    for (int32_t b : blocks) {
        BenchRig rig(Scenario::Ordinary);
        std::printf(" %8.2f", medianNsPerSample([&] { rig.hostBlock<zelk::processFixedPitch>(b); }, repetitions));
        std::fflush(stdout);
    }
    std::printf("\n");

    struct Row {
        const char* name;
        int32_t channels;
        int16_t streams;
        bool noCut;
    } rows[] = {
        {"instrument 1 stream, mono", 1, 1, false},  {"instrument 1 stream, stereo", 2, 1, false},
        {"instrument 1 stream, no cut", 2, 1, true}, {"instrument 4 streams", 2, 4, true},
        {"instrument 16 streams", 2, 16, true},
    };
    for (const Row& row : rows) {
        std::printf("%-28s", row.name);
        for (int32_t b : blocks) {
            InstrumentRig rig(row.channels, row.streams, row.noCut);
            std::printf(" %8.2f", medianNsPerSample([&] { rig.hostBlock(b); }, repetitions));
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    return 0;
}
