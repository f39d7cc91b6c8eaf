/*
 * Matches typed text to an entry of a choice list. Labels and text are both reduced to the same
 * word form before they are compared, and a number counts as a position only when no label
 * matches.
 */
#include "tools/render/choice_list.h"
#include "hostlib/trimmed.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace zelk::render {

namespace {

// A whole number, as a long; false for anything else.
bool wholeNumber(const std::string& text, long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol reports overflow only through errno, so an old value must be cleared first. The test
    // of `end` below refuses trailing text such as "6x".
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && end != text.c_str() && *end == '\0';
}

}  // namespace

std::string choiceWord(const std::string& label) {
    std::string word;
    for (const char c : hostlib::trimmed(label)) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isspace(u)) {
            // A space after any '-' adds nothing, even where the label has its own: "Low - High"
            // becomes low--high.
            if (word.empty() || word.back() != '-') word += '-';
        } else {
            word += static_cast<char>(std::tolower(u));
        }
    }
    return word;
}

int findLabel(const std::vector<Choice>& choices, const std::string& text) {
    const std::string key = choiceWord(text);
    // Empty text matches nothing, not even an empty label; among equal labels the first wins.
    for (size_t i = 0; i < choices.size(); ++i)
        if (!key.empty() && choiceWord(choices[i].label) == key) return static_cast<int>(i);
    return -1;
}

int findChoice(const std::vector<Choice>& choices, const std::string& text) {
    if (const int labelled = findLabel(choices, text); labelled >= 0) return labelled;
    long position = 0;
    if (wholeNumber(text, position) && position >= 0 && static_cast<unsigned long>(position) < choices.size())
        return static_cast<int>(position);
    return -1;
}

std::string describeChoices(const std::vector<Choice>& choices) {
    std::string s;
    for (size_t i = 0; i < choices.size(); ++i)
        s += (i == 0 ? "" : ", ") + choiceWord(choices[i].label);
    // Returns before size() - 1 could wrap around on an empty list.
    if (choices.empty()) return "no choice";
    return s + " or a position 0 to " + std::to_string(choices.size() - 1);
}

}  // namespace zelk::render
