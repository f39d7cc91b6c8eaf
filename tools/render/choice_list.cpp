#include "tools/render/choice_list.h"
#include "tools/render/trimmed.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace zelk::render {

namespace {

// A whole number, as a long; false for anything else.
bool wholeNumber(const std::string& text, long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && end != text.c_str() && *end == '\0';
}

bool fitsInt16(long v) { return v >= INT16_MIN && v <= INT16_MAX; }

}  // namespace

std::vector<Choice> parseChoiceList(const std::string& list) {
    std::vector<Choice> choices;
    long next = 0;
    size_t from = 0;
    while (from <= list.size()) {
        size_t comma = list.find(',', from);
        if (comma == std::string::npos) comma = list.size();
        const std::string item = list.substr(from, comma - from);
        from = comma + 1;
        const size_t equals = item.find('=');
        const std::string label = trimmed(item.substr(0, equals));
        long value = next;
        if (equals != std::string::npos && !wholeNumber(trimmed(item.substr(equals + 1)), value)) continue;
        if (label.empty() || !fitsInt16(value)) continue;
        choices.push_back({label, static_cast<int16_t>(value)});
        next = value + 1;
    }
    return choices;
}

std::string choiceWord(const std::string& label) {
    std::string word;
    for (const char c : trimmed(label)) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isspace(u)) {
            if (word.empty() || word.back() != '-') word += '-';
        } else {
            word += static_cast<char>(std::tolower(u));
        }
    }
    return word;
}

int findChoice(const std::vector<Choice>& choices, const std::string& text) {
    const std::string key = choiceWord(text);
    for (size_t i = 0; i < choices.size(); ++i)
        if (!key.empty() && choiceWord(choices[i].label) == key) return static_cast<int>(i);
    long position = 0;
    if (wholeNumber(text, position) && position >= 0 && static_cast<unsigned long>(position) < choices.size())
        return static_cast<int>(position);
    return -1;
}

std::string describeChoices(const std::vector<Choice>& choices) {
    std::string s;
    for (size_t i = 0; i < choices.size(); ++i)
        s += (i == 0 ? "" : ", ") + choiceWord(choices[i].label);
    if (choices.empty()) return "no choice";
    return s + " or a position 0 to " + std::to_string(choices.size() - 1);
}

}  // namespace zelk::render
