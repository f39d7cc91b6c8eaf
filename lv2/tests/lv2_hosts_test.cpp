// The built bundle in Debian's LV2 tools: lv2ls and lv2info find it through
// LV2_PATH, lv2_validate accepts its Turtle, its ports match the .sem module's
// own pin declarations, and lv2apply renders to the bit what zelk-render
// renders through the .sem module.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lv2/lv2_ports.h"
#include "lv2/tests/lv2_host_command.h"
#include "tests/module_host.h"
#include "tests/run_command.h"
#include "zelk_version.h"
#include "tools/render/audio_file.h"

namespace {

using zelk::test::lv2Host;
using zelk::test::runCommand;
using zelk::test::shellQuoted;

// These strings are built in the order they are written, and kBundle reads kLv2Path, so it has to
// stay below it.
const std::string kLv2Path = ZELK_LV2_PATH;
const std::string kBundle = kLv2Path + "/Zelk_Granulator.lv2";
const std::string kUri = zelk::lv2::kPluginUri;

// Searches a host's printed output for the phrases sanitizer reports carry; "runtime error" is the
// one UBSan prints. The match is plain text, so a host message with the same words counts too.
bool mentionsSanitizer(const std::string& output) {
    return output.find("AddressSanitizer") != std::string::npos ||
           output.find("runtime error") != std::string::npos ||
           output.find("LeakSanitizer") != std::string::npos;
}

TEST(Lv2Hosts, Lv2lsAndLv2infoFindAndDescribeThePlugin) {
    const auto ls = runCommand(lv2Host("lv2ls"));
    ASSERT_EQ(ls.status, 0) << ls.output;
    EXPECT_NE(ls.output.find(kUri), std::string::npos) << ls.output;

    const auto info = runCommand(lv2Host("lv2info " + kUri));
    ASSERT_EQ(info.status, 0) << info.output;
    // The run of spaces after each label is lv2info's own column padding and is part of the match.
    for (const char* expected : {"Name:              Zelk_Granulator", "Author:            Orvanne",
                                 "Has latency:       no",
                                 "http://lv2plug.in/ns/lv2core#hardRTCapable",
                                 "http://lv2plug.in/ns/ext/worker#interface", "Port 14:"})
        EXPECT_NE(info.output.find(expected), std::string::npos) << expected << "\n" << info.output;
    // lv2info counts ports from 0, so finding port 14 above and no port 15 here pins the number of
    // ports at fifteen.
    EXPECT_EQ(info.output.find("Port 15:"), std::string::npos);
    // A plug-in with this feature asks hosts not to pass one buffer as both input and output; its
    // absence means hosts may do so.
    EXPECT_EQ(info.output.find("inPlaceBroken"), std::string::npos);
}

TEST(Lv2Hosts, Lv2ValidateAcceptsTheTurtle) {
    // Both files go into one call, so that the manifest and the description are checked together.
    // They are named by path, hence no LV2_PATH through lv2Host.
    const auto run = runCommand("lv2_validate " + shellQuoted(kBundle + "/manifest.ttl") + " " +
                                shellQuoted(kBundle + "/" + zelk::lv2::kDescriptionFile));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Found 0 errors"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("warning"), std::string::npos) << run.output;
}

// The description as N-Triples, read back into subject -> predicate -> objects.
struct Graph {
    // A multimap, because one subject may repeat a predicate: the plug-in has many lv2:port
    // statements and a port several rdf:type ones.
    std::map<std::string, std::multimap<std::string, std::string>> nodes;

