/*
 * Reads times such as 1.5, 20ms or 3s and turns them into seconds and whole frames at a sample
 * rate. A range is handled in two stages: its text is split and checked first, without a sample
 * rate, and its ends become frames later, when the rate and the render's length are known.
 * Failures come back as false, for ranges with a message in the error argument.
 */
#include "tools/render/time_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "tools/render/message_text.h"
#include "tools/render/pin_options.h"

namespace zelk::render {

namespace {

bool endsWith(const std::string& s, const char* suffix, size_t length) {
    return s.size() > length && s.compare(s.size() - length, length, suffix) == 0;
}

}  // namespace

bool parseTimeText(const std::string& text, TimeUnit bareUnit, TimeText& time) {
    std::string number = text;
    TimeUnit unit = bareUnit;
    // Tested before the plain s, in which it also ends: 20ms would otherwise be cut to 20m.
    if (endsWith(text, "ms", 2)) {
        unit = TimeUnit::Milliseconds;
        number.resize(text.size() - 2);
    } else if (endsWith(text, "s", 1)) {
        unit = TimeUnit::Seconds;
        number.resize(text.size() - 1);
    }
    double amount = 0.0;
    if (!parseFiniteNumber(number, amount) || amount < 0) return false;
    if (unit == TimeUnit::Samples && amount != std::floor(amount)) return false;
    time = {amount == 0.0 ? 0.0 : amount, unit};  // -0 reads as 0
    return true;
}

double timeSeconds(const TimeText& time, double sampleRate) {
    switch (time.unit) {
        case TimeUnit::Samples: return time.amount / sampleRate;
        case TimeUnit::Seconds: return time.amount;
        case TimeUnit::Milliseconds: return time.amount * 0.001;
    }
    return 0.0;
}

int64_t timeFrame(const TimeText& time, double sampleRate) {
    // Whole samples skip the way through seconds and its rounding; 1.5 ms at 44100 Hz is 66.15 and
    // becomes frame 66.
    const double frames = time.unit == TimeUnit::Samples ? time.amount : std::round(timeSeconds(time, sampleRate) * sampleRate);
    // 2^63 itself does not fit: the conversion is only defined below it.
    if (!(frames < 9223372036854775808.0)) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(frames);
}

bool parseTimeRange(const std::string& text, TimeText& start, TimeText& end, std::string& error) {
    const size_t colon = text.find(':');
    // Both ends are in seconds or milliseconds here, so the rate of 1.0 has no effect on the
    // comparison.
    if (colon == std::string::npos || !parseTimeText(text.substr(0, colon), TimeUnit::Seconds, start) ||
        !parseTimeText(text.substr(colon + 1), TimeUnit::Seconds, end) ||
        !(timeSeconds(start, 1.0) < timeSeconds(end, 1.0))) {
        error = quoted(text) + " is not START:END with START before END (seconds, or ms)";
        return false;
    }
    return true;
}

bool rangeFrames(const TimeText& start, const TimeText& end, double sampleRate, int64_t total, int64_t& firstFrame,
                 int64_t& endFrame, std::string& error) {
    firstFrame = timeFrame(start, sampleRate);
    if (firstFrame >= total) {
        char text[80];
        std::snprintf(text, sizeof text, "starts at or after the end of the render at %.3f s",
                      static_cast<double>(total) / sampleRate);
        error = text;
        return false;
    }
    // At least one frame is kept: at 1000 Hz, 0.1ms and 0.2ms both round to 0, and the end becomes
    // 1.
    endFrame = std::min(total, std::max(firstFrame + 1, timeFrame(end, sampleRate)));
    return true;
}

}  // namespace zelk::render
