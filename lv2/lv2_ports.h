// The granulator plug-in's ports: the LV2 role of each of the granulator's
// pins, the rest taken from its pin table.
#pragma once

#include <cstdint>

#include "lv2/port_form.h"
#include "module/granulator_pins.h"

namespace zelk::lv2 {

// The same constant goes into the LV2 descriptor and into kGranulator, so the two cannot disagree.
// Hosts identify a plug-in by its URI, so changing it makes saved sessions lose the granulator.
constexpr const char* kPluginUri = "urn:zelk:granulator";
constexpr const char* kPluginName = "Zelk_Granulator";
constexpr const char* kBinaryName = "Zelk_Granulator.so";
constexpr const char* kDescriptionFile = "Zelk_Granulator.ttl";

// The kind decides how the plug-in takes a value in. A Signal is divided by 10 and fills a
// constant block, in volts and milliseconds alike: 5 V becomes 0.5, 100 ms becomes 10.0. A Toggle
// is on above 0, and a BufferMs change only prompts a look at resizing.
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
// Built at compile time, so the plug-in can static_assert the kinds of the ports it uses by role.
inline constexpr auto kPorts = portsOf<kGranulatorPins, kPortRoles>();
// One index serves both kPorts and kGranulatorPins, so a row out of order would send a control's
// value to another pin's field.
static_assert(portsMatchThePins<kGranulatorPins, kPortRoles>(), "one port per pin, in pin order, of a kind that fits it");
static_assert(portsAreNamedAndOrdered<kPorts>(), "every port named, scale points in value order");

inline constexpr PluginInfo kGranulator = {
    kPluginUri, kPluginName, "Zelk_Granulator.lv2", kBinaryName, kDescriptionFile,
    "A granulator: records its input into a circular buffer and plays it back as a stream of enveloped, "
    "pitch-shifted, randomly varied grains. Latency is the age of the audio being played, which changes "
    "with every grain; it is not a delay for the host to compensate.",
    kPorts.data(), kPortCount, nullptr, true, false,
};

}  // namespace zelk::lv2
