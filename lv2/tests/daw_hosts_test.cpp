// The built bundle in two DAWs that people use, each started here with its
// configuration in a temporary folder: Ardour, scripted headless on its dummy
// backend, and ecasound on files. Both must give zelk-render's output of the
// .sem module to the bit, and an Ardour session must bring back every control.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lv2/lv2_ports.h"
#include "lv2/multigrain_ports.h"
#include "lv2/multigrain_presets.h"
#include "tests/run_command.h"
#include "tools/render/audio_file.h"

namespace {

using zelk::lv2::PluginInfo;
using zelk::lv2::PortInfo;
using zelk::lv2::PortKind;
using zelk::test::runCommand;
using zelk::test::shellQuoted;
namespace fs = std::filesystem;

// The build's bundles, the test plug-in's, then the system's (the core specs).
const std::string kLv2Path = std::string(ZELK_LV2_PATH) + ":" + ZELK_TEST_LV2_PATH + ":/usr/lib/lv2";

// One control setting, as LV2 port values and as zelk-render options.
struct Control {
    const char* symbol;
    float value;
    const char* renderOption;
};

// A plug-in under test: its description, its channels, and settings that
// leave the Var pins at 0 so that no render draws on the clock-seeded
// generator.
struct PluginCase {
    const PluginInfo* plugin;
    int channels;
    std::vector<int> fileChannels;
    std::vector<std::vector<Control>> settings;
    std::string module = "";  // zelk-render's --module, where not its default
};

// The first setting is also Ardour's.
const PluginCase kCases[] = {
    {&zelk::lv2::kGranulator, 1, {1, 2},
     {
         {{"pitch", 6.5f, "--pitch 6.5"}, {"grain_size", 35.0f, "--grain-size 35"},
          {"grain_rate", 25.0f, "--grain-rate 25"}, {"envelope", 2.0f, "--envelope 2"},
          {"phase_shift", 2.5f, "--phase-shift 2.5"}, {"grain_pitch", 1.0f, "--grain-pitch variable"},
          {"gliss", 4.0f, "--gliss 2"}, {"max_buffer", 1000.0f, "--max-buffer 1000"}},
         {{"pitch", 6.0f, "--pitch 6"}, {"envelope", 6.0f, "--envelope 6"}, {"grain_size", 50.0f, "--grain-size 50"},
          {"grain_rate", 30.0f, "--grain-rate 30"}, {"max_buffer", 1000.0f, "--max-buffer 1000"}},
         {{"pitch", 3.5f, "--pitch 3.5"}, {"grain_size", 10.0f, "--grain-size 10"},
          {"grain_rate", 40.0f, "--grain-rate 40"}, {"envelope", 5.0f, "--envelope 5"},
          {"max_buffer", 10.0f, "--max-buffer 10"}},
     }},
    // zelk-render takes a stereo file whole for the multigrain: one instance.
    {&zelk::lv2::kMultigrain, 2, {2},
     {
         {{"seed", 1.0f, "--seed 1"}, {"pitch_var", 2.0f, "--pitch-var 2"}, {"grain_size_var", 3.0f, "--grain-size-var 3"},
          {"streams", 6.0f, "--streams 6"}, {"spread", 7.0f, "--spread 7"}, {"reverse", 4.0f, "--reverse 4"},
          {"mix", 7.5f, "--mix 7.5"}, {"envelope", 2.0f, "--envelope 2"}, {"max_buffer", 1000.0f, "--max-buffer 1000"}},
         {{"seed", 77.0f, "--seed 77"}, {"grain_rate_var", 5.0f, "--grain-rate-var 5"}, {"streams", 16.0f, "--streams 16"},
          {"pitch_quantise", 2.0f, "--pitch-quantise Major"}, {"pitch_var", 4.0f, "--pitch-var 4"},
          {"grain_pitch", 1.0f, "--grain-pitch variable"}, {"gliss", 4.0f, "--gliss 2"}, {"pitch", 6.0f, "--pitch 6"}},
         {{"seed", 5.0f, "--seed 5"}, {"streams", 1.0f, "--streams 1"}, {"grain_size", 30.0f, "--grain-size 30"},
          {"freeze", 10.0f, "--freeze 10"}, {"enabled", 0.0f, "--off-on off"}},
     },
     ZELK_MULTIGRAIN_MODULE},
};

int portIndex(const PluginInfo& plugin, const char* symbol) {
    for (int i = 0; i < plugin.portCount; ++i)
        if (std::strcmp(plugin.ports[i].symbol, symbol) == 0) return i;
    ADD_FAILURE() << "no port " << symbol;
    return 0;
}

bool isControl(const PortInfo& port) {
    return port.kind != PortKind::AudioIn && port.kind != PortKind::AudioOut && port.kind != PortKind::Transport;
}

// Every control port's value in port order, outputs included (hosts that
// number controls by position count them), the setting's values in place.
std::vector<float> controlValues(const PluginInfo& plugin, const std::vector<Control>& setting) {
    std::vector<float> values(static_cast<size_t>(plugin.portCount));
    for (int i = 0; i < plugin.portCount; ++i) values[i] = plugin.ports[i].defaultValue;
    for (const Control& c : setting) values[portIndex(plugin, c.symbol)] = c.value;
    std::vector<float> controls;
    for (int i = 0; i < plugin.portCount; ++i)
        if (isControl(plugin.ports[i])) controls.push_back(plugin.ports[i].kind == PortKind::LatencyOut ? 0 : values[i]);
    return controls;
}

std::string number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

std::string renderOptions(const PluginCase& pc, const std::vector<Control>& setting) {
    std::string options = pc.module.empty() ? "" : " --module " + shellQuoted(pc.module);
    for (const Control& c : setting) options += std::string(" ") + c.renderOption;
    return options;
}

zelk::render::Audio readFile(const std::string& path) {
    zelk::render::Audio audio;
    std::string error;
    EXPECT_TRUE(zelk::render::readAudio(path, audio, error)) << error;
    return audio;
}

void writeFile(const std::string& path, const zelk::render::Audio& audio) {
    std::string error;
    ASSERT_TRUE(zelk::render::writeAudio(path, audio, zelk::render::SampleFormat::Float32, error)) << error;
}

// zelk-render's output of the .sem module for `input`, with `silence`
// samples of silence processed first and then dropped: what a host that
// ran the plug-in on silence before the first sample should give.
zelk::render::Audio zelkRender(const std::string& dir, const zelk::render::Audio& input, size_t silence,
                               const std::string& options) {
    zelk::render::Audio padded = input;
    for (auto& channel : padded.channels) channel.insert(channel.begin(), silence, 0.0f);
    writeFile(dir + "/padded.wav", padded);
    const auto run = runCommand(shellQuoted(ZELK_RENDER) + " " + shellQuoted(dir + "/padded.wav") + " " +
                                shellQuoted(dir + "/reference.wav") + " -q --format float --tail 0" + options);
    EXPECT_EQ(run.status, 0) << run.output;
    zelk::render::Audio out = readFile(dir + "/reference.wav");
    for (auto& channel : out.channels)
        channel.erase(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(std::min(silence, channel.size())));
    return out;
}

size_t differingSamples(const std::vector<float>& a, const std::vector<float>& b) {
    size_t differing = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) ++differing;
    return differing;
}

