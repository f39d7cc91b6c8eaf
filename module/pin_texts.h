// The texts a module hands the host about its pins, composed at compile time
// from its pin table: each pin's range text or choice list, the about text's
// entries and the declaration of a pin, so that every name, label and help
// line keeps one home.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "module/pin_table.h"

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
template <class Inputs>
constexpr void writeDatatypeExtra(TextWriter& w, const PinRow<Inputs>& pin) {
    if (pin.choices.count > 0) writeChoiceList(w, pin.choices);
    else if (pin.range.declared) writeRange(w, pin.range);
}

template <class Inputs>
constexpr bool declaresDatatypeExtra(const PinRow<Inputs>& pin) {
    return pin.choices.count > 0 || pin.range.declared;
}

// Every pin's datatypeExtra text, in one array of the longest one's size.
template <const auto& kPins>
constexpr std::size_t longestDatatypeExtra() {
    std::size_t longest = 0;
    for (const auto& pin : kPins) {
        TextWriter counter;
        writeDatatypeExtra(counter, pin);
        longest = counter.length > longest ? counter.length : longest;
    }
    return longest;
}

template <const auto& kPins>
constexpr auto datatypeExtraTexts() {
    std::array<std::array<char, longestDatatypeExtra<kPins>() + 1>, kPinCountOf<kPins>> texts{};
    for (int32_t i = 0; i < kPinCountOf<kPins>; ++i) {
        TextWriter writer{texts[i].data()};
        writeDatatypeExtra(writer, kPins[i]);
    }
    return texts;
}
template <const auto& kPins>
inline constexpr auto kDatatypeExtraTexts = datatypeExtraTexts<kPins>();

// One about-text entry: "\tName - help", continuation lines indented by two
// tabs, the labels of a listing pin on a line of their own.
template <class Inputs>
constexpr void writeAboutEntry(TextWriter& w, const PinRow<Inputs>& pin) {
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
template <const auto& kPins>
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
        for (const auto& pin : kPins) {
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

// getPinProperties from a pin table: writes the row's fields for a pin that
// exists, with the variable of this instance that the pin's value goes into,
// and leaves the record alone otherwise. Called by the host's thread.
template <const auto& kPins, class Inputs>
bool declarePin(int32_t index, PinProperties* properties, const PinVariables<Inputs>& variables) noexcept {
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(kPinCountOf<kPins>)) return false;
    const PinRow<Inputs>& pin = kPins[index];
    properties->variableAddress = variables.address(pin.field);
    properties->direction = pin.direction;
    properties->datatype = pin.datatype;
    properties->name = pin.name;
    if (pin.defaultText) properties->defaultText = pin.defaultText;
    if (declaresDatatypeExtra(pin)) properties->datatypeExtra = kDatatypeExtraTexts<kPins>[index].data();
    return true;
}

}  // namespace zelk
