// The written file, decoded as any reader would decode it, against a
// reference render: stream by stream, the largest sample difference.
#pragma once

#include <cstdint>
#include <string>

#include "tools/render/sound_source.h"

namespace zelk::render {

struct Comparison {
    std::string mismatch;   // "sample rate 48000 Hz against 44100 Hz" ...; empty when they match
    double largest = 0.0;   // largest absolute difference, when they match
    bool identical = false;  // equal samples and neither side lossy
};

// How a reference differs in rate or channels from a render, and in length:
// the texts of Comparison::mismatch; empty when they agree.
std::string formatMismatch(double referenceRate, int referenceChannels, double rate, int channels);
std::string lengthMismatch(int64_t referenceFrames, int64_t frames);

// False with a reason when either cannot be read.
bool compareSounds(SoundSource& written, SoundSource& reference, Comparison& result, std::string& error);

}  // namespace zelk::render