double peak(const std::vector<float>& s) {
    double p = 0.0;
    for (float x : s) p = std::max(p, std::fabs(static_cast<double>(x)));
    return p;
}

// A folder of its own for each test, removed afterwards.
struct TempDir {
    std::string path;
    TempDir() {
        path = ::testing::TempDir() + "zelk-daw-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() {
        if (!getenv("ZELK_KEEP_DAW_FILES")) fs::remove_all(path);
    }
};

// A sweep, then noise: the input never stands still.
zelk::render::Audio testInput(int channels, size_t frames) {
    zelk::render::Audio input;
    input.sampleRate = 44100.0;
    input.channels.assign(static_cast<size_t>(channels), {});
    uint32_t random = 12345;
    for (int c = 0; c < channels; ++c) {
        double phase = 0.0;
        for (size_t i = 0; i < frames; ++i) {
            phase += 2.0 * M_PI * (80.0 + 3000.0 * static_cast<double>(i) / static_cast<double>(frames)) / 44100.0;
            random = random * 1664525u + 1013904223u;
            const float noise = static_cast<float>(random >> 8) / 16777216.0f - 0.5f;
            input.channels[c].push_back(i < frames * 2 / 3 ? static_cast<float>(0.6 * std::sin(phase + c)) : noise);
        }
    }
    return input;
}

