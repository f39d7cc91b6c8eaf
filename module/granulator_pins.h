// The granulator's pins: its row of the pin table form for each pin, in index
// order, each bound to a field of the engine's inputs or to Off/On. The
// module, its about text and the LV2 plug-in are all made from this table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "abi/zelk_module_abi.h"
#include "engine/envelope_tables.h"
#include "engine/granulator_inputs.h"
#include "module/pin_table.h"

namespace zelk {

// Pin indexes.
enum GranulatorPin : int32_t {
    // Only this value is written out and the rest count up from it, so PinOutput is 12 and
    // PinGrainPitch is 14. A name inserted in the middle shifts every later index, and its row in
    // kGranulatorPins must go in the same place.
    PinInput = 0,
    // In volts, with 5 as the neutral point: 6 raises the grains an octave and 4 lowers them by
    // one.
    PinPitch,
    PinGrainSize,
    // An interval in spite of its name, so a larger value gives fewer grains: 20 ms means 50
    // grains a second and 200 ms means 5.
    PinGrainRate,
    PinPitchVar,
    PinGrainSizeVar,
    PinGrainRateVar,
    PinPhaseShift,
    // The one pin whose value lives outside GranulatorInputs. Its row binds it to a host field,
    // and the module stores it in its enabled member.
    PinOffOn,
    PinEnvelopeType,
    PinGlissAllowance,
    // The two output pins sit between the inputs and the parameter pins, so the outputs are not
    // the last indexes.
    PinLatency,
    PinOutput,
    // A single float and not a block of samples. A change takes effect through onPlugStateChange,
    // which compares against this index and resizes the record buffer.
    PinMaxBuffer,
    // The soundness check below takes its expected count from this name. A pin added after it must
    // replace it there.
    PinGrainPitch,
};

using GranulatorPinRow = PinRow<GranulatorInputs>;

// Off must keep the value 0, since the module compares enabled with 0 to decide on silence.
inline constexpr PinChoice kOffOnChoices[] = {{"off", 0}, {"on", 1}};

// The envelope types by name; the stored value is the type.
constexpr std::array<PinChoice, kEnvelopeTypeCount> envelopeChoices() {
    std::array<PinChoice, kEnvelopeTypeCount> items{};
    // The position in kEnvelopeNames is the type number, so the name at position 2 is stored with
    // value 2 and the order of the names must match the engine's types. The cast is needed because
    // braces refuse to narrow an int32_t to an int16_t.
    for (int32_t t = 0; t < kEnvelopeTypeCount; ++t) items[t] = {kEnvelopeNames[t], static_cast<int16_t>(t)};
    return items;
}
// Being constexpr, the list is built by the compiler, and inline lets the files that include this
// header share one copy.
inline constexpr auto kEnvelopeChoices = envelopeChoices();

// Labels are octaves of rise; the stored value is the lookback multiplier.
inline constexpr PinChoice kGlissChoices[] = {{"0", 1},  {"1", 2},  {"2", 4},  {"3", 8},
                                              {"4", 16}, {"5", 32}, {"6", 64}, {"7", 128}};
// The module picks the fixed-pitch routine for 0 and the variable-pitch one for any other value,
// so these numbers must agree with onPlugStateChange.
inline constexpr PinChoice kGrainPitchChoices[] = {{"Fixed", 0}, {"Variable", 1}};

// The datatype and the binding go together: audio pins use blockField, enum pins choiceField, the
// float pin valueField, and Off/On uses hostField. Output rows have a null default text, as the
// host supplies no value for them. The designated initialisers must follow the order in which
// PinRow declares its members, and a member left out takes its default, as the range does for
// Input.
inline constexpr GranulatorPinRow kGranulatorPins[] = {
    {.index = PinInput, .name = "Input",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = "0",
     .field = blockField(&GranulatorInputs::input),
     .help = "The audio to process."},
    {.index = PinPitch, .name = "Pitch",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = "5",
     .range = {0, 10}, .field = blockField(&GranulatorInputs::pitch),
     .help = "Pitch shift of the grains, 1 volt per octave; 5 volts means no\n"
             "change."},
    {.index = PinGrainSize, .name = "Grain Size (ms)",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = "20",
     .range = {0, 200, true}, .field = blockField(&GranulatorInputs::grainSize),
     .help = "Duration of each grain in milliseconds."},
    {.index = PinGrainRate, .name = "Grain Rate (ms)",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = "20",
     .range = {0, 200, true}, .field = blockField(&GranulatorInputs::grainRate),
     .help = "Interval in milliseconds between the starts of\n"
             "successive grains. It should be at least the grain size."},
    {.index = PinPitchVar, .name = "Pitch Var",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = "0",
     .range = {0, 10}, .field = blockField(&GranulatorInputs::pitchVar),
     .help = "Amount of random variation of each grain's pitch."},
    {.index = PinGrainSizeVar, .name = "Grain Size Var",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = "0",
     .range = {0, 10}, .field = blockField(&GranulatorInputs::grainSizeVar),
     .help = "Amount of random variation of each grain's size."},
    {.index = PinGrainRateVar, .name = "Grain Rate Var",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = "0",
     .range = {0, 10}, .field = blockField(&GranulatorInputs::grainRateVar),
     .help = "Amount of random variation of the grain rate."},
    {.index = PinPhaseShift, .name = "Phase Shift",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = "0",
     .range = {0, 10}, .field = blockField(&GranulatorInputs::phaseShift),
     .help = "Shifts the phase of the oscillator that starts the grains,\n"
             "from 0 for 0 degrees to 10 for 180 degrees."},
    {.index = PinOffOn, .name = "Off/On",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_ENUM, .defaultText = "1",
     .choices = choicesOf(kOffOnChoices), .field = hostField<GranulatorInputs>(HostField::OffOn),
     .help = "Switches the module off completely."},
    {.index = PinEnvelopeType, .name = "Envelope Type",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_ENUM, .defaultText = "1",
     .choices = choicesOf(kEnvelopeChoices, ", "), .field = choiceField(&GranulatorInputs::envelopeType),
     .help = "The envelope that shapes each grain:", .helpListsChoices = true},
    {.index = PinGlissAllowance, .name = "Gliss Allowance",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_ENUM, .defaultText = "1",
     .choices = choicesOf(kGlissChoices), .field = choiceField(&GranulatorInputs::glissAllowance),
     .help = "Used only with variable-pitch grains. Starts each grain\n"
             "further back in the buffer so that the pitch can rise within the\n"
             "grain; the settings correspond roughly to the number of octaves of\n"
             "rise allowed. It adds latency, so use the lowest setting that is free\n"
             "of glitches, and check the Latency output against the Max Buffer size."},
    {.index = PinLatency, .name = "Latency (ms)",
     .direction = ZELK_PIN_DIRECTION_OUT, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = nullptr,
     .range = {0, 10000}, .field = blockField(&GranulatorInputs::latencyOut),
     .help = "The time between recording a sample and playing it."},
    {.index = PinOutput, .name = "Output",
     .direction = ZELK_PIN_DIRECTION_OUT, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = nullptr,
     .field = blockField(&GranulatorInputs::output),
     .help = "The audio out."},
    {.index = PinMaxBuffer, .name = "Max Buffer (ms)",
     .direction = ZELK_PIN_DIRECTION_PARAMETER, .datatype = ZELK_PIN_DATATYPE_FLOAT, .defaultText = "500",
     .range = {1, 10000}, .field = valueField(&GranulatorInputs::maxBufferMs),
     .help = "Size of the continuously recorded buffer, in\n"
             "milliseconds of audio."},
    {.index = PinGrainPitch, .name = "Grain Pitch",
     .direction = ZELK_PIN_DIRECTION_PARAMETER, .datatype = ZELK_PIN_DATATYPE_ENUM, .defaultText = "0",
     .choices = choicesOf(kGrainPitchChoices), .field = choiceField(&GranulatorInputs::grainPitchMode),
     .help = "Fixed-pitch grains keep the pitch they start with;\n"
             "variable-pitch grains follow pitch changes within the grain."},
};

// Taken from the table itself, so it follows when a row is added; with the rows above it is 15.
constexpr int32_t kGranulatorPinCount = static_cast<int32_t>(std::size(kGranulatorPins));

// The last index that onPlugStateChange looks at when it works out the activity. The bound is
// inclusive, so loops over the inputs must use <=.
constexpr int32_t kLastInputPin = lastInputPin(kGranulatorPins);
// Runs at compile time, so a misplaced row stops the build. The expected count, 14 + 1 = 15, comes
// from the enum and not from the table's own size, which ties the two together.
static_assert(tableIsSound(kGranulatorPins, PinGrainPitch + 1), "every pin row in its place and consistent with its datatype");

}  // namespace zelk
