/*
 * Turns automation text into pin changes in time order, and lists the changes that a render is too
 * short to reach. Each line is split into words, its time becomes a frame at the given sample
 * rate, and its pin and value are looked up in the pin table. The line number travels with each
 * event so that later warnings can point back to the file.
 */
#include "tools/render/automation.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>

#include "tools/render/message_text.h"
#include "tools/render/time_text.h"

namespace zelk::render {

namespace {

constexpr size_t kPastEndShown = 5;

std::string seconds(int64_t frame, double sampleRate) {
    // INT64_MAX marks a time too large to place, so dividing it would print a meaningless number
    // of seconds.
    if (frame == INT64_MAX) return "a time beyond any render";
    char text[48];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(frame) / sampleRate);
    return text;
}

}  // namespace

// Stops at the first bad line. Events are appended to what the caller passes in, so after a
// failure those of the earlier lines remain, unsorted.
bool parseAutomation(const std::string& text, const std::string& fileName, double sampleRate, const PinTable& pins,
                     std::vector<AutomationEvent>& events, std::string& error) {
    const std::string bom = "\xEF\xBB\xBF";
    if (text.rfind("\xFF\xFE", 0) == 0 || text.rfind("\xFE\xFF", 0) == 0) {
        error = fileName + ": is UTF-16 text; save it as UTF-8 or ASCII";
        return false;
    }
    std::istringstream lines(text.rfind(bom, 0) == 0 ? text.substr(bom.size()) : text);
    std::string line;
    int64_t number = 0;
    while (std::getline(lines, line)) {
        // Counted before blank and comment lines are skipped, so that messages give the line as an
        // editor shows it.
        ++number;
        std::istringstream words(line);
        std::vector<std::string> fields;
        // Only a '#' that starts a word ends the line; one inside a word, as in "0.5#x", stays
        // part of the value.
        for (std::string word; words >> word && word[0] != '#';) fields.push_back(word);
        if (fields.empty()) continue;
        const std::string where = fileName + ":" + std::to_string(number) + ": ";
        if (fields.size() != 3) {
            error = where + "expected TIME PIN VALUE";
            return false;
        }
        TimeText time;
        if (!parseTimeText(fields[0], TimeUnit::Samples, time)) {
            error = where + quoted(fields[0]) + " is not a time (whole samples, seconds with s, or ms)";
            return false;
        }
        AutomationEvent event;
        event.frame = timeFrame(time, sampleRate);
        event.line = number;
        std::string reason;
        event.pin = pins.find(fields[1], reason);
        if (!event.pin) {
            error = where + reason;
            return false;
        }
        if (!parsePinValue(*event.pin, fields[2], event.value, reason)) {
            error = where + reason;
            return false;
        }
        events.push_back(event);
    }
    // Stable, so events on the same frame keep the order of their lines.
    std::stable_sort(events.begin(), events.end(),
                     [](const AutomationEvent& a, const AutomationEvent& b) { return a.frame < b.frame; });
    return true;
}

std::vector<std::string> automationPastEnd(const std::vector<AutomationEvent>& events, const std::string& fileName,
                                           int64_t renderFrames, double sampleRate) {
    std::vector<std::string> warnings;
    size_t late = 0;
    for (const AutomationEvent& e : events) {
        // Frames run from 0 to renderFrames - 1, so an event exactly at renderFrames is already
        // late.
        if (e.frame < renderFrames) continue;
        // Counting goes on past the limit for the closing line: 8 late events give 5 warnings and
        // "3 more events".
        if (++late > kPastEndShown) continue;
        warnings.push_back(fileName + ":" + std::to_string(e.line) + ": warning: " + e.pin->option + " at " +
                           seconds(e.frame, sampleRate) + " comes after the render ends at " +
                           seconds(renderFrames, sampleRate) + " and never takes effect");
    }
    if (late > kPastEndShown)
        warnings.push_back(fileName + ": warning: " + std::to_string(late - kPastEndShown) +
                           " more events come after the render ends");
    return warnings;
}

}  // namespace zelk::render
