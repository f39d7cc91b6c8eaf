/*
 * Turns a module's pin declarations into command-line options, and option text into pin values.
 * pinTableOf() sets aside the pins that carry the signal and the latency, then makes an option of
 * each remaining pin that optionKind() accepts. PinTable::find() picks the option a user named,
 * and parsePinValue() reads its text by the option's kind. parseFiniteNumber() serves declared
 * defaults and ranges as well as typed values, so they share one number syntax. Audio values are
 * volts in text and a tenth of that in PinValue::signal.
 */
#include "tools/render/pin_options.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "tools/render/about_help.h"
#include "tools/render/message_text.h"
#include "tools/render/option_name.h"

namespace zelk::render {

namespace {

// In characters, separators included; a longer list of labels is shown in help as "NAME|" and the
// positions.
constexpr size_t kLongestChoiceTypeName = 24;

using hostlib::PinDeclaration;

bool isAudio(const PinDeclaration& d, int32_t direction) {
    return d.datatype == ZELK_PIN_DATATYPE_AUDIO && d.direction == direction;
}

// The kind of option a declared pin gets; false for pins the tool leaves
// alone (outputs, and the host's own Text and Bool pins).
bool optionKind(const PinDeclaration& d, PinKind& kind) {
    if (d.direction == ZELK_PIN_DIRECTION_OUT) return false;
    switch (d.datatype) {
        // An audio pin must be a plain input, while Enum and Float pins are taken with any
        // direction but out.
        case ZELK_PIN_DATATYPE_AUDIO: kind = PinKind::AudioVolts; return d.direction == ZELK_PIN_DIRECTION_IN;
        case ZELK_PIN_DATATYPE_ENUM: kind = PinKind::Enum; return true;
        case ZELK_PIN_DATATYPE_FLOAT: kind = PinKind::Float; return true;
        default: return false;
    }
}

// What the value is, as help shows it: a unit, or the choices when they are
// few and short.
std::string typeNameOf(const PinOption& o) {
    if (o.kind != PinKind::Enum) return !o.unit.empty() ? o.unit : "NUMBER";
    if (o.choices.empty()) return "N";
    // Three choices give "0-2". The return above for an empty list keeps size() - 1 from wrapping
    // round.
    const std::string positions = std::string("0-").append(std::to_string(o.choices.size() - 1));
    bool labelsArePositions = true;
    std::string words;
    for (size_t i = 0; i < o.choices.size(); ++i) {
        // Stays true only while each label is its own position, as with "0", "1", "2": those are
        // shown as "0-2" instead of "0|1|2".
        labelsArePositions = labelsArePositions && o.choices[i].label == std::to_string(i);
        words.append(i ? "|" : "").append(choiceWord(o.choices[i].label));
    }
    if (labelsArePositions) return positions;
    return words.size() <= kLongestChoiceTypeName ? words : std::string("NAME|").append(positions);
}

// The declared default (a number, or nothing for 0) as a value, and as the
// option shows it: a choice by its label.
void setDefault(PinOption& o, const std::string& declared) {
    double number = 0.0;
    if (!parseFiniteNumber(declared, number)) number = 0.0;
    o.defaultText = declared.empty() ? "0" : declared;
    switch (o.kind) {
        case PinKind::AudioVolts:
            // Clamped before the cast because a double beyond float's range has no defined
            // conversion. A declared 5 V is stored as 0.5.
            o.defaultValue.signal = static_cast<float>(std::clamp(number / 10.0, -kLargestPinValue, kLargestPinValue));
            break;
        case PinKind::Float:
            o.defaultValue.number = static_cast<float>(std::clamp(number, -kLargestPinValue, kLargestPinValue));
            break;
        case PinKind::Enum:
            // The clamp keeps the conversion to 16 bits defined; a fraction is then dropped, so
            // 2.7 selects the value 2.
            o.defaultValue.enumValue = static_cast<int16_t>(std::clamp(number, -32768.0, 32767.0));
            for (const Choice& c : o.choices)
                if (c.value == o.defaultValue.enumValue) {
                    // The match is on the choice's stored value, not its position. If no choice
                    // has that value, the declared text set above stays.
                    o.defaultText = choiceWord(c.label);
                    break;
                }
            break;
    }
}

// A name no other option has: the derived one, else pin-NAME, else with the
// pin's index.
std::string uniqueName(std::string name, int32_t index, const std::set<std::string>& taken) {
    // With "gain" taken, the pin at index 4 becomes "pin-gain"; with that taken too, "pin-gain-4".
    // A name that yields no words starts out as "pin-4".
    if (name.empty()) name = std::string("pin-").append(std::to_string(index));
    if (taken.count(name)) name.insert(0, "pin-");
    if (taken.count(name)) name.append("-").append(std::to_string(index));
    return name;
}

// The range an Audio or Float pin declares: "high,low" (the host's form,
// which may repeat the pair); false when there is none to read.
bool declaredRange(const PinDeclaration& d, double& lowest, double& highest) {
    const size_t comma = d.datatypeExtra.find(',');
    if (d.datatype == ZELK_PIN_DATATYPE_ENUM || comma == std::string::npos) return false;
    // Finds where the second number ends: "10,-10,10,-10" is read as 10 and -10, and the rest is
    // ignored. Without a second comma the number runs to the end of the text.
    const size_t next = d.datatypeExtra.find(',', comma + 1);
    double high = 0.0, low = 0.0;
    if (!parseFiniteNumber(d.datatypeExtra.substr(0, comma), high) ||
        !parseFiniteNumber(d.datatypeExtra.substr(comma + 1, next == std::string::npos ? next : next - comma - 1), low))
        return false;
    // Sorting the pair means a declaration written low first gives the same range.
    lowest = std::min(low, high);
    highest = std::max(low, high);
    return true;
}

}  // namespace

// Works in two passes because the number of signal outputs decides how many audio inputs carry the
// signal, and outputs may be declared after inputs. With two signal outputs and three audio
// inputs, the first two inputs are fed and the third becomes an option. Indices in the table are
// positions in module.pins, not in the options list.
PinTable pinTableOf(const ModuleDescription& module, const std::set<std::string>& reserved) {
    PinTable table;
    const auto help = pinHelpFrom(module.aboutText);
    std::set<std::string> taken = reserved;
    for (size_t i = 0; i < module.pins.size(); ++i) {
        if (!isAudio(module.pins[i], ZELK_PIN_DIRECTION_OUT)) continue;
        // The first pin of this name is the latency; a second one would count as a signal output.
        if (module.pins[i].name == "Latency (ms)" && table.latencyPin < 0) table.latencyPin = static_cast<int32_t>(i);
        else table.outputPins.push_back(static_cast<int32_t>(i));
    }
    for (size_t i = 0; i < module.pins.size(); ++i) {
        const PinDeclaration& d = module.pins[i];
        const auto index = static_cast<int32_t>(i);
        if (table.inputPins.size() < table.outputPins.size() && isAudio(d, ZELK_PIN_DIRECTION_IN)) {
            table.inputPins.push_back(index);
            continue;
        }
        PinOption o;
        if (!optionKind(d, o.kind)) continue;
        const OptionName name = optionNameOf(d.name);
        o.option = uniqueName(name.option, index, taken);
        // Recorded at once so that a later pin with the same derived name gets a different option.
        taken.insert(o.option);
        o.pinName = d.name;
        o.pinIndex = index;
        // Choices must be parsed before typeNameOf() and setDefault() below, which both read them;
        // typeNameOf() also needs the unit.
        if (o.kind == PinKind::Enum) o.choices = parseChoiceList(d.datatypeExtra);
        o.ranged = declaredRange(d, o.lowest, o.highest);
        // Audio inputs without a unit of their own take volts.
        o.unit = name.unit.empty() && o.kind == PinKind::AudioVolts ? "V" : name.unit;
        o.typeName = typeNameOf(o);
        setDefault(o, d.defaultText);
        const auto entry = help.find(d.name);
        if (entry != help.end()) o.help = entry->second;
        table.options.push_back(o);
    }
    return table;
}

// An exact name wins before abbreviations are tried, so an option whose name is the start of a
// longer one can still be reached. The result points into `options` and is invalid once that
// vector is changed or destroyed.
const PinOption* PinTable::find(const std::string& name, std::string& error) const {
    for (const PinOption& o : options)
        if (o.option == name) return &o;
    const PinOption* found = nullptr;
    std::string matches;
    size_t count = 0;
    for (const PinOption& o : options)
        if (leadingWordsOf(name, o.option)) {
            // Collects every match for the message, while `found` keeps the last one and is
            // returned only if it was the sole match.
            matches += (count++ ? ", " : "") + o.option;
            found = &o;
        }
    if (count > 1) {
        error = "pin " + quoted(name) + " is ambiguous: " + matches;
        return nullptr;
    }
    if (!found) error = "unknown pin " + quoted(name);
    return found;
}

const PinOption* PinTable::find(const std::string& name) const {
    std::string error;
    return find(name, error);
}

bool parseFiniteNumber(const std::string& text, double& value) {
    // strtod would skip leading white space, so it is refused here first.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // Refuses text with no number, text with anything after the number, and values such as "inf"
    // or "1e999" that are not finite. `value` is written on success alone.
    if (end == text.c_str() || *end != '\0' || !std::isfinite(v)) return false;
    value = v;
    return true;
}

namespace {

// A finite number within kLargestPinValue, which is what "finite" means for
// a 32-bit pin; false with the pin's message.
bool parseNumberWithin(const PinOption& pin, const std::string& text, double& number, std::string& error,
                       const std::string& alternative = "") {
    // The magnitude is checked after parsing because a double holds numbers, such as 1e300, that a
    // float cannot.
    if (parseFiniteNumber(text, number) && std::fabs(number) <= kLargestPinValue) return true;
    error = "--" + pin.option + ": " + quoted(text) + " is not a finite number" + (pin.unit.empty() ? "" : " of " + pin.unit) +
            alternative;
    return false;
}

bool parseAudioValue(const PinOption& pin, const std::string& text, PinValue& value, std::string& error) {
    const std::string what = "--" + pin.option;
    // A leading '@' makes the rest a file name, which is stored here without being opened.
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
    if (!parseNumberWithin(pin, text, volts, error, " (or @FILE)")) return false;
    value.signal = static_cast<float>(volts / 10.0);
    return true;
}

// A choice by label or position; without a choice list, any 16-bit value.
bool parseEnumValue(const PinOption& pin, const std::string& text, PinValue& value, std::string& error) {
    const std::string what = "--" + pin.option;
    if (pin.choices.empty()) {
        double number = 0.0;
        // Comparing with floor() refuses 1.5 but takes "1e3" as 1000. The range check is what
        // makes the cast below well defined.
        if (!parseFiniteNumber(text, number) || number != std::floor(number) || number < -32768 || number > 32767) {
            error = what + ": " + quoted(text) + " is not a whole number from -32768 to 32767";
            return false;
        }
        value.enumValue = static_cast<int16_t>(number);
        return true;
    }
    const int chosen = findChoice(pin.choices, text);
    if (chosen < 0) {
        error = what + ": " + quoted(text) + " is not one of " + describeChoices(pin.choices);
        return false;
    }
    // The result of findChoice() is a place in the list; the pin gets the value stored there,
    // which may be a different number.
    value.enumValue = pin.choices[static_cast<size_t>(chosen)].value;
    return true;
}

}  // namespace

bool parsePinValue(const PinOption& pin, const std::string& text, PinValue& value, std::string& error) {
    // Starts from a blank value so that nothing from an earlier parse, such as a file name,
    // survives in a reused one.
    value = PinValue{};
    switch (pin.kind) {
        case PinKind::AudioVolts:
            return parseAudioValue(pin, text, value, error);
        case PinKind::Float: {
            double number = 0.0;
            if (!parseNumberWithin(pin, text, number, error)) return false;
            value.number = static_cast<float>(number);
            return true;
        }
        case PinKind::Enum:
            return parseEnumValue(pin, text, value, error);
    }
    return false;
}

}  // namespace zelk::render
