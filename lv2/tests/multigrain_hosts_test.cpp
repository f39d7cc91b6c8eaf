// The multigrain bundle in Debian's LV2 tools: lv2ls finds it, lv2info shows
// its ports and presets, lv2_validate accepts its Turtle, and lv2apply on a
// stereo file gives zelk-render's output of the .sem module to the bit, at
// several settings and at every preset's, with Seed 1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lv2/multigrain_ports.h"
#include "lv2/multigrain_presets.h"
#include "lv2/tests/lv2_host_command.h"
#include "tests/run_command.h"
#include "tools/render/audio_file.h"

namespace zelk::lv2 {
namespace {

using test::runCommand;
using test::shellQuoted;

const std::string kBundle = std::string(ZELK_LV2_PATH) + "/" + kMultigrain.bundle;

// The build's bundle, then the system's LV2 specifications.
std::string lv2Host(const std::string& command) {
    return test::lv2Host(command, std::string(ZELK_LV2_PATH) + ":/usr/lib/lv2");
}

// Gives null for an unknown symbol, and ADD_FAILURE records the failure without ending the test,
// so a caller must check the pointer before using it.
const PortInfo* port(const char* symbol) {
    for (const PortInfo& p : kMultigrainPorts)
        if (std::strcmp(p.symbol, symbol) == 0) return &p;
    ADD_FAILURE() << "no port " << symbol;
    return nullptr;
}

TEST(MultigrainHosts, Lv2lsAndLv2infoListThePluginItsPortsAndPresets) {
    const auto ls = runCommand(lv2Host("lv2ls"));
    ASSERT_EQ(ls.status, 0) << ls.output;
    EXPECT_NE(ls.output.find(kMultigrain.uri), std::string::npos) << ls.output;

    const auto info = runCommand(lv2Host(std::string("lv2info ") + kMultigrain.uri));
    ASSERT_EQ(info.status, 0) << info.output;
    for (const char* expected : {"Name:              Zelk_Multigrain", "Author:            Orvanne",
                                 "http://lv2plug.in/ns/lv2core#hardRTCapable", "http://lv2plug.in/ns/ext/urid#map",
                                 "Port 24:", "http://lv2plug.in/ns/ext/atom#AtomPort"})
        EXPECT_NE(info.output.find(expected), std::string::npos) << expected << "\n" << info.output;
    // With the "Port 24:" expected above, this pins the highest port index at 24, so adding or
    // removing a port means changing both strings.
    EXPECT_EQ(info.output.find("Port 25:"), std::string::npos);
    EXPECT_EQ(info.output.find("inPlaceBroken"), std::string::npos);
    EXPECT_EQ(info.output.find("Required Features"), std::string::npos) << "every feature optional";
    // The label is matched with its indent and line end, so a label that is merely part of a
    // longer one does not count.
    for (const Preset& preset : kMultigrainPresets)
        EXPECT_NE(info.output.find(std::string("\t         ") + preset.label + "\n"), std::string::npos)
            << preset.label << "\n" << info.output;
}

TEST(MultigrainHosts, Lv2ValidateAcceptsTheTurtleAndPresets) {
    std::string files;
    for (const char* f : {"manifest.ttl", kMultigrain.description, kMultigrain.presets})
        files += " " + shellQuoted(kBundle + "/" + f);
    const auto run = runCommand("lv2_validate" + files);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Found 0 errors"), std::string::npos) << run.output;
    // Checked apart from the exit status and the error count, so that a warning alone also fails
    // the test.
    EXPECT_EQ(run.output.find("warning"), std::string::npos) << run.output;
}

// One setting, as lv2apply controls; zelk-render's options are made from
// them: each symbol's option, a choice by its label.
struct Setting {
    // Shown in the failure trace, but also read by the render test: "switched off" and names
    // beginning with "frozen" must come out silent, any other must sound. Renaming a setting can
    // therefore change what is expected of it.
    std::string what;
    std::vector<PresetSetting> controls;
};

// Nine significant digits are enough to bring a float back to the same bits, which a bit-exact
// comparison needs: 0.1f is written as 0.100000001, and 1 simply as 1.
std::string lv2Controls(const Setting& s) {
    std::string text;
    for (const PresetSetting& c : s.controls) {
        char value[32];
        std::snprintf(value, sizeof value, "%.9g", static_cast<double>(c.value));
        text += std::string(" -c ") + c.symbol + " " + value;
    }
    return text;
}

// Builds the same setting as lv2Controls, in the other program's terms. Underscores become
// hyphens, so grain_size_var with value 3 gives " --grain-size-var 3" if no point of that port has
// the value 3. A symbol without a port is left out here, port() having already failed the test.
std::string renderOptions(const Setting& s) {
    std::string text;
    for (const PresetSetting& c : s.controls) {
        const PortInfo* p = port(c.symbol);
        if (!p || p->kind == PortKind::TempoSync) continue;  // without a transport, Sync plays no pulse
        std::string option = std::strcmp(c.symbol, "enabled") == 0 ? "off-on" : c.symbol;
        for (char& ch : option)
            if (ch == '_') ch = '-';
        std::string value;
        // The comparison is exact, so a choice must be given as precisely the value of its point.
        // If two points shared a value, the later label would be used.
        for (int32_t i = 0; i < p->pointCount; ++i)
            if (p->points[i].value == c.value) value = p->points[i].label;
        // Hyphens keep a label of several words one shell argument.
        for (char& ch : value)
            if (ch == ' ') ch = '-';
        // No point matched, so the value goes over as a number, in the same format as lv2Controls
        // writes.
        if (value.empty()) {
            char number[32];
            std::snprintf(number, sizeof number, "%.9g", static_cast<double>(c.value));
            value = number;
        }
        text += " --" + option + " " + value;
    }
    return text;
}

std::vector<Setting> settings() {
    std::vector<Setting> list = {
        {"defaults", {}},
        {"one stream, neutral", {{"streams", 1}}},
        {"sixteen wide streams, every variation",
         {{"streams", 16}, {"spread", 10}, {"pitch_var", 2}, {"grain_size_var", 3}, {"grain_rate_var", 4},
          {"reverse", 5}, {"mix", 6}, {"envelope", 2}}},
        {"pentatonic, variable pitch, gliss 2",
         {{"pitch_quantise", 4}, {"pitch_var", 3}, {"pitch", 6}, {"grain_pitch", 1}, {"gliss", 4}}},
        {"frozen from the start, short buffer", {{"freeze", 10}, {"max_buffer", 500}}},
        {"switched off", {{"enabled", 0}}},
    };
    for (const Preset& preset : kMultigrainPresets) {
        Setting s{std::string("preset ") + preset.label, {}};
        // Entries with a null symbol are passed over, since lv2Controls and renderOptions both
        // read the symbol as a string.
        for (const PresetSetting& c : preset.settings)
            if (c.symbol) s.controls.push_back(c);
        list.push_back(s);
    }
    return list;
}

class MultigrainRenders : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        dir = ::testing::TempDir() + "zelk-mg-hosts-" + std::to_string(::getpid());
        ASSERT_EQ(runCommand("mkdir -p " + shellQuoted(dir)).status, 0);
        // A sweep on the left and noise on the right: the channels differ.
        render::Audio input;
        input.sampleRate = 44100.0;
        input.channels.assign(2, {});
        double phase = 0.0;
        uint32_t random = 12345;
        for (int i = 0; i < 44100; ++i) {
            // The frequency rises from 80 Hz to just under 3080 Hz over the one second of input.
            // Summing the phase step by step keeps the sine continuous while it does.
            phase += 2.0 * M_PI * (80.0 + 3000.0 * i / 44100.0) / 44100.0;
            // Unsigned arithmetic wraps modulo 2^32, so the fixed start value gives the same noise
            // on each run.
            random = random * 1664525u + 1013904223u;
            input.channels[0].push_back(static_cast<float>(0.6 * std::sin(phase)));
            // The shift leaves 24 bits, which a float holds exactly. Dividing by 2^24 gives 0 up
            // to just below 1, so the noise lies from -0.5 to just below 0.5.
            input.channels[1].push_back(static_cast<float>(random >> 8) / 16777216.0f - 0.5f);
        }
        std::string error;
        ASSERT_TRUE(render::writeAudio(dir + "/input.wav", input, render::SampleFormat::Float32, error)) << error;
    }
    static void TearDownTestSuite() { runCommand("rm -rf " + shellQuoted(dir)); }

