// How values given by the user, or derived from files, appear in one-line
// messages: short enough to read, with their unit kept.
#pragma once

#include <string>

namespace zelk::render {

// Longest part of a given text that a message repeats.
constexpr size_t kLongestQuoted = 40;

// The text in single quotes; a longer one cut, saying how long it was
// ("'aaaa...' (1048576 characters)"), so a huge value never floods a line.
std::string quoted(const std::string& text);

// A number with its unit ("12.5 ms", "3.4e+38 ms", "nan V"): one decimal
// where that is exact enough, else 4 significant digits; never cut.
std::string numberWithUnit(double value, const std::string& unit);

}  // namespace zelk::render
