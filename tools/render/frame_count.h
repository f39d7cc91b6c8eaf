// Sample counts of a render: conversions from time that saturate instead of
// overflowing, so that a time too large for the counter lies past every end.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace zelk::render {

constexpr int64_t kNeverFrame = std::numeric_limits<int64_t>::max();

// Rounds a non-negative frame position; NaN and anything too large for the
// counter give kNeverFrame, which no render reaches.
inline int64_t framePosition(double frames) {
    if (!(frames < 9.2e18)) return kNeverFrame;
    return frames <= 0.0 ? 0 : static_cast<int64_t>(std::llround(frames));
}

inline int64_t framesFor(double seconds, double sampleRate) { return framePosition(seconds * sampleRate); }

// The length of a render: the input and the tail processed after it.
inline int64_t renderLength(int64_t inputFrames, int64_t tailFrames) {
    return inputFrames > kNeverFrame - tailFrames ? kNeverFrame : inputFrames + tailFrames;
}

}  // namespace zelk::render
