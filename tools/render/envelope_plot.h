// An SVG picture of the grain envelopes measured through the module: one
// cell per Envelope Type choice, gain over the grain.
#pragma once

#include <string>

#include "tools/render/envelope_measure.h"

namespace zelk::render {

std::string plotEnvelopes(const MeasuredEnvelopes& measured);

}  // namespace zelk::render
