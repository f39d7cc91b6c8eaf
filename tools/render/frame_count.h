// Sample counts of a render, which saturate instead of overflowing, so that a
// time too large for the counter lies past every end.
#pragma once

#include <cstdint>
#include <limits>

#include "tools/render/time_text.h"

namespace zelk::render {

constexpr int64_t kNeverFrame = std::numeric_limits<int64_t>::max();

// Non-negative seconds as the nearest frame; kNeverFrame beyond the counter.
inline int64_t framesFor(double seconds, double sampleRate) {
    return timeFrame(TimeText{seconds, TimeUnit::Seconds}, sampleRate);
}

// The length of a render: the input and the tail processed after it.
inline int64_t renderLength(int64_t inputFrames, int64_t tailFrames) {
    return inputFrames > kNeverFrame - tailFrames ? kNeverFrame : inputFrames + tailFrames;
}

}  // namespace zelk::render
