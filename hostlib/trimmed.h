// Text without the white space at either end.
#pragma once

#include <cctype>
#include <string>

namespace zelk::hostlib {

inline std::string trimmed(const std::string& s) {
    size_t from = 0, to = s.size();
    while (from < to && std::isspace(static_cast<unsigned char>(s[from]))) ++from;
    while (to > from && std::isspace(static_cast<unsigned char>(s[to - 1]))) --to;
    return s.substr(from, to - from);
}

}  // namespace zelk::hostlib
