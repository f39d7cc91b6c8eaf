// The granulator's pins: one row per pin, in index order, with everything the
// module declares, the field the host's value goes into and the help text.
// The module, its about text and the LV2 plug-in are all made from this table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "abi/zelk_module_abi.h"
#include "engine/envelope_tables.h"
#include "engine/granulator_engine.h"

namespace zelk {

// Pin indexes.
enum GranulatorPin : int32_t {
    PinInput = 0,
    PinPitch,
    PinGrainSize,
    PinGrainRate,
    PinPitchVar,
    PinGrainSizeVar,
    PinGrainRateVar,
    PinPhaseShift,
    PinOffOn,
    PinEnvelopeType,
    PinGlissAllowance,
    PinLatency,
    PinOutput,
    PinMaxBuffer,
    PinGrainPitch,
};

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

// What the host's value is written into: one of the engine's fields, or the
// Off/On switch, which the module (or the plug-in) holds beside the engine.
struct PinField {
    float* GranulatorEngine::*block = nullptr;    // Audio: the address of the pin's sample block
    int16_t GranulatorEngine::*choice = nullptr;  // Enum: the stored value
    float GranulatorEngine::*value = nullptr;     // Float: the parameter value
    bool offOn = false;                           // Enum: the host-side Off/On switch
};

constexpr PinField blockField(float* GranulatorEngine::*block) { return {.block = block}; }
constexpr PinField choiceField(int16_t GranulatorEngine::*choice) { return {.choice = choice}; }
constexpr PinField valueField(float GranulatorEngine::*value) { return {.value = value}; }
constexpr PinField kOffOnSwitch = {.offOn = true};

struct GranulatorPinRow {
    GranulatorPin index;
    const char* name;
    int32_t direction;              // ZELK_PIN_DIRECTION_*
    int32_t datatype;               // ZELK_PIN_DATATYPE_*
    const char* defaultText;        // null: none declared; an Enum pin's is a stored value
    PinRange range = {};            // Audio and Float pins
    PinChoices choices = {};        // Enum pins
    PinField field;
    // The about text's entry; a line feed starts a continuation line.
    const char* help;
    bool helpListsChoices = false;  // the entry ends with the labels on a line of their own
};

inline constexpr PinChoice kOffOnChoices[] = {{"off", 0}, {"on", 1}};

// The envelope types by name; the stored value is the type.
constexpr std::array<PinChoice, kEnvelopeTypeCount> envelopeChoices() {
    std::array<PinChoice, kEnvelopeTypeCount> items{};
    for (int32_t t = 0; t < kEnvelopeTypeCount; ++t) items[t] = {kEnvelopeNames[t], static_cast<int16_t>(t)};
    return items;
}
inline constexpr auto kEnvelopeChoices = envelopeChoices();

// Labels are octaves of rise; the stored value is the lookback multiplier.
inline constexpr PinChoice kGlissChoices[] = {{"0", 1},  {"1", 2},  {"2", 4},  {"3", 8},
                                              {"4", 16}, {"5", 32}, {"6", 64}, {"7", 128}};
inline constexpr PinChoice kGrainPitchChoices[] = {{"Fixed", 0}, {"Variable", 1}};

inline constexpr GranulatorPinRow kGranulatorPins[] = {
    {.index = PinInput, .name = "Input",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = "0",
     .field = blockField(&GranulatorEngine::input),
     .help = "The audio to process."},
    {.index = PinPitch, .name = "Pitch",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = "5",
     .range = {0, 10}, .field = blockField(&GranulatorEngine::pitch),
     .help = "Pitch shift of the grains, 1 volt per octave; 5 volts means no\n"
             "change."},
    {.index = PinGrainSize, .name = "Grain Size (ms)",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = "20",
     .range = {0, 200, true}, .field = blockField(&GranulatorEngine::grainSize),
     .help = "Duration of each grain in milliseconds."},
    {.index = PinGrainRate, .name = "Grain Rate (ms)",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = "20",
     .range = {0, 200, true}, .field = blockField(&GranulatorEngine::grainRate),
     .help = "Interval in milliseconds between the starts of\n"
             "successive grains. It should be at least the grain size."},
    {.index = PinPitchVar, .name = "Pitch Var",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = "0",
     .range = {0, 10}, .field = blockField(&GranulatorEngine::pitchVar),
     .help = "Amount of random variation of each grain's pitch."},
    {.index = PinGrainSizeVar, .name = "Grain Size Var",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = "0",
     .range = {0, 10}, .field = blockField(&GranulatorEngine::grainSizeVar),
     .help = "Amount of random variation of each grain's size."},
    {.index = PinGrainRateVar, .name = "Grain Rate Var",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = "0",
     .range = {0, 10}, .field = blockField(&GranulatorEngine::grainRateVar),
     .help = "Amount of random variation of the grain rate."},
    {.index = PinPhaseShift, .name = "Phase Shift",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = "0",
     .range = {0, 10}, .field = blockField(&GranulatorEngine::phaseShift),
     .help = "Shifts the phase of the oscillator that starts the grains,\n"
             "from 0 for 0 degrees to 10 for 180 degrees."},
    {.index = PinOffOn, .name = "Off/On",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_ENUM, .defaultText = "1",
     .choices = choicesOf(kOffOnChoices), .field = kOffOnSwitch,
     .help = "Switches the module off completely."},
    {.index = PinEnvelopeType, .name = "Envelope Type",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_ENUM, .defaultText = "1",
     .choices = choicesOf(kEnvelopeChoices, ", "), .field = choiceField(&GranulatorEngine::envelopeType),
     .help = "The envelope that shapes each grain:", .helpListsChoices = true},
    {.index = PinGlissAllowance, .name = "Gliss Allowance",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_ENUM, .defaultText = "1",
     .choices = choicesOf(kGlissChoices), .field = choiceField(&GranulatorEngine::glissAllowance),
     .help = "Used only with variable-pitch grains. Starts each grain\n"
             "further back in the buffer so that the pitch can rise within the\n"
             "grain; the settings correspond roughly to the number of octaves of\n"
             "rise allowed. It adds latency, so use the lowest setting that is free\n"
             "of glitches, and check the Latency output against the Max Buffer size."},
    {.index = PinLatency, .name = "Latency (ms)",
     .direction = ZELK_PIN_DIRECTION_OUT, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = nullptr,
     .range = {0, 10000}, .field = blockField(&GranulatorEngine::latencyOut),
     .help = "The time between recording a sample and playing it."},
    {.index = PinOutput, .name = "Output",
     .direction = ZELK_PIN_DIRECTION_OUT, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = nullptr,
     .field = blockField(&GranulatorEngine::output),
     .help = "The audio out."},
    {.index = PinMaxBuffer, .name = "Max Buffer (ms)",
     .direction = ZELK_PIN_DIRECTION_PARAMETER, .datatype = ZELK_PIN_DATATYPE_FLOAT, .defaultText = "500",
     .range = {1, 10000}, .field = valueField(&GranulatorEngine::maxBufferMs),
     .help = "Size of the continuously recorded buffer, in\n"
             "milliseconds of audio."},
    {.index = PinGrainPitch, .name = "Grain Pitch",
     .direction = ZELK_PIN_DIRECTION_PARAMETER, .datatype = ZELK_PIN_DATATYPE_ENUM, .defaultText = "0",
     .choices = choicesOf(kGrainPitchChoices), .field = choiceField(&GranulatorEngine::grainPitchMode),
     .help = "Fixed-pitch grains keep the pitch they start with;\n"
             "variable-pitch grains follow pitch changes within the grain."},
};

constexpr int32_t kGranulatorPinCount = static_cast<int32_t>(std::size(kGranulatorPins));

// The pins whose states make up the input activity: the In pins, which come first.
constexpr int32_t lastInputPin() {
    int32_t last = -1;
    for (const GranulatorPinRow& pin : kGranulatorPins)
        if (pin.direction == ZELK_PIN_DIRECTION_IN) last = pin.index;
    return last;
}
constexpr int32_t kLastInputPin = lastInputPin();

// A pin's default text as a number: the decimal integer it holds, 0 where
// the pin declares none.
constexpr int32_t defaultValue(const GranulatorPinRow& pin) {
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

// Each row in its place, its field and texts those of its datatype, and an
// Enum pin's default one of its stored values.
constexpr bool rowIsSound(const GranulatorPinRow& pin, int32_t position) {
    if (pin.index != position || !pin.name || !pin.help) return false;
    if (pin.direction == ZELK_PIN_DIRECTION_IN && position > kLastInputPin) return false;
    if (pin.direction == ZELK_PIN_DIRECTION_OUT ? pin.defaultText != nullptr : !isDecimal(pin.defaultText))
        return false;
    const PinField& f = pin.field;
    const int32_t bindings = (f.block != nullptr) + (f.choice != nullptr) + (f.value != nullptr) + f.offOn;
    if (bindings != 1) return false;
    switch (pin.datatype) {
        case ZELK_PIN_DATATYPE_AUDIO: return f.block && pin.choices.count == 0 && !pin.helpListsChoices;
        case ZELK_PIN_DATATYPE_FLOAT: return f.value && pin.choices.count == 0 && !pin.range.declared;
        case ZELK_PIN_DATATYPE_ENUM:
            if (!(f.choice || f.offOn) || pin.choices.count < 1 || pin.range.high != 0) return false;
            for (int32_t i = 0; i < pin.choices.count; ++i)
                if (pin.choices.items[i].value == defaultValue(pin)) return true;
            return false;
        default: return false;
    }
}

constexpr bool tableIsSound() {
    for (int32_t i = 0; i < kGranulatorPinCount; ++i)
        if (!rowIsSound(kGranulatorPins[i], i)) return false;
    return kGranulatorPinCount == PinGrainPitch + 1;
}
static_assert(tableIsSound(), "every pin row in its place and consistent with its datatype");

}  // namespace zelk