    // Gives the objects in the order they were read, or an empty list when the subject or the
    // predicate is not there.
    std::vector<std::string> all(const std::string& subject, const std::string& predicate) const {
        std::vector<std::string> values;
        const auto node = nodes.find(subject);
        if (node == nodes.end()) return values;
        const auto [from, to] = node->second.equal_range(predicate);
        for (auto i = from; i != to; ++i) values.push_back(i->second);
        return values;
    }
    // For predicates that should occur once. A missing statement and a repeated one both give an
    // empty text, so a duplicate fails the comparison with an expected value instead of one of the
    // two being picked.
    std::string one(const std::string& subject, const std::string& predicate) const {
        const std::vector<std::string> values = all(subject, predicate);
        return values.size() == 1 ? values[0] : "";
    }
};

// A term's text: the IRI without brackets, a literal without quotes or type.
std::string term(const std::string& text) {
    if (text.size() >= 2 && text.front() == '<') return text.substr(1, text.size() - 2);
    if (!text.empty() && text.front() == '"') {
        std::string value;
        // Stops at the first quote that is not escaped, which drops a language tag or datatype:
        // "0.5"^^<...#decimal> becomes 0.5.
        for (size_t i = 1; i < text.size() && text[i] != '"'; ++i) {
            // Steps over the backslash and keeps the character after it, so an escaped quote stays
            // in the value and does not end the loop.
            if (text[i] == '\\' && i + 1 < text.size()) ++i;
            value += text[i];
        }
        return value;
    }
    // Blank node labels such as _:b1 pass unchanged, so a label found as an object also works as
    // the subject to look up next.
    return text;
}

// Has sordi turn the Turtle into one triple per line. A failed run is recorded with EXPECT, since
// gtest's ASSERT macros cannot be used in a function that returns a value; callers therefore check
// what they need from the graph before relying on it.
Graph readGraph(const std::string& file) {
    Graph graph;
    // The second argument is the base IRI, against which relative references in the file are
    // resolved.
    const auto run = runCommand("sordi -o ntriples " + shellQuoted(file) + " " + shellQuoted("file://" + file));
    EXPECT_EQ(run.status, 0) << run.output;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        // Subject and predicate never contain a space in N-Triples, while a literal object may, so
        // only the first two spaces separate and the rest is the object.
        const size_t a = line.find(' '), b = line.find(' ', a + 1);
        // Skips lines that are not triples, and keeps the length computed below from wrapping
        // under zero. For _:a <p> "x" . the spaces are at 3 and 7 and the size is 13, so the
        // object is 13 - 7 - 3 = 3 characters from position 8: "x" with its quotes.
        if (a == std::string::npos || b == std::string::npos || line.size() < b + 3) continue;
        const std::string object = line.substr(b + 1, line.size() - b - 3);  // without " ."
        graph.nodes[term(line.substr(0, a))].emplace(term(line.substr(a + 1, b - a - 1)), term(object));
    }
    return graph;
}

// Written without angle brackets, as term() leaves the keys of the graph.
const std::string kLv2 = "http://lv2plug.in/ns/lv2core#";
const std::string kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
const std::string kRdfs = "http://www.w3.org/2000/01/rdf-schema#";

// "label=value" items, or labels numbered from 0, as the module declares them.
std::map<double, std::string> choiceList(const std::string& text) {
    // Keyed by value, so that two lists compare equal whatever order they name their choices in.
    std::map<double, std::string> items;
    std::istringstream list(text);
    std::string item;
    for (int position = 0; std::getline(list, item, ','); ++position) {
        while (!item.empty() && item.front() == ' ') item.erase(0, 1);
        const size_t eq = item.find('=');
        // "a, b" gives 0 and 1, "a=0, b=4" gives 0 and 4. The position counts every item, so a
        // bare label after one with a value still takes its own place in the list.
        if (eq == std::string::npos) items[position] = item;
        else items[std::atof(item.c_str() + eq + 1)] = item.substr(0, eq);
    }
    return items;
}