    static render::Audio read(const std::string& file) {
        render::Audio audio;
        std::string error;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
        // return one. The caller's checks of channel count and length stop the test before samples
        // are compared.
        EXPECT_TRUE(render::readAudio(file, audio, error)) << error;
        return audio;
    }

    static std::string dir;
};

std::string MultigrainRenders::dir;

TEST_F(MultigrainRenders, Lv2applyMatchesZelkRenderToTheBit) {
    for (const Setting& s : settings()) {
        SCOPED_TRACE(s.what + ":" + renderOptions(s));
        const std::string z = dir + "/zelk.wav", l = dir + "/lv2.wav";
        // The seed is given to both programs, as the random variations could not agree otherwise.
        // With a tail of 0 the output is expected to be as long as the input, 44100 frames.
        const auto render = runCommand(shellQuoted(ZELK_RENDER) + " --module " + shellQuoted(ZELK_MULTIGRAIN_MODULE) +
                                       " " + shellQuoted(dir + "/input.wav") + " " + shellQuoted(z) +
                                       " -q --format float --tail 0 --seed 1" + renderOptions(s));
        ASSERT_EQ(render.status, 0) << render.output;
        const auto apply = runCommand(lv2Host("lv2apply -i " + shellQuoted(dir + "/input.wav") + " -o " +
                                              shellQuoted(l) + " -c seed 1" + lv2Controls(s) + " " + kMultigrain.uri));
        ASSERT_EQ(apply.status, 0) << apply.output;
        const render::Audio a = read(l), b = read(z);
        ASSERT_EQ(a.channels.size(), 2u);
        ASSERT_EQ(b.channels.size(), 2u);
        for (size_t c = 0; c < 2; ++c) {
            // Both lengths are asserted before the loop, which runs to the length of a but also
            // indexes b.
            ASSERT_EQ(a.channels[c].size(), 44100u);
            ASSERT_EQ(b.channels[c].size(), 44100u);
            size_t differing = 0;
            double peak = 0.0;
            for (size_t i = 0; i < a.channels[c].size(); ++i) {
                // Comparing bytes is stricter than ==: 0.0 and -0.0 count as different, while NaNs
                // with the same bits count as equal.
                differing += std::memcmp(&a.channels[c][i], &b.channels[c][i], sizeof(float)) != 0;
                // The peak is taken from zelk-render's output, and speaks for the plug-in's too
                // once no sample differs. It keeps two silent files from passing as a match.
                peak = std::max(peak, std::fabs(static_cast<double>(b.channels[c][i])));
            }
            EXPECT_EQ(differing, 0u) << "channel " << c;
            // Silence only where the grains have nothing to play.
            if (s.what == "switched off" || s.what.rfind("frozen", 0) == 0) EXPECT_EQ(peak, 0.0);
            else EXPECT_GT(peak, 0.05) << "channel " << c;
        }
    }
}

}  // namespace
}  // namespace zelk::lv2
