/*
 * Walks a comma-separated list once from left to right, splits each item at its first equals sign
 * and keeps it only if both its label and its number hold up.
 */
#include "hostlib/choice_list.h"

#include <cerrno>
#include <cstdlib>

#include "hostlib/trimmed.h"

namespace zelk::hostlib {

namespace {

// A whole number within 16 bits; false for anything else.
bool int16Number(const std::string& text, int16_t& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // end must reach the terminator, so 12x fails; 40000 may fit a long but not 16 bits, hence the
    // range test.
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < INT16_MIN || v > INT16_MAX) return false;
    value = static_cast<int16_t>(v);
    return true;
}

}  // namespace

std::vector<Choice> parseChoiceList(const std::string& list) {
    std::vector<Choice> choices;
    if (list.empty()) return choices;
    size_t from = 0;
    for (long position = 0; from <= list.size(); ++position) {
        size_t comma = list.find(',', from);
        if (comma == std::string::npos) comma = list.size();
        const std::string item = list.substr(from, comma - from);
        // After the last item this is list.size() + 1, which ends the loop.
        from = comma + 1;
        const size_t equals = item.find('=');
        Choice choice{trimmed(item.substr(0, equals)), 0};
        bool valued = false;
        if (equals != std::string::npos) {
            valued = int16Number(trimmed(item.substr(equals + 1)), choice.value);
        } else if (position <= INT16_MAX) {
            choice.value = static_cast<int16_t>(position);
            valued = true;
        }
        // A,,B=7,C gives A 0, B 7 and C 3: the dropped empty item still uses up position 1.
        if (valued && !choice.label.empty()) choices.push_back(choice);
    }
    return choices;
}

}  // namespace zelk::hostlib