// Every port of the description against the .sem module's declaration of the
// pin at the same index: name, direction, kind, default, range, choice list.
TEST(Lv2Hosts, PortsMatchTheModulesPinDeclarations) {
    auto module = zelk::test::hostedInstance();
    module->setUp();
    // Stops here on a mismatch, because the loop below asks the module for a pin at every port
    // index.
    ASSERT_EQ(module->declaredPins(), zelk::lv2::kPortCount);

    const Graph graph = readGraph(kBundle + "/" + zelk::lv2::kDescriptionFile);
    const std::vector<std::string> ports = graph.all(kUri, kLv2 + "port");
    ASSERT_EQ(ports.size(), static_cast<size_t>(zelk::lv2::kPortCount));
    std::map<int, std::string> byIndex;
    for (const std::string& p : ports) byIndex[std::atoi(graph.one(p, kLv2 + "index").c_str())] = p;
    // Catches two ports with one index, where the later replaces the earlier, and a port without
    // an index, which atoi reads as 0 and so collides with port 0.
    ASSERT_EQ(byIndex.size(), ports.size());

    for (int i = 0; i < zelk::lv2::kPortCount; ++i) {
        SCOPED_TRACE("port " + std::to_string(i));
        // Must come before the lookup with [], which would add an empty entry for a missing index.
        ASSERT_TRUE(byIndex.count(i));
        const std::string& port = byIndex[i];
        const auto& pin = module->pin(i);
        // The pin's name, without the unit that hosts show beside it.
        std::string name = pin.name;
        const bool hasUnit = !graph.one(port, "http://lv2plug.in/ns/extensions/units#unit").empty();
        // Cuts the five characters of " (ms)", so "Size (ms)" becomes "Size". Any other unit in
        // brackets stays and fails the check for '(' below.
        if (hasUnit && name.size() > 5 && name.compare(name.size() - 5, 5, " (ms)") == 0) name.resize(name.size() - 5);
        EXPECT_EQ(graph.one(port, kLv2 + "name"), name);
        EXPECT_EQ(name.find('('), std::string::npos) << "a unit left in the name";

        const std::vector<std::string> types = graph.all(port, kRdf + "type");
        const std::set<std::string> type(types.begin(), types.end());
        const bool output = pin.direction == ZELK_PIN_DIRECTION_OUT;
        EXPECT_TRUE(type.count(kLv2 + (output ? "OutputPort" : "InputPort")));
        // The module's signal input and output are audio; every other pin a control.
        const bool audio = pin.name == "Input" || pin.name == "Output";
        EXPECT_TRUE(type.count(kLv2 + (audio ? "AudioPort" : "ControlPort")));
        // Only input controls go further, to the comparison of default and range.
        if (audio || output) continue;

        // Both sides are compared as numbers, so "0" in the pin declaration equals "0.0" in the
        // Turtle.
        const double lv2Default = std::atof(graph.one(port, kLv2 + "default").c_str());
        EXPECT_EQ(lv2Default, std::atof(pin.defaultText.c_str())) << pin.defaultText;
        const double minimum = std::atof(graph.one(port, kLv2 + "minimum").c_str());
        const double maximum = std::atof(graph.one(port, kLv2 + "maximum").c_str());
        if (pin.datatype == ZELK_PIN_DATATYPE_ENUM) {
            // Each scale point is a node of its own, holding a value and a label, and is rebuilt
            // here in the form choiceList gives.
            std::map<double, std::string> points;
            for (const std::string& point : graph.all(port, kLv2 + "scalePoint"))
                points[std::atof(graph.one(point, kRdf + "value").c_str())] = graph.one(point, kRdfs + "label");
            const std::map<double, std::string> choices = choiceList(pin.datatypeExtra);
            EXPECT_EQ(points, choices) << pin.datatypeExtra;
            // The map is sorted by value, so its ends are the lowest and highest choice. The pin
            // has to declare at least one choice for them to exist.
            EXPECT_EQ(minimum, choices.begin()->first);
            EXPECT_EQ(maximum, choices.rbegin()->first);
        } else if (!pin.datatypeExtra.empty()) {
            // A range text: its smallest and largest numbers bound the port.
            std::istringstream range(pin.datatypeExtra);
            // The numbers may stand in any order: a text "10,0,5" would give the bounds 0 and 10.
            std::vector<double> bounds;
            for (std::string n; std::getline(range, n, ',');) bounds.push_back(std::atof(n.c_str()));
            EXPECT_EQ(minimum, *std::min_element(bounds.begin(), bounds.end())) << pin.datatypeExtra;
            EXPECT_EQ(maximum, *std::max_element(bounds.begin(), bounds.end())) << pin.datatypeExtra;
        }
        // For a pin that declares neither choices nor a range, this is the only check its limits
        // get here.
        EXPECT_LE(minimum, lv2Default);
        EXPECT_LE(lv2Default, maximum);
    }
}

// What hosts show of the plug-in besides its ports: a maintainer with a
// name, a licence, the project's version, and a volt unit that displays by
// its symbol (Audacity reads the unit's lv2:symbol, Ardour its format).
TEST(Lv2Hosts, DescriptionNamesItsMakerLicenceVersionAndUnits) {
    const std::string doap = "http://usefulinc.com/ns/doap#", units = "http://lv2plug.in/ns/extensions/units#";
    const Graph graph = readGraph(kBundle + "/" + zelk::lv2::kDescriptionFile);
    // The maintainer is a node, not a text; the name is a statement about that node.
    const std::string maintainer = graph.one(kUri, doap + "maintainer");
    ASSERT_FALSE(maintainer.empty());
    EXPECT_EQ(graph.one(maintainer, "http://xmlns.com/foaf/0.1/name"), "Orvanne");
    EXPECT_FALSE(graph.one(kUri, doap + "license").empty());
    // Compared as text with the version the build was compiled with, so a version change has to
    // reach the description too.
    EXPECT_EQ(graph.one(kUri, kLv2 + "minorVersion"), std::to_string(ZELK_VERSION_MINOR));
    EXPECT_EQ(graph.one(kUri, kLv2 + "microVersion"), std::to_string(ZELK_VERSION_MICRO));
    EXPECT_EQ(graph.one("urn:zelk:volt", kLv2 + "symbol"), "V");
    // A printf format: a value of 3.5 is shown as "3.50 V".
    EXPECT_EQ(graph.one("urn:zelk:volt", units + "render"), "%.2f V");
}

