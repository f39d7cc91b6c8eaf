// The command-line face of the module's pins: option names, units, defaults,
// and how a value given as text becomes what the host writes into the pin.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelk::render {

enum class PinKind { AudioVolts, Enum, Float };

struct PinOption {
    const char* option;   // without the leading dashes
    const char* pinName;  // the module's pin name
    PinKind kind;
    const char* unit;
    const char* defaultText;
    const char* help;
};

// Every input and parameter pin, in the module's pin order.
const std::vector<PinOption>& pinOptions();
const PinOption* findPinOption(const std::string& option);

// A parsed value: an Audio pin's constant signal (volts / 10) or the file
// whose samples drive it, an Enum pin's stored value, a Float parameter.
struct PinValue {
    bool fromFile = false;
    std::string file;
    float signal = 0.0f;
    int16_t enumValue = 0;
    float number = 0.0f;
};

// False with a reason for a value the pin does not take.
bool parsePinValue(const PinOption& pin, const std::string& text, PinValue& value, std::string& error);

// Parses a finite number; false for anything else (NaN and infinities too).
bool parseFiniteNumber(const std::string& text, double& value);

}  // namespace zelk::render
