#include "tools/render/automation.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "tools/render/frame_count.h"

namespace zelk::render {

bool parseAutomation(const std::string& text, const std::string& fileName, double sampleRate,
                     std::vector<AutomationEvent>& events, std::string& error) {
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string time, pin, value, extra;
        if (!(words >> time) || time[0] == '#') continue;
        const std::string where = fileName + ":" + std::to_string(number) + ": ";
        if (!(words >> pin >> value) || (words >> extra)) {
            error = where + "expected TIME PIN VALUE";
            return false;
        }
        AutomationEvent event;
        double amount = 0.0;
        const bool inMs = time.size() > 2 && time.compare(time.size() - 2, 2, "ms") == 0;
        if (!parseFiniteNumber(inMs ? time.substr(0, time.size() - 2) : time, amount) || amount < 0 ||
            (!inMs && amount != std::floor(amount))) {
            error = where + "'" + time + "' is not a time (samples, or milliseconds with ms)";
            return false;
        }
        event.frame = framePosition(inMs ? amount * 0.001 * sampleRate : amount);
        event.pin = findPinOption(pin);
        if (!event.pin) {
            error = where + "unknown pin '" + pin + "'";
            return false;
        }
        std::string reason;
        if (!parsePinValue(*event.pin, value, event.value, reason)) {
            error = where + reason;
            return false;
        }
        events.push_back(event);
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const AutomationEvent& a, const AutomationEvent& b) { return a.frame < b.frame; });
    return true;
}

}  // namespace zelk::render
