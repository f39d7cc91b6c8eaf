#include "tools/render/svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include "engine/grain_voice.h"

namespace zelk::render {

namespace {

constexpr int kWidth = 1000;
constexpr int kLeft = 70;
constexpr int kRight = 20;
constexpr int kPlotWidth = kWidth - kLeft - kRight;

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
    return out;
}

// A tick step of 1, 2 or 5 times a power of ten giving about `count` ticks.
double niceStep(double span, int count) {
    const double raw = span / std::max(count, 1);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw) return m * power;
    return 10.0 * power;
}

// One panel: the per-pixel minimum and maximum of a signal, filled.
void panel(std::ostringstream& svg, int top, int height, const std::vector<float>& x, double scale,
           const char* label, const char* unit, const char* colour) {
    double lo = 0.0, hi = 0.0;
    for (float v : x)
        if (std::isfinite(v)) {
            lo = std::min(lo, v * scale);
            hi = std::max(hi, v * scale);
        }
    if (hi - lo < 1e-9) {
        hi += 1.0;
        lo -= 1.0;
    }
    const double margin = (hi - lo) * 0.05;
    hi += margin;
    lo -= margin;
    auto y = [&](double v) { return top + (hi - v) / (hi - lo) * height; };
    svg << "<rect x='" << kLeft << "' y='" << top << "' width='" << kPlotWidth << "' height='" << height
        << "' fill='#fafafa' stroke='#999'/>\n";
    const double step = niceStep(hi - lo, 4);
    for (double t = std::ceil(lo / step) * step; t <= hi; t += step) {
        svg << "<line x1='" << kLeft << "' x2='" << kLeft + kPlotWidth << "' y1='" << number(y(t)) << "' y2='"
            << number(y(t)) << "' stroke='#e2e2e2'/>\n";
        svg << "<text x='" << kLeft - 6 << "' y='" << number(y(t) + 4) << "' text-anchor='end' font-size='11'>"
            << number(std::fabs(t) < step * 1e-6 ? 0.0 : t) << "</text>\n";
    }
    svg << "<text x='" << kLeft << "' y='" << top - 6 << "' font-size='13' font-weight='bold'>" << label
        << "</text>\n";
    svg << "<text x='14' y='" << top + height / 2 << "' font-size='11' transform='rotate(-90 14 " << top + height / 2
        << ")' text-anchor='middle'>" << unit << "</text>\n";
    if (x.empty()) return;
    std::vector<double> mins(kPlotWidth, 0.0), maxs(kPlotWidth, 0.0);
    for (int px = 0; px < kPlotWidth; ++px) {
        const size_t from = x.size() * static_cast<size_t>(px) / kPlotWidth;
        const size_t to = std::max(from + 1, x.size() * static_cast<size_t>(px + 1) / kPlotWidth);
        double mn = 1e300, mx = -1e300;
        for (size_t i = from; i < to && i < x.size(); ++i) {
            if (!std::isfinite(x[i])) continue;
            mn = std::min(mn, x[i] * scale);
            mx = std::max(mx, x[i] * scale);
        }
        if (mn > mx) mn = mx = 0.0;
        mins[px] = mn;
        maxs[px] = mx;
    }
    svg << "<path fill='" << colour << "' stroke='" << colour << "' stroke-width='1.2' stroke-linejoin='round' d='M";
    for (int px = 0; px < kPlotWidth; ++px) svg << ' ' << kLeft + px << ',' << number(y(maxs[px]));
    for (int px = kPlotWidth - 1; px >= 0; --px) svg << ' ' << kLeft + px + 1 << ',' << number(y(mins[px]));
    svg << " Z'/>\n";
}

}  // namespace

