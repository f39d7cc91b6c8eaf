// Help for each pin, read from the module's about text: its entries
// "\tName - help text", continuation lines beginning "\t\t".
#pragma once

#include <map>
#include <string>

namespace zelk::render {

// Each entry's text by pin name, its lines joined by single spaces.
std::map<std::string, std::string> pinHelpFrom(const std::string& aboutText);

}  // namespace zelk::render
