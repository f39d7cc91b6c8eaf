// What a render's output holds, counted as it streams: the peak, samples at
// or beyond full scale, and NaN and infinite samples with the first of each.
#pragma once

#include <cstdint>
#include <string>

namespace zelk::render {

struct OutputStats {
    float peak = 0.0f;       // of the finite samples
    int64_t clipped = 0;     // finite samples with |x| >= 1
    int64_t nans = 0, infinities = 0;
    int64_t firstNan = -1, firstInfinity = -1;  // frame, -1 for none

    void add(const float* samples, int32_t count, int64_t frame);
    // "peak -3.1 dB", then the clipped, NaN and infinite counts where any.
    std::string describe(double sampleRate) const;
};

// "-3.1 dB", or "-inf dB" for 0.
std::string decibels(double db);
double toDecibels(double amplitude);

}  // namespace zelk::render
