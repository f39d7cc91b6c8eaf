#include "tools/render/pin_options.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace zelk::render {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Looks a name up in a list, or takes its position as a number.
bool choose(const std::string& text, const std::vector<std::string>& names, int& chosen) {
    const std::string key = lower(text);
    for (size_t i = 0; i < names.size(); ++i)
        if (key == names[i]) {
            chosen = static_cast<int>(i);
            return true;
        }
    double number = 0.0;
    if (parseFiniteNumber(text, number) && number == std::floor(number) && number >= 0 &&
        number < static_cast<double>(names.size())) {
        chosen = static_cast<int>(number);
        return true;
    }
    return false;
}

std::string joined(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += (s.empty() ? "" : ", ") + n;
    return s;
}

const std::vector<std::string> kEnvelopes = {"none", "sine", "gaussian", "quasi-gaussian",
                                             "rectified-sine", "triangle", "trapezoid"};

// An Enum pin's value by name or position, as its option lists them.
bool parseEnumValue(const PinOption& pin, const std::string& text, PinValue& value, std::string& error) {
    const std::string what = "--" + std::string(pin.option);
    const std::string option = pin.option;
    int chosen = 0;
    if (option == "off-on") {
        if (!choose(text, {"off", "on"}, chosen)) {
            error = what + ": '" + text + "' is not one of on, off";
            return false;
        }
        value.enumValue = static_cast<int16_t>(chosen);
    } else if (option == "envelope") {
        if (!choose(text, kEnvelopes, chosen)) {
            error = what + ": '" + text + "' is not one of " + joined(kEnvelopes) + " or 0-6";
            return false;
        }
        value.enumValue = static_cast<int16_t>(chosen);
    } else if (option == "gliss") {
        if (!choose(text, {"0", "1", "2", "3", "4", "5", "6", "7"}, chosen)) {
            error = what + ": '" + text + "' is not a label 0 to 7";
            return false;
        }
        value.enumValue = static_cast<int16_t>(1 << chosen);  // the stored multiplier
    } else if (option == "grain-pitch") {
        if (!choose(text, {"fixed", "variable"}, chosen)) {
            error = what + ": '" + text + "' is not one of fixed, variable";
            return false;
        }
        value.enumValue = static_cast<int16_t>(chosen);
    }
    return true;
}

}  // namespace

const std::vector<PinOption>& pinOptions() {
    static const std::vector<PinOption> options = {
        {"pitch", "Pitch", PinKind::AudioVolts, "V", "5", "pitch, 1 V per octave; 5 plays at the recorded pitch"},
        {"grain-size", "Grain Size (ms)", PinKind::AudioVolts, "ms", "20", "length of each grain"},
        {"grain-rate", "Grain Rate (ms)", PinKind::AudioVolts, "ms", "20", "interval between grain starts"},
        {"pitch-var", "Pitch Var", PinKind::AudioVolts, "V", "0", "random pitch variation per grain"},
        {"grain-size-var", "Grain Size Var", PinKind::AudioVolts, "V", "0", "random size variation (10 V: +-100 %)"},
        {"grain-rate-var", "Grain Rate Var", PinKind::AudioVolts, "V", "0", "random rate variation (10 V: +-50 %)"},
        {"phase-shift", "Phase Shift", PinKind::AudioVolts, "V", "0", "grain clock phase: 0 V is 0, 10 V is 180 degrees"},
        {"off-on", "Off/On", PinKind::Enum, "on|off", "on", "off switches the module off"},
        {"envelope", "Envelope Type", PinKind::Enum, "name or 0-6", "sine", "grain envelope: " "none, sine, gaussian, quasi-gaussian, rectified-sine, triangle, trapezoid"},
        {"gliss", "Gliss Allowance", PinKind::Enum, "0-7", "0", "variable pitch: octaves of rise allowed within a grain"},
        {"max-buffer", "Max Buffer (ms)", PinKind::Float, "ms", "500", "recording buffer capacity, at most 10 s"},
        {"grain-pitch", "Grain Pitch", PinKind::Enum, "fixed|variable", "fixed", "fixed: grains keep their pitch; variable: they follow Pitch"},
    };
    return options;
}

const PinOption* findPinOption(const std::string& option) {
    for (const PinOption& p : pinOptions())
        if (option == p.option) return &p;
    return nullptr;
}

bool parseFiniteNumber(const std::string& text, double& value) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !std::isfinite(v)) return false;
    value = v;
    return true;
}

bool parsePinValue(const PinOption& pin, const std::string& text, PinValue& value, std::string& error) {
    const std::string what = "--" + std::string(pin.option);
    value = PinValue{};
    switch (pin.kind) {
        case PinKind::AudioVolts: {
            if (!text.empty() && text[0] == '@') {
                if (text.size() == 1) {
                    error = what + ": '@' needs a file name";
                    return false;
                }
                value.fromFile = true;
                value.file = text.substr(1);
                return true;
            }
            double volts = 0.0;
            if (!parseFiniteNumber(text, volts)) {
                error = what + ": '" + text + "' is not a finite number of " + pin.unit + " (or @FILE)";
                return false;
            }
            value.signal = static_cast<float>(volts / 10.0);
            return true;
        }
        case PinKind::Float: {
            double number = 0.0;
            if (!parseFiniteNumber(text, number) || std::fabs(number) > 3.4e38) {
                error = what + ": '" + text + "' is not a finite number of " + pin.unit;
                return false;
            }
            value.number = static_cast<float>(number);
            return true;
        }
        case PinKind::Enum:
            return parseEnumValue(pin, text, value, error);
    }
    return false;
}

}  // namespace zelk::render
