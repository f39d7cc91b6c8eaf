/*
 * Turns values and arbitrary bytes into text that can stand in an SVG picture, and picks round
 * steps for its axes. Escaping walks a string one UTF-8 sequence at a time: the validator says how
 * many bytes belong together, and a 0 from it turns a single byte into a question mark. Nothing
 * here keeps state, so calls may come in any order.
 */
#include "tools/render/svg_text.h"

#include <algorithm>
#include <cstdio>

namespace zelk::render {

namespace {

// The length of the well-formed UTF-8 sequence at s[i], or 0.
size_t utf8Length(const std::string& s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    const size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                        : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
    if (length == 0 || i + length > s.size()) return 0;
    for (size_t k = 1; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
    if ((lead == 0xE0 && byte(i + 1) < 0xA0) || (lead == 0xED && byte(i + 1) >= 0xA0) ||
        (lead == 0xF0 && byte(i + 1) < 0x90) || (lead == 0xF4 && byte(i + 1) >= 0x90))
        return 0;
    return length;
}

}  // namespace

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

std::string escape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        const size_t length = utf8Length(s, i);
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else if (c == '\'') out += "&apos;";
        else if (length == 0 || (length == 1 && static_cast<unsigned char>(c) < 0x20)) out += '?';
        else out.append(s, i, length);
        // A bad byte has length 0 but must still be stepped over, or the loop would never end;
        // decoding resumes at the byte after it.
        i += std::max<size_t>(length, 1);
    }
    return out;
}

double niceStep(double span, int count) {
    const double raw = span / std::max(count, 1);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    // A span of 7 in 5 steps gives raw 1.4 and power 1, so 2 is the first candidate that is large
    // enough.
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw) return m * power;
    return 10.0 * power;
}

}  // namespace zelk::render