std::string plotRender(const Audio& input, const Audio& output, const Audio& latency, const std::string& title) {
    const int panelHeight = 170, gap = 36, top = 56;
    const int height = top + 3 * panelHeight + 2 * gap + 50;
    std::ostringstream svg;
    svg << "<svg xmlns='http://www.w3.org/2000/svg' width='" << kWidth << "' height='" << height
        << "' font-family='sans-serif'>\n<rect width='100%' height='100%' fill='white'/>\n";
    svg << "<text x='" << kLeft << "' y='24' font-size='15'>" << escape(title) << "</text>\n";
    const std::vector<float> none;
    const auto& in = input.channels.empty() ? none : input.channels[0];
    const auto& out = output.channels.empty() ? none : output.channels[0];
    const auto& lat = latency.channels.empty() ? none : latency.channels[0];
    // The input is shown over the output's length, so that the axes agree.
    std::vector<float> inShown(out.size(), 0.0f);
    std::copy(in.begin(), in.begin() + static_cast<long>(std::min(in.size(), inShown.size())), inShown.begin());
    panel(svg, top, panelHeight, inShown, 1.0, "Input", "signal", "#4a78b5");
    panel(svg, top + panelHeight + gap, panelHeight, out, 1.0, "Output", "signal", "#c0504d");
    panel(svg, top + 2 * (panelHeight + gap), panelHeight, lat, 10.0, "Latency (ms)", "ms", "#4f9a55");
    // Shared time axis.
    const double seconds = static_cast<double>(out.size()) / output.sampleRate;
    const int axis = top + 3 * panelHeight + 2 * gap;
    const double step = niceStep(std::max(seconds, 1e-6), 8);
    for (double t = 0.0; t <= seconds + 1e-12; t += step) {
        const double px = kLeft + t / std::max(seconds, 1e-12) * kPlotWidth;
        svg << "<line x1='" << number(px) << "' x2='" << number(px) << "' y1='" << top << "' y2='" << axis
            << "' stroke='#000' stroke-opacity='0.08'/>\n";
        svg << "<text x='" << number(px) << "' y='" << axis + 16 << "' text-anchor='middle' font-size='11'>" << number(t)
            << "</text>\n";
    }
    svg << "<text x='" << kLeft + kPlotWidth / 2 << "' y='" << axis + 36 << "' text-anchor='middle' font-size='12'>time (s)</text>\n";
    svg << "</svg>\n";
    return svg.str();
}

std::string plotEnvelopes() {
    const char* names[] = {"None", "Sine", "Gaussian", "quasi-Gaussian", "Rectified Sine", "Triangle", "Trapezoid"};
    const int columns = 4, cellWidth = 230, cellHeight = 150, pad = 20;
    const int width = columns * cellWidth + pad, height = 2 * cellHeight + 2 * pad + 20;
    std::vector<float> table(kEnvelopeTableSize, 1.0f);
    std::ostringstream svg;
    svg << "<svg xmlns='http://www.w3.org/2000/svg' width='" << width << "' height='" << height
        << "' font-family='sans-serif'>\n<rect width='100%' height='100%' fill='white'/>\n";
    svg << "<text x='" << pad << "' y='22' font-size='15'>Grain envelopes over one grain (table entries 0 to 1024)</text>\n";
    for (int type = 0; type < 7; ++type) {
        if (type == 0) std::fill(table.begin(), table.end(), 1.0f);
        else buildEnvelopeTable(static_cast<EnvelopeType>(type), table.data());
        const int x0 = pad + (type % columns) * cellWidth, y0 = 40 + (type / columns) * (cellHeight + pad);
        const int w = cellWidth - pad, h = cellHeight - 30;
        svg << "<rect x='" << x0 << "' y='" << y0 << "' width='" << w << "' height='" << h
            << "' fill='#fafafa' stroke='#999'/>\n";
        svg << "<text x='" << x0 + 4 << "' y='" << y0 + h + 18 << "' font-size='12'>" << type << " " << names[type]
            << "</text>\n";
        svg << "<polyline fill='none' stroke='#c0504d' stroke-width='1.5' points='";
        for (int i = 0; i <= kEnvelopeLength; i += 4) {
            const double px = x0 + static_cast<double>(i) / kEnvelopeLength * w;
            const double py = y0 + h - 8 - table[static_cast<size_t>(i)] * (h - 16);
            svg << number(px) << ',' << number(py) << ' ';
        }
        svg << "'/>\n";
    }
    svg << "</svg>\n";
    return svg.str();
}

}  // namespace zelk::render
