/*
 * Tallies a stream of samples and puts the tally into words. add() can be called block after
 * block, since it only extends the counters and the peak; the caller passes the frame number of
 * the block's first sample. describe() reads the totals and changes nothing.
 */
#include "tools/render/output_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zelk::render {

void OutputStats::add(const float* samples, int32_t count, int64_t frame) {
    for (int32_t i = 0; i < count; ++i) {
        const float v = samples[i];
        if (std::isnan(v)) {
            // The count before the increment is 0 for the first NaN alone, so later ones leave the
            // earliest frame in place.
            if (nans++ == 0) firstNan = frame + i;
        } else if (std::isinf(v)) {
            if (infinities++ == 0) firstInfinity = frame + i;
        } else {
            const float size = std::fabs(v);
            peak = std::max(peak, size);
            clipped += size >= 1.0f ? 1 : 0;
        }
    }
}

std::string decibels(double db) {
    if (std::isinf(db) && db < 0) return "-inf dB";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dB", db);
    return text;
}

// The logarithm needs an amplitude above 0; silence becomes the minus infinity that decibels()
// writes as "-inf dB". An amplitude of 0.1 gives -20 dB.
double toDecibels(double amplitude) { return amplitude > 0.0 ? 20.0 * std::log10(amplitude) : -INFINITY; }

std::string OutputStats::describe(double sampleRate) const {
    std::string text = "peak " + decibels(toDecibels(peak));
    char part[96];
    if (clipped > 0) {
        std::snprintf(part, sizeof part, ", %lld clipped", static_cast<long long>(clipped));
        text += part;
    }
    if (nans > 0) {
        std::snprintf(part, sizeof part, ", %lld NaN (first at %.6f s)", static_cast<long long>(nans),
                      static_cast<double>(firstNan) / sampleRate);
        text += part;
    }
    if (infinities > 0) {
        std::snprintf(part, sizeof part, ", %lld infinite (first at %.6f s)", static_cast<long long>(infinities),
                      static_cast<double>(firstInfinity) / sampleRate);
        text += part;
    }
    return text;
}

}  // namespace zelk::render
