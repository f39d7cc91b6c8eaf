// The texts the module hands the host about its pins, composed at compile time
// from the pin table: each pin's range text or choice list, and the about
// text's entries, so that every name, label and help line keeps one home.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "module/granulator_pins.h"

namespace zelk {

// Writes characters at `out`, or only counts them when `out` is null, so that
// one composing function gives both a text's length and the text.
struct TextWriter {
    char* out = nullptr;
    std::size_t length = 0;

    constexpr void put(char c) {
        if (out) out[length] = c;
        ++length;
    }
    constexpr void put(const char* text) {
        for (const char* c = text; *c; ++c) put(*c);
    }
    constexpr void put(int32_t value) {
        if (value < 0) put('-');
        putDigits(value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value));
    }
    constexpr void putDigits(uint32_t value) {
        if (value >= 10) putDigits(value / 10);
        put(static_cast<char>('0' + value % 10));
    }
};

// The text that `compose(writer)` writes, with its terminating zero, in an
// array of exactly its size.
template <void (*compose)(TextWriter&)>
constexpr std::size_t composedLength() {
    TextWriter counter;
    compose(counter);
    return counter.length;
}

template <void (*compose)(TextWriter&)>
constexpr auto composedText() {
    constexpr std::size_t length = composedLength<compose>();
    std::array<char, length + 1> text{};
    TextWriter writer{text.data()};
    compose(writer);
    return text;
}

// An Enum pin's choice list: its items in order, separated as the row says; an
// item whose stored value is not its position reads "label=value".
constexpr void writeChoiceList(TextWriter& w, const PinChoices& choices) {
    for (int32_t i = 0; i < choices.count; ++i) {
        if (i > 0) w.put(choices.separator);
        w.put(choices.items[i].label);
        if (choices.items[i].value != i) {
            w.put('=');
            w.put(static_cast<int32_t>(choices.items[i].value));
        }
    }
}

// A declared range, "high,low,high,low", as the host reads it.
constexpr void writeRange(TextWriter& w, const PinRange& range) {
    for (int i = 0; i < 2; ++i) {
        if (i > 0) w.put(',');
        w.put(range.high);
        w.put(',');
        w.put(range.low);
    }
}

// A pin's datatypeExtra text; nothing for a pin that declares none.
constexpr void writeDatatypeExtra(TextWriter& w, const GranulatorPinRow& pin) {
    if (pin.choices.count > 0) writeChoiceList(w, pin.choices);
    else if (pin.range.declared) writeRange(w, pin.range);
}

constexpr bool declaresDatatypeExtra(const GranulatorPinRow& pin) {
    return pin.choices.count > 0 || pin.range.declared;
}

// Every pin's datatypeExtra text, in one array of the longest one's size.
constexpr std::size_t longestDatatypeExtra() {
    std::size_t longest = 0;
    for (const GranulatorPinRow& pin : kGranulatorPins) {
        TextWriter counter;
        writeDatatypeExtra(counter, pin);
        longest = counter.length > longest ? counter.length : longest;
    }
    return longest;
}
using DatatypeExtraText = std::array<char, longestDatatypeExtra() + 1>;

constexpr std::array<DatatypeExtraText, kGranulatorPinCount> datatypeExtraTexts() {
    std::array<DatatypeExtraText, kGranulatorPinCount> texts{};
    for (int32_t i = 0; i < kGranulatorPinCount; ++i) {
        TextWriter writer{texts[i].data()};
        writeDatatypeExtra(writer, kGranulatorPins[i]);
    }
    return texts;
}
inline constexpr auto kDatatypeExtraTexts = datatypeExtraTexts();

// One about-text entry: "\tName - help", continuation lines indented by two
// tabs, the labels of a listing pin on a line of their own.
constexpr void writeAboutEntry(TextWriter& w, const GranulatorPinRow& pin) {
    w.put('\t');
    w.put(pin.name);
    w.put(" - ");
    for (const char* c = pin.help; *c; ++c) {
        w.put(*c);
        if (*c == '\n') w.put("\t\t");
    }
    if (pin.helpListsChoices) {
        w.put("\n\t\t");
        for (int32_t i = 0; i < pin.choices.count; ++i) {
            if (i > 0) w.put(" | ");
            w.put(pin.choices.items[i].label);
        }
    }
    w.put('\n');
}

// The about text's "Inputs:", "Outputs:" and "Parameters:" sections, each
// pin's entry in pin order, entries and sections parted by an empty line.
constexpr void writeAboutPinSections(TextWriter& w) {
    constexpr struct {
        int32_t direction;
        const char* heading;
    } sections[] = {{ZELK_PIN_DIRECTION_IN, "Inputs:\n"},
                    {ZELK_PIN_DIRECTION_OUT, "Outputs:\n"},
                    {ZELK_PIN_DIRECTION_PARAMETER, "Parameters:\n"}};
    bool firstSection = true;
    for (const auto& section : sections) {
        bool firstEntry = true;
        for (const GranulatorPinRow& pin : kGranulatorPins) {
            if (pin.direction != section.direction) continue;
            if (firstEntry) {
                if (!firstSection) w.put('\n');
                w.put(section.heading);
            } else {
                w.put('\n');
            }
            writeAboutEntry(w, pin);
            firstEntry = firstSection = false;
        }
    }
}

}  // namespace zelk
