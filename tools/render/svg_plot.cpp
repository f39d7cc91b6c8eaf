/*
 * Draws input, output and latency signals as stacked panels of one SVG picture. plotRender() feeds
 * whole channels to RenderPlot::add(), which reduces them to at most 910 columns per trace,
 * keeping the lowest and highest value of each. svg() then lays out the page, takes common scales
 * from peaks() and writes a panel's frame before its trace. Samples have to be added before svg()
 * is called, as it draws the columns as they stand.
 */
#include "tools/render/svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <utility>

#include "tools/render/svg_text.h"

namespace zelk::render {

namespace {

constexpr int kWidth = 1000;
constexpr int kLeft = 70;
constexpr int kRight = 20;
constexpr int kPlotWidth = kWidth - kLeft - kRight;
constexpr size_t kCaptionChars = 140;  // about what one line of 12 px text holds
constexpr int kTraceCount = 3;

// The items of a caption joined with spaces, broken into lines.
std::vector<std::string> wrapped(const std::vector<std::string>& items) {
    std::vector<std::string> lines;
    for (const std::string& item : items) {
        // The 2 is the gap between items: a line of 100 characters takes one more of 38 (140 in
        // all), but not of 39. An item longer than a whole line is not broken and gets a line of
        // its own.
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

// The end is held at least one frame past the start, so the span that add() and timeTicks() divide
// by is not zero. The parameters hide the members of the same name, hence this->endFrame for the
// corrected value.
RenderPlot::RenderPlot(double sampleRate, int64_t firstFrame, int64_t endFrame, size_t channels)
    : sampleRate(sampleRate),
      firstFrame(firstFrame),
      endFrame(std::max(endFrame, firstFrame + 1)),
      channels(channels),
      shownChannels(std::min(channels, kMaxChannels)) {
    // With a pixel or more a sample, every sample is kept and drawn as a line.
    const int64_t span = this->endFrame - firstFrame;
    // A view of 500 frames gets 500 bins of one frame; one of 48000 frames gets 910 bins of about
    // 52.7 frames.
    bins = span <= kPlotWidth ? static_cast<size_t>(span) : static_cast<size_t>(kPlotWidth);
    traces.assign(kTraceCount * shownChannels, std::vector<Column>(bins));
}

std::vector<RenderPlot::Column>& RenderPlot::columnsOf(PlotTrace trace, size_t channel) {
    // Traces lie one after another, with the shown channels inside each: with two channels, trace
    // value 1 and channel 1 give index 3. PlotTrace therefore has to count 0, 1, 2 to fit
    // kTraceCount.
    return traces[static_cast<size_t>(trace) * shownChannels + channel];
}

const std::vector<RenderPlot::Column>& RenderPlot::columnsOf(PlotTrace trace, size_t channel) const {
    return traces[static_cast<size_t>(trace) * shownChannels + channel];
}

void RenderPlot::add(PlotTrace trace, size_t channel, int64_t at, const float* samples, size_t count) {
    if (channel >= shownChannels) return;
    std::vector<Column>& columns = columnsOf(trace, channel);
    // The frame of samples[0] is at; what lies outside the view is cut off, and without an overlap
    // the loop does not run.
    const int64_t from = std::max(at, firstFrame);
    const int64_t to = std::min(at + static_cast<int64_t>(count), endFrame);
    const double perFrame = static_cast<double>(bins) / static_cast<double>(endFrame - firstFrame);
    for (int64_t f = from; f < to; ++f) {
        const float v = samples[f - at];
        // In a view of 48000 frames from 0, frame 24010 falls at 455.2 and so in bin 455. The
        // min() keeps rounding from reaching past the last bin.
        const size_t bin = std::min(bins - 1, static_cast<size_t>(static_cast<double>(f - firstFrame) * perFrame));
        Column& c = columns[bin];
        if (!std::isfinite(v)) {
            // Kept out of the range, which one infinity would ruin; writeTrace() shows it as a
            // mark instead.
            c.nonFinite = true;
            continue;
        }
        c.low = c.seen ? std::min(c.low, v) : v;
        c.high = c.seen ? std::max(c.high, v) : v;
        c.seen = true;
    }
}

// One panel's place and vertical scale.
struct PlotPanel {
    int top, height;
    double lo, hi;
    // SVG's y grows downwards, so hi maps to the top: with top 100, height 120 and a range of -1
    // to 1, the value 1 gives 100 and 0 gives 160. hi has to differ from lo, which peaks() sees
    // to.
    double y(double v) const { return top + (hi - v) / (hi - lo) * height; }
};

namespace {

// The frame of a panel: its box, the time grid, the value ticks and the labels.
void writePanelFrame(std::ostream& svg, const PlotPanel& p, const std::vector<std::pair<double, double>>& timeTicks,
                     const std::string& label, bool latency) {
    svg << "<rect x='" << kLeft << "' y='" << p.top << "' width='" << kPlotWidth << "' height='" << p.height
        << "' fill='#fafafa' stroke='#999'/>\n";
    for (const auto& tick : timeTicks)
        svg << "<line x1='" << number(tick.first) << "' x2='" << number(tick.first) << "' y1='" << p.top << "' y2='"
            << p.top + p.height << "' stroke='#e4e4e4'/>\n";
    ticks(p.lo, p.hi, p.height >= 120 ? 6 : 4, [&](double t) {
        svg << "<line x1='" << kLeft << "' x2='" << kLeft + kPlotWidth << "' y1='" << number(crisp(p.y(t))) << "' y2='"
            << number(crisp(p.y(t))) << "' stroke='" << (t == 0.0 ? "#bbb" : "#e2e2e2") << "'/>\n";
        svg << "<text x='" << kLeft - 6 << "' y='" << number(p.y(t) + 4) << "' text-anchor='end' font-size='11'>"
            << number(t) << "</text>\n";
    });
    svg << "<text x='" << kLeft << "' y='" << p.top - 6 << "' font-size='13' font-weight='bold'>" << label
        << "</text>\n";
    svg << "<text x='14' y='" << p.top + p.height / 2 << "' font-size='11' transform='rotate(-90 14 "
        << p.top + p.height / 2 << ")' text-anchor='middle'>" << (latency ? "ms" : "signal") << "</text>\n";
}

void writeHeading(std::ostream& svg, const std::string& heading, const std::vector<std::string>& settings, int height) {
    // The height stands in the opening tag, so svg() works out the whole layout before it writes
    // anything. It also closes the tag.
    svg << "<svg xmlns='http://www.w3.org/2000/svg' width='" << kWidth << "' height='" << height
        << "' font-family='sans-serif'>\n<rect width='100%' height='100%' fill='white'/>\n";
    svg << "<text x='" << kLeft << "' y='24' font-size='15' font-weight='bold'>" << escape(heading) << "</text>\n";
    for (size_t i = 0; i < settings.size(); ++i)
        svg << "<text x='" << kLeft << "' y='" << 44 + 16 * static_cast<int>(i) << "' font-size='12' fill='#444'>"
            << escape(settings[i]) << "</text>\n";
}

}  // namespace

// Input and output share one symmetric scale, so that levels compare.
std::pair<double, double> RenderPlot::peaks() const {
    double audioPeak = 0.0, latencyPeak = 0.0;
    for (size_t c = 0; c < shownChannels; ++c) {
        for (PlotTrace t : {PlotTrace::Input, PlotTrace::Output})
            for (const Column& col : columnsOf(t, c))
                if (col.seen) audioPeak = std::max({audioPeak, std::fabs(double{col.low}), std::fabs(double{col.high})});
        // Latency values are multiplied by 10 to give ms, here and in writeTrace(); the two
        // factors have to agree, or the trace would not fit its scale.
        for (const Column& col : columnsOf(PlotTrace::Latency, c))
            if (col.seen) latencyPeak = std::max(latencyPeak, col.high * 10.0);
    }
    // Leaves a little headroom: an audio peak of 0.8 gives -0.84 to 0.84, a latency of 5 ms gives
    // 0 to 5.4. Silence would give a range of 0 and a division by it, so 1 is used.
    return {audioPeak > 1e-9 ? audioPeak * 1.05 : 1.0, latencyPeak > 1e-9 ? latencyPeak * 1.08 : 1.0};
}

// The shared time axis, in milliseconds for a view shorter than a second:
// each tick's pixel and label.
std::vector<std::pair<double, double>> RenderPlot::timeTicks(bool& inMs) const {
    const double start = static_cast<double>(firstFrame) / sampleRate;
    const double span = static_cast<double>(endFrame - firstFrame) / sampleRate;
    inMs = span < 1.0;
    const double unit = inMs ? 1000.0 : 1.0;
    std::vector<std::pair<double, double>> all;
    // Ticks are chosen in the shown unit and turned back to seconds for the pixel: in a view from
    // 0.5 to 0.6 s, 550 ms lies halfway, at 70 + 455 = 525 before crisp().
    ticks(start * unit, (start + span) * unit, 8,
          [&](double t) { all.emplace_back(crisp(kLeft + (t / unit - start) / span * kPlotWidth), t); });
    return all;
}

// One trace's samples in its panel: black marks where NaN or infinities fell,
// then the trace.
void RenderPlot::writeTrace(std::ostream& svg, PlotTrace trace, size_t channel, const PlotPanel& p) const {
    const std::vector<Column>& columns = columnsOf(trace, channel);
    const double columnWidth = static_cast<double>(kPlotWidth) / static_cast<double>(bins);
    bool anyNonFinite = false;
    for (size_t i = 0; i < bins; ++i)
        if (columns[i].nonFinite) {
            svg << "<rect class='non-finite' x='" << number(kLeft + static_cast<double>(i) * columnWidth) << "' y='"
                << p.top << "' width='" << number(std::max(columnWidth, 1.0)) << "' height='6' fill='#000'/>\n";
            anyNonFinite = true;
        }
    if (anyNonFinite)
        svg << "<text x='" << kLeft + kPlotWidth << "' y='" << p.top - 6
            << "' text-anchor='end' font-size='11'>black marks: NaN or infinite samples</text>\n";
    const double scale = trace == PlotTrace::Latency ? 10.0 : 1.0;
    // Columns without a finite sample are drawn at 0, so a signal shorter than the view goes on as
    // a flat line.
    auto low = [&](size_t i) { return columns[i].seen ? columns[i].low * scale : 0.0; };
    auto high = [&](size_t i) { return columns[i].seen ? columns[i].high * scale : 0.0; };
    const char* colour = traceColour(trace);
    // Below 910 bins a bin holds one frame, so low equals high and high() gives the sample itself.
    if (bins < static_cast<size_t>(kPlotWidth)) {
        // Few enough samples to draw each: a line through them, with dots
        // once they are far enough apart to tell.
        svg << "<polyline fill='none' stroke='" << colour << "' stroke-width='1.5' points='";
        for (size_t i = 0; i < bins; ++i)
            svg << number(kLeft + (static_cast<double>(i) + 0.5) * columnWidth) << ',' << number(p.y(high(i))) << ' ';
        svg << "'/>\n";
        if (columnWidth >= 5.0)
            for (size_t i = 0; i < bins; ++i)
                svg << "<circle cx='" << number(kLeft + (static_cast<double>(i) + 0.5) * columnWidth) << "' cy='"
                    << number(p.y(high(i))) << "' r='1.8' fill='" << colour << "'/>\n";
        return;
    }
    // The per-column range, filled: the outline of the sound.
    svg << "<path fill='" << colour << "' stroke='" << colour << "' stroke-width='1' stroke-linejoin='round' d='M";
    for (size_t i = 0; i < bins; ++i) svg << ' ' << kLeft + static_cast<int>(i) << ',' << number(p.y(high(i)));
    // The outline ran along the highs to the right and now comes back along the lows, at the right
    // edge of their columns. The test i-- > 0 compares before it counts down, which lets the
    // unsigned i reach 0 and stop.
    for (size_t i = bins; i-- > 0;) svg << ' ' << kLeft + static_cast<int>(i) + 1 << ',' << number(p.y(low(i)));
    svg << " Z'/>\n";
}

std::string RenderPlot::svg(const PlotCaption& caption) const {
    std::vector<std::string> settings = wrapped(caption.settings);
    if (shownChannels < channels)
        settings.push_back("channels 1 to " + std::to_string(shownChannels) + " of " + std::to_string(channels) + " shown");
    const int panelCount = kTraceCount * static_cast<int>(shownChannels);
    // Three panels get 170 px each (180 capped), six get 90, twelve would get 70 (45 raised), so
    // the page grows rather than squeezing them further. The max() avoids a division by zero when
    // there are no channels.
    const int panelHeight = std::clamp(540 / std::max(panelCount, 1), 70, 170), gap = 34;
    const int top = 40 + 16 * static_cast<int>(settings.size()) + 30;
    // The gap after the last panel is taken off: two setting lines and three panels give top 102
    // and axis 102 + 3 * 204 - 34 = 680.
    const int axis = top + panelCount * (panelHeight + gap) - gap;

    std::ostringstream svg;
    writeHeading(svg, caption.heading, settings, axis + 50);
    const auto [audioPeak, latencyPeak] = peaks();
    bool inMs = false;
    const auto time = timeTicks(inMs);
    int panelTop = top;
    for (size_t c = 0; c < shownChannels; ++c)
        for (PlotTrace trace : {PlotTrace::Input, PlotTrace::Output, PlotTrace::Latency}) {
            const bool latency = trace == PlotTrace::Latency;
            const PlotPanel p{panelTop, panelHeight, latency ? 0.0 : -audioPeak, latency ? latencyPeak : audioPeak};
            std::string label = traceName(trace);
            if (channels > 1) label += ", channel " + std::to_string(c + 1);
            // The frame comes first, since SVG paints later elements over earlier ones.
            writePanelFrame(svg, p, time, label, latency);
            writeTrace(svg, trace, c, p);
            panelTop += panelHeight + gap;
        }
    for (const auto& [px, t] : time)
        svg << "<text x='" << number(px) << "' y='" << axis + 16 << "' text-anchor='middle' font-size='11'>"
            << number(t) << "</text>\n";
    svg << "<text x='" << kLeft + kPlotWidth / 2 << "' y='" << axis + 36 << "' text-anchor='middle' font-size='12'>"
        << (inMs ? "time (ms)" : "time (s)") << "</text>\n";
    svg << "</svg>\n";
    return svg.str();
}

std::string plotRender(const Audio& input, const Audio& output, const Audio& latency, int64_t first, int64_t end,
                       const PlotCaption& caption) {
    // The output sets the rate and the number of channels. Where input or latency has fewer,
    // nothing is added and the panel shows a line at 0.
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

}  // namespace zelk::render
