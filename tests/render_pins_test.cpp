// zelk-render's pin options come from the module it loads: the naming rule,
// choice lists and about-text help directly, then through the tool with the
// built module (and with a module of other pins).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "render_tool_run.h"
#include "tools/render/about_help.h"
#include "tools/render/audio_file.h"
#include "tools/render/choice_list.h"
#include "tools/render/option_name.h"
#include "tools/render/pin_options.h"

namespace zelk {
namespace {

using test::runRenderTool;

// Letters are lowercased and each run of other characters becomes one hyphen, with none left at
// the ends. Only a parenthesis that closes the name is a unit: "Q (dB) Boost" keeps db as a word.
// The two bytes of the accented letter and the space after it collapse into the single hyphen of
// "caf-2", and a name that is only a unit leaves an empty option.
TEST(PinOptionNames, DerivedByOneRule) {
    const struct {
        const char* pin;
        const char* option;
        const char* unit;
    } cases[] = {
        {"Grain Size (ms)", "grain-size", "ms"}, {"Off/On", "off-on", ""},
        {"Envelope Type", "envelope-type", ""},  {"Gliss Allowance", "gliss-allowance", ""},
        {"Latency (ms)", "latency", "ms"},       {"Pitch", "pitch", ""},
        {"  Cut--Off!! (Hz) ", "cut-off", "Hz"}, {"Q (dB) Boost", "q-db-boost", ""},
        {"(ms)", "", "ms"},                      {"Gain ()", "gain", ""},
        {"Caf\xc3\xa9 2", "caf-2", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pin);
        const render::OptionName name = render::optionNameOf(c.pin);
        EXPECT_EQ(name.option, c.option);
        EXPECT_EQ(name.unit, c.unit);
    }
    // An abbreviation must end where a word of the full name ends, so "grain-size" may stand for
    // "grain-size-var" but "grain-s" may not stand for "grain-size".
    EXPECT_TRUE(render::leadingWordsOf("envelope", "envelope-type"));
    EXPECT_TRUE(render::leadingWordsOf("grain-size", "grain-size-var"));
    EXPECT_FALSE(render::leadingWordsOf("env", "envelope-type"));
    EXPECT_FALSE(render::leadingWordsOf("grain-s", "grain-size"));
    // The prefixes come shortest first and leave out the full name itself.
    EXPECT_EQ(render::leadingWordPrefixes("grain-size-var"), (std::vector<std::string>{"grain", "grain-size"}));
}

// A label matches in any case and with hyphens for its spaces; otherwise a whole number counts as
// a position from 0. With seven envelopes "6" is the last position, and "7", "-1", "1.0" and empty
// text all give -1.
TEST(ChoiceLists, TextPicksByLabelOrPosition) {
    const auto envelopes = render::parseChoiceList("None, Sine, Gaussian, quasi-Gaussian, Rectified Sine, Triangle, Trapezoid");
    // Labels 0 to 3 store 1, 2, 4 and 8. "3" therefore gives position 3, while "8" gives -1,
    // because a stored value is not accepted as text.
    const auto gliss = render::parseChoiceList("0=1,1=2,2=4,3=8");
    const struct {
        // A reference, not a copy: the two lists above must outlive the table.
        const std::vector<render::Choice>& list;
        const char* text;
        int position;
    } cases[] = {
        {envelopes, "quasi-gaussian", 3}, {envelopes, "Quasi-Gaussian", 3}, {envelopes, "rectified-sine", 4},
        {envelopes, "Rectified Sine", 4}, {envelopes, "TRIANGLE", 5},       {envelopes, "6", 6},
        {envelopes, "7", -1},             {envelopes, "-1", -1},            {envelopes, "square", -1},
        {envelopes, "", -1},              {envelopes, "1.0", -1},           {gliss, "3", 3},
        {gliss, "8", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(render::findChoice(c.list, c.text), c.position);
    }
    EXPECT_EQ(render::describeChoices(gliss), "0, 1, 2, 3 or a position 0 to 3");
}

// One tab starts an entry, split from its name at the first " - ", so Odd keeps "a - b" and loses
// its carriage return. Two tabs continue the entry: the lines are joined by one space without
// their indentation, while double spaces inside a line stay.
TEST(AboutText, EntriesAndContinuationsByPinName) {
    const auto help = render::pinHelpFrom("Module V1\n\nInputs:\n\tInput - The audio.\n\n"
                                          "\tRate (ms) - Time between\n\t\tgrains,  in ms.\n\t\t  More.\n"
                                          "\tNo Help\n\tOdd - a - b\r\n\nParameters:\n\tRate (ms) - Another.\n");
    // Five entry lines give three entries: "No Help" has no " - ", and the second "Rate (ms)" does
    // not replace the first.
    EXPECT_EQ(help.size(), 3u);
    EXPECT_EQ(help.at("Input"), "The audio.");
    EXPECT_EQ(help.at("Rate (ms)"), "Time between grains,  in ms. More.");
    EXPECT_EQ(help.at("Odd"), "a - b");
    EXPECT_EQ(help.count("No Help"), 0u);
}

// A module of other pins, as its declarations read: which pins get options,
// under which names, kinds, value types and defaults.
TEST(PinTable, BuiltFromAnyModulesDeclarations) {
    using hostlib::PinDeclaration;
    const auto pin = [](const char* name, int32_t direction, int32_t datatype, const char* def = "",
                        const char* extra = "") {
        PinDeclaration d;
        d.name = name, d.direction = direction, d.datatype = datatype, d.defaultText = def, d.datatypeExtra = extra;
        return d;
    };
    render::ModuleDescription module;
    module.aboutText = "Inputs:\n\tRate (Hz) - How fast.\n\tMode - Which way:\n\t\tup or down\n";
    // A pin's place in this list is its index in the table, so inserting one shifts the numbers
    // expected below.
    module.pins = {
        pin("Meter", ZELK_PIN_DIRECTION_OUT, ZELK_PIN_DATATYPE_FLOAT),
        pin("Signal", ZELK_PIN_DIRECTION_IN, ZELK_PIN_DATATYPE_AUDIO),        // takes INPUT
        pin("Rate (Hz)", ZELK_PIN_DIRECTION_IN, ZELK_PIN_DATATYPE_AUDIO, "4"),  // "rate" is the tool's
        pin("Side", ZELK_PIN_DIRECTION_IN, ZELK_PIN_DATATYPE_AUDIO),
        pin("Mode", ZELK_PIN_DIRECTION_PARAMETER, ZELK_PIN_DATATYPE_ENUM, "20", "Up=10, Down=20, Both Ways"),
        pin("Steps", ZELK_PIN_DIRECTION_IN, ZELK_PIN_DATATYPE_ENUM, "-3"),
        pin("Level", ZELK_PIN_DIRECTION_PARAMETER, ZELK_PIN_DATATYPE_FLOAT, "0.5"),
        pin("level", ZELK_PIN_DIRECTION_PARAMETER, ZELK_PIN_DATATYPE_FLOAT),
        pin("Name", ZELK_PIN_DIRECTION_PARAMETER, ZELK_PIN_DATATYPE_TEXT),
        pin("Bypass", ZELK_PIN_DIRECTION_PARAMETER, ZELK_PIN_DATATYPE_BOOL),
        pin("!!", ZELK_PIN_DIRECTION_PARAMETER, ZELK_PIN_DATATYPE_FLOAT),
        pin("Output", ZELK_PIN_DIRECTION_OUT, ZELK_PIN_DATATYPE_AUDIO),
        pin("Latency (ms)", ZELK_PIN_DIRECTION_OUT, ZELK_PIN_DATATYPE_AUDIO),
        pin("Gate", ZELK_PIN_DIRECTION_OUT, ZELK_PIN_DATATYPE_ENUM),
    };
    // The second argument holds option names that are already taken. "rate" is among them, so Rate
    // (Hz) becomes pin-rate; no pin here meets "gain".
    const render::PinTable table = render::pinTableOf(module, {"rate", "gain"});
    // Signal alone takes INPUT although Rate (Hz) and Side are audio inputs too; those two become
    // options. Among the outputs, Latency (ms) is kept apart from the sound, and Meter and Gate,
    // which are not audio, appear nowhere.
    EXPECT_EQ(table.inputPins, std::vector<int32_t>{1});
    EXPECT_EQ(table.outputPins, std::vector<int32_t>{11});
    EXPECT_EQ(table.latencyPin, 12);
    // The options keep the order of the declarations. The second "level" gets the pin- prefix
    // because the first has the name, and "!!", which leaves no name at all, is called after its
    // index 10. The text pin and the bool pin get no option. An enum default is shown by its
    // label, so 20 reads "down", and an empty default reads "0".
    const struct {
        const char* option;
        int32_t pin;
        render::PinKind kind;
        const char* typeName;
        const char* defaultText;
        const char* help;
    } expected[] = {
        {"pin-rate", 2, render::PinKind::AudioVolts, "Hz", "4", "How fast."},
        {"side", 3, render::PinKind::AudioVolts, "V", "0", ""},
        {"mode", 4, render::PinKind::Enum, "up|down|both-ways", "down", "Which way: up or down"},
        {"steps", 5, render::PinKind::Enum, "N", "-3", ""},
        {"level", 6, render::PinKind::Float, "NUMBER", "0.5", ""},
        {"pin-level", 7, render::PinKind::Float, "NUMBER", "0", ""},
        {"pin-10", 10, render::PinKind::Float, "NUMBER", "0", ""},
    };
    ASSERT_EQ(table.options.size(), std::size(expected));
    for (size_t i = 0; i < table.options.size(); ++i) {
        const render::PinOption& o = table.options[i];
        SCOPED_TRACE(o.option);
        EXPECT_EQ(o.option, expected[i].option);
        EXPECT_EQ(o.pinIndex, expected[i].pin);
        // The option keeps the pin's name as declared, with its unit and capitals, whatever the
        // option itself is called.
        EXPECT_EQ(o.pinName, module.pins[static_cast<size_t>(o.pinIndex)].name);
        EXPECT_EQ(o.kind, expected[i].kind);
        EXPECT_EQ(o.typeName, expected[i].typeName);
        EXPECT_EQ(o.defaultText, expected[i].defaultText);
        EXPECT_EQ(o.help, expected[i].help);
    }
    // The default text "4" is in volts, and the signal is a tenth of that.
    EXPECT_FLOAT_EQ(table.options[0].defaultValue.signal, 0.4f);
    // The stored value 20, not position 1 of "down" in the list.
    EXPECT_EQ(table.options[2].defaultValue.enumValue, 20);
    EXPECT_EQ(table.options[3].defaultValue.enumValue, -3);
    EXPECT_FLOAT_EQ(table.options[4].defaultValue.number, 0.5f);

    // Values as the options take them, and the errors for the others.
    const struct {
        const char* option;
        const char* text;
        bool ok;
        // Compared for each accepted row, so accepted rows here are all enum pins. "0" is a
        // position and yields 10, the value stored for "up". Steps has no list, so it takes whole
        // numbers in the 16-bit range, and 1e39 is refused because it is beyond the largest float.
        int enumValue;
        const char* error;
    } values[] = {
        // An item without "=" stores its position in the list.
        {"mode", "both-ways", true, 2, ""},
        {"mode", "Both Ways", true, 2, ""},
        {"mode", "0", true, 10, ""},
        {"mode", "3", false, 0, "--mode: '3' is not one of up, down, both-ways or a position 0 to 2"},
        {"steps", "-32768", true, -32768, ""},
        {"steps", "32768", false, 0, "--steps: '32768' is not a whole number from -32768 to 32767"},
        {"level", "1e39", false, 0, "--level: '1e39' is not a finite number"},
        {"pin-rate", "fast", false, 0, "--pin-rate: 'fast' is not a finite number of Hz (or @FILE)"},
    };
    for (const auto& v : values) {
        SCOPED_TRACE(std::string(v.option) + " " + v.text);
        const render::PinOption* o = table.find(v.option);
        ASSERT_NE(o, nullptr);
        render::PinValue value;
        std::string error;
        EXPECT_EQ(render::parsePinValue(*o, v.text, value, error), v.ok);
        if (v.ok) EXPECT_EQ(value.enumValue, v.enumValue);
        else EXPECT_EQ(error, v.error);
    }
    std::string error;
    EXPECT_EQ(table.find("pin"), nullptr);  // pin-rate, pin-level, pin-10
    // "pin" is a whole leading word of three options, so neither form of find picks one; this form
    // also names the candidates, in table order.
    EXPECT_EQ(table.find("pin", error), nullptr);
    EXPECT_EQ(error, "pin 'pin' is ambiguous: pin-rate, pin-level, pin-10");
    // "le" is only part of the word "level", so it is no abbreviation.
    EXPECT_EQ(table.find("le"), nullptr);
}

// Runs the tool with its files in the scratch folder. The tests compare whole files byte for byte,
// which works because a render with the same settings repeats exactly.
class RenderPins : public test::ScratchFolderTest {
protected:
    // A file that cannot be opened gives an empty string, so callers must check the size before
    // they compare.
    std::string bytes(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Renders noise with `settings` into `name` and returns the file's bytes.
    std::string render(const std::string& name, const std::vector<std::string>& settings) {
        std::vector<std::string> args = {"noise", path(name), "--length", "0.3", "--tail", "0", "-q"};
        args.insert(args.end(), settings.begin(), settings.end());
        const auto run = runRenderTool(args);
        // EXPECT rather than ASSERT: a fatal assertion needs a function that returns void. A
        // failed run therefore still goes on to read the file.
        EXPECT_EQ(run.status, 0) << run.output;
        return bytes(name);
    }
};

// Some ways rely on defaults: the gliss allowance is 0 unless set, so "variable" alone equals
// "variable" with 0. The "on" group also sets the pitch to 6, since on is the default and would
// not show by itself.
TEST_F(RenderPins, NamesAbbreviationsLabelsAndPositionsSetTheSamePin) {
    // Each group sets one value in several ways, all of which must render the
    // same file; the groups differ from one another.
    const std::vector<std::vector<std::vector<std::string>>> groups = {
        {{"--envelope-type", "triangle"}, {"--envelope", "triangle"}, {"--envelope-type", "5"}, {"--envelope", "Triangle"}},
        {{"--envelope-type", "rectified-sine"}, {"--envelope", "Rectified Sine"}, {"--envelope-type", "4"}},
        {{"--grain-pitch", "variable", "--gliss-allowance", "3"}, {"--grain-pitch", "1", "--gliss", "3"}},
        {{"--grain-pitch", "variable", "--gliss-allowance", "0"}, {"--grain-pitch", "Variable"}},
        {{"--off-on", "on", "--pitch", "6"}, {"--off-on", "1", "--pitch", "6"}},
        {{"--off-on", "off"}, {"--off"}, {"--off-on", "0"}},
    };
    std::vector<std::string> firsts;
    for (size_t g = 0; g < groups.size(); ++g) {
        for (size_t v = 0; v < groups[g].size(); ++v) {
            SCOPED_TRACE(testing::Message() << "group " << g << ", way " << v);
            const std::string file = render("g" + std::to_string(g) + "-" + std::to_string(v) + ".wav", groups[g][v]);
            // Guards the comparisons below: two missing files would both read as empty and pass as
            // equal.
            ASSERT_GT(file.size(), 1000u);
            // The group's first way becomes its reference, so firsts.back() belongs to the current
            // group until the next one starts.
            if (v == 0) firsts.push_back(file);
            else EXPECT_TRUE(file == firsts.back()) << "differs from the group's first way";
        }
    }
    // Compares all 15 pairs of the six groups. Without this, an option that is accepted but has no
    // effect would pass.
    for (size_t a = 0; a < firsts.size(); ++a)
        for (size_t b = a + 1; b < firsts.size(); ++b) EXPECT_FALSE(firsts[a] == firsts[b]) << a << " and " << b;
}

TEST_F(RenderPins, HelpListsEveryPinWithItsHelp) {
    const auto run = runRenderTool({"--help"});
    ASSERT_EQ(run.status, 0);
    // Each pin's option with its value type and default, then words of its
    // entry in the module's about text (continuation lines joined).
    const struct {
        const char* option;
        const char* help;
    } pins[] = {
        {"--pitch V=5", "1 volt per octave; 5 volts means no change. [Pitch]"},
        {"--grain-size ms=20", "Duration of each grain in milliseconds. [Grain Size (ms)]"},
        {"--grain-rate ms=20", "successive grains. It should be at least the grain size. [Grain Rate (ms)]"},
        {"--pitch-var V=0", "variation of each grain's pitch. [Pitch Var]"},
        {"--grain-size-var V=0", "variation of each grain's size. [Grain Size Var]"},
        {"--grain-rate-var V=0", "variation of the grain rate. [Grain Rate Var]"},
        {"--phase-shift V=0", "from 0 for 0 degrees to 10 for 180 degrees. [Phase Shift]"},
        {"--off-on off|on=on", "Switches the module off completely. [Off/On]"},
        {"--envelope-type NAME|0-6=sine", "grain: None | Sine | Gaussian | quasi-Gaussian | Rectified Sine | Triangle | "
                                          "Trapezoid [Envelope Type: none, sine, gaussian, quasi-gaussian, rectified-sine, "
                                          "triangle, trapezoid or a position 0 to 6]"},
        {"--gliss-allowance 0-7=0", "the lowest setting that is free of glitches, and check the Latency output"},
        {"--max-buffer ms=500", "Size of the continuously recorded buffer, in milliseconds of audio. [Max Buffer (ms)]"},
        {"--grain-pitch fixed|variable=fixed", "variable-pitch grains follow pitch changes within the grain. [Grain Pitch]"},
    };
    for (const auto& p : pins) {
        SCOPED_TRACE(p.option);
        // The newline and indentation tie the match to the start of an option's own line, not to a
        // mention of it in another entry.
        const size_t at = run.output.find(std::string("\n  ") + p.option);
        ASSERT_NE(at, std::string::npos) << run.output;
        // The entry runs to the next option line. After the last option next is npos, and substr
        // then stops at the end of the output.
        const size_t next = run.output.find("\n  --", at + 1);
        EXPECT_NE(run.output.substr(at, next - at).find(p.help), std::string::npos) << run.output.substr(at, next - at);
    }
    // Pins that carry sound or latency are files to the tool, not values. The last search includes
    // "ms" because the tool has a --latency option of its own, which takes a file.
    EXPECT_EQ(run.output.find("--input"), std::string::npos) << "INPUT's pin has no option";
    EXPECT_EQ(run.output.find("--output "), std::string::npos);
    EXPECT_EQ(run.output.find("--latency ms"), std::string::npos);
}

// The same missing module is no error for --help, which exits with 0 and gives the reason, but it
// ends a render with status 1 before OUTPUT is created.
TEST_F(RenderPins, HelpWithoutTheModuleShowsTheToolsOptionsAndSaysWhy) {
    const auto run = runRenderTool({"--help", "--module", path("none.sem")});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("--block-size"), std::string::npos);
    EXPECT_NE(run.output.find("\nPin options come from the module, which could not be loaded: "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("none.sem"), std::string::npos);
    EXPECT_EQ(run.output.find("--pitch"), std::string::npos);
    // From here on "render" is this result and hides both the namespace and the fixture's method.
    const auto render = runRenderTool({"noise", path("out.wav"), "--pitch", "6", "--module", path("none.sem")});
    EXPECT_EQ(render.status, 1);
    // The first newline is also the last character, so the message takes one line.
    EXPECT_EQ(render.output.find('\n'), render.output.size() - 1) << "one line: " << render.output;
    EXPECT_FALSE(std::filesystem::exists(path("out.wav")));
}

// The cells of the envelope picture: each polyline's points as (position in
// grain, gain), read against the box drawn before it.
std::vector<std::vector<std::pair<double, double>>> envelopeCurves(const std::string& svg) {
    std::vector<std::vector<std::pair<double, double>>> curves;
    // Both patterns depend on the drawing's single quotes, and this one also on the attribute
    // order x, y, width, height.
    const std::regex box("<rect x='([0-9.]+)' y='([0-9.]+)' width='([0-9.]+)' height='([0-9.]+)'");
    const std::regex line("points='([^']*)'");
    // Until a box is found the unit square stands in, which leaves x as it is and turns y into 1 -
    // y.
    double x = 0, y = 0, w = 1, h = 1;
    for (auto at = svg.cbegin(); at != svg.cend();) {
        std::smatch b, l;
        // Both searches start at the same place, so their positions can be compared to see which
        // element comes first.
        const bool hasBox = std::regex_search(at, svg.cend(), b, box);
        const bool hasLine = std::regex_search(at, svg.cend(), l, line);
        if (!hasLine) break;
        // A box before the next polyline becomes the frame for what follows; of several in a row
        // the last one counts. The search then resumes behind it.
        if (hasBox && b.position(0) < l.position(0)) {
            x = std::stod(b[1]), y = std::stod(b[2]), w = std::stod(b[3]), h = std::stod(b[4]);
            at = b[0].second;
            continue;
        }
        std::istringstream words(l[1].str());
        std::vector<std::pair<double, double>> curve;
        for (std::string p; words >> p;) {
            const size_t comma = p.find(',');
            // SVG's y grows downwards, so the gain is measured up from the bottom edge. In a box
            // at 10,20 of 100 by 50, the point 35,45 gives (35 - 10) / 100 = 0.25 and (20 + 50 -
            // 45) / 50 = 0.5.
            curve.emplace_back((std::stod(p.substr(0, comma)) - x) / w, (y + h - std::stod(p.substr(comma + 1))) / h);
        }
        curves.push_back(curve);
        at = l[0].second;
    }
    return curves;
}

// The gain at the drawn point nearest `position`.
double gainAt(const std::vector<std::pair<double, double>>& curve, double position) {
    // at() throws on an empty curve, which fails the test instead of reading past the end. Of two
    // points equally near, the earlier one wins.
    std::pair<double, double> best = curve.at(0);
    for (const auto& p : curve)
        if (std::fabs(p.first - position) < std::fabs(best.first - position)) best = p;
    return best.second;
}

TEST_F(RenderPins, EnvelopePictureIsMeasuredThroughTheModule) {
    const auto run = runRenderTool({"--envelopes", path("env.svg")});
    ASSERT_EQ(run.status, 0) << run.output;
    std::ifstream in(path("env.svg"));
    const std::string svg((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(svg.find("The 7 Envelope Type choices measured through the module"), std::string::npos);
    // Each choice's shape at the grain's start, a quarter in, the middle and
    // the end, as the shapes are defined (independently of the module).
    const struct {
        const char* label;
        // A quarter in, Sine is (1 - cos 90°) / 2 = 0.5, while Rectified Sine is sin 45° = 0.7071.
        double start, quarter, middle, end;
    } shapes[] = {
        {"0 None", 1.0, 1.0, 1.0, 1.0},
        {"1 Sine", 0.0, 0.5, 1.0, 0.0},
        {"2 Gaussian", 0.011, 0.325, 1.0, 0.011},
        {"3 quasi-Gaussian", 0.011, 0.8825, 1.0, 0.011},
        {"4 Rectified Sine", 0.0, 0.7071, 1.0, 0.0},
        {"5 Triangle", 0.0, 0.5, 1.0, 0.0},
        {"6 Trapezoid", 0.0, 0.8333, 1.0, 0.0},
    };
    const auto curves = envelopeCurves(svg);
    // Fatal, because the loop uses one index for both lists: the curves must be drawn in the order
    // of the choices.
    ASSERT_EQ(curves.size(), std::size(shapes));
    for (size_t i = 0; i < curves.size(); ++i) {
        SCOPED_TRACE(shapes[i].label);
        EXPECT_NE(svg.find(std::string(">") + shapes[i].label + "<"), std::string::npos);
        // The tolerance also covers the distance from the position asked for to the nearest drawn
        // point.
        EXPECT_NEAR(gainAt(curves[i], 0.0), shapes[i].start, 0.02);
        EXPECT_NEAR(gainAt(curves[i], 0.25), shapes[i].quarter, 0.02);
        EXPECT_NEAR(gainAt(curves[i], 0.5), shapes[i].middle, 0.02);
        EXPECT_NEAR(gainAt(curves[i], 1.0), shapes[i].end, 0.02);
        double top = 0.0;
        for (const auto& p : curves[i]) top = std::max(top, p.second);
        EXPECT_NEAR(top, 1.0, 0.005) << "peaks at full gain";
    }
    // Four readings within 0.02 could miss a ripple, so the flat shape is checked at each drawn
    // point.
    for (const auto& p : curves[0]) ASSERT_NEAR(p.second, 1.0, 1e-6) << "None is flat";
}

#ifdef ZELK_GAIN_MODULE
// A three-pin module (Input, Gain, Output) of another maker: its own option,
// renamed where it meets the tool's --gain, and none of the granulator's.
TEST_F(RenderPins, AModuleWithOtherPinsRendersWithItsOwnOptions) {
    const std::string module = ZELK_GAIN_MODULE;
    const auto help = runRenderTool({"--help", "--module", module});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("--pin-gain NUMBER=1"), std::string::npos) << help.output;
    EXPECT_EQ(help.output.find("--pitch"), std::string::npos);
    EXPECT_EQ(help.output.find("--off "), std::string::npos);

    const auto run = runRenderTool({"sine:440", path("half.wav"), "--module", module, "--pin-gain", "0.5", "--length",
                                    "0.2", "--tail", "0", "-q"});
    ASSERT_EQ(run.status, 0) << run.output;
    // This run leaves out --tail, yet the frame counts must match below, so the default tail has
    // to add nothing for this module.
    ASSERT_EQ(runRenderTool({"sine:440", path("dry.wav"), "--module", module, "--length", "0.2", "-q"}).status, 0);
    render::Audio half, dry;
    std::string error;
    ASSERT_TRUE(render::readAudio(path("half.wav"), half, error)) << error;
    ASSERT_TRUE(render::readAudio(path("dry.wav"), dry, error)) << error;
    ASSERT_EQ(half.frames(), dry.frames());
    // Silence would satisfy the comparison below, so the dry sound must be clearly audible first.
    ASSERT_GT(test::peakBetween(dry.channels[0], 0, dry.frames()), 0.4f);
    // Exact equality is fair here, since halving a float only lowers its exponent at these levels.
    for (size_t i = 0; i < dry.frames(); ++i) ASSERT_EQ(half.channels[0][i], 0.5f * dry.channels[0][i]) << i;

    const struct {
        std::vector<std::string> args;
        const char* message;
    } errors[] = {
        {{"noise", path("o.wav"), "--pitch", "6"}, "--pitch"},
        {{"noise", path("o.wav"), "--latency", path("l.wav")}, "no Latency (ms) output"},
        {{"--envelopes", path("e.svg")}, "no Envelope Type pin"},
    };
    for (const auto& e : errors) {
        SCOPED_TRACE(e.message);
        std::vector<std::string> args = e.args;
        args.insert(args.end(), {"--module", module});
        const auto failed = runRenderTool(args);
        // Any failing exit status will do; the message shows that the run failed for the intended
        // reason.
        EXPECT_GT(failed.status, 0);
        EXPECT_NE(failed.output.find(e.message), std::string::npos) << failed.output;
    }
}
#endif

}  // namespace
}  // namespace zelk
