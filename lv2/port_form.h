// The form of an LV2 plug-in's ports: one per module pin, at the pin's own
// index, in the units the module's users know, made from the module's pin
// table and an LV2 role per pin. A plug-in's Turtle description and the
// plug-in itself are both made from them.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>

#include "module/pin_table.h"

namespace zelk::lv2 {

// What a port carries and how the plug-in feeds its value to the engine.
enum class PortKind : uint8_t {
    AudioIn,
    AudioOut,
    Signal,      // control in volts (ms on the (ms) pins), sent as a constant signal of value / 10
    Toggle,      // control, above 0 is on
    Choice,      // control, the stored value of one of the scale points
    BufferMs,    // control, Max Buffer (ms) in plain milliseconds
    LatencyOut,  // control out, Latency (ms) at the end of each run
    Value,       // control, a Float parameter in its own units, handed over as it is
    TempoSync,   // control, a note division (0 off) that turns the host's transport into Sync triggers
    Transport,   // atom input of the host's time:Position events; no pin
};

enum class Unit : uint8_t { None, Volts, Milliseconds };

// The LV2 side of one pin: its symbol (hosts save sessions by it), how it is
// carried and its unit. Name, default, range and choices are the pin's own,
// but for a port whose scale points are its own (a TempoSync port's
// divisions, default the first). A Transport port has no pin and comes
// after the pins' ports.
struct PortRole {
    int32_t pin;
    const char* symbol;
    PortKind kind;
    Unit unit;
    PinChoices points = {};
    const char* name = nullptr;  // a Transport port's
};

// Longest port name, its terminator included.
constexpr int32_t kNameCapacity = 32;

// A port as the Turtle describes it and the plug-in reads it.
struct PortInfo {
    const char* symbol;
    std::array<char, kNameCapacity> name;  // the pin's name without its "(unit)": hosts show the unit
    PortKind kind;
    Unit unit;
    float defaultValue;
    float minimum;
    float maximum;
    const PinChoice* points;  // scale points: a choice pin's labels and stored values
    int32_t pointCount;
};

// A pin's name without a trailing " (unit)" when the port carries the unit
// itself; empty when it does not fit.
constexpr std::array<char, kNameCapacity> portName(const char* pinName, Unit unit) {
    int32_t length = 0;
    while (pinName[length]) ++length;
    if (unit != Unit::None && length > 0 && pinName[length - 1] == ')') {
        int32_t open = length - 1;
        while (open > 0 && pinName[open] != '(') --open;
        if (open > 0 && pinName[open - 1] == ' ') length = open - 1;
    }
    std::array<char, kNameCapacity> name{};
    if (length >= kNameCapacity) return name;
    for (int32_t i = 0; i < length; ++i) name[i] = pinName[i];
    return name;
}

// The port for a pin: a choice port spans its stored values, any other the
// pin's range; the default is the pin's default text, 0 where it has none.
template <class Inputs>
constexpr PortInfo portFor(const PinRow<Inputs>& pin, const PortRole& role) {
    const bool ownPoints = role.points.count > 0;
    const PinChoices points = ownPoints ? role.points : pin.choices;
    PortInfo port{role.symbol, portName(pin.name, role.unit), role.kind, role.unit,
                  ownPoints ? static_cast<float>(points.items[0].value) : static_cast<float>(defaultValue(pin)),
                  static_cast<float>(pin.range.low), static_cast<float>(pin.range.high), points.items, points.count};
    for (int32_t i = 0; i < points.count; ++i) {
        const float value = points.items[i].value;
        if (i == 0 || value < port.minimum) port.minimum = value;
        if (i == 0 || value > port.maximum) port.maximum = value;
    }
    return port;
}

template <const auto& kPins, const auto& kRoles>
constexpr auto portsOf() {
    std::array<PortInfo, std::size(kRoles)> table{};
    for (std::size_t p = 0; p < std::size(kRoles); ++p) {
        const PortRole& role = kRoles[p];
        if (role.kind == PortKind::Transport)
            table[p] = PortInfo{role.symbol, portName(role.name, Unit::None), role.kind, role.unit, 0.0f, 0.0f, 0.0f,
                                nullptr, 0};
        else
            table[p] = portFor(kPins[role.pin], role);
    }
    return table;
}


// Every pin a port at its own index, carried as its datatype and field allow.
template <class Inputs>
constexpr bool kindFitsThePin(const PortRole& role, const PinRow<Inputs>& pin) {
    const bool audio = pin.datatype == ZELK_PIN_DATATYPE_AUDIO;
    switch (role.kind) {
        case PortKind::AudioIn:
        case PortKind::Signal: return audio && pin.direction == ZELK_PIN_DIRECTION_IN;
        case PortKind::Toggle: return pin.field.host == HostField::OffOn && pin.choices.count == 2;
        case PortKind::Choice: return pin.field.choice != nullptr;
        case PortKind::BufferMs:
        case PortKind::Value: return pin.datatype == ZELK_PIN_DATATYPE_FLOAT && pin.field.value != nullptr;
        case PortKind::TempoSync: return audio && pin.direction == ZELK_PIN_DIRECTION_IN && role.points.count > 0;
        case PortKind::Transport: return false;
        case PortKind::LatencyOut:
        case PortKind::AudioOut: return audio && pin.direction == ZELK_PIN_DIRECTION_OUT;
    }
    return false;
}
// After the pins' ports, only Transport ports.
template <const auto& kPins, const auto& kRoles>
constexpr bool portsMatchThePins() {
    if (std::size(kRoles) < std::size(kPins)) return false;
    for (std::size_t p = 0; p < std::size(kRoles); ++p) {
        if (p >= std::size(kPins)) {
            if (kRoles[p].kind != PortKind::Transport) return false;
        } else if (kRoles[p].pin != static_cast<int32_t>(p) || !kindFitsThePin(kRoles[p], kPins[p])) {
            return false;
        }
    }
    return true;
}

// Every port named, and each choice port's scale points in ascending value
// order, as hosts list them.
template <const auto& kPorts>
constexpr bool portsAreNamedAndOrdered() {
    for (const PortInfo& port : kPorts) {
        if (port.name[0] == 0) return false;
        for (int32_t i = 1; i < port.pointCount; ++i)
            if (port.points[i - 1].value >= port.points[i].value) return false;
    }
    return true;
}

// A plug-in as hosts list it: one per bundle, with its ports.
struct PluginInfo {
    const char* uri;
    const char* name;
    const char* bundle;       // folder under the LV2 path
    const char* binary;       // in the bundle
    const char* description;  // Turtle file in the bundle
    const char* comment;
    const PortInfo* ports;
    int32_t portCount;
    const char* presets = nullptr;  // Turtle file of its presets in the bundle, if it has any
    bool worker = false;            // Max Buffer is resized by the host's worker
    bool transport = false;         // reads the host's transport (with its URID map)
};

// Who makes the plug-ins and under which licence, as hosts show them.
constexpr const char* kMaintainer = "Orvanne";
constexpr const char* kLicense = "https://spdx.org/licenses/MIT";

}  // namespace zelk::lv2
