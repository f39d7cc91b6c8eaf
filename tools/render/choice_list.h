// A choice pin's list as the module declares it (its datatypeExtra): items
// "label" or "label=value", and how a value given as text picks one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelk::render {

struct Choice {
    std::string label;  // as the module shows it
    int16_t value = 0;  // what the host stores for it
};

// Comma-separated items, whitespace trimmed; an item's value is the number
// after its '=', or the previous value + 1 (the first 0). Items without a
// label, or whose value is not a whole number within 16 bits, are left out.
std::vector<Choice> parseChoiceList(const std::string& list);

// A label as an option value: lower case, each run of spaces one '-'
// ("Rectified Sine" -> rectified-sine).
std::string choiceWord(const std::string& label);

// The choice that `text` names: a label compared as choiceWord() of both
// sides, or the choice's position in the list. -1 when none.
int findChoice(const std::vector<Choice>& choices, const std::string& text);

// "none, sine, ... or a position 0 to 6", for help and errors.
std::string describeChoices(const std::vector<Choice>& choices);

}  // namespace zelk::render
