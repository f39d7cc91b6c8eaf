// Timed pin changes: one "TIME PIN VALUE" per line, as a knob moving.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/render/pin_options.h"

namespace zelk::render {

struct AutomationEvent {
    int64_t frame = 0;  // sample position in the render; INT64_MAX when beyond any render
    const PinOption* pin = nullptr;  // in the table the file was read with
    PinValue value;
    int64_t line = 0;  // where the file gives it, for messages
};

// TIME is a sample count, seconds with an "s" suffix or milliseconds with
// "ms"; PIN is an option name of `pins` without its dashes (or its leading
// words, as on the command line); VALUE as that option takes it. A word
// starting with '#' begins a comment; blank lines are skipped, and a UTF-8
// byte-order mark is allowed. Events come back in time order.
bool parseAutomation(const std::string& text, const std::string& fileName, double sampleRate, const PinTable& pins,
                     std::vector<AutomationEvent>& events, std::string& error);

// One warning line ("FILE:LINE: warning: ...") for each event at or after
// `renderFrames`, which never takes effect; the first few, then a count.
std::vector<std::string> automationPastEnd(const std::vector<AutomationEvent>& events, const std::string& fileName,
                                           int64_t renderFrames, double sampleRate);

}  // namespace zelk::render
