// The circular record of the input that grains read back: a power-of-two
// array of samples and the mask that wraps an index round it.
#pragma once

#include <cstdint>

namespace zelk {

// Owned and sized by the engine; the voice reads it through a reference, so
// both always see the same array and mask.
struct RecordBuffer {
    float* buffer = nullptr;
    int32_t bufferMask = 4095;
    int32_t bufferSize = 4096;
};

}  // namespace zelk
