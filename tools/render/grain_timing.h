// What the pin settings imply for the grains before anything is rendered:
// the longest lookback (so that --tail auto lets the end of the input be
// heard) and the settings that cut grains or wrap the buffer, for warnings.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/render/automation.h"
#include "tools/render/pin_options.h"

namespace zelk::render {

// Each pin's range over the render, in the units its option takes (volts,
// ms for Max Buffer, the stored value for Enum pins).
struct PinRange {
    double lowest = 0.0, highest = 0.0;
};

struct GrainTiming {
    double tailMs = 0.0;  // the longest lookback, a grain and two grain intervals
    std::vector<std::string> warnings;
};

// The pins' settings at the start and after each automation event, each
// judged with its worst cases; `fileRange` gives the range of a @FILE pin's
// samples, in volts. Each kind of warning is said once, with a count of the
// later changes that repeat it; without `withWarnings` (-q) none is looked
// for. A module without the granulator's grain pins has no timing to judge:
// no tail, no warnings.
using FileRange = std::function<PinRange(const std::string& file)>;
GrainTiming grainTiming(const PinTable& table, const std::vector<PinValue>& pins,
                        const std::vector<AutomationEvent>& automation, const FileRange& fileRange,
                        bool withWarnings = true);

}  // namespace zelk::render
