// How a value given as text picks one of a choice pin's items (the list
// itself is read by the host library).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostlib/choice_list.h"

namespace zelk::render {

using hostlib::Choice;
using hostlib::parseChoiceList;

// A label as an option value: lower case, each run of spaces one '-'
// ("Rectified Sine" -> rectified-sine).
std::string choiceWord(const std::string& label);

// The choice whose label `text` names, compared as choiceWord() of both
// sides; -1 when none.
int findLabel(const std::vector<Choice>& choices, const std::string& text);

// The choice that `text` names: by its label, else by its position in the
// list (so "6" is the choice labelled 6 wherever it stands). -1 when none.
int findChoice(const std::vector<Choice>& choices, const std::string& text);

// "none, sine, ... or a position 0 to 6", for help and errors.
std::string describeChoices(const std::vector<Choice>& choices);

}  // namespace zelk::render