// The manual's port tables are the ones the port table writes: each plug-in's
// URI on a line, then its table.
TEST(Lv2Hosts, ManualShowsThePortsAsBuilt) {
    const auto table = runCommand(shellQuoted(ZELK_LV2_TTL) + " --port-table");
    ASSERT_EQ(table.status, 0) << table.output;
    std::ifstream file(std::string(ZELK_SOURCE_DIR) + "/docs/lv2.md");
    std::stringstream manual;
    manual << file.rdbuf();
    std::vector<std::string> tables;
    std::istringstream lines(table.output);
    for (std::string line; std::getline(lines, line);) {
        // A URI line opens a new table and is not kept in it; lines before the first URI are
        // dropped.
        if (line.rfind("urn:", 0) == 0) tables.emplace_back();
        else if (!tables.empty()) tables.back() += line + "\n";
    }
    // Without this count, a run that printed no tables would pass, as the loop below would have
    // nothing to look for.
    EXPECT_EQ(tables.size(), 2u);
    // Each table is searched as one block, so row order, spacing and line breaks must all agree
    // with the manual. If the manual cannot be opened its text is empty and the search fails.
    for (const std::string& ports : tables)
        EXPECT_NE(manual.str().find(ports), std::string::npos) << "docs/lv2.md should hold:\n" << ports;
}

// What the module's declarations do not give: each port's symbol, by which
// hosts save sessions, its unit and, for the signal and buffer controls, the
// range the user moves it in.
TEST(Lv2Hosts, PortSymbolsUnitsAndControlRangesStay) {
    const std::string ms = "http://lv2plug.in/ns/extensions/units#ms", volt = "urn:zelk:volt";
    // The row number is the port index, so rows must keep the order of the ports. Limits are
    // compared as text: "0.0" does not match "0".
    const struct {
        const char* symbol;
        std::string unit;
        const char* minimum;  // null: not checked here (audio, or a choice port)
        const char* maximum;
    } expected[] = {
        {"in", "", nullptr, nullptr},          {"pitch", volt, "0.0", "10.0"},
        {"grain_size", ms, "0.0", "200.0"},    {"grain_rate", ms, "0.0", "200.0"},
        {"pitch_var", volt, "0.0", "10.0"},    {"grain_size_var", volt, "0.0", "10.0"},
        {"grain_rate_var", volt, "0.0", "10.0"}, {"phase_shift", volt, "0.0", "10.0"},
        {"enabled", "", "0.0", "1.0"},         {"envelope", "", nullptr, nullptr},
        {"gliss", "", nullptr, nullptr},       {"latency", ms, "0.0", "10000.0"},
        {"out", "", nullptr, nullptr},         {"max_buffer", ms, "1.0", "10000.0"},
        {"grain_pitch", "", nullptr, nullptr},
    };
    const Graph graph = readGraph(kBundle + "/" + zelk::lv2::kDescriptionFile);
    std::map<int, std::string> byIndex;
    for (const std::string& p : graph.all(kUri, kLv2 + "port"))
        byIndex[std::atoi(graph.one(p, kLv2 + "index").c_str())] = p;
    ASSERT_EQ(byIndex.size(), std::size(expected));
    for (int i = 0; i < static_cast<int>(std::size(expected)); ++i) {
        SCOPED_TRACE(expected[i].symbol);
        // If an index is missing, this adds an empty port, which then fails the symbol check.
        const std::string& port = byIndex[i];
        EXPECT_EQ(graph.one(port, kLv2 + "symbol"), expected[i].symbol);
        EXPECT_EQ(graph.one(port, "http://lv2plug.in/ns/extensions/units#unit"), expected[i].unit);
        if (!expected[i].minimum) continue;
        EXPECT_EQ(graph.one(port, kLv2 + "minimum"), expected[i].minimum);
        EXPECT_EQ(graph.one(port, kLv2 + "maximum"), expected[i].maximum);
    }
}

