// An Enum pin's choice list as a module declares it (its datatypeExtra):
// comma-separated items, each a label or label=value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelk::hostlib {

struct Choice {
    std::string label;  // as the module shows it, white space trimmed
    int16_t value = 0;  // what the host stores for it
};

// An item without "=" stores its position in the list, counted from 0; one
// with "=" stores the whole number after it. Items without a label, or whose
// number is not a whole number within 16 bits, are left out (the positions of
// the others stay as the list gives them). Any thread; it allocates, so not
// on an audio thread.
std::vector<Choice> parseChoiceList(const std::string& list);

}  // namespace zelk::hostlib
