// What the pin settings imply for the grains before anything is rendered:
// the longest lookback (so that --tail auto lets the end of the input be
// heard) and the settings that cut grains or wrap the buffer, for warnings.
#pragma once

#include <string>
#include <vector>

#include "tools/render/automation.h"
#include "tools/render/pin_options.h"
#include "tools/render/pin_ranges.h"

namespace zelk::render {

struct GrainTiming {
    // The longest lookback, a grain and two grain intervals, at most twice
    // Max Buffer: by then the buffer holds only the tail's silence.
    double tailMs = 0.0;
    std::vector<std::string> warnings;
};

// The pins' settings at the start and after the automation events of each
// time (all of them: their order within a time does not matter), each
// judged with its worst cases; `fileRange` gives the range of a @FILE pin's
// samples, in volts. Each kind of warning is said once, with a count of the
// later changes that repeat it; without `withWarnings` (-q) none is looked
// for. A module without the granulator's grain pins has no timing to judge:
// no tail, no warnings.
GrainTiming grainTiming(const PinTable& table, const std::vector<PinValue>& pins,
                        const std::vector<AutomationEvent>& automation, const FileRange& fileRange,
                        bool withWarnings = true);

}  // namespace zelk::render