// One setting for both renderers: zelk-render options and lv2apply controls.
struct Setting {
    // Also part of the rendered files' names, and the text by which the test finds the "switched
    // off" case.
    const char* what;
    const char* renderOptions;
    // Controls take a port's stored value where the option may take the label: gliss 2 is 4 here,
    // and gliss 3 is 8.
    const char* lv2Controls;
};

// The Var pins stay at 0, so that neither render draws on the clock-seeded
// random generator; the other pins take several values each.
const Setting kSettings[] = {
    {"defaults", "", ""},
    {"higher pitch, longer gaussian grains", "--pitch 7 --grain-size 35 --grain-rate 25 --envelope 2",
     "-c pitch 7 -c grain_size 35 -c grain_rate 25 -c envelope 2"},
    {"lower pitch, triangle, phase shift, small buffer",
     "--pitch 3.5 --grain-size 10 --grain-rate 40 --phase-shift 2.5 --envelope 5 --max-buffer 10",
     "-c pitch 3.5 -c grain_size 10 -c grain_rate 40 -c phase_shift 2.5 -c envelope 5 -c max_buffer 10"},
    {"variable pitch, gliss 2, trapezoid",
     "--grain-pitch variable --gliss 2 --pitch 6 --envelope 6 --grain-size 50 --grain-rate 30",
     "-c grain_pitch 1 -c gliss 4 -c pitch 6 -c envelope 6 -c grain_size 50 -c grain_rate 30"},
    {"quasi-gaussian, long buffer, grains with gaps", "--envelope 3 --max-buffer 1000 --pitch 4.25 --grain-size 15",
     "-c envelope 3 -c max_buffer 1000 -c pitch 4.25 -c grain_size 15"},
    {"variable pitch, gliss 3, no envelope, 3 s buffer",
     "--grain-pitch variable --gliss 3 --envelope 0 --pitch 5.5 --max-buffer 3000",
     "-c grain_pitch 1 -c gliss 8 -c envelope 0 -c pitch 5.5 -c max_buffer 3000"},
    {"rectified sine", "--envelope 4 --grain-rate 12.5 --grain-size 12.5", "-c envelope 4 -c grain_rate 12.5 -c grain_size 12.5"},
    {"switched off", "--off-on off", "-c enabled 0"},
};