// ecasound: files through -elv2 at blocks of 64 and 1024, mono and stereo
// (a stereo file takes one instance per channel).
TEST(DawHosts, EcasoundMatchesZelkRenderToTheBit) {
    TempDir dir;
    for (const PluginCase& pc : kCases) {
        for (int channels : pc.fileChannels) {
            const zelk::render::Audio input = testInput(channels, 30000);
            writeFile(dir.path + "/input.wav", input);
            for (const auto& setting : pc.settings) {
                const zelk::render::Audio expected = zelkRender(dir.path, input, 0, renderOptions(pc, setting));
                std::string values;
                for (float v : controlValues(*pc.plugin, setting)) values += "," + number(v);
                for (int block : {64, 1024}) {
                    SCOPED_TRACE(std::string(pc.plugin->uri) + ", " + std::to_string(channels) + " channels, block " +
                                 std::to_string(block) + ":" + renderOptions(pc, setting));
                    const std::string out = dir.path + "/ecasound.wav";
                    fs::remove(out);  // ecasound would keep an existing file's format
                    const auto run = runCommand(
                        "LV2_PATH=" + shellQuoted(kLv2Path) + " HOME=" + shellQuoted(dir.path) +
                        " ecasound -q -b:" + std::to_string(block) + " -f:f32_le," + std::to_string(channels) +
                        ",44100 -i " + shellQuoted(dir.path + "/input.wav") + " -f:f32_le," + std::to_string(channels) +
                        ",44100 -o " + shellQuoted(out) + " -elv2:" +
                        pc.plugin->uri + values + " </dev/null");
                    ASSERT_EQ(run.status, 0) << run.output;
                    const zelk::render::Audio got = readFile(out);
                    ASSERT_EQ(got.channels.size(), expected.channels.size());
                    for (size_t c = 0; c < got.channels.size(); ++c) {
                        EXPECT_EQ(differingSamples(got.channels[c], expected.channels[c]), 0u) << "channel " << c;
                        if (peak(expected.channels[c]) > 0.0) {
                            EXPECT_GT(peak(got.channels[c]), 0.05);
                        }
                    }
                }
            }
        }
    }
}

// Runs one of Ardour's session utilities (ardour7-lua, ardour7-export) with
// the configuration of writeArdourConfig; they print much besides.
zelk::test::CommandRun ardour(const std::string& dir, const std::string& tool, const std::string& arguments) {
    const std::string env = "HOME=" + shellQuoted(dir + "/home") + " XDG_CONFIG_HOME=" + shellQuoted(dir + "/home/.config") +
                            " LV2_PATH=" + shellQuoted(kLv2Path) + " ";
    return runCommand(env + "timeout 120 " + tool + " " + arguments + " </dev/null 2>&1");
}

// Ardour's own configuration, in the test's folder: the dummy backend shown,
// and track outputs left for the script to connect (Ardour's auto-connect
// thread may connect them after the script has).
void writeArdourConfig(const std::string& dir) {
    fs::create_directories(dir + "/home/.config/ardour7");
    std::ofstream(dir + "/home/.config/ardour7/config")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ardour>\n  <Config>\n"
        << "    <Option name=\"hide-dummy-backend\" value=\"0\"/>\n"
        << "    <Option name=\"output-auto-connect\" value=\"\"/>\n  </Config>\n</Ardour>\n";
}

