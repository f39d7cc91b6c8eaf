// Times written as text: a number with an optional "s" or "ms" suffix, as
// automation files and --plot-range take them.
#pragma once

#include <cstdint>
#include <string>

namespace zelk::render {

enum class TimeUnit { Samples, Seconds, Milliseconds };

struct TimeText {
    double amount = 0.0;
    TimeUnit unit = TimeUnit::Samples;
};

// A finite amount of 0 or more; a bare number is in `bareUnit`, and samples
// must be whole. False for anything else.
bool parseTimeText(const std::string& text, TimeUnit bareUnit, TimeText& time);

// The time in seconds at a sample rate.
double timeSeconds(const TimeText& time, double sampleRate);

// The nearest frame at a sample rate; INT64_MAX for a time beyond what the
// frame counter holds, so that it is never reached.
int64_t timeFrame(const TimeText& time, double sampleRate);

// "START:END", each a time with a bare number in seconds; false with a
// reason unless START comes before END.
bool parseTimeRange(const std::string& text, TimeText& start, TimeText& end, std::string& error);

// The frames [first, end) that such a range picks from a render of `total`
// frames, END held to the render's end; false with a reason when it starts
// at or after the end.
bool rangeFrames(const TimeText& start, const TimeText& end, double sampleRate, int64_t total, int64_t& firstFrame,
                 int64_t& endFrame, std::string& error);

}  // namespace zelk::render
