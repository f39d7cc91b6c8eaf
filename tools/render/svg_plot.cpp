#include "tools/render/svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <utility>

#include "engine/envelope_tables.h"

namespace zelk::render {

namespace {

constexpr int kWidth = 1000;
constexpr int kLeft = 70;
constexpr int kRight = 20;
constexpr int kPlotWidth = kWidth - kLeft - kRight;
constexpr size_t kCaptionChars = 140;  // about what one line of 12 px text holds
constexpr int kTraceCount = 3;

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// The length of the well-formed UTF-8 sequence at s[i], or 0.
size_t utf8Length(const std::string& s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    const size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                        : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
    if (length == 0 || i + length > s.size()) return 0;
    for (size_t k = 1; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
    if ((lead == 0xE0 && byte(i + 1) < 0xA0) || (lead == 0xED && byte(i + 1) >= 0xA0) ||
        (lead == 0xF0 && byte(i + 1) < 0x90) || (lead == 0xF4 && byte(i + 1) >= 0x90))
        return 0;
    return length;
}

// Text as XML character data: markup escaped, and control characters and
// bytes that are not UTF-8 (a file name may hold any) shown as '?', so that
// the picture always parses.
std::string escape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        const size_t length = utf8Length(s, i);
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else if (c == '\'') out += "&apos;";
        else if (length == 0 || (length == 1 && static_cast<unsigned char>(c) < 0x20)) out += '?';
        else out.append(s, i, length);
        i += std::max<size_t>(length, 1);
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

// Ticks at multiples of a nice step within [lo, hi], drawn by `draw(value)`.
template <typename Draw>
void ticks(double lo, double hi, int count, Draw draw) {
    const double step = niceStep(std::max(hi - lo, 1e-12), count);
    for (double k = std::ceil(lo / step - 1e-9); k * step <= hi + step * 1e-9; k += 1.0) {
        const double t = k * step;
        draw(std::fabs(t) < step * 1e-6 ? 0.0 : t);
    }
}

// A one-pixel line's position on a pixel's middle, so that it draws sharp.
double crisp(double x) { return std::floor(x) + 0.5; }

// The items of a caption joined with spaces, broken into lines.
std::vector<std::string> wrapped(const std::vector<std::string>& items) {
    std::vector<std::string> lines;
    for (const std::string& item : items) {
        if (lines.empty() || lines.back().size() + 2 + item.size() > kCaptionChars) lines.emplace_back();
        lines.back() += (lines.back().empty() ? "" : "  ") + item;
    }
    return lines;
}

const char* traceName(PlotTrace trace) {
    switch (trace) {
        case PlotTrace::Input: return "Input";
        case PlotTrace::Output: return "Output";
        case PlotTrace::Latency: return "Latency (ms)";
    }
    return "";
}

const char* traceColour(PlotTrace trace) {
    switch (trace) {
        case PlotTrace::Input: return "#4a78b5";
        case PlotTrace::Output: return "#c0504d";
        case PlotTrace::Latency: return "#4f9a55";
    }
    return "#000";
}

}  // namespace

RenderPlot::RenderPlot(double sampleRate, int64_t firstFrame, int64_t endFrame, size_t channels)
    : sampleRate(sampleRate),
      firstFrame(firstFrame),
      endFrame(std::max(endFrame, firstFrame + 1)),
      channels(channels),
      shownChannels(std::min(channels, kMaxChannels)) {
    // With a pixel or more a sample, every sample is kept and drawn as a line.
    const int64_t span = this->endFrame - firstFrame;
    bins = span <= kPlotWidth ? static_cast<size_t>(span) : static_cast<size_t>(kPlotWidth);
    traces.assign(kTraceCount * shownChannels, std::vector<Column>(bins));
}

std::vector<RenderPlot::Column>& RenderPlot::columnsOf(PlotTrace trace, size_t channel) {
    return traces[static_cast<size_t>(trace) * shownChannels + channel];
}

const std::vector<RenderPlot::Column>& RenderPlot::columnsOf(PlotTrace trace, size_t channel) const {
    return traces[static_cast<size_t>(trace) * shownChannels + channel];
}

void RenderPlot::add(PlotTrace trace, size_t channel, int64_t at, const float* samples, size_t count) {
    if (channel >= shownChannels) return;
    std::vector<Column>& columns = columnsOf(trace, channel);
    const int64_t from = std::max(at, firstFrame);
    const int64_t to = std::min(at + static_cast<int64_t>(count), endFrame);
    const double perFrame = static_cast<double>(bins) / static_cast<double>(endFrame - firstFrame);
    for (int64_t f = from; f < to; ++f) {
        const float v = samples[f - at];
        const size_t bin = std::min(bins - 1, static_cast<size_t>(static_cast<double>(f - firstFrame) * perFrame));
        Column& c = columns[bin];
        if (!std::isfinite(v)) {
            c.nonFinite = true;
            continue;
        }
        c.low = c.seen ? std::min(c.low, v) : v;
        c.high = c.seen ? std::max(c.high, v) : v;
        c.seen = true;
    }
}

std::string RenderPlot::svg(const PlotCaption& caption) const {
    std::vector<std::string> settings = wrapped(caption.settings);
    if (shownChannels < channels)
        settings.push_back("channels 1 to " + std::to_string(shownChannels) + " of " + std::to_string(channels) + " shown");
    const int panelCount = kTraceCount * static_cast<int>(shownChannels);
    const int panelHeight = std::clamp(540 / std::max(panelCount, 1), 70, 170), gap = 34;
    const int top = 40 + 16 * static_cast<int>(settings.size()) + 30;
    const int axis = top + panelCount * (panelHeight + gap) - gap;
    const int height = axis + 50;

    std::ostringstream svg;
    svg << "<svg xmlns='http://www.w3.org/2000/svg' width='" << kWidth << "' height='" << height
        << "' font-family='sans-serif'>\n<rect width='100%' height='100%' fill='white'/>\n";
    svg << "<text x='" << kLeft << "' y='24' font-size='15' font-weight='bold'>" << escape(caption.heading)
        << "</text>\n";
    for (size_t i = 0; i < settings.size(); ++i)
        svg << "<text x='" << kLeft << "' y='" << 44 + 16 * static_cast<int>(i) << "' font-size='12' fill='#444'>"
            << escape(settings[i]) << "</text>\n";

    // Input and output share one symmetric scale, so that levels compare.
    double audioPeak = 0.0, latencyPeak = 0.0;
    for (size_t c = 0; c < shownChannels; ++c) {
        for (PlotTrace t : {PlotTrace::Input, PlotTrace::Output})
            for (const Column& col : columnsOf(t, c))
                if (col.seen) audioPeak = std::max({audioPeak, std::fabs(double{col.low}), std::fabs(double{col.high})});
        for (const Column& col : columnsOf(PlotTrace::Latency, c))
            if (col.seen) latencyPeak = std::max(latencyPeak, col.high * 10.0);
    }
    audioPeak = audioPeak > 1e-9 ? audioPeak * 1.05 : 1.0;
    latencyPeak = latencyPeak > 1e-9 ? latencyPeak * 1.08 : 1.0;

    // The shared time axis, in milliseconds for a view shorter than a second.
    const double start = static_cast<double>(firstFrame) / sampleRate;
    const double span = static_cast<double>(endFrame - firstFrame) / sampleRate;
    const bool inMs = span < 1.0;
    const double unit = inMs ? 1000.0 : 1.0;
    std::vector<std::pair<double, double>> timeTicks;  // pixel, label
    ticks(start * unit, (start + span) * unit, 8,
          [&](double t) { timeTicks.emplace_back(crisp(kLeft + (t / unit - start) / span * kPlotWidth), t); });

    const double columnWidth = static_cast<double>(kPlotWidth) / static_cast<double>(bins);
    const bool samples = bins < static_cast<size_t>(kPlotWidth);
    int panelTop = top;
    for (size_t c = 0; c < shownChannels; ++c)
        for (PlotTrace trace : {PlotTrace::Input, PlotTrace::Output, PlotTrace::Latency}) {
            const bool latency = trace == PlotTrace::Latency;
            const double scale = latency ? 10.0 : 1.0;
            const double lo = latency ? 0.0 : -audioPeak, hi = latency ? latencyPeak : audioPeak;
            auto y = [&](double v) { return panelTop + (hi - v) / (hi - lo) * panelHeight; };
            svg << "<rect x='" << kLeft << "' y='" << panelTop << "' width='" << kPlotWidth << "' height='"
                << panelHeight << "' fill='#fafafa' stroke='#999'/>\n";
            for (const auto& tick : timeTicks)
                svg << "<line x1='" << number(tick.first) << "' x2='" << number(tick.first) << "' y1='" << panelTop
                    << "' y2='" << panelTop + panelHeight << "' stroke='#e4e4e4'/>\n";
            ticks(lo, hi, panelHeight >= 120 ? 6 : 4, [&](double t) {
                svg << "<line x1='" << kLeft << "' x2='" << kLeft + kPlotWidth << "' y1='" << number(crisp(y(t)))
                    << "' y2='" << number(crisp(y(t))) << "' stroke='" << (t == 0.0 ? "#bbb" : "#e2e2e2") << "'/>\n";
                svg << "<text x='" << kLeft - 6 << "' y='" << number(y(t) + 4)
                    << "' text-anchor='end' font-size='11'>" << number(t) << "</text>\n";
            });
            std::string label = traceName(trace);
            if (channels > 1) label += ", channel " + std::to_string(c + 1);
            svg << "<text x='" << kLeft << "' y='" << panelTop - 6 << "' font-size='13' font-weight='bold'>" << label
                << "</text>\n";
            svg << "<text x='14' y='" << panelTop + panelHeight / 2 << "' font-size='11' transform='rotate(-90 14 "
                << panelTop + panelHeight / 2 << ")' text-anchor='middle'>" << (latency ? "ms" : "signal")
                << "</text>\n";
            const std::vector<Column>& columns = columnsOf(trace, c);
            const char* colour = traceColour(trace);
            bool anyNonFinite = false;
            for (size_t i = 0; i < bins; ++i)
                if (columns[i].nonFinite) {
                    svg << "<rect class='non-finite' x='" << number(kLeft + static_cast<double>(i) * columnWidth)
                        << "' y='" << panelTop << "' width='" << number(std::max(columnWidth, 1.0))
                        << "' height='6' fill='#000'/>\n";
                    anyNonFinite = true;
                }
            if (anyNonFinite)
                svg << "<text x='" << kLeft + kPlotWidth << "' y='" << panelTop - 6
                    << "' text-anchor='end' font-size='11'>black marks: NaN or infinite samples</text>\n";
            auto low = [&](size_t i) { return columns[i].seen ? columns[i].low * scale : 0.0; };
            auto high = [&](size_t i) { return columns[i].seen ? columns[i].high * scale : 0.0; };
            if (samples) {
                // Few enough samples to draw each: a line through them, with
                // dots once they are far enough apart to tell.
                svg << "<polyline fill='none' stroke='" << colour << "' stroke-width='1.5' points='";
                for (size_t i = 0; i < bins; ++i)
                    svg << number(kLeft + (static_cast<double>(i) + 0.5) * columnWidth) << ',' << number(y(high(i))) << ' ';
                svg << "'/>\n";
                if (columnWidth >= 5.0)
                    for (size_t i = 0; i < bins; ++i)
                        svg << "<circle cx='" << number(kLeft + (static_cast<double>(i) + 0.5) * columnWidth)
                            << "' cy='" << number(y(high(i))) << "' r='1.8' fill='" << colour << "'/>\n";
            } else {
                // The per-column range, filled: the outline of the sound.
                svg << "<path fill='" << colour << "' stroke='" << colour
                    << "' stroke-width='1' stroke-linejoin='round' d='M";
                for (size_t i = 0; i < bins; ++i) svg << ' ' << kLeft + static_cast<int>(i) << ',' << number(y(high(i)));
                for (size_t i = bins; i-- > 0;) svg << ' ' << kLeft + static_cast<int>(i) + 1 << ',' << number(y(low(i)));
                svg << " Z'/>\n";
            }
            panelTop += panelHeight + gap;
        }

    for (const auto& [px, t] : timeTicks)
        svg << "<text x='" << number(px) << "' y='" << axis + 16 << "' text-anchor='middle' font-size='11'>"
            << number(t) << "</text>\n";
    svg << "<text x='" << kLeft + kPlotWidth / 2 << "' y='" << axis + 36 << "' text-anchor='middle' font-size='12'>"
        << (inMs ? "time (ms)" : "time (s)") << "</text>\n";
    svg << "</svg>\n";
    return svg.str();
}

std::string plotRender(const Audio& input, const Audio& output, const Audio& latency, int64_t first, int64_t end,
                       const PlotCaption& caption) {
    RenderPlot plot(output.sampleRate, first, end, output.channels.size());
    for (size_t c = 0; c < output.channels.size(); ++c) {
        if (c < input.channels.size())
            plot.add(PlotTrace::Input, c, 0, input.channels[c].data(), input.channels[c].size());
        plot.add(PlotTrace::Output, c, 0, output.channels[c].data(), output.channels[c].size());
        if (c < latency.channels.size())
            plot.add(PlotTrace::Latency, c, 0, latency.channels[c].data(), latency.channels[c].size());
    }
    return plot.svg(caption);
}

std::string plotEnvelopes() {
    const auto& names = kEnvelopeNames;
    const int columns = 4, cellWidth = 240, cellHeight = 190, left = 44, pad = 22;
    const int width = left + columns * cellWidth, height = 50 + 2 * cellHeight;
    std::vector<float> table(kEnvelopeTableSize, 1.0f);
    std::ostringstream svg;
    svg << "<svg xmlns='http://www.w3.org/2000/svg' width='" << width << "' height='" << height
        << "' font-family='sans-serif'>\n<rect width='100%' height='100%' fill='white'/>\n";
    svg << "<text x='" << left << "' y='22' font-size='15' font-weight='bold'>Grain envelopes: gain over one grain "
        << "(table entries 0 to " << kEnvelopeLength << ")</text>\n";
    for (int type = 0; type < kEnvelopeTypeCount; ++type) {
        if (type == 0) std::fill(table.begin(), table.end(), 1.0f);
        else buildEnvelopeTable(static_cast<EnvelopeType>(type), table.data());
        const int x0 = left + (type % columns) * cellWidth, y0 = 44 + (type / columns) * cellHeight;
        const int w = cellWidth - pad - 10, h = cellHeight - 70;
        auto px = [&](double position) { return x0 + position * w; };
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
        svg << "<text x='" << x0 - 30 << "' y='" << y0 + h / 2 << "' font-size='10' fill='#555' transform='rotate(-90 "
            << x0 - 30 << ' ' << y0 + h / 2 << ")' text-anchor='middle'>gain</text>\n";
        svg << "<text x='" << x0 << "' y='" << y0 + h + 44 << "' font-size='12' font-weight='bold'>" << type << " "
            << names[type] << "</text>\n";
        svg << "<polyline fill='none' stroke='#c0504d' stroke-width='1.5' points='";
        for (int i = 0; i <= kEnvelopeLength; i += 4) {
            const double position = static_cast<double>(i) / kEnvelopeLength;
            svg << number(px(position)) << ',' << number(py(table[static_cast<size_t>(i)])) << ' ';
        }
        svg << "'/>\n";
    }
    svg << "</svg>\n";
    return svg.str();
}

}  // namespace zelk::render
