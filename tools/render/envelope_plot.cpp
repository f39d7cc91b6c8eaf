/*
 * Draws measured envelopes as one SVG document held in a string. plotEnvelopes works out the page
 * size from the number of curves, writes the heading and lets writeCell append each curve's box to
 * the same stream. Cells fill rows of four from the left, and each places itself from its index
 * alone.
 */
#include "tools/render/envelope_plot.h"

#include <algorithm>
#include <sstream>

#include "tools/render/svg_text.h"

namespace zelk::render {

namespace {

constexpr int kColumns = 4, kCellWidth = 240, kCellHeight = 190, kLeft = 44, kPad = 22;
constexpr size_t kMostPoints = 240;  // about one a pixel

// One curve's cell: its box with gain and position axes, its name and its line.
void writeCell(std::ostream& svg, const EnvelopeCurve& curve, size_t index) {
    // Index 5 is column 1 of row 1: x0 = 44 + 240 = 284 and y0 = 44 + 190 = 234.
    const int x0 = kLeft + static_cast<int>(index % kColumns) * kCellWidth;
    const int y0 = 44 + static_cast<int>(index / kColumns) * kCellHeight;
    // The box is 208 by 120; the rest of the cell holds the axis numbers and captions.
    const int w = kCellWidth - kPad - 10, h = kCellHeight - 70;
    auto px = [&](double position) { return x0 + position * w; };
    // SVG's y grows downwards, so gain 0 lies on the bottom edge and 1 on the top; a larger gain
    // is drawn above the box, not clipped.
    auto py = [&](double gain) { return y0 + h - gain * h; };
    svg << "<rect x='" << x0 << "' y='" << y0 << "' width='" << w << "' height='" << h
        << "' fill='#fafafa' stroke='#999'/>\n";
    for (double g : {0.0, 0.5, 1.0}) {
        svg << "<line x1='" << x0 << "' x2='" << x0 + w << "' y1='" << number(py(g)) << "' y2='" << number(py(g))
            << "' stroke='#e2e2e2'/>\n";
        svg << "<text x='" << x0 - 5 << "' y='" << number(py(g) + 4) << "' text-anchor='end' font-size='10'>"
            << number(g) << "</text>\n";
    }
    for (double p : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        svg << "<line x1='" << number(px(p)) << "' x2='" << number(px(p)) << "' y1='" << y0 << "' y2='" << y0 + h
            << "' stroke='#e8e8e8'/>\n";
        svg << "<text x='" << number(px(p)) << "' y='" << y0 + h + 13 << "' text-anchor='middle' font-size='10'>"
            << number(p) << "</text>\n";
    }
    svg << "<text x='" << x0 + w / 2 << "' y='" << y0 + h + 27 << "' text-anchor='middle' font-size='10' "
        << "fill='#555'>position in grain</text>\n";
    // The rotation is about the text's own anchor, so the caption turns in place.
    svg << "<text x='" << x0 - 30 << "' y='" << y0 + h / 2 << "' font-size='10' fill='#555' transform='rotate(-90 "
        << x0 - 30 << ' ' << y0 + h / 2 << ")' text-anchor='middle'>gain</text>\n";
    // The label is the module's text and may hold characters that have a meaning in XML.
    svg << "<text x='" << x0 << "' y='" << y0 + h + 44 << "' font-size='12' font-weight='bold'>" << index << " "
        << escape(curve.label) << "</text>\n";
    // Sample k of n sits at position k / (n - 1), so the grain spans the box.
    const size_t n = curve.gain.size();
    // Rounded up, so that the stride yields at most 240 points: 882 samples give a step of 4 and
    // 221 points.
    const size_t step = std::max<size_t>(1, (n + kMostPoints - 1) / kMostPoints);
    const auto point = [&](size_t k) {
        // A curve of one sample would otherwise divide by zero.
        const double position = n > 1 ? static_cast<double>(k) / static_cast<double>(n - 1) : 0.0;
        svg << number(px(position)) << ',' << number(py(curve.gain[k])) << ' ';
    };
    svg << "<polyline fill='none' stroke='#c0504d' stroke-width='1.5' points='";
    for (size_t k = 0; k < n; k += step) point(k);
    // Adds the last sample when the stride misses it, so the line reaches the right edge: of 882
    // samples the loop stops at 880, and 881 is added.
    if (n > 0 && (n - 1) % step != 0) point(n - 1);
    svg << "'/>\n";
}

}  // namespace

std::string plotEnvelopes(const MeasuredEnvelopes& measured) {
    const size_t count = measured.curves.size();
    // Rounds up, so 9 curves take 3 rows.
    const int rows = static_cast<int>((count + kColumns - 1) / kColumns);
    // With no curves, the page still keeps the height of one row.
    const int width = kLeft + kColumns * kCellWidth, height = 50 + std::max(rows, 1) * kCellHeight;
    std::ostringstream svg;
    svg << "<svg xmlns='http://www.w3.org/2000/svg' width='" << width << "' height='" << height
        << "' font-family='sans-serif'>\n<rect width='100%' height='100%' fill='white'/>\n";
    svg << "<text x='" << kLeft << "' y='22' font-size='15' font-weight='bold'>The " << count
        << " Envelope Type choices measured through the module: gain over one grain (" << measured.grainFrames
        << " samples at " << number(measured.sampleRate) << " Hz)</text>\n";
    for (size_t i = 0; i < count; ++i) writeCell(svg, measured.curves[i], i);
    svg << "</svg>\n";
    return svg.str();
}

}  // namespace zelk::render
