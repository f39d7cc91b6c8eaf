// What every SVG picture of zelk-render writes the same way: numbers, text
// as XML character data, and tick marks at round values.
#pragma once

#include <cmath>
#include <string>

namespace zelk::render {

// A number in at most six significant digits.
std::string number(double v);

// Text as XML character data: markup escaped, and control characters and
// bytes that are not UTF-8 (a file name may hold any) shown as '?', so that
// the picture always parses.
std::string escape(const std::string& s);

// A tick step of 1, 2 or 5 times a power of ten giving about `count` ticks.
double niceStep(double span, int count);

// Ticks at multiples of a nice step within [lo, hi], drawn by `draw(value)`.
template <typename Draw>
void ticks(double lo, double hi, int count, Draw draw) {
    const double step = niceStep(hi - lo > 1e-12 ? hi - lo : 1e-12, count);
    for (double k = std::ceil(lo / step - 1e-9); k * step <= hi + step * 1e-9; k += 1.0) {
        const double t = k * step;
        draw(std::fabs(t) < step * 1e-6 ? 0.0 : t);
    }
}

// A one-pixel line's position on a pixel's middle, so that it draws sharp.
inline double crisp(double x) { return std::floor(x) + 0.5; }

}  // namespace zelk::render
