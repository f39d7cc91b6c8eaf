// The command-line face of a loaded module's pins, built from what the module
// declares: option names, units, defaults, choices and help, and how a value
// given as text becomes what the host writes into the pin.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tools/render/choice_list.h"
#include "tools/render/module_description.h"

namespace zelk::render {

enum class PinKind { AudioVolts, Enum, Float };

// A parsed value: an Audio pin's constant signal (volts / 10) or the file
// whose samples drive it, an Enum pin's stored value, a Float parameter.
struct PinValue {
    bool fromFile = false;
    std::string file;
    float signal = 0.0f;
    int16_t enumValue = 0;
    float number = 0.0f;
};

struct PinOption {
    std::string option;  // without the leading dashes
    std::string pinName;
    int32_t pinIndex = -1;  // in the module's declarations
    PinKind kind = PinKind::AudioVolts;
    std::string unit;         // from the pin's name; volts for an Audio input without one
    std::string typeName;     // what the value is, as help shows it: the unit, or the choices
    std::string defaultText;  // as the option shows it (a choice by its label)
    PinValue defaultValue;
    std::string help;  // the module's about text for the pin; may be empty
    std::vector<Choice> choices;
    // The range the pin declares (Audio and Float pins), in the option's unit.
    bool ranged = false;
    double lowest = 0.0, highest = 0.0;
};

// Every pin of a module that zelk-render sets, and those it feeds and reads.
// The signal outputs are the Audio outputs other than "Latency (ms)", in
// declaration order: OUTPUT's channels. As many of the first Audio inputs
// as there are signal outputs carry INPUT (a generator has none); the
// latency comes from the output named "Latency (ms)", if any.
struct PinTable {
    std::vector<PinOption> options;  // the other inputs and the parameters, in pin order
    std::vector<int32_t> inputPins, outputPins;
    int32_t latencyPin = -1;

    // An option by its name or by an unambiguous abbreviation of its leading
    // words (envelope for envelope-type); null with the reason otherwise.
    const PinOption* find(const std::string& name, std::string& error) const;
    const PinOption* find(const std::string& name) const;
    size_t indexOf(const PinOption& option) const { return static_cast<size_t>(&option - options.data()); }
};

// `reserved`: the tool's own option names, which a pin's option never takes
// (it becomes pin-NAME instead).
PinTable pinTableOf(const ModuleDescription& module, const std::set<std::string>& reserved);

// False with a reason for a value the pin does not take.
bool parsePinValue(const PinOption& pin, const std::string& text, PinValue& value, std::string& error);

// Parses a finite number; false for anything else (NaN and infinities too).
bool parseFiniteNumber(const std::string& text, double& value);

// The largest magnitude a pin option takes, in its own unit: what a 32-bit
// float holds. Beyond it a value is refused as infinity is.
constexpr double kLargestPinValue = 3.4e38;

}  // namespace zelk::render
