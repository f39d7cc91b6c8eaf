#include "tools/render/message_text.h"

#include <cmath>
#include <cstdio>

namespace zelk::render {

std::string quoted(const std::string& text) {
    std::string q(1, '\'');
    if (text.size() <= kLongestQuoted) return q.append(text).append(1, '\'');
    return q.append(text, 0, kLongestQuoted).append("...' (").append(std::to_string(text.size())).append(" characters)");
}

std::string numberWithUnit(double value, const std::string& unit) {
    char text[40];
    // %.1f of a large number is as long as the number is: switch to %g there.
    std::snprintf(text, sizeof text, std::fabs(value) < 1e9 ? "%.1f" : "%.4g", value);
    return unit.empty() ? std::string(text) : std::string(text) + " " + unit;
}

}  // namespace zelk::render