// Makes one input file for the whole suite, then has compare() render it through both programs
// into the same folder, which is removed after the last test.
class Renders : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test processes running at the same time out of each other's folder.
        dir = ::testing::TempDir() + "zelk-lv2-" + std::to_string(::getpid());
        ASSERT_EQ(runCommand("mkdir -p " + shellQuoted(dir)).status, 0);
        // A sweep and noise one after the other: the input never stands still.
        zelk::render::Audio input;
        input.sampleRate = 44100.0;
        input.channels.assign(1, {});
        std::vector<float>& s = input.channels[0];
        double phase = 0.0;
        // A fixed seed gives the same noise on every run; the unsigned arithmetic wraps, which is
        // well defined.
        uint32_t random = 12345;
        for (int i = 0; i < 44100; ++i) {
            // Adds up the phase step by step, so the sweep stays continuous while its frequency
            // climbs from 80 Hz to about 2121 Hz at sample 30000.
            phase += 2.0 * M_PI * (80.0 + 3000.0 * i / 44100.0) / 44100.0;
            random = random * 1664525u + 1013904223u;
            // The upper 24 bits, divided by 2^24, give 0 up to but not including 1, and after the
            // shift -0.5 up to but not including 0.5. A float holds 24 bits exactly.
            const float noise = static_cast<float>(random >> 8) / 16777216.0f - 0.5f;
            s.push_back(i < 30000 ? static_cast<float>(0.6 * std::sin(phase)) : noise);
        }
        std::string error;
        ASSERT_TRUE(zelk::render::writeAudio(inputFile(), input, zelk::render::SampleFormat::Float32, error))
            << error;
    }
    static void TearDownTestSuite() { runCommand("rm -rf " + shellQuoted(dir)); }

    static std::string inputFile() { return dir + "/input.wav"; }

    static zelk::render::Audio read(const std::string& file) {
        zelk::render::Audio audio;
        std::string error;
        EXPECT_TRUE(zelk::render::readAudio(file, audio, error)) << error;
        return audio;
    }

    // frames belongs to lv2apply and referenceFrames to zelk-render. peak is measured on the
    // zelk-render side only, largest is the greatest absolute difference.
    struct Comparison {
        size_t frames = 0, referenceFrames = 0, differing = 0;
        double largest = 0.0, peak = 0.0;
    };

    // Renders with both and compares sample by sample, to the bit.
    static Comparison compare(const std::string& renderOptions, const std::string& lv2Controls,
                              const std::string& name) {
        // The name becomes part of two paths, so it must contain no slash, and a repeated name
        // overwrites the earlier renders. Spaces and commas are fine, as the paths are quoted.
        const std::string z = dir + "/" + name + "-zelk.wav", l = dir + "/" + name + "-lv2.wav";
        // The options are left unquoted on purpose of splitting: the shell has to see them as
        // separate arguments. Float output avoids rounding to integer samples, which could hide
        // small differences.
        const auto render = runCommand(shellQuoted(ZELK_RENDER) + " " + shellQuoted(inputFile()) + " " +
                                       shellQuoted(z) + " --format float --tail 0 " + renderOptions);
        EXPECT_EQ(render.status, 0) << render.output;
        const auto apply = runCommand(lv2Host("lv2apply -i " + shellQuoted(inputFile()) + " -o " + shellQuoted(l) +
                                              " " + lv2Controls + " " + kUri));
        EXPECT_EQ(apply.status, 0) << apply.output;
        EXPECT_FALSE(mentionsSanitizer(apply.output)) << apply.output;
        Comparison c;
        const zelk::render::Audio a = read(l), b = read(z);
        // Guards the access to channel 0 below, also after a failed read. The zeros returned then
        // fail the callers' checks as well.
        if (a.channels.size() != 1 || b.channels.size() != 1) {
            ADD_FAILURE() << "not mono";
            return c;
        }
        const std::vector<float>&x = a.channels[0], &y = b.channels[0];
        c.frames = x.size();
        c.referenceFrames = y.size();
        // Covers only the length both files share; a difference in length shows in the two frame
        // counts, which the caller has to check.
        for (size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
            // Compares the bytes, so 0.0 and -0.0 count as differing although largest stays 0, and
            // equal NaN patterns count as the same.
            if (std::memcmp(&x[i], &y[i], sizeof(float)) != 0) ++c.differing;
            c.largest = std::max(c.largest, std::fabs(static_cast<double>(x[i]) - y[i]));
            c.peak = std::max(c.peak, std::fabs(static_cast<double>(y[i])));
        }
        std::printf("| %-56s | %6zu | %6zu | %6zu | %.3g | %.3g |\n", name.c_str(), c.frames, c.referenceFrames,
                    c.differing, c.largest, c.peak);
        return c;
    }

    // Static, because the suite's set-up and tear-down run without a fixture object.
    static std::string dir;
};

std::string Renders::dir;

TEST_F(Renders, Lv2applyMatchesZelkRenderToTheBit) {
    std::printf("| setting | lv2apply frames | zelk-render frames | differing samples | largest difference | peak |\n");
    for (const Setting& s : kSettings) {
        SCOPED_TRACE(s.what);
        const Comparison c = compare(s.renderOptions, s.lv2Controls, s.what);
        // Both renders must be as long as the one-second input; otherwise zero differing samples
        // would speak for the shared part only.
        EXPECT_EQ(c.frames, 44100u);
        EXPECT_EQ(c.referenceFrames, 44100u);
        EXPECT_EQ(c.differing, 0u);
        // Silence only where the module is switched off.
        if (std::strcmp(s.what, "switched off") == 0) {
            EXPECT_EQ(c.peak, 0.0);
        } else {
            // Two silent renders would also match to the bit, so the reference has to be audible.
            EXPECT_GT(c.peak, 0.05);
        }
    }
}

// The comparison sees a difference of one setting.
TEST_F(Renders, ComparisonFailsWhenOneSettingDiffers) {
    // One millisecond apart must change more than 1000 of the 44100 samples, which shows that a
    // control that never reached the plug-in would be noticed.
    const Comparison size = compare("--grain-size 35", "-c grain_size 36", "grain size 35 ms against 36 ms");
    EXPECT_GT(size.differing, 1000u);
    // The same digit on both sides, but the option reads it as a label, whose stored value is 4,
    // and the control as the stored value itself.
    const Comparison gliss = compare("--grain-pitch variable --gliss 2", "-c grain_pitch 1 -c gliss 2",
                                     "gliss label 2 against stored value 2");
    EXPECT_GT(gliss.differing, 1000u);
}

}  // namespace
