// The pin table form for a module other than the granulator: a table over its
// own inputs record gives its declarations, its about text and its LV2 ports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lv2/port_form.h"
#include "module/pin_table.h"
#include "module/pin_texts.h"

namespace zelk {
namespace {

// Holds the fields that the pin table below binds by member pointer. The initial values of streams
// and seed agree with the default texts of their rows, "4" and "0". There is no switch field: the
// Off/On row binds to a host variable kept outside this record.
struct StereoInputs {
    float* left = nullptr;
    float* right = nullptr;
    float* out = nullptr;
    int16_t streams = 4;
    float seed = 0.0f;
};

// Each label equals its stored value, so the declaration text reads "1=1,2=2,4=4", and the LV2
// port runs from 1 to 4 with three points.
inline constexpr PinChoice kStreamChoices[] = {{"1", 1}, {"2", 2}, {"4", 4}};
inline constexpr PinChoice kOffOn[] = {{"off", 0}, {"on", 1}};

// Rows stand in index order, since the tests use a pin index directly as the array position. The
// optional parts each have a case here: a range on Input R, a two-line help text, and a choice
// list that the help prints for Streams but not for Off/On.
inline constexpr PinRow<StereoInputs> kStereoPins[] = {
    {.index = 0, .name = "Input L", .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO,
     .defaultText = "0", .field = blockField(&StereoInputs::left), .help = "Left."},
    {.index = 1, .name = "Input R", .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO,
     .defaultText = "0", .range = {0, 20, true}, .field = blockField(&StereoInputs::right), .help = "Right,\nwide."},
    {.index = 2, .name = "Off/On", .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_ENUM,
     .defaultText = "1", .choices = choicesOf(kOffOn), .field = hostField<StereoInputs>(HostField::OffOn),
     .help = "Switch."},
    {.index = 3, .name = "Streams", .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_ENUM,
     .defaultText = "4", .choices = choicesOf(kStreamChoices), .field = choiceField(&StereoInputs::streams),
     .help = "How many:", .helpListsChoices = true},
    {.index = 4, .name = "Output", .direction = ZELK_PIN_DIRECTION_OUT, .datatype = ZELK_PIN_DATATYPE_AUDIO,
     .defaultText = nullptr, .field = blockField(&StereoInputs::out), .help = "Out."},
    {.index = 5, .name = "Seed", .direction = ZELK_PIN_DIRECTION_PARAMETER, .datatype = ZELK_PIN_DATATYPE_FLOAT,
     .defaultText = "0", .field = valueField(&StereoInputs::seed), .help = "Seed."},
};
static_assert(tableIsSound(kStereoPins, 6));
// Pin 4 is an output and pin 5 a parameter, so the last input is Streams at 3.
static_assert(lastInputPin(kStereoPins) == 3);

// A row out of its datatype's bounds is refused.
inline constexpr PinRow<StereoInputs> kMisfit[] = {
    {.index = 0, .name = "Seed", .direction = ZELK_PIN_DIRECTION_IN, .datatype = ZELK_PIN_DATATYPE_AUDIO,
     .defaultText = "0", .field = valueField(&StereoInputs::seed), .help = "Seed."},
};
// The misfit is an Audio row bound with valueField to a single float, where the sound table binds
// its Audio rows with blockField to float pointers.
static_assert(!tableIsSound(kMisfit, 1));

TEST(PinTable, AnotherModulesTableDeclaresItsOwnFields) {
    StereoInputs inputs;
    int32_t offOn = 0;
    const PinVariables<StereoInputs> variables{&inputs, &offOn};
    // Addresses in pin order, which differs from the field order of the record: out comes after
    // streams, and the third entry lies outside the record.
    void* const expected[] = {&inputs.left, &inputs.right, &offOn, &inputs.streams, &inputs.out, &inputs.seed};
    for (int32_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        // A fresh record for each pin, so that nothing left from the previous row can satisfy the
        // checks.
        PinProperties p{};
        ASSERT_TRUE(declarePin<kStereoPins>(i, &p, variables));
        EXPECT_EQ(p.variableAddress, expected[i]);
        EXPECT_STREQ(p.name, kStereoPins[i].name);
        EXPECT_EQ(p.direction, kStereoPins[i].direction);
        EXPECT_EQ(p.datatype, kStereoPins[i].datatype);
    }
    PinProperties p{};
    declarePin<kStereoPins>(1, &p, variables);
    // Comes from the range {0, 20, true} of Input R, with the upper bound written first.
    EXPECT_STREQ(p.datatypeExtra, "20,0,20,0");
    declarePin<kStereoPins>(3, &p, variables);
    EXPECT_STREQ(p.datatypeExtra, "1=1,2=2,4=4");
    EXPECT_STREQ(p.defaultText, "4");
    // Index 6 is one past the last row and -1 is before the first: both must return false and
    // leave the name null.
    PinProperties untouched{};
    EXPECT_FALSE(declarePin<kStereoPins>(6, &untouched, variables));
    EXPECT_FALSE(declarePin<kStereoPins>(-1, &untouched, variables));
    EXPECT_EQ(untouched.name, nullptr);
}

// Has the table bound in, so that it can be passed as a template argument to composedText.
constexpr void writeStereoAbout(TextWriter& w) { writeAboutPinSections<kStereoPins>(w); }

TEST(PinTable, AnotherModulesAboutTextComesFromItsTable) {
    // Being constexpr, the text is composed during compilation; the test then only compares the
    // finished characters.
    constexpr auto about = composedText<writeStereoAbout>();
    EXPECT_EQ(std::string(about.data()),
              "Inputs:\n"
              "\tInput L - Left.\n\n"
              "\tInput R - Right,\n\t\twide.\n\n"
              "\tOff/On - Switch.\n\n"
              "\tStreams - How many:\n\t\t1 | 2 | 4\n"
              "\n"
              "Outputs:\n"
              "\tOutput - Out.\n"
              "\n"
              "Parameters:\n"
              "\tSeed - Seed.\n");
}

// Each role starts with its pin's index and follows the table's order. The two Enum pins take
// different kinds, Toggle and Choice.
inline constexpr lv2::PortRole kStereoRoles[] = {
    {0, "in_l", lv2::PortKind::AudioIn, lv2::Unit::None},   {1, "in_r", lv2::PortKind::AudioIn, lv2::Unit::None},
    {2, "enabled", lv2::PortKind::Toggle, lv2::Unit::None}, {3, "streams", lv2::PortKind::Choice, lv2::Unit::None},
    {4, "out", lv2::PortKind::AudioOut, lv2::Unit::None},   {5, "seed", lv2::PortKind::BufferMs, lv2::Unit::None},
};
static_assert(lv2::portsMatchThePins<kStereoPins, kStereoRoles>());
// Differs from kStereoRoles only in the first entry, which gives the input pin Input L the kind
// AudioOut, so that entry alone causes the refusal.
inline constexpr lv2::PortRole kMisplacedRoles[] = {
    {0, "in_l", lv2::PortKind::AudioOut, lv2::Unit::None},  {1, "in_r", lv2::PortKind::AudioIn, lv2::Unit::None},
    {2, "enabled", lv2::PortKind::Toggle, lv2::Unit::None}, {3, "streams", lv2::PortKind::Choice, lv2::Unit::None},
    {4, "out", lv2::PortKind::AudioOut, lv2::Unit::None},   {5, "seed", lv2::PortKind::BufferMs, lv2::Unit::None},
};
static_assert(!lv2::portsMatchThePins<kStereoPins, kMisplacedRoles>());

TEST(PinTable, AnotherModulesLv2PortsComeFromItsTable) {
    constexpr auto ports = lv2::portsOf<kStereoPins, kStereoRoles>();
    // The port's name comes from the pin table, while its symbol, checked last, comes from the
    // roles.
    EXPECT_STREQ(ports[3].name.data(), "Streams");
    // The default text "4" has become a number.
    EXPECT_EQ(ports[3].defaultValue, 4.0f);
    EXPECT_EQ(ports[3].minimum, 1.0f);
    EXPECT_EQ(ports[3].maximum, 4.0f);
    EXPECT_EQ(ports[3].pointCount, 3);
    // Taken from the row's range, as Input R has no choices.
    EXPECT_EQ(ports[1].maximum, 20.0f);
    EXPECT_STREQ(ports[5].symbol, "seed");
}

}  // namespace
}  // namespace zelk
