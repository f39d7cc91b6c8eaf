// Processes the ordinary case for a fixed number of samples, so that
// callgrind can count the instructions of the grain routines exactly.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bare_loop.h"
#include "bench_rig.h"

int main(int argc, char** argv) {
    using namespace zelk::bench;
    const bool variable = argc > 1 && std::strcmp(argv[1], "variable") == 0;
    const bool bare = argc > 1 && std::strcmp(argv[1], "bare") == 0;
    const int32_t blockSize = argc > 2 ? std::atoi(argv[2]) : 1024;
    const int32_t hostBlocks = argc > 3 ? std::atoi(argv[3]) : 200;
    if (blockSize < 1 || blockSize > kHostBlock || kHostBlock % blockSize != 0 || hostBlocks < 1) {
        std::fprintf(stderr, "usage: instruction_count [fixed|variable|bare] [block size dividing 4096] [host blocks]\n");
        return 2;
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
