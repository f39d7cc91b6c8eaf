// A choice pin's list of names, "a, b, c", joined at compile time so that the
// names keep one home.
#pragma once

#include <array>
#include <cstddef>

namespace zelk {

template <std::size_t N>
constexpr std::size_t choiceTextLength(const char* const (&names)[N]) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < N; ++i) {
        for (const char* c = names[i]; *c; ++c) ++length;
        if (i + 1 < N) length += 2;  // ", "
    }
    return length;
}

// The names joined by ", ", with the terminating zero. Length is
// choiceTextLength(names); a wrong one fails to compile.
template <std::size_t Length, std::size_t N>
constexpr std::array<char, Length + 1> choiceText(const char* const (&names)[N]) {
    std::array<char, Length + 1> text{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < N; ++i) {
        for (const char* c = names[i]; *c; ++c) text[at++] = *c;
        if (i + 1 < N) {
            text[at++] = ',';
            text[at++] = ' ';
        }
    }
    text[at] = '\0';
    return text;
}

}  // namespace zelk
