// Processes the ordinary case for a fixed number of samples, so that
// callgrind can count the instructions of the grain routines exactly.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bare_loop.h"
#include "bench_rig.h"
#include "instrument_bench_rig.h"

int main(int argc, char** argv) {
    using namespace zelk::bench;
    const bool variable = argc > 1 && std::strcmp(argv[1], "variable") == 0;
    const bool bare = argc > 1 && std::strcmp(argv[1], "bare") == 0;
    // The instrument: one stream on one or two channels, or 4 or 16 uncut streams on two.
    struct InstrumentCase {
        const char* name;
        int32_t channels;
        int16_t streams;
    } const instrumentCases[] = {{"mono", 1, 1}, {"stereo", 2, 1}, {"streams4", 2, 4}, {"streams16", 2, 16}};
    const InstrumentCase* instrument = nullptr;
    for (const InstrumentCase& c : instrumentCases)
        if (argc > 1 && std::strcmp(argv[1], c.name) == 0) instrument = &c;
    const int32_t blockSize = argc > 2 ? std::atoi(argv[2]) : 1024;
    const int32_t hostBlocks = argc > 3 ? std::atoi(argv[3]) : 200;
    if (blockSize < 1 || blockSize > kHostBlock || kHostBlock % blockSize != 0 || hostBlocks < 1) {
        std::fprintf(stderr, "usage: instruction_count [fixed|variable|bare|mono|stereo|streams4|streams16] [block size dividing 4096] [host blocks]\n");
        return 2;
    }
    if (instrument) {
        InstrumentRig rig(instrument->channels, instrument->streams, instrument->streams > 1);
        for (int32_t b = 0; b < hostBlocks; ++b) rig.hostBlock(blockSize);
        std::printf("%lld samples\n", static_cast<long long>(hostBlocks) * kHostBlock);
        return rig.left[0] == 12345.0f;
    }
    BenchRig rig(Scenario::Ordinary);
    if (bare) {
        const LoopSettingFor<bareLoop<zelk::GrainPitch::Fixed>> setting;
        for (int32_t b = 0; b < hostBlocks; ++b) rig.hostBlock<bareLoop<zelk::GrainPitch::Fixed>>(blockSize);
    }
    for (int32_t b = 0; b < hostBlocks && !bare; ++b) {
        if (variable) rig.hostBlock<zelk::processVariablePitch<>>(blockSize);
        else rig.hostBlock<zelk::processFixedPitch<>>(blockSize);
    }
    std::printf("%lld samples\n", static_cast<long long>(hostBlocks) * kHostBlock);
    return rig.output[0] == 12345.0f;  // keeps the work observable
}