// The session script: a track of the plug-in with the setting's controls,
// and a track of the sample clock on the master's last channel; the dummy
// backend's noise recorded into the first for 1.5 s. Fades are off and both
// tracks play from disk, so that Ardour changes no sample. Ardour's Lua
// index counts every control port, outputs included.
std::string sessionScript(const std::string& dir, const PluginCase& pc, const std::vector<Control>& setting) {
    std::ostringstream lua;
    lua << "local backend = AudioEngine:set_backend('None (Dummy)', '', '')\n"
        << "assert(backend)\n"
        << "backend:set_device_name('Uniform White Noise')\n"
        << "backend:set_sample_rate(44100)\n"
        << "backend:set_buffer_size(256)\n"
        << "local s = create_session('" << dir << "/session', 'zelk', 44100)\n"
        << "assert(s)\n"
        << "s:cfg():set_use_region_fades(false)\n"
        << "s:cfg():set_use_transport_fades(false)\n"
        << "s:cfg():set_use_monitor_fades(false)\n"
        << "local function track(name, channels)\n"
        << "  local t = s:new_audio_track(channels, channels, nil, 1, name, ARDOUR.PresentationInfo.max_order,"
           " ARDOUR.TrackMode.Normal, true, false):front()\n"
        << "  t:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorDisk, PBD.GroupControlDisposition.NoGroup)\n"
        // A panner of several channels (a stereo track's, the master's of
        // three) spreads each over every output: bypassed, channel n goes to
        // output n.
        << "  t:panner_shell():set_bypassed(true)\n"
        << "  return t\n"
        << "end\n"
        << "local function plugin(t, uri)\n"
        << "  local p = ARDOUR.LuaAPI.new_plugin(s, uri, ARDOUR.PluginType.LV2, '')\n"
        << "  assert(not p:isnil(), uri)\n"
        << "  assert(t:add_processor_by_index(p, 0, nil, true) == 0)\n"
        << "  return p\n"
        << "end\n"
        << "local master = s:master_out()\n"
        << "while master:n_inputs():n_audio() < " << pc.channels + 1 << " do\n"
        << "  master:input():add_port('', nil, ARDOUR.DataType('audio'))\n"
        << "end\n"
        << "master:panner_shell():set_bypassed(true)\n"
        << "local main = track('zelk', " << pc.channels << ")\n"
        << "local p = plugin(main, '" << pc.plugin->uri << "')\n";
    const std::vector<float> values = controlValues(*pc.plugin, setting);
    for (int port = 0, which = 0; port < pc.plugin->portCount; ++port) {
        const PortInfo& info = pc.plugin->ports[port];
        if (!isControl(info)) continue;
        if (info.kind != PortKind::LatencyOut)
            lua << "assert(ARDOUR.LuaAPI.set_processor_param(p, " << which << ", " << number(values[which]) << "))\n";
        ++which;
    }
    lua << "local clock = track('clock', 1)\n"
        << "plugin(clock, 'urn:zelk:test:sample-clock')\n"
        << "ARDOUR.LuaAPI.usleep(200000)\n"
        << "main:output():disconnect_all(nil)\n"
        << "clock:output():disconnect_all(nil)\n";
    for (int c = 0; c < pc.channels; ++c)
        lua << "main:output():audio(" << c << "):connect(master:input():audio(" << c << "):name())\n";
    lua << "clock:output():audio(0):connect(master:input():audio(" << pc.channels << "):name())\n"
        << "main:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)\n"
        << "s:maybe_enable_record(false)\n"
        << "s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)\n"
        << "ARDOUR.LuaAPI.usleep(1500000)\n"
        << "s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)\n"
        << "ARDOUR.LuaAPI.usleep(500000)\n"
        << "for r in main:playlist():region_list():iter() do\n"
        << "  local ar = r:to_audioregion()\n"
        << "  ar:set_fade_in_active(false)\n"
        << "  ar:set_fade_out_active(false)\n"
        << "end\n"
        << "s:save_state('', false, false, false, false, false)\n"
        << "close_session()\n";
    return lua.str();
}

// Reopens the session and prints each control input of the plug-in as
// "control SYMBOL VALUE", and each of its presets that Ardour finds as
// "preset LABEL".
std::string reloadScript(const std::string& dir, const PluginCase& pc) {
    std::ostringstream lua;
    lua << "local backend = AudioEngine:set_backend('None (Dummy)', '', '')\n"
        << "local s = load_session('" << dir << "/session', 'zelk')\n"
        << "assert(s)\n"
        << "local t = s:route_by_name('zelk')\n"
        << "local p = t:nth_plugin(0)\n";
    for (int i = 0, which = 0; i < pc.plugin->portCount; ++i) {
        const PortInfo& port = pc.plugin->ports[i];
        if (!isControl(port)) continue;
        if (port.kind != PortKind::LatencyOut)
            lua << "print(string.format('control " << port.symbol << " %.9g', "
                << "ARDOUR.LuaAPI.get_processor_param(p, " << which << ", true)))\n";
        ++which;
    }
    if (pc.plugin->presets) {
        lua << "local plugin = p:to_insert():plugin(0)\n";
        for (const zelk::lv2::Preset& preset : zelk::lv2::kMultigrainPresets)
            lua << "local ps = plugin:preset_by_label('" << preset.label << "')\n"
                << "if ps and ps.valid then print('preset " << preset.label << "') end\n";
    }
    lua << "close_session()\n";
    return lua.str();
}

