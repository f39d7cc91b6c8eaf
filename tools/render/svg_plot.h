// SVG pictures: a render (input, output and latency on one time axis) and the
// seven envelope shapes as the engine builds them.
#pragma once

#include <string>

#include "tools/render/audio_file.h"

namespace zelk::render {

std::string plotRender(const Audio& input, const Audio& output, const Audio& latency, const std::string& title);
std::string plotEnvelopes();

}  // namespace zelk::render
