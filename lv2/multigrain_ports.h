// The multigrain plug-in's ports: the LV2 role of each of the multigrain's
// pins, the rest taken from its pin table, and after them the atom input the
// host's transport comes in by. Sync is a note division here: the plug-in
// makes its triggers from the host's bar position.
#pragma once

#include <cstdint>

#include "lv2/port_form.h"
#include "lv2/tempo_grid.h"
#include "module/multigrain_pins.h"

namespace zelk::lv2 {

// The atom port's index: after the pins' ports.
constexpr int32_t kMgTransport = kMultigrainPinCount;

// Row order is port order: each row must stand at its pin's own index, so a new pin needs its row
// at that place, not at the end. The symbols are what hosts save sessions by and what the presets
// set, so renaming one breaks both. Sync brings its own scale points, which replace the pin's
// choices, default and range. The last row has no pin to take a name from, hence -1 and a name of
// its own.
inline constexpr PortRole kMultigrainRoles[] = {
    {MgInputL, "in_l", PortKind::AudioIn, Unit::None},
    {MgInputR, "in_r", PortKind::AudioIn, Unit::None},
    {MgPitch, "pitch", PortKind::Signal, Unit::Volts},
    {MgGrainSize, "grain_size", PortKind::Signal, Unit::Milliseconds},
    {MgGrainRate, "grain_rate", PortKind::Signal, Unit::Milliseconds},
    {MgPitchVar, "pitch_var", PortKind::Signal, Unit::Volts},
    {MgGrainSizeVar, "grain_size_var", PortKind::Signal, Unit::Volts},
    {MgGrainRateVar, "grain_rate_var", PortKind::Signal, Unit::Volts},
    {MgSpread, "spread", PortKind::Signal, Unit::Volts},
    {MgReverse, "reverse", PortKind::Signal, Unit::Volts},
    {MgFreeze, "freeze", PortKind::Signal, Unit::Volts},
    {MgSync, "sync", PortKind::TempoSync, Unit::None, choicesOf(kDivisionChoices)},
    {MgMix, "mix", PortKind::Signal, Unit::Volts},
    {MgOffOn, "enabled", PortKind::Toggle, Unit::None},
    {MgEnvelopeType, "envelope", PortKind::Choice, Unit::None},
    {MgGlissAllowance, "gliss", PortKind::Choice, Unit::None},
    {MgStreams, "streams", PortKind::Choice, Unit::None},
    {MgPitchQuantise, "pitch_quantise", PortKind::Choice, Unit::None},
    {MgLatency, "latency", PortKind::LatencyOut, Unit::Milliseconds},
    {MgOutputL, "out_l", PortKind::AudioOut, Unit::None},
    {MgOutputR, "out_r", PortKind::AudioOut, Unit::None},
    {MgMaxBuffer, "max_buffer", PortKind::BufferMs, Unit::Milliseconds},
    {MgGrainPitch, "grain_pitch", PortKind::Choice, Unit::None},
    {MgSeed, "seed", PortKind::Value, Unit::None},
    {-1, "transport", PortKind::Transport, Unit::None, {}, "Transport"},
};

// Built at compile time. The transport's row is made without a pin lookup, so its -1 never indexes
// the pin table. Sync comes out with default 0 (Off), minimum 0 and maximum 10, from its
// divisions.
inline constexpr auto kMultigrainPorts = portsOf<kMultigrainPins, kMultigrainRoles>();
constexpr int32_t kMultigrainPortCount = static_cast<int32_t>(kMultigrainPorts.size());
// The table is filled by each role's pin but read by position; the two agree only while this
// holds.
static_assert(portsMatchThePins<kMultigrainPins, kMultigrainRoles>(),
              "one port per pin, in pin order, of a kind that fits it, then the transport's");
// A name of 32 characters or more comes out empty and fails here, as do two scale points of equal
// value.
static_assert(portsAreNamedAndOrdered<kMultigrainPorts>(), "every port named, scale points in value order");
// The check against the pins also passes with no transport row at all; here its absence is an
// index past the end, which does not compile.
static_assert(kMultigrainRoles[kMgTransport].kind == PortKind::Transport);

// The port count includes the transport: 24 pins and one atom input make 25. The closing flags say
// that no host worker resizes Max Buffer and that the transport is read.
inline constexpr PluginInfo kMultigrain = {
    "urn:zelk:multigrain", "Zelk_Multigrain", "Zelk_Multigrain.lv2", "Zelk_Multigrain.so", "Zelk_Multigrain.ttl",
    "A stereo granulator of up to sixteen grain streams over one record, with freeze, reverse grains, "
    "pitches held to a scale, stereo spread, a dry/wet mix and a seed that repeats a render exactly. "
    "Sync follows the host's tempo and bar position at a note division; without a transport, or with Sync "
    "off, grains start at Grain Rate. Latency is the age of the first stream's audio, not a delay for the "
    "host to compensate.",
    kMultigrainPorts.data(), kMultigrainPortCount, "presets.ttl", false, true,
};

}  // namespace zelk::lv2
