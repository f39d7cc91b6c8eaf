// An array for every signal block of an engine's inputs record, for drivers
// without a host (tests, benchmarks, the fuzzers): the one place where such a
// driver's blocks are wired to the inputs.
#pragma once

#include <cstdint>
#include <iterator>
#include <vector>

#include "granulator_inputs.h"
#include "instrument_inputs.h"

namespace zelk {

// Inputs: the record; kBlocks: its list of block fields.
template <class Inputs, const auto& kBlocks>
struct DriverBlocksFor {
    static constexpr int32_t kCount = static_cast<int32_t>(std::size(kBlocks));

    // `length` samples per block, each block filled with 0.
    explicit DriverBlocksFor(int32_t length)
        : arrays(kCount, std::vector<float>(static_cast<size_t>(length), 0.0f)) {
        for (int32_t b = 0; b < kCount; ++b) inputs.*kBlocks[b] = arrays[b].data();
    }
    DriverBlocksFor(const DriverBlocksFor&) = delete;
    DriverBlocksFor& operator=(const DriverBlocksFor&) = delete;

    // The array behind a block field, which stays the field's array: resize
    // it only by writing through it.
    std::vector<float>& operator[](float* Inputs::*block) noexcept {
        for (int32_t b = 0; b < kCount; ++b)
            if (kBlocks[b] == block) return arrays[b];
        return arrays[0];
    }

    Inputs inputs;
    std::vector<std::vector<float>> arrays;  // in the order of kBlocks
};

using DriverBlocks = DriverBlocksFor<GranulatorInputs, kGranulatorBlocks>;
using InstrumentDriverBlocks = DriverBlocksFor<InstrumentInputs, kInstrumentBlocks>;

}  // namespace zelk
