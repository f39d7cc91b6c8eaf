// The LV2 plug-in's ports: one row per module pin, at the pin's own index, in
// the units the module's users know. The Turtle description and the plug-in
// are both made from this table.
#pragma once

#include <cstdint>

#include "engine/envelope_tables.h"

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

struct ScalePoint {
    const char* label;
    float value;
};

struct PortInfo {
    const char* symbol;
    const char* name;
    PortKind kind;
    Unit unit;
    float defaultValue;
    float minimum;
    float maximum;
    const ScalePoint* points;
    int32_t pointCount;
};

inline constexpr ScalePoint kOffOn[] = {{"off", 0}, {"on", 1}};
inline constexpr ScalePoint kEnvelopes[] = {{"None", 0},           {"Sine", 1},     {"Gaussian", 2},
                                            {"quasi-Gaussian", 3}, {"Rectified Sine", 4},
                                            {"Triangle", 5},       {"Trapezoid", 6}};
inline constexpr ScalePoint kGliss[] = {{"0", 1},  {"1", 2},  {"2", 4},  {"3", 8},
                                        {"4", 16}, {"5", 32}, {"6", 64}, {"7", 128}};
inline constexpr ScalePoint kGrainPitch[] = {{"Fixed", 0}, {"Variable", 1}};

template <int32_t N>
constexpr int32_t countOf(const ScalePoint (&)[N]) {
    return N;
}

// The Envelope Type points are the engine's envelope types, in order.
constexpr bool sameText(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}
constexpr bool envelopePointsMatchTheEngine() {
    if (countOf(kEnvelopes) != kEnvelopeTypeCount) return false;
    for (int32_t t = 0; t < kEnvelopeTypeCount; ++t)
        if (!sameText(kEnvelopes[t].label, kEnvelopeNames[t]) || kEnvelopes[t].value != static_cast<float>(t))
            return false;
    return true;
}
static_assert(envelopePointsMatchTheEngine(), "an LV2 scale point for every envelope type");

constexpr int32_t kPortCount = 15;

inline constexpr PortInfo kPorts[kPortCount] = {
    {"in", "Input", PortKind::AudioIn, Unit::None, 0, 0, 0, nullptr, 0},
    {"pitch", "Pitch", PortKind::Signal, Unit::Volts, 5, 0, 10, nullptr, 0},
    {"grain_size", "Grain Size (ms)", PortKind::Signal, Unit::Milliseconds, 20, 0, 200, nullptr, 0},
    {"grain_rate", "Grain Rate (ms)", PortKind::Signal, Unit::Milliseconds, 20, 0, 200, nullptr, 0},
    {"pitch_var", "Pitch Var", PortKind::Signal, Unit::Volts, 0, 0, 10, nullptr, 0},
    {"grain_size_var", "Grain Size Var", PortKind::Signal, Unit::Volts, 0, 0, 10, nullptr, 0},
    {"grain_rate_var", "Grain Rate Var", PortKind::Signal, Unit::Volts, 0, 0, 10, nullptr, 0},
    {"phase_shift", "Phase Shift", PortKind::Signal, Unit::Volts, 0, 0, 10, nullptr, 0},
    {"enabled", "Off/On", PortKind::Toggle, Unit::None, 1, 0, 1, kOffOn, countOf(kOffOn)},
    {"envelope", "Envelope Type", PortKind::Choice, Unit::None, 1, 0, kEnvelopeTypeCount - 1, kEnvelopes,
     countOf(kEnvelopes)},
    {"gliss", "Gliss Allowance", PortKind::Choice, Unit::None, 1, 1, 128, kGliss, countOf(kGliss)},
    {"latency", "Latency (ms)", PortKind::LatencyOut, Unit::Milliseconds, 0, 0, 10000, nullptr, 0},
    {"out", "Output", PortKind::AudioOut, Unit::None, 0, 0, 0, nullptr, 0},
    {"max_buffer", "Max Buffer (ms)", PortKind::BufferMs, Unit::Milliseconds, 500, 1, 10000, nullptr, 0},
    {"grain_pitch", "Grain Pitch", PortKind::Choice, Unit::None, 0, 0, 1, kGrainPitch, countOf(kGrainPitch)},
};

}  // namespace zelk::lv2
