// Timed pin changes: one "TIME PIN VALUE" per line, as a knob moving.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/render/pin_options.h"

namespace zelk::render {

struct AutomationEvent {
    int64_t frame = 0;  // sample position in the render
    const PinOption* pin = nullptr;
    PinValue value;
};

// TIME is a sample count or milliseconds with an "ms" suffix; PIN is an
// option name without its dashes; VALUE as that option takes it. Blank lines
// and lines starting with '#' are skipped. Events come back in time order.
bool parseAutomation(const std::string& text, const std::string& fileName, double sampleRate,
                     std::vector<AutomationEvent>& events, std::string& error);

}  // namespace zelk::render
