// The values each pin takes over a render, from its option, its @FILE's
// samples and the automation, and the warnings for values outside the range
// the pin declares.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/render/automation.h"
#include "tools/render/pin_options.h"

namespace zelk::render {

// A range of values in the unit the pin's option takes (volts, ms for Max
// Buffer, the stored value for Enum pins).
struct PinRange {
    double lowest = 0.0, highest = 0.0;
};

// The range of a @FILE pin's finite samples, in volts.
using FileRange = std::function<PinRange(const std::string& file)>;

// The range one value of a pin covers: a point, or its file's range.
PinRange rangeOf(const PinOption& option, const PinValue& value, const FileRange& fileRange);

// One warning for each pin whose values over the render (the option's, then
// each automation event's) leave the range it declares, naming the furthest.
std::vector<std::string> outOfRangeWarnings(const PinTable& table, const std::vector<PinValue>& pins,
                                            const std::vector<AutomationEvent>& automation, const FileRange& fileRange);

}  // namespace zelk::render
