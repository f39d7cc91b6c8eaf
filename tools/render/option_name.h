// A pin's command-line name, derived from its display name by one rule, and
// the abbreviations an option may be given by.
#pragma once

#include <string>
#include <vector>

namespace zelk::render {

struct OptionName {
    std::string option;  // without the leading dashes; empty when the name has no letter or digit
    std::string unit;    // the name's trailing "(unit)", or empty
};

// Lower case, a trailing "(unit)" dropped and kept as the unit, and every run
// of characters other than letters and digits made one '-', none at either
// end: "Grain Size (ms)" -> grain-size (ms), "Off/On" -> off-on.
OptionName optionNameOf(const std::string& pinName);

// True when `given` names `option` by its leading words: the whole option, or
// the words before one of its '-' ("envelope" for envelope-type).
bool leadingWordsOf(const std::string& given, const std::string& option);

// The proper leading-word prefixes of an option, shortest first
// ("grain", "grain-size" for grain-size-var).
std::vector<std::string> leadingWordPrefixes(const std::string& option);

}  // namespace zelk::render
