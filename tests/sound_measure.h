// Measurements of rendered signals: grains found in the output, the frequency
// of a sine-like stretch, and simple statistics of per-grain quantities.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace zelk::test {

// One grain as heard in the output: its first sample and how many follow.
struct HeardGrain {
    int64_t start;
    int64_t length;
};

// Grains in an output whose input never reads as zero (a time code, or a sine
// above a DC level) and whose envelope is None: a grain is a run of non-zero
// samples. With `advance` above 0 a run is also split where the step from one
// sample to the next leaves advance ± tolerance, which finds grains that follow
// each other without a gap. Runs that touch either end of the output are left
// out, since they may be cut short.
inline std::vector<HeardGrain> heardGrains(const std::vector<float>& out, double advance = 0.0,
                                           double tolerance = 1e-3) {
    std::vector<HeardGrain> grains;
    const int64_t n = static_cast<int64_t>(out.size());
    int64_t start = -1;
    for (int64_t i = 0; i <= n; ++i) {
        const bool sounding = i < n && out[i] != 0.0f;
        const bool jump = sounding && start >= 0 && advance > 0.0 &&
                          std::fabs(static_cast<double>(out[i]) - out[i - 1] - advance) > tolerance;
        if (start >= 0 && (!sounding || jump)) {
            if (start > 0 && i < n) grains.push_back({start, i - start});
            start = -1;
        }
        if (sounding && start < 0) start = i;
    }
    return grains;
}

// Grains that start at or after `from`.
inline std::vector<HeardGrain> grainsFrom(const std::vector<HeardGrain>& grains, int64_t from) {
    std::vector<HeardGrain> kept;
    for (const HeardGrain& g : grains)
        if (g.start >= from) kept.push_back(g);
    return kept;
}

// Cycles per sample of x[from, to), from its upward crossings of `level`,
// each placed by linear interpolation between the samples around it.
// Returns 0 when fewer than two crossings are found.
inline double cyclesPerSample(const std::vector<float>& x, int64_t from, int64_t to, double level) {
    double first = -1.0, last = -1.0;
    int64_t crossings = 0;
    for (int64_t i = from + 1; i < to; ++i) {
        const double a = x[i - 1] - level, b = x[i] - level;
        if (a < 0.0 && b >= 0.0) {
            const double at = static_cast<double>(i - 1) + a / (a - b);
            if (crossings == 0) first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : static_cast<double>(crossings - 1) / (last - first);
}

inline double cents(double measured, double expected) { return 1200.0 * std::log2(measured / expected); }

// Smallest, largest and mean of a set of per-grain values.
struct Spread {
    double low, high, mean;
    int64_t count;
};

inline Spread spreadOf(const std::vector<double>& values) {
    Spread s{0.0, 0.0, 0.0, static_cast<int64_t>(values.size())};
    if (values.empty()) return s;
    s.low = *std::min_element(values.begin(), values.end());
    s.high = *std::max_element(values.begin(), values.end());
    double sum = 0.0;
    for (double v : values) sum += v;
    s.mean = sum / static_cast<double>(values.size());
    return s;
}

}  // namespace zelk::test
