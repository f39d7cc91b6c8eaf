// The form of a module's pin table: one row per pin, in index order, with
// everything the module declares, the field the host's value goes into and
// the help text. Each module declares its own table of these rows over its
// own inputs record; its declarations, about text, LV2 ports and the
// renderer's options are all made from that table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "abi/zelk_module_abi.h"

namespace zelk {

// One item of an Enum pin's choice list: the label the host shows and the
// value it stores.
struct PinChoice {
    const char* label;
    int16_t value;
};

struct PinChoices {
    const PinChoice* items = nullptr;
    int32_t count = 0;             // 0: not an Enum pin
    const char* separator = ",";  // between items in the declared list
};

template <std::size_t N>
constexpr PinChoices choicesOf(const PinChoice (&items)[N], const char* separator = ",") {
    return {items, static_cast<int32_t>(N), separator};
}
template <std::size_t N>
constexpr PinChoices choicesOf(const std::array<PinChoice, N>& items, const char* separator = ",") {
    return {items.data(), static_cast<int32_t>(N), separator};
}

// The values an Audio or Float pin is meant to take, in the host's units
// (volts; one volt per millisecond on the (ms) pins; plain ms on Max Buffer).
struct PinRange {
    int32_t low = 0;
    int32_t high = 0;
    bool declared = false;  // told to the host as the pin's range text
};

// Fields a module holds beside its engine's inputs, for pins the engine
// never reads.
enum class HostField : uint8_t {
    None,
    OffOn,  // Enum: 32 bits, the host writes the low 16; 0 off, otherwise on
};

// What the host's value is written into: a field of the module's inputs
// record, or one of its host-side fields.
template <class Inputs>
struct PinField {
    float* Inputs::*block = nullptr;    // Audio: the address of the pin's sample block
    int16_t Inputs::*choice = nullptr;  // Enum: the stored value
    float Inputs::*value = nullptr;     // Float: the parameter value
    HostField host = HostField::None;
};

template <class Inputs>
constexpr PinField<Inputs> blockField(float* Inputs::*block) { return {.block = block}; }
template <class Inputs>
constexpr PinField<Inputs> choiceField(int16_t Inputs::*choice) { return {.choice = choice}; }
template <class Inputs>
constexpr PinField<Inputs> valueField(float Inputs::*value) { return {.value = value}; }
template <class Inputs>
constexpr PinField<Inputs> hostField(HostField field) { return {.host = field}; }

template <class Inputs>
struct PinRow {
    int32_t index;
    const char* name;
    int32_t direction;              // ZELK_PIN_DIRECTION_*
    int32_t datatype;               // ZELK_PIN_DATATYPE_*
    const char* defaultText;        // null: none declared; an Enum pin's is a stored value
    PinRange range = {};            // Audio and Float pins
    PinChoices choices = {};        // Enum pins
    PinField<Inputs> field;
    // The about text's entry; a line feed starts a continuation line.
    const char* help;
    bool helpListsChoices = false;  // the entry ends with the labels on a line of their own
};

template <const auto& kPins>
using PinRowOf = std::remove_cvref_t<decltype(kPins[0])>;

template <const auto& kPins>
constexpr int32_t kPinCountOf = static_cast<int32_t>(std::size(kPins));

// The pins whose states make up the input activity: the In pins, which come first.
template <class Inputs, std::size_t N>
constexpr int32_t lastInputPin(const PinRow<Inputs> (&pins)[N]) {
    int32_t last = -1;
    for (const PinRow<Inputs>& pin : pins)
        if (pin.direction == ZELK_PIN_DIRECTION_IN) last = pin.index;
    return last;
}

// A pin's default text as a number: the decimal integer it holds, 0 where
// the pin declares none.
template <class Inputs>
constexpr int32_t defaultValue(const PinRow<Inputs>& pin) {
    int32_t value = 0;
    for (const char* c = pin.defaultText; c && *c; ++c) value = value * 10 + (*c - '0');
    return value;
}

constexpr bool isDecimal(const char* text) {
    if (!text || !*text) return false;
    for (const char* c = text; *c; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

// A row in its place, its field and texts those of its datatype, and an
// Enum pin's default one of its stored values.
template <class Inputs>
constexpr bool rowIsSound(const PinRow<Inputs>& pin, int32_t position, int32_t lastInput) {
    if (pin.index != position || !pin.name || !pin.help) return false;
    if (pin.direction == ZELK_PIN_DIRECTION_IN && position > lastInput) return false;
    if (pin.direction == ZELK_PIN_DIRECTION_OUT ? pin.defaultText != nullptr : !isDecimal(pin.defaultText))
        return false;
    const PinField<Inputs>& f = pin.field;
    const bool offOn = f.host == HostField::OffOn;
    const int32_t bindings = (f.block != nullptr) + (f.choice != nullptr) + (f.value != nullptr) +
                             (f.host != HostField::None);
    if (bindings != 1) return false;
    switch (pin.datatype) {
        case ZELK_PIN_DATATYPE_AUDIO: return f.block && pin.choices.count == 0 && !pin.helpListsChoices;
        case ZELK_PIN_DATATYPE_FLOAT: return f.value && pin.choices.count == 0 && !pin.range.declared;
        case ZELK_PIN_DATATYPE_ENUM:
            if (!(f.choice || offOn) || pin.choices.count < 1 || pin.range.high != 0) return false;
            for (int32_t i = 0; i < pin.choices.count; ++i)
                if (pin.choices.items[i].value == defaultValue(pin)) return true;
            return false;
        default: return false;
    }
}

// Every row sound and `count` of them: a module asserts this of its table.
template <class Inputs, std::size_t N>
constexpr bool tableIsSound(const PinRow<Inputs> (&pins)[N], int32_t count) {
    for (int32_t i = 0; i < static_cast<int32_t>(N); ++i)
        if (!rowIsSound(pins[i], i, lastInputPin(pins))) return false;
    return static_cast<int32_t>(N) == count;
}

// Where one module instance's pins write: its inputs record and its
// host-side fields.
template <class Inputs>
struct PinVariables {
    Inputs* inputs = nullptr;
    int32_t* offOn = nullptr;

    void* address(const PinField<Inputs>& f) const noexcept {
        if (f.block) return &(inputs->*f.block);
        if (f.choice) return &(inputs->*f.choice);
        if (f.value) return &(inputs->*f.value);
        return f.host == HostField::OffOn ? offOn : nullptr;
    }
};

}  // namespace zelk
