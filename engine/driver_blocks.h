// An array for every signal block of GranulatorInputs, for drivers without a
// host (tests, benchmarks, the fuzzer): the one place where such a driver's
// blocks are wired to the inputs.
#pragma once

#include <cstdint>
#include <vector>

#include "granulator_inputs.h"

namespace zelk {

struct DriverBlocks {
    // `length` samples per block, each block filled with 0.
    explicit DriverBlocks(int32_t length)
        : arrays(kGranulatorBlockCount, std::vector<float>(static_cast<size_t>(length), 0.0f)) {
        for (int32_t b = 0; b < kGranulatorBlockCount; ++b) inputs.*kGranulatorBlocks[b] = arrays[b].data();
    }
    DriverBlocks(const DriverBlocks&) = delete;
    DriverBlocks& operator=(const DriverBlocks&) = delete;

    // The array behind a block field, which stays the field's array: resize
    // it only by writing through it.
    std::vector<float>& operator[](float* GranulatorInputs::*block) noexcept {
        for (int32_t b = 0; b < kGranulatorBlockCount; ++b)
            if (kGranulatorBlocks[b] == block) return arrays[b];
        return arrays[0];
    }

    GranulatorInputs inputs;
    std::vector<std::vector<float>> arrays;  // in the order of kGranulatorBlocks
};

}  // namespace zelk
