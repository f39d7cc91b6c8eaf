// zelk-render end to end: the tool run as a user runs it, through the built
// module, its files read back: the sound, the reports and the options.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "render_tool_rig.h"
#include "tools/render/signals.h"

namespace zelk {
namespace {

using namespace test;

// Finds where x passes the threshold, as one index per burst: after an index is taken, the next 10
// samples are passed over. With a peak at 100, samples 101 to 110 are ignored and 111 may count
// again. A sound that stays above the threshold therefore gives an index every 11 samples.
std::vector<size_t> peaks(const std::vector<float>& x, float threshold) {
    std::vector<size_t> at;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold && (at.empty() || i > at.back() + 10)) at.push_back(i);
    return at;
}

// The result has `frames` samples even when the signal cannot be made: the failure is recorded and
// zeros come back, so callers may index it without a check.
std::vector<float> signalSamples(const std::string& name, int64_t frames) {
    std::string error;
    const auto source = render::makeSignal(name, frames, 44100.0, error);
    EXPECT_TRUE(source) << error;
    std::vector<float> x(static_cast<size_t>(frames));
    if (source) {
        EXPECT_EQ(source->read(x.data(), frames), frames);
    }
    return x;
}

// The test signals rise from silence over their first 5 ms (221 samples at
// 44.1 kHz) and fall back to it over their last; between, and throughout in
// their plain form, they are as generated. A constant stays constant.
TEST(TestSignals, FadeInAndOutUnlessPlain) {
    // 221 is 5 ms at 44.1 kHz, 220.5 samples, rounded up. Samples 221 to 3778 must match the plain
    // form exactly; the 221 on either side need only be no larger than it, so the shape of the
    // fade is left open.
    constexpr int64_t kFrames = 4000, kFade = 221;
    for (const char* name : {"sine:440", "noise", "clicks:1", "sweep", "sweep:110:1760"}) {
        SCOPED_TRACE(name);
        const std::vector<float> faded = signalSamples(name, kFrames);
        const std::vector<float> plain = signalSamples(std::string("plain:") + name, kFrames);
        EXPECT_EQ(faded.front(), 0.0f);
        EXPECT_EQ(faded.back(), 0.0f);
        float plainPeak = 0.0f;
        for (int64_t i = 0; i < kFrames; ++i) {
            const float f = faded[static_cast<size_t>(i)], p = plain[static_cast<size_t>(i)];
            plainPeak = std::max(plainPeak, std::fabs(p));
            if (i >= kFade && i < kFrames - kFade) ASSERT_EQ(f, p) << i;
            else ASSERT_LE(std::fabs(f), std::fabs(p)) << i;
        }
        // Without this, a generator that gave silence in both forms would pass every comparison
        // above.
        EXPECT_GT(plainPeak, 0.4f);
    }
    // Asked for without the plain: prefix, so it is the ordinary form that must hold its value
    // from the first sample to the last.
    for (float v : signalSamples("dc:0.25", 1000)) ASSERT_EQ(v, 0.25f);
}

// Checks the latency output against the sound itself: each click found in the output, moved back
// by the latency written for that same sample, must land on a click of the input.
TEST_F(RenderTool, ClicksReappearAfterTheReportedLatency) {
    renderOk({"plain:clicks:100", path("out.wav"), "--envelope", "none", "--length", "1", "--tail", "0", "--latency", path("lat.wav")});
    const Audio out = read("out.wav");
    const Audio latency = read("lat.wav");
    ASSERT_EQ(out.frames(), 44100u);
    const std::vector<size_t> clicks = peaks(out.channels[0], 0.5f);
    // Clicks every 4410 samples put ten into 44100 samples, and the last ones may come out too
    // late to be heard. The minimum also keeps the loop below from passing with nothing to check.
    ASSERT_GE(clicks.size(), 9u);
    for (size_t click : clicks) {
        // The latency file holds tenths of the milliseconds. A value of 2.0 is 20 ms, or 882
        // samples, so a click found at 5292 came in at 4410, which is a multiple of the click
        // spacing.
        const double age = latency.channels[0][click] * 10.0 * 0.001 * out.sampleRate;  // samples
        const double input = static_cast<double>(click) - age;
        const double nearest = std::round(input / 4410.0) * 4410.0;  // the input's clicks
        EXPECT_NEAR(input, nearest, 1.0) << click;
    }
}

// Renders once in blocks of 1024 and lets the tool compare the renders in blocks of 1 and 37 with
// that file. 37 does not divide 1024, so the block borders fall at other samples. The variation
// settings are on, so what they produce must not depend on the borders either.
TEST_F(RenderTool, BlockSizesGiveTheSameFile) {
    const std::vector<std::string> sound = {"noise",        "--length",     "1",         "--envelope", "gaussian",
                                            "--pitch-var",  "0.5",          "--grain-size-var", "5",
                                            "--grain-rate-var", "5",        "--pitch",   "6"};
    auto args = [&](const std::string& out, const std::string& block) {
        std::vector<std::string> a = sound;
        // The output path goes in second place, right after the INPUT that `sound` begins with.
        a.insert(a.begin() + 1, path(out));
        a.insert(a.end(), {"--block-size", block});
        return a;
    };
    renderOk(args("1024.wav", "1024"));
    for (const char* block : {"1", "37"}) {
        auto a = args(std::string(block) + ".wav", block);
        // The limit makes the tool itself fail on a difference above -300 dB, and the text is
        // looked for as well, since a smaller difference would still be within the limit.
        a.insert(a.end(), {"--compare", path("1024.wav"), "--max-diff-db", "-300"});
        const ToolRun run = renderOk(a);
        EXPECT_NE(run.output.find("(identical)"), std::string::npos) << run.output;
    }
}

TEST_F(RenderTool, TwoVoicesPlayGrainStreamsHalfAPeriodApart) {
    // Triangle envelopes half a period apart add up to one: every click comes
    // back at full height with two voices, at varying height with one.
    for (int voices : {1, 2}) {
        const std::string out = "v" + std::to_string(voices) + ".wav";
        renderOk({"plain:clicks:7", path(out), "--envelope", "triangle", "--length", "1", "--tail", "0", "--voices", std::to_string(voices)});
        const Audio audio = read(out);
        // Both start outside what the checks below accept, so a loop that read no click would fail
        // for one voice and for two.
        float lowest = 2.0f, highest = 0.0f;
        // The input's clicks, as the test signal places them, 881 samples late.
        const double step = 7.0 * 0.001 * 44100.0;
        int click = 0;
        for (double at = 0.0; at + 900 < static_cast<double>(audio.frames()); at += step) {
            // The first 20 clicks, about 140 ms, are left out so that the start of the grain
            // streams does not count. The margin of 900 in the loop condition keeps the read 881
            // samples later inside the file.
            if (click++ < 20) continue;
            const float v = audio.channels[0][static_cast<size_t>(at) + 881];
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
        if (voices == 2) {
            EXPECT_NEAR(lowest, 1.0f, 0.02f);
            EXPECT_NEAR(highest, 1.0f, 0.02f);
        } else {
            EXPECT_LT(lowest, 0.3f);
            EXPECT_GT(highest, 0.9f);
        }
    }
}

// The time in the automation file is a sample number, and the switch must be exact: sample 22050
// is already required to be zero. The loop before it starts at 2000, past the delay of the first
// 20 ms grains (882 samples). No --tail is given, so the automatic tail is checked for silence
// too.
TEST_F(RenderTool, AutomationSwitchesOffAtItsSample) {
    std::ofstream(path("auto.txt")) << "# switch off half way\n22050 off-on off\n";
    renderOk({"sine:300", path("out.wav"), "--length", "1", "--envelope", "none", "--automate", path("auto.txt")});
    const Audio out = read("out.wav");
    float before = 0.0f, after = 0.0f;
    for (size_t i = 2000; i < 22050; ++i) before = std::max(before, std::fabs(out.channels[0][i]));
    for (size_t i = 22050; i < out.frames(); ++i) after = std::max(after, std::fabs(out.channels[0][i]));
    EXPECT_GT(before, 0.4f);
    EXPECT_EQ(after, 0.0f);
}

TEST_F(RenderTool, ConstantInputLeavesTheModuleAsleep) {
    renderOk({"dc:0.5", path("out.wav"), "--length", "0.2", "--tail", "0"});
    const Audio out = read("out.wav");
    ASSERT_EQ(out.frames(), 8820u);
    for (float v : out.channels[0]) ASSERT_EQ(v, 0.0f);
}

// The left channel is a loud sine and the right a faint alternation of plus and minus 0.001, so
// anything leaking from left to right would lift the right above its own level. The right must
// also be above zero, or a channel that was never processed would pass.
TEST_F(RenderTool, ChannelsAreProcessedApartWithTailAndFormat) {
    Audio stereo;
    stereo.sampleRate = 48000.0;
    stereo.channels.assign(2, std::vector<float>(9600, 0.0f));
    for (size_t i = 0; i < 9600; ++i) stereo.channels[0][i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
    for (size_t i = 0; i < 9600; ++i) stereo.channels[1][i] = i % 2 ? 1e-3f : -1e-3f;
    std::string error;
    // Written here rather than through write(), so that a failure ends the test itself.
    ASSERT_TRUE(render::writeAudio(path("in.wav"), stereo, render::SampleFormat::Float32, error)) << error;
    renderOk({path("in.wav"), path("out.wav"), "--tail", "100", "--envelope", "none"});
    renderOk({path("in.wav"), path("out16.wav"), "--format", "16"});
    const Audio out = read("out.wav");
    ASSERT_EQ(out.channels.size(), 2u);
    EXPECT_EQ(out.sampleRate, 48000.0);
    // 9600 frames at 48 kHz are 0.2 s of input, and the 100 ms tail adds 4800 at that same rate.
    EXPECT_EQ(out.frames(), 9600u + 4800u);
    float left = 0.0f, right = 0.0f;
    for (size_t i = 0; i < out.frames(); ++i) {
        left = std::max(left, std::fabs(out.channels[0][i]));
        right = std::max(right, std::fabs(out.channels[1][i]));
    }
    EXPECT_GT(left, 0.4f);
    EXPECT_LE(right, 1e-3f);
    EXPECT_GT(right, 0.0f);
    // The float file takes 8 bytes a stereo frame and the 16-bit one 4. The second render has the
    // automatic tail instead of 100 ms, and the bound holds because that tail is the shorter one:
    // with equal lengths the two sides would be nearly the same.
    EXPECT_LT(fs::file_size(path("out16.wav")), fs::file_size(path("out.wav")) / 2);
}

// The message is a part of the expected output, not the whole of it. In the table, status 2 goes
// with a request refused for what it asks or for what a pin or automation file contains, and
// status 1 with a file that cannot be found, read or written.
struct ErrorCase {
    const char* name;
    std::vector<std::string> args;  // OUT stands for the output path
    int status;
    const char* message;
};

TEST_F(RenderTool, ErrorsNameTheProblemAndLeaveNoFile) {
    std::ofstream(path("bad-auto.txt")) << "0 pitch 5\n100 pitch high\n";
    // The automation names pin2.wav, so a case that writes over it can be refused only if the tool
    // looks for pin files inside the automation as well as among the options.
    std::ofstream(path("auto.txt")) << "100 pitch @" << path("pin2.wav") << "\n";
    Audio stereo;
    stereo.channels.assign(2, std::vector<float>(100, 0.1f));
    write("stereo.wav", stereo);
    Audio five;
    five.channels.assign(5, std::vector<float>(100, 0.1f));
    write("five.wav", five);
    write("pin.wav", mono(100, 0.5f));
    write("pin2.wav", mono(100, 0.5f));
    // A hard link is the same file under an unrelated name, which comparing paths would not
    // reveal. The folder `taken` serves twice: as an output that is a folder, and as a step in the
    // path with .. in it, which needs it to exist.
    fs::create_hard_link(path("stereo.wav"), path("hard.wav"));
    fs::create_directories(dir / "taken");
    // The names a case may find in the folder afterwards. A file added to the setup above has to
    // be added here too, or every case reports it as left behind.
    const std::vector<std::string> fixtures = {"bad-auto.txt", "auto.txt", "stereo.wav", "five.wav", "pin.wav", "pin2.wav", "hard.wav", "taken"};
    const ErrorCase cases[] = {
        {"unknown option", {"noise", "OUT", "--bogus"}, 2, "--bogus"},
        {"not a number", {"noise", "OUT", "--grain-size", "abc"}, 2, "--grain-size"},
        {"not finite", {"noise", "OUT", "--pitch", "nan"}, 2, "--pitch"},
        {"infinite", {"noise", "OUT", "--max-buffer", "inf"}, 2, "--max-buffer"},
        {"unknown envelope", {"noise", "OUT", "--envelope", "square"}, 2, "--envelope"},
        {"gliss label", {"noise", "OUT", "--gliss", "8"}, 2, "--gliss"},
        {"choice beyond the list", {"noise", "OUT", "--envelope-type", "7"}, 2,
         "--envelope-type: '7' is not one of none, sine, gaussian, quasi-gaussian, rectified-sine, triangle, trapezoid or a "
         "position 0 to 6"},
        {"choice by a label of another pin", {"noise", "OUT", "--grain-pitch", "on"}, 2, "fixed, variable or a position 0 to 1"},
        {"ambiguous abbreviation", {"noise", "OUT", "--grain", "30"}, 2, "--grain is ambiguous: grain-size, grain-rate"},
        {"a pin given twice", {"noise", "OUT", "--gliss", "1", "--gliss-allowance", "2"}, 2, "given twice"},
        {"block size", {"noise", "OUT", "--block-size", "0"}, 2, "--block-size"},
        {"block size bound", {"noise", "OUT", "--block-size", "65537"}, 2, "--block-size"},
        {"voices bound", {"noise", "OUT", "--voices", "65"}, 2, "--voices"},
        {"instance blocks bound", {path("five.wav"), "OUT", "--voices", "64", "--block-size", "65536"}, 2, "5 channels x 64 voices"},
        {"tail bound", {"noise", "OUT", "--tail", "1e10"}, 2, "--tail"},
        {"tail far beyond", {"noise", "OUT", "--tail", "1e300"}, 2, "--tail"},
        {"tail word", {"noise", "OUT", "--tail", "long"}, 2, "--tail"},
        {"length bound", {"noise", "OUT", "--length", "3601"}, 2, "--length"},
        {"rate bound", {"noise", "OUT", "--rate", "768001"}, 2, "--rate"},
        {"gain bound", {"noise", "OUT", "--gain", "41"}, 2, "--gain"},
        {"difference bound", {"noise", "OUT", "--compare", path("stereo.wav"), "--max-diff-db", "1e9"}, 2, "--max-diff-db"},
        {"format", {"noise", "OUT", "--format", "32"}, 2, "--format"},
        {"float FLAC", {"noise", path("out.flac"), "--format", "float"}, 2, "FLAC cannot hold float"},
        {"PCM OGG", {"noise", path("out.ogg"), "--format", "16"}, 2, "Vorbis only"},
        {"unknown extension", {"noise", path("out.mp3")}, 2, "unknown extension '.mp3'"},
        {"unknown type", {"noise", "OUT", "--type", "mp3"}, 2, "--type"},
        {"latency extension", {"noise", "OUT", "--latency", path("lat.txt")}, 2, "--latency"},
        {"latency in PCM", {"noise", "OUT", "--latency", path("lat.flac")}, 2, "needs float samples"},
        {"missing output", {"noise"}, 2, "OUTPUT"},
        {"bad signal", {"sine:fast", "OUT"}, 2, "sine:fast"},
        {"bad plain signal", {"plain:sweep:20", "OUT"}, 2, "INPUT 'plain:sweep:20': expected sweep:F0:F1"},
        {"missing input", {"no-such-file.wav", "OUT"}, 1, "no-such-file.wav"},
        {"missing pin file", {"noise", "OUT", "--pitch", "@no-such-pitch.wav"}, 1, "no-such-pitch.wav"},
        {"pin file not mono", {"noise", "OUT", "--pitch", "@" + path("stereo.wav")}, 2, "not mono"},
        {"bad automation", {"noise", "OUT", "--automate", path("bad-auto.txt")}, 2, "bad-auto.txt:2:"},
        {"missing automation", {"noise", "OUT", "--automate", path("none.txt")}, 1, "none.txt"},
        {"overwrites input", {path("stereo.wav"), path("stereo.wav")}, 2, "would overwrite INPUT"},
        {"a second name for the input", {path("stereo.wav"), path("hard.wav")}, 2, "would overwrite INPUT"},
        {"a .. path to the input", {path("stereo.wav"), path("taken/../stereo.wav")}, 2, "would overwrite INPUT"},
        {"latency over a pin file", {"noise", "OUT", "--pitch", "@" + path("pin.wav"), "--latency", path("pin.wav")}, 2,
         "would overwrite the pin file"},
        {"output over an automated pin file", {"noise", path("pin2.wav"), "--automate", path("auto.txt")}, 2,
         "would overwrite the pin file"},
        {"plot over the automation", {"noise", "OUT", "--automate", path("auto.txt"), "--plot", path("auto.txt")}, 2,
         "would overwrite --automate"},
        {"envelopes over the reference", {"noise", "OUT", "--compare", path("pin.wav"), "--envelopes", path("pin.wav")}, 2,
         "would overwrite --compare"},
        {"two outputs in one", {"noise", "OUT", "--latency", path("out.wav")}, 2, "named for two outputs"},
        {"unwritable output", {"noise", path("missing/out.wav")}, 1, "out.wav"},
        {"output is a folder", {"noise", path("taken")}, 1, "taken"},
        {"module missing", {"noise", "OUT", "--module", path("none.sem")}, 1, "none.sem"},
    };
    // The cases share one folder, so a file left by one of them is reported again by those that
    // follow; the first case to report it is the one that made it.
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (a == "OUT") a = path("out.wav");
        const ToolRun run = runRenderTool(args);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        // The first line break must be the last character, which means a single line. For an empty
        // output both sides would be npos, and the check of the prefix below is what fails then.
        EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line: " << run.output;
        EXPECT_EQ(run.output.rfind("zelk-render: ", 0), 0u) << run.output;
        for (const std::string& name : leftovers())
            EXPECT_NE(std::find(fixtures.begin(), fixtures.end(), name), fixtures.end()) << "left behind: " << name;
    }
    // stereo.wav was named as an output under its own name, through the hard link and through the
    // .. path, and must still have the 100 frames it was written with.
    EXPECT_EQ(read("stereo.wav").frames(), 100u);
    EXPECT_EQ(read("pin2.wav").channels.size(), 1u);
}

// The reference has the default pitch of 5 and this render 6, so they differ by far more than -60
// dB allows. It goes through runRenderTool because renderOk would count the expected status 1 as a
// failure. The size of the difference must be reported even so.
TEST_F(RenderTool, CompareFailsAboveTheLimit) {
    renderOk({"noise", path("a.wav"), "--length", "0.3", "--tail", "0"});
    const ToolRun run = runRenderTool({"noise", path("b.wav"), "--length", "0.3", "--tail", "0", "--pitch", "6", "--compare", path("a.wav"),
                             "--max-diff-db", "-60"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("largest difference"), std::string::npos) << run.output;
}

// Most entries carry the default with the name, so changing a default in the tool means changing
// it here. The space at the end of "--off " keeps --off-on from being taken for it.
TEST_F(RenderTool, HelpListsEveryOptionWithItsDefault) {
    const ToolRun run = runRenderTool({"--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* option : {"--pitch V=5", "--grain-size ms=20", "--grain-rate ms=20", "--pitch-var", "--grain-size-var",
                               "--grain-rate-var", "--phase-shift", "--off-on off|on=on", "--off ", "--envelope-type",
                               "--gliss-allowance 0-7=0", "--max-buffer ms=500", "--grain-pitch", "--block-size", "--module",
                               "--latency", "--tail", "--voices", "--format", "--automate", "--plot", "--envelopes",
                               "--compare", "--max-diff-db", "--length", "--rate", "--gain DB=0", "--type", "-q,--quiet",
                               "-v,--verbose", "--progress", "--version", "6 dB per doubling"})
        EXPECT_NE(run.output.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

using namespace test;

// Reads the format back through libsndfile directly, independent of the tool's own reader. The
// info is zeroed because sf_open wants its format field at 0 when reading. A file that cannot be
// opened gives 0, which equals none of the expected formats.
int sndfileFormat(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return 0;
    sf_close(f);
    return info.format;
}

// The container and the sample format are compared together, as one value. Without --format the
// choice depends on the container: float for WAV, AIFF and AU, 24 bits for FLAC, which cannot hold
// float, and Vorbis for OGG. The last case shows that --type wins over the extension, and a name
// without one gives WAV.
TEST_F(RenderTool, ContainerFollowsTheExtensionOrType) {
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        int format;
    };
    const Case cases[] = {
        {"out.wav", {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"out.WAV", {"--format", "16"}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"out.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"out16.flac", {"--format", "16"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"out.aiff", {}, SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
        {"out.aif", {"--format", "24"}, SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {"out.au", {}, SF_FORMAT_AU | SF_FORMAT_FLOAT},
        {"out.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"no-extension", {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"typed.wav", {"--type", "flac"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"noise", path(c.name), "--length", "0.1"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        renderOk(args);
        EXPECT_EQ(sndfileFormat(path(c.name)), c.format);
    }
}

TEST_F(RenderTool, CompareDecodesTheWrittenFileAndNamesEveryDifference) {
    const std::vector<std::string> sound = {"noise", "--tail", "0"};
    auto render = [&](const std::string& out, std::vector<std::string> extra) {
        std::vector<std::string> a = sound;
        // Adds the usual 0.2 s, 8820 frames, unless the case brings a length of its own. Only the
        // first entry of `extra` is looked at, so a case with --length must put it there or the
        // option is given twice.
        if (extra.empty() || extra[0] != "--length") a.insert(a.end(), {"--length", "0.2"});
        a.insert(a.begin() + 1, path(out));
        a.insert(a.end(), extra.begin(), extra.end());
        return runRenderTool(a);
    };
    ASSERT_EQ(render("ref16.wav", {"--format", "16"}).status, 0);
    ASSERT_EQ(render("ref.ogg", {}).status, 0);
    Audio stereo;
    // As long as the 0.2 s render, so that the number of channels differs and the length does not.
    stereo.channels.assign(2, std::vector<float>(8820, 0.0f));
    write("stereo.wav", stereo);
    struct Case {
        std::vector<std::string> extra;
        int status;
        const char* message;
    };
    // The 16-bit case can be identical only because the written file is decoded and compared: the
    // samples before rounding to 16 bits would differ from the reference. An OGG render equal to
    // its reference reaches -inf dB and is still not called identical. The render at 48 kHz has
    // 9600 frames against 8820 as well, but the sample rate is what its message must name.
    const Case cases[] = {
        {{"--format", "16", "--compare", path("ref16.wav"), "--max-diff-db", "-300"}, 0, "-inf dB (identical)"},
        {{"--compare", path("ref.ogg"), "--max-diff-db", "0"}, 0, "(lossy: never called identical)"},
        {{"--type", "ogg", "--compare", path("ref.ogg")}, 0, "-inf dB (lossy: never called identical)"},
        {{"--rate", "48000", "--compare", path("ref16.wav")}, 1, "sample rate 44100 Hz, the render's 48000 Hz"},
        {{"--compare", path("stereo.wav")}, 1, "2 channels, the render 1"},
        {{"--length", "0.1", "--compare", path("ref16.wav")}, 1, "length 8820 frames, the render's 4410"},
    };
    for (const Case& c : cases) {
        const ToolRun run = render("out.wav", c.extra);
        SCOPED_TRACE(run.output);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.output.find(c.message), std::string::npos);
        // The first case alone has status 0 and begins with --format, and it alone may say
        // "(identical)". The brackets matter, as the lossy message also ends in the word
        // identical.
        EXPECT_EQ(run.output.find("(identical)") != std::string::npos, c.status == 0 && c.extra[0] == "--format");
    }
}

TEST_F(RenderTool, SummaryCountsNanInfinityAndClipping) {
    Audio bad = mono(8820, 0.25f);
    bad.channels[0][1000] = NAN;
    bad.channels[0][3000] = NAN;
    bad.channels[0][5000] = 3e38f;  // infinite after the gain
    write("bad.wav", bad);
    const ToolRun run = renderOk({path("bad.wav"), path("out.wav"), "--envelope", "none", "--tail", "0", "--gain", "20"});
    EXPECT_NE(run.output.find("NaN (first at 0.0"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("infinite (first at 0.1"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("NaN or infinite"), std::string::npos) << run.output;

    // 6 dB nearly doubles clicks that come through at about full scale, so they must be counted as
    // clipped. The render after it takes off 0.1 dB, a factor of about 0.99, which keeps them just
    // below full scale, and no word containing "clip" may appear.
    const ToolRun loud = renderOk({"plain:clicks:10", path("loud.wav"), "--envelope", "none", "--gain", "6", "--length", "0.5"});
    EXPECT_NE(loud.output.find(" clipped"), std::string::npos) << loud.output;
    EXPECT_NE(loud.output.find("warning: "), std::string::npos) << loud.output;
    EXPECT_NE(loud.output.find("full scale"), std::string::npos) << loud.output;
    const ToolRun clean = renderOk({"plain:clicks:10", path("clean.wav"), "--envelope", "none", "--length", "0.5", "--gain", "-0.1"});
    EXPECT_EQ(clean.output.find("clip"), std::string::npos) << clean.output;
    EXPECT_NE(clean.output.find("x real time)"), std::string::npos) << clean.output;
}

TEST_F(RenderTool, SwitchesForVersionQuietVerboseAndProgress) {
    const ToolRun version = runRenderTool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output.rfind("zelk-render ", 0), 0u) << version.output;
    // "zelk-render " is 12 characters long, so index 12 is the first character of the version.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(version.output[12]))) << version.output;
    // Grains of 60 ms every 40 ms would normally bring a warning, so the empty output shows that
    // -q silences warnings along with the summary.
    const ToolRun quiet = renderOk({"noise", path("q.wav"), "--length", "0.1", "-q", "--grain-size", "60", "--grain-rate", "40"});
    EXPECT_EQ(quiet.output, "");
    EXPECT_TRUE(fs::exists(path("q.wav")));
    const ToolRun verbose = renderOk({"noise", path("v.wav"), "--length", "0.1", "--verbose", "--no-progress"});
    EXPECT_NE(verbose.output.find(", tail 80 ms (auto)"), std::string::npos) << verbose.output;
    EXPECT_EQ(runRenderTool({"noise", path("p.wav"), "--length", "0.1", "--progress"}).status, 0);
}

TEST_F(RenderTool, TailAutoLetsTheEndOfTheInputBeHeard) {
    // A kick 0.25 s before the end, heard through 300 ms grains.
    Audio kick = mono(44100);
    // The kick is at 0.75 s. At the default pitch a grain plays about its own length late, so 300
    // ms grains bring it back at about 1.05 s, just after the 1 s of input has ended. Without a
    // tail it is lost, and with the automatic one it must be there at nearly full height.
    kick.channels[0][44100 - 11025] = 1.0f;
    write("kick.wav", kick);
    const std::vector<std::string> grains = {"--grain-size", "300", "--grain-rate", "300", "--envelope", "none"};
    auto render = [&](const std::string& out, std::vector<std::string> extra) {
        std::vector<std::string> a = {path("kick.wav"), path(out)};
        a.insert(a.end(), grains.begin(), grains.end());
        a.insert(a.end(), extra.begin(), extra.end());
        renderOk(a);
        return read(out);
    };
    const Audio cut = render("cut.wav", {"--tail", "0"});
    const Audio heard = render("heard.wav", {});
    EXPECT_EQ(cut.frames(), 44100u);
    EXPECT_LT(peakOf(cut.channels[0]), 0.5f);
    EXPECT_GT(peakOf(heard.channels[0]), 0.9f);
}

TEST_F(RenderTool, WarningsNameSettingsThatCutOrShiftGrains) {
    write("in.wav", mono(4410, 0.1f));
    struct Case {
        std::vector<std::string> args;
        const char* warning;  // nullptr: none
    };
    // The first case has 20 ms grains every 20 ms, the limit at which nothing is cut yet. A size
    // variation of 5 stretches 30 ms to 45, and a rate variation of 10 shortens the 20 ms period
    // to 13.3. Pitch 7 is two octaves above 5, so 10 ms grains read 4 x 10 = 40 ms back, beyond
    // the 30 ms buffer, while the 30 ms period keeps them from being cut.
    const Case cases[] = {
        {{"noise", "OUT"}, nullptr},
        {{"noise", "OUT", "--grain-size", "60", "--grain-rate", "40"}, "grains are cut short and click"},
        {{"noise", "OUT", "--grain-size", "30", "--grain-size-var", "5"}, "grains are cut short and click"},
        {{"noise", "OUT", "--grain-rate-var", "10"}, "grains are cut short and click"},
        {{"noise", "OUT", "--max-buffer", "10"}, "beyond Max Buffer"},
        {{"noise", "OUT", "--pitch", "7", "--grain-size", "10", "--grain-rate", "30", "--max-buffer", "30"}, "beyond Max Buffer"},
        {{path("in.wav"), "OUT", "--length", "1"}, "ignored for"},
        {{path("in.wav"), "OUT", "--rate", "48000"}, "ignored for"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (a == "OUT") a = path("out.wav");
        args.insert(args.end(), {"--length", "0.1"});
        // Takes the --length just added off again for a file as input. There the option is itself
        // ignored with a warning, which would satisfy the --rate case whatever --rate did.
        if (args[0] != "noise") args.resize(args.size() - 2);
        const ToolRun run = renderOk(args);
        SCOPED_TRACE(run.output);
        if (c.warning) {
            EXPECT_NE(run.output.find(std::string("warning: ")), std::string::npos);
            EXPECT_NE(run.output.find(c.warning), std::string::npos);
        } else {
            EXPECT_EQ(run.output.find("warning"), std::string::npos);
        }
    }
}

// Two triangles half a period apart add up to 1, and four a quarter apart to 2: at one moment they
// stand at 0, 0.5, 1 and 0.5. The sum must come out at that height, not divided by the number of
// voices. -6.0206 dB is a factor of 0.5, applied to the sum.
TEST_F(RenderTool, VoicesSumWithoutNormalisingAndGainScalesTheSum) {
    auto peakWith = [&](const std::string& voices, const std::string& gain) {
        const std::string out = "v" + voices + "g" + gain + ".wav";
        renderOk({"plain:clicks:7", path(out), "--envelope", "triangle", "--length", "0.5", "--voices", voices, "--gain", gain});
        return peakOf(read(out).channels[0]);
    };
    const float two = peakWith("2", "0");
    EXPECT_NEAR(two, 1.0f, 0.02f);
    EXPECT_NEAR(peakWith("4", "0"), 2.0f * two, 0.05f);
    EXPECT_NEAR(peakWith("2", "-6.0206"), 0.5f * two, 1e-3f);
}

TEST_F(RenderTool, PinFileThatEndsEarlyHoldsItsLastValueAndSaysSoOnce) {
    // 6 V: an octave up, so 20 ms grains read 40 ms back.
    write("up.wav", mono(22050, 0.6f));
    std::ofstream(path("auto.txt")) << "100 pitch @" << path("up.wav") << "\n";
    const ToolRun run = renderOk({"noise", path("out.wav"), "--length", "1", "--tail", "0", "--pitch",
                                  "@" + path("up.wav"), "--automate", path("auto.txt"), "--latency", path("lat.wav")});
    const Audio latency = read("lat.wav");
    // The last sample lies well past the end of the pin file, so 40 ms there shows that the pitch
    // stayed at 6 V.
    EXPECT_NEAR(latency.channels[0].back(), 4.0f, 0.01f);  // 40 ms, as volts / 10
    const size_t first = run.output.find("its last value, 6 V, holds");
    EXPECT_NE(first, std::string::npos) << run.output;
    // The search resumes 10 characters into the first match so as not to find it again, and looks
    // for the shorter text, so that a second notice with another value would count too.
    EXPECT_EQ(run.output.find("its last value", first + 10), std::string::npos) << run.output;
}

TEST_F(RenderTool, AutomationTimesTooLargeForTheCounterNeverFire) {
    // The first number is about 1e23, more than 64 bits can count, and the second overflows as
    // well once turned into samples. If either wrapped round or was cut to a small number, the
    // module would be switched off early.
    std::ofstream(path("auto.txt")) << "99999999999999999999999 off-on off\n1e300ms off-on off\n";
    renderOk({"noise", path("out.wav"), "--length", "0.2", "--automate", path("auto.txt")});
    // Looks at the second half of the 8820 samples of input and the tail after them. peakBetween
    // stops at the end of the channel, so SIZE_MAX means up to the end.
    EXPECT_GT(peakBetween(read("out.wav").channels[0], 4410, SIZE_MAX), 0.3f);
}

}  // namespace
}  // namespace zelk