// Ardour, headless: a session made, recorded, saved and exported as float,
// compared with zelk-render on the recorded take; then reopened.
TEST(DawHosts, ArdourExportMatchesZelkRenderAndReloadsEveryControl) {
    for (const PluginCase& pc : kCases) {
        const std::vector<Control>& setting = pc.settings[0];
        SCOPED_TRACE(std::string(pc.plugin->uri) + ":" + renderOptions(pc, setting));
        TempDir dir;
        writeArdourConfig(dir.path);
        std::ofstream(dir.path + "/make.lua") << sessionScript(dir.path, pc, setting);
        const auto made = ardour(dir.path, "ardour7-lua", shellQuoted(dir.path + "/make.lua"));
        ASSERT_TRUE(fs::exists(dir.path + "/session/zelk.ardour")) << made.output;

        // The take: one file per channel (a stereo track's end in %L and %R).
        std::vector<std::string> takes;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path + "/session/interchange"))
            if (entry.path().parent_path().filename() == "audiofiles") takes.push_back(entry.path().string());
        ASSERT_FALSE(takes.empty()) << made.output;
        std::sort(takes.begin(), takes.end());
        zelk::render::Audio input = readFile(takes[0]);
        for (size_t t = 1; t < takes.size(); ++t) input.channels.push_back(readFile(takes[t]).channels.at(0));
        ASSERT_EQ(input.channels.size(), static_cast<size_t>(pc.channels));
        ASSERT_GT(input.frames(), 44100u);

        // ardour7-export (Ardour 7.3) now and then aborts in its own clean-up
        // after the file is written and closed, with a heap corruption in its
        // export format objects ("free(): invalid pointer"), more often under
        // load. A complete file of the session's length is taken; anything
        // less is exported again.
        const std::string exported = dir.path + "/export.wav";
        zelk::render::Audio got;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            fs::remove(exported);
            const auto run = ardour(dir.path, "ardour7-export",
                                    "-b float -o " + shellQuoted(exported) + " " + shellQuoted(dir.path + "/session") +
                                        " zelk");
            std::string error;
            got = {};
            const bool complete = zelk::render::readAudio(exported, got, error) && got.frames() == input.frames();
            if (run.status == 0 || complete) {
                if (run.status != 0) std::printf("ardour7-export ended with status %d after writing the file\n", run.status);
                break;
            }
            if (attempt == 3) FAIL() << run.output;
        }
        ASSERT_EQ(got.channels.size(), static_cast<size_t>(pc.channels + 1));

        // The samples Ardour ran before the export's first, as the clock counted them.
        const std::vector<float>& clock = got.channels.back();
        ASSERT_FALSE(clock.empty());
        const size_t silence = static_cast<size_t>(clock[0]);
        EXPECT_EQ(static_cast<float>(silence), clock[0]);
        EXPECT_EQ(clock.back() - clock[0], static_cast<float>(clock.size() - 1)) << "a clock without a gap";
        std::printf("Ardour ran the plug-ins on %zu samples of silence before the export\n", silence);

        const zelk::render::Audio expected = zelkRender(dir.path, input, silence, renderOptions(pc, setting));
        for (int c = 0; c < pc.channels; ++c) {
            EXPECT_EQ(got.channels[c].size(), input.frames());
            EXPECT_EQ(differingSamples(got.channels[c], expected.channels[c]), 0u) << "channel " << c;
            EXPECT_GT(peak(got.channels[c]), 0.01);
        }

        std::ofstream(dir.path + "/reload.lua") << reloadScript(dir.path, pc);
        const auto reloaded = ardour(dir.path, "ardour7-lua", shellQuoted(dir.path + "/reload.lua"));
        std::map<std::string, float> restored;
        std::istringstream lines(reloaded.output);
        for (std::string line; std::getline(lines, line);) {
            char symbol[64];
            float value;
            if (std::sscanf(line.c_str(), "control %63s %f", symbol, &value) == 2) restored[symbol] = value;
        }
        std::vector<float> values(static_cast<size_t>(pc.plugin->portCount));
        for (int i = 0; i < pc.plugin->portCount; ++i) values[i] = pc.plugin->ports[i].defaultValue;
        for (const Control& c : setting) values[portIndex(*pc.plugin, c.symbol)] = c.value;
        for (int i = 0; i < pc.plugin->portCount; ++i) {
            const PortInfo& port = pc.plugin->ports[i];
            if (!isControl(port) || port.kind == PortKind::LatencyOut) continue;
            ASSERT_TRUE(restored.count(port.symbol)) << port.symbol << "\n" << reloaded.output;
            EXPECT_EQ(restored[port.symbol], values[i]) << port.symbol;
        }
        if (pc.plugin->presets) {
            for (const zelk::lv2::Preset& preset : zelk::lv2::kMultigrainPresets)
                EXPECT_NE(reloaded.output.find(std::string("preset ") + preset.label + "\n"), std::string::npos)
                    << "Ardour does not list " << preset.label << "\n" << reloaded.output;
        }
    }
}

}  // namespace
