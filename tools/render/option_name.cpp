/*
 * Turns pin display names into option names and matches abbreviations of them. Both matching
 * functions rely on the single '-' between words that the naming rule produces.
 */
#include "tools/render/option_name.h"

#include <cctype>

namespace zelk::render {

OptionName optionNameOf(const std::string& pinName) {
    OptionName name;
    std::string rest = pinName;
    while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back()))) rest.pop_back();
    const size_t open = rest.rfind('(');
    // At least one character is needed between the brackets. "Gain ()" has its '(' at 5 and a
    // length of 7, so 5 + 2 < 7 fails and no unit is taken.
    if (!rest.empty() && rest.back() == ')' && open != std::string::npos && open + 2 < rest.size()) {
        name.unit = rest.substr(open + 1, rest.size() - open - 2);
        rest.erase(open);
    }
    for (const char c : rest) {
        // Bytes from 0x80 up, such as those of UTF-8 letters, count as separators whatever the
        // locale says.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80 && std::isalnum(u)) name.option += static_cast<char>(std::tolower(u));
        else if (!name.option.empty() && name.option.back() != '-') name.option += '-';
    }
    if (!name.option.empty() && name.option.back() == '-') name.option.pop_back();
    return name;
}

bool leadingWordsOf(const std::string& given, const std::string& option) {
    if (given.empty() || given.size() > option.size() || option.compare(0, given.size(), given) != 0) return false;
    // "grain-s" is refused for grain-size, because the next character is 'i' and not '-'.
    return given.size() == option.size() || option[given.size()] == '-';
}

std::vector<std::string> leadingWordPrefixes(const std::string& option) {
    std::vector<std::string> prefixes;
    for (size_t at = option.find('-'); at != std::string::npos; at = option.find('-', at + 1))
        prefixes.push_back(option.substr(0, at));
    return prefixes;
}

}  // namespace zelk::render
