// The LV2 plug-in's ports: one per module pin, at the pin's own index, in the
// units the module's users know, made from the pin table and the LV2 roles
// below. The Turtle description and the plug-in are both made from them.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>

#include "module/granulator_pins.h"

namespace zelk::lv2 {

constexpr const char* kPluginUri = "urn:zelk:granulator";
constexpr const char* kPluginName = "Zelk_Granulator";
constexpr const char* kBinaryName = "Zelk_Granulator.so";
constexpr const char* kDescriptionFile = "Zelk_Granulator.ttl";

// What a port carries and how the plug-in feeds its value to the engine.
enum class PortKind : uint8_t {
    AudioIn,
    AudioOut,
    Signal,      // control in volts (ms on the (ms) pins), sent as a constant signal of value / 10
    Toggle,      // control, above 0 is on
    Choice,      // control, the stored value of one of the scale points
    BufferMs,    // control, Max Buffer (ms) in plain milliseconds
    LatencyOut,  // control out, Latency (ms) at the end of each run
};

enum class Unit : uint8_t { None, Volts, Milliseconds };

// The LV2 side of one pin: its symbol (hosts save sessions by it), how it is
// carried and its unit. Name, default, range and choices are the pin's own.
struct PortRole {
    GranulatorPin pin;
    const char* symbol;
    PortKind kind;
    Unit unit;
};

inline constexpr PortRole kPortRoles[] = {
    {PinInput, "in", PortKind::AudioIn, Unit::None},
    {PinPitch, "pitch", PortKind::Signal, Unit::Volts},
    {PinGrainSize, "grain_size", PortKind::Signal, Unit::Milliseconds},
    {PinGrainRate, "grain_rate", PortKind::Signal, Unit::Milliseconds},
    {PinPitchVar, "pitch_var", PortKind::Signal, Unit::Volts},
    {PinGrainSizeVar, "grain_size_var", PortKind::Signal, Unit::Volts},
    {PinGrainRateVar, "grain_rate_var", PortKind::Signal, Unit::Volts},
    {PinPhaseShift, "phase_shift", PortKind::Signal, Unit::Volts},
    {PinOffOn, "enabled", PortKind::Toggle, Unit::None},
    {PinEnvelopeType, "envelope", PortKind::Choice, Unit::None},
    {PinGlissAllowance, "gliss", PortKind::Choice, Unit::None},
    {PinLatency, "latency", PortKind::LatencyOut, Unit::Milliseconds},
    {PinOutput, "out", PortKind::AudioOut, Unit::None},
    {PinMaxBuffer, "max_buffer", PortKind::BufferMs, Unit::Milliseconds},
    {PinGrainPitch, "grain_pitch", PortKind::Choice, Unit::None},
};

constexpr int32_t kPortCount = static_cast<int32_t>(std::size(kPortRoles));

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
constexpr PortInfo portFor(const PortRole& role) {
    const GranulatorPinRow& pin = kGranulatorPins[role.pin];
    PortInfo port{role.symbol, portName(pin.name, role.unit), role.kind, role.unit, static_cast<float>(defaultValue(pin)),
                  static_cast<float>(pin.range.low), static_cast<float>(pin.range.high), pin.choices.items,
                  pin.choices.count};
    for (int32_t i = 0; i < pin.choices.count; ++i) {
        const float value = pin.choices.items[i].value;
        if (i == 0 || value < port.minimum) port.minimum = value;
        if (i == 0 || value > port.maximum) port.maximum = value;
    }
    return port;
}

constexpr std::array<PortInfo, kPortCount> ports() {
    std::array<PortInfo, kPortCount> table{};
    for (int32_t p = 0; p < kPortCount; ++p) table[p] = portFor(kPortRoles[p]);
    return table;
}
inline constexpr std::array<PortInfo, kPortCount> kPorts = ports();

// Every pin a port at its own index, carried as its datatype and field allow.
constexpr bool kindFitsThePin(const PortRole& role) {
    const GranulatorPinRow& pin = kGranulatorPins[role.pin];
    const bool audio = pin.datatype == ZELK_PIN_DATATYPE_AUDIO;
    switch (role.kind) {
        case PortKind::AudioIn: return audio && pin.field.block == &GranulatorEngine::input;
        case PortKind::Signal:
            return audio && pin.direction == ZELK_PIN_DIRECTION_IN && pin.field.block != &GranulatorEngine::input;
        case PortKind::Toggle: return pin.field.offOn && pin.choices.count == 2;
        case PortKind::Choice: return pin.field.choice != nullptr;
        case PortKind::BufferMs: return pin.field.value == &GranulatorEngine::maxBufferMs;
        case PortKind::LatencyOut: return audio && pin.field.block == &GranulatorEngine::latencyOut;
        case PortKind::AudioOut: return audio && pin.field.block == &GranulatorEngine::output;
    }
    return false;
}
constexpr bool portsMatchThePins() {
    if (kPortCount != kGranulatorPinCount) return false;
    for (int32_t p = 0; p < kPortCount; ++p)
        if (kPortRoles[p].pin != p || !kindFitsThePin(kPortRoles[p]) || kPorts[p].name[0] == 0) return false;
    return true;
}
static_assert(portsMatchThePins(), "one port per pin, in pin order, of a kind that fits it, named");

// Scale points in value order, as hosts list them.
constexpr bool pointsAscend() {
    for (const PortInfo& port : kPorts)
        for (int32_t i = 1; i < port.pointCount; ++i)
            if (port.points[i - 1].value >= port.points[i].value) return false;
    return true;
}
static_assert(pointsAscend(), "every choice port's scale points in ascending value order");

// The plug-in as hosts list it: one per bundle, with the ports above.
struct PluginInfo {
    const char* uri;
    const char* name;
    const char* bundle;       // folder under the LV2 path
    const char* binary;       // in the bundle
    const char* description;  // Turtle file in the bundle
    const char* comment;
    const PortInfo* ports;
    int32_t portCount;
};

inline constexpr PluginInfo kGranulator = {
    kPluginUri, kPluginName, "Zelk_Granulator.lv2", kBinaryName, kDescriptionFile,
    "A granulator: records its input into a circular buffer and plays it back as a stream of enveloped, "
    "pitch-shifted, randomly varied grains. Latency is the age of the audio being played, which changes "
    "with every grain; it is not a delay for the host to compensate.",
    kPorts.data(), kPortCount,
};

// Every plug-in this project builds.
inline constexpr const PluginInfo* kPlugins[] = {&kGranulator};

// Who makes the plug-ins and under which licence, as hosts show them.
constexpr const char* kMaintainer = "Orvanne";
constexpr const char* kLicense = "https://spdx.org/licenses/MIT";

}  // namespace zelk::lv2
