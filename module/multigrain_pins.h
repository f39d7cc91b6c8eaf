// The multigrain's pins: its row of the pin table form for each pin, in index
// order, each bound to a field of the instrument's inputs or to one that the
// module turns into the instrument's terms. The module and its about text are
// made from this table.
#pragma once

#include <cstdint>

#include "engine/instrument_inputs.h"
#include "module/granulator_pins.h"
#include "module/pin_table.h"

namespace zelk {

// Where the host writes the multigrain's pin values: the instrument's inputs,
// and beside them the choices and parameters in the host's terms.
struct MultigrainPins : InstrumentInputs {
    // Kept apart from the engine's `streams`, which takeEngineTerms works out from it for each
    // block through streamCountFor. A stored 5 therefore stays 5 here while four streams play. The
    // starting 4 agrees with the default text of the Streams row.
    int16_t streamChoice = 4;    // the stored value of a Streams choice: the count
    // Holds the stored value of a kPitchQuantiseChoices item. pitchSetForChoice turns it into
    // `pitchSet` before each span is played, so a value the host writes without notice still
    // counts from the next block.
    int16_t quantiseChoice = 0;  // Off, Semitones, Major, Minor, Pentatonic
    // Plain milliseconds, unlike the Latency block, whose samples are milliseconds / 10. open
    // sizes the record from this field, and a state change on the pin resizes it; a value written
    // without that notice leaves the record as it was.
    float maxBufferMs = 2000.0f;
    // Used only through seedState, whose result is compared with `seededWith` to tell a new Seed
    // from a repeated one. A float holds every whole number only up to 16777216: 16777217 is
    // stored as 16777216 and gives the same variations.
    float seed = 0.0f;
};

using MultigrainPinRow = PinRow<MultigrainPins>;
using MultigrainField = PinField<MultigrainPins>;

// Pin indexes.
enum MultigrainPin : int32_t {
    // Each value is its row's position in kMultigrainPins, which declarePin indexes directly, so a
    // new pin goes into both at the same place. The In pins must stay together at the front,
    // because onPlugStateChange scans from 0 to the last of them for the highest input state.
    MgInputL = 0,
    MgInputR,
    MgPitch,
    MgGrainSize,
    MgGrainRate,
    MgPitchVar,
    MgGrainSizeVar,
    MgGrainRateVar,
    // From here to MgMix lie the five blocks that neutralOver compares over the whole span. A
    // single sample away from neutral, which is 0 for the first four and 1.0 (10 volts) for Mix,
    // makes takeEngineTerms set `noCut` to 1 for that span.
    MgSpread,
    MgReverse,
    MgFreeze,
    MgSync,
    MgMix,
    // The one pin whose value lands outside MultigrainPins, in the module's own `offOn`. play
    // combines it with `streaming` to set `enabled`, so a nonzero value does not keep the engine
    // on once no input streams.
    MgOffOn,
    MgEnvelopeType,
    MgGlissAllowance,
    MgStreams,
    MgPitchQuantise,
    // First of the outputs. kMultigrainLatencyHigh takes the upper limit of this row, 10000, and
    // divides it by 10, so holdLatency keeps the signal within 0 to 1000.
    MgLatency,
    MgOutputL,
    MgOutputR,
    // The parameters start here, beyond the activity scan. A change of this one resizes the record
    // only if open prepared the engine, which it does not do at a rate above kHighestSampleRate.
    MgMaxBuffer,
    MgGrainPitch,
    // Must stay last: the assertion below the table takes MgSeed + 1, which is 24, as the number
    // of rows. A pin added after it has to take its place in that assertion.
    MgSeed,
};

// The stored value is the number of streams.
inline constexpr PinChoice kStreamChoices[] = {{"1", 1}, {"2", 2}, {"3", 3},   {"4", 4},
                                               {"6", 6}, {"8", 8}, {"12", 12}, {"16", 16}};
// The values match the positions, so the host's list reads plainly
// "Off,Semitones,Major,Minor,Pentatonic". The Streams values do not, and their list begins
// "1=1,2=2". These values are what pitchSetForChoice receives, so renumbering them changes which
// scale a choice plays.
inline constexpr PinChoice kPitchQuantiseChoices[] = {
    {"Off", 0}, {"Semitones", 1}, {"Major", 2}, {"Minor", 3}, {"Pentatonic", 4}};

// declarePin copies a row into the host's record and adds the address of the bound field in the
// instance, so `field` decides where a value lands. Default texts are whole decimal numbers, and
// null for outputs. An Enum's default is a stored value, not a position: the "4" of Streams is the
// item at position 3. The third member of a range declares it to the host, so {0, 1000, true}
// becomes "1000,0,1000,0"; ranges without it are not passed on. Row order is also the order of
// entries within each about-text section.
inline constexpr MultigrainPinRow kMultigrainPins[] = {
    {.index = MgInputL, .name = "Input L",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = "0",
     .field = blockField<MultigrainPins>(&MultigrainPins::inputL),
     .help = "The left audio to process."},
    {.index = MgInputR, .name = "Input R",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = "0",
     .field = blockField<MultigrainPins>(&MultigrainPins::inputR),
     .help = "The right audio to process."},
    {.index = MgPitch, .name = "Pitch",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = "5",
     .range = {0, 10},
     .field = blockField<MultigrainPins>(&MultigrainPins::pitch),
     .help = "Pitch shift of the grains, 1 volt per octave; 5 volts means no\n"
             "change."},
    {.index = MgGrainSize, .name = "Grain Size (ms)",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = "60",
     .range = {0, 1000, true},
     .field = blockField<MultigrainPins>(&MultigrainPins::grainSize),
     .help = "Duration of each grain in milliseconds."},
    {.index = MgGrainRate, .name = "Grain Rate (ms)",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = "60",
     .range = {0, 1000, true},
     .field = blockField<MultigrainPins>(&MultigrainPins::grainRate),
     .help = "Interval in milliseconds between the starts of\n"
             "successive grains of each stream. A grain longer than the interval\n"
             "plays to its end while the next one starts (see the summary)."},
    {.index = MgPitchVar, .name = "Pitch Var",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = "0",
     .range = {0, 10},
     .field = blockField<MultigrainPins>(&MultigrainPins::pitchVar),
     .help = "Amount of random variation of each grain's pitch."},
    {.index = MgGrainSizeVar, .name = "Grain Size Var",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = "0",
     .range = {0, 10},
     .field = blockField<MultigrainPins>(&MultigrainPins::grainSizeVar),
     .help = "Amount of random variation of each grain's size."},
    {.index = MgGrainRateVar, .name = "Grain Rate Var",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = "0",
     .range = {0, 10},
     .field = blockField<MultigrainPins>(&MultigrainPins::grainRateVar),
     .help = "Amount of random variation of the grain rate."},
    {.index = MgSpread, .name = "Spread",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = "0",
     .range = {0, 10},
     .field = blockField<MultigrainPins>(&MultigrainPins::spread),
     .help = "Stereo spread of the streams, 0 to 10 volts. At 0 each\n"
             "output carries only its own input's grains; at 10 the streams lie\n"
             "evenly from left to right."},
    {.index = MgReverse, .name = "Reverse",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = "0",
     .range = {0, 10},
     .field = blockField<MultigrainPins>(&MultigrainPins::reverse),
     .help = "Chance that a grain plays backwards, from 0 volts (never)\n"
             "to 10 volts (always)."},
    {.index = MgFreeze, .name = "Freeze",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = "0",
     .range = {0, 10},
     .field = blockField<MultigrainPins>(&MultigrainPins::freeze),
     .help = "Gate. While above 1 volt the buffer is not recorded into,\n"
             "and the grains keep playing what it holds."},
    {.index = MgSync, .name = "Sync",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = "0",
     .range = {0, 10},
     .field = blockField<MultigrainPins>(&MultigrainPins::sync),
     .help = "Trigger. A rise through 1 volt restarts the grain clocks:\n"
             "the first stream's next grain starts on that sample."},
    {.index = MgMix, .name = "Mix",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = "10",
     .range = {0, 10},
     .field = blockField<MultigrainPins>(&MultigrainPins::mix),
     .help = "Dry/wet balance, from 0 volts (the input only) to 10 volts\n"
             "(the grains only). Changes are smoothed."},
    {.index = MgOffOn, .name = "Off/On",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_ENUM, .defaultText = "1",
     .choices = choicesOf(kOffOnChoices),
     .field = hostField<MultigrainPins>(HostField::OffOn),
     .help = "Switches the grains and the dry input off, fading over a\n"
             "few milliseconds; the buffer goes on recording."},
    {.index = MgEnvelopeType, .name = "Envelope Type",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_ENUM, .defaultText = "1",
     .choices = choicesOf(kEnvelopeChoices, ", "),
     .field = choiceField<MultigrainPins>(&MultigrainPins::envelopeType),
     .help = "The envelope that shapes each grain:", .helpListsChoices = true},
    {.index = MgGlissAllowance, .name = "Gliss Allowance",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_ENUM, .defaultText = "1",
     .choices = choicesOf(kGlissChoices),
     .field = choiceField<MultigrainPins>(&MultigrainPins::glissAllowance),
     .help = "Used only with variable-pitch grains. Starts each grain\n"
             "further back in the buffer so that the pitch can rise within the\n"
             "grain; the settings correspond roughly to the number of octaves of\n"
             "rise allowed. It adds latency, so use the lowest setting that is free\n"
             "of glitches, and check the Latency output against the Max Buffer size."},
    {.index = MgStreams, .name = "Streams",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_ENUM, .defaultText = "4",
     .choices = choicesOf(kStreamChoices),
     .field = choiceField<MultigrainPins>(&MultigrainPins::streamChoice),
     .help = "The number of grain streams, spread evenly over one\n"
             "interval; the level is the same for every number. A value outside\n"
             "the list plays the nearest listed number below it (1 at least):",
     .helpListsChoices = true},
    {.index = MgPitchQuantise, .name = "Pitch Quantise",
     .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_ENUM, .defaultText = "0",
     .choices = choicesOf(kPitchQuantiseChoices),
     .field = choiceField<MultigrainPins>(&MultigrainPins::quantiseChoice),
     .help = "Holds each grain's pitch (Pitch and its random\n"
             "variation) to the nearest allowed pitch, counted from 5 volts: any\n"
             "semitone, the major or natural minor scale, or the major pentatonic\n"
             "scale. A value outside the list is Off:",
     .helpListsChoices = true},
    {.index = MgLatency, .name = "Latency (ms)",
     .direction = ZELK_PIN_DIRECTION_OUT, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = nullptr,
     .range = {0, 10000},
     .field = blockField<MultigrainPins>(&MultigrainPins::latencyOut),
     .help = "The time between recording a sample and playing it, for\n"
             "the first stream's grains, held to 0 to 10000 ms."},
    {.index = MgOutputL, .name = "Output L",
     .direction = ZELK_PIN_DIRECTION_OUT, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = nullptr,
     .field = blockField<MultigrainPins>(&MultigrainPins::outputL),
     .help = "The left audio out."},
    {.index = MgOutputR, .name = "Output R",
     .direction = ZELK_PIN_DIRECTION_OUT, .datatype = ZELK_PIN_DATATYPE_AUDIO, .defaultText = nullptr,
     .field = blockField<MultigrainPins>(&MultigrainPins::outputR),
     .help = "The right audio out."},
    {.index = MgMaxBuffer, .name = "Max Buffer (ms)",
     .direction = ZELK_PIN_DIRECTION_PARAMETER, .datatype = ZELK_PIN_DATATYPE_FLOAT, .defaultText = "2000",
     .range = {1, 10000},
     .field = valueField<MultigrainPins>(&MultigrainPins::maxBufferMs),
     .help = "Size of the continuously recorded buffer, in\n"
             "milliseconds of audio, up to 10000."},
    {.index = MgGrainPitch, .name = "Grain Pitch",
     .direction = ZELK_PIN_DIRECTION_PARAMETER, .datatype = ZELK_PIN_DATATYPE_ENUM, .defaultText = "0",
     .choices = choicesOf(kGrainPitchChoices),
     .field = choiceField<MultigrainPins>(&MultigrainPins::grainPitchMode),
     .help = "Fixed-pitch grains keep the pitch they start with;\n"
             "variable-pitch grains follow pitch changes within the grain."},
    {.index = MgSeed, .name = "Seed",
     .direction = ZELK_PIN_DIRECTION_PARAMETER, .datatype = ZELK_PIN_DATATYPE_FLOAT, .defaultText = "0",
     .range = {0, 2147483647},
     .field = valueField<MultigrainPins>(&MultigrainPins::seed),
     .help = "Where the random variations start, taken when the module\n"
             "opens and whenever Seed changes. 0 seeds them from the clock; any\n"
             "other value repeats the same variations on every render. Its whole\n"
             "part counts: a negative Seed acts as its size, one beyond 4294967295\n"
             "as 4294967295, and NaN as 0."},
};

constexpr int32_t kMultigrainPinCount = kPinCountOf<kMultigrainPins>;
// Works out to 17, MgPitchQuantise. The Enum inputs lie inside this limit, so their states count
// towards the input activity just as those of the audio pins do.
constexpr int32_t kMultigrainLastInput = lastInputPin(kMultigrainPins);
// Stops the build when a row's index differs from its position, when a pin is bound to no field,
// to two or to one of the wrong kind, or when an Enum's default is not among its stored values.
static_assert(tableIsSound(kMultigrainPins, MgSeed + 1), "every pin row in its place and consistent with its datatype");

// The number of streams a Streams value plays: the largest listed count not
// above it, 1 below the list.
constexpr int32_t streamCountFor(int16_t value) noexcept {
    // Starting from 1 covers values below the list: for 0 or a negative value no item matches, and
    // the engine is still given one stream.
    int32_t count = 1;
    // Each match replaces the one before, so the list must stay in ascending order. For 7 the
    // count runs through 1, 2, 3, 4 and 6, and stays at 6 because 8 is already too large.
    for (const PinChoice& c : kStreamChoices)
        if (c.value <= value) count = c.value;
    // At most 16 with this list, so the cast to int16_t in takeEngineTerms loses nothing.
    return count;
}
// Checks a value between two items, one below the list and the largest an int16_t can hold.
// Listing 5, or any count above 16, means changing these expectations as well.
static_assert(streamCountFor(5) == 4 && streamCountFor(0) == 1 && streamCountFor(32767) == 16);

}  // namespace zelk
