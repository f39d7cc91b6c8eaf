// An SVG picture of a render: input, output and latency of every channel on
// one time axis.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tools/render/audio_file.h"

namespace zelk::render {

enum class PlotTrace { Input, Output, Latency };

struct PlotPanel;  // a panel's place and scale in the picture

// What a picture of a render says about itself: a heading (the output's name)
// and the settings it was made with, one item each ("--pitch 6").
struct PlotCaption {
    std::string heading;
    std::vector<std::string> settings;
};

// A picture of frames [firstFrame, endFrame) of a render, fed block by block
// in any order: it keeps one minimum and maximum per pixel column (or every
// sample, when the range is short enough to show single samples), so its
// memory is bounded whatever the render's length.
class RenderPlot {
public:
    static constexpr size_t kMaxChannels = 8;  // more are left out, and the picture says so

    RenderPlot(double sampleRate, int64_t firstFrame, int64_t endFrame, size_t channels);

    // Frames [at, at + count) of one channel of a trace; frames outside the
    // range are ignored, and the latency trace is in signal units (ms / 10).
    // NaN and infinite samples are marked above the trace, not drawn.
    void add(PlotTrace trace, size_t channel, int64_t at, const float* samples, size_t count);

    std::string svg(const PlotCaption& caption) const;

private:
    struct Column {
        float low = 0.0f, high = 0.0f;
        bool seen = false;
        bool nonFinite = false;  // a NaN or infinity fell here
    };
    std::vector<Column>& columnsOf(PlotTrace trace, size_t channel);
    const std::vector<Column>& columnsOf(PlotTrace trace, size_t channel) const;
    std::pair<double, double> peaks() const;  // of the audio traces and of the latency (ms)
    std::vector<std::pair<double, double>> timeTicks(bool& inMs) const;
    void writeTrace(std::ostream& svg, PlotTrace trace, size_t channel, const PlotPanel& panel) const;

    double sampleRate;
    int64_t firstFrame, endFrame;
    size_t channels, shownChannels, bins;
    std::vector<std::vector<Column>> traces;  // trace-major, then channel
};

// The whole of a render held in memory, from `first` to `end` frames.
std::string plotRender(const Audio& input, const Audio& output, const Audio& latency, int64_t first, int64_t end,
                       const PlotCaption& caption);

}  // namespace zelk::render
