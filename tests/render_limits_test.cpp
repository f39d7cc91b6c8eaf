// zelk-render against hostile values and files: the automatic tail bounded
// whatever a pin file holds, references that cannot match refused before the
// render, and every message one short line that says what is wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "render_pin_table.h"
#include "render_tool_rig.h"
#include "tools/render/automation.h"
#include "tools/render/grain_timing.h"
#include "tools/render/pin_ranges.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using test::Audio;
using test::runRenderTool;
using test::ToolRun;

using test::count;

// Adds to the tool's fixture a way to write WAV headers that a normal writer would not produce,
// such as a rate of 0 Hz or no channels.
class RenderLimits : public test::RenderTool {
protected:
    // A mono float WAV with a header of its own: any rate and channel count.
    void rawWav(const std::string& name, uint32_t rate, uint16_t channels) const {
        // WAV stores its numbers with the lowest byte first, whatever the machine's own order.
        // Braces build the string from single characters, so zero bytes are kept.
        const auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
        const auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
        // 40 frames of 4-byte samples are 160 bytes for each channel. A header with no channels
        // still gets one channel's worth of data, so the count is the one thing wrong with it.
        const std::string data(160u * (channels > 0 ? channels : 1u), '\0');  // 40 frames
        // Format 3 is floating point. The fields after the rate are bytes per second, bytes per
        // frame and bits per sample; together they fill the 16 bytes that the chunk's size below
        // announces.
        const std::string fmt = u16(3) + u16(channels) + u32(rate) + u32(rate * 4u * channels) + u16(4u * channels) + u16(32);
        const std::string body = "WAVEfmt " + u32(16) + fmt + "data" + u32(static_cast<uint32_t>(data.size())) + data;
        // The size after RIFF counts everything that follows it, which is exactly `body`.
        std::ofstream(path(name), std::ios::binary) << "RIFF" << u32(static_cast<uint32_t>(body.size())) << body;
    }
};

// One sample of a pin file may be anything: --tail auto comes from the
// finite values, at most twice Max Buffer + 5 ms, after which the buffer
// holds only the tail's silence and nothing sounds.
TEST_F(RenderLimits, TailAutoComesFromFiniteValuesAndIsBounded) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // The longer buffer arrives by automation at sample 100, so the tail must allow for values
    // that a pin takes later, not just for its starting one.
    std::ofstream(path("buffer.txt")) << "100 max-buffer 2000\n";
    const struct Case {
        const char* name;
        float odd;             // sample 100 of a Grain Size file of 150 ms
        bool allOdd;           // every sample is `odd`
        bool withAutomation;   // Max Buffer 2000 ms from sample 100
        // The limit of twice Max Buffer plus 5 ms gives 2 x 500 + 5 = 1005 ms at the default and 2
        // x 2000 + 5 = 4005 ms with the automation. With nothing finite just the two intervals
        // remain, 40 ms.
        double tailMs;         // 150 ms lookback, a grain and two 20 ms intervals: 340 ms
    } cases[] = {
        {"an infinity", inf, false, false, 340},
        {"minus infinity", -inf, false, false, 340},
        {"a NaN", nan, false, false, 340},
        {"the largest float", 3.4e38f, false, false, 1005},
        {"the largest float, longer buffer", 3.4e38f, false, true, 4005},
        {"the lowest float", -3.4e38f, false, false, 340},
        {"nothing finite", nan, true, false, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A pin file holds the signal, a tenth of the pin's value: 15.0 stands for 150 ms.
        Audio size = test::mono(44100, 15.0f);  // 150 ms
        // `c.odd != c.odd` is true for NaN alone, which then goes into sample 0 as well: a search
        // for the maximum that started from the first sample would be stuck with it.
        for (size_t i = 0; i < size.frames(); ++i)
            if (c.allOdd || i == 100 || (i == 0 && c.odd != c.odd)) size.channels[0][i] = c.odd;
        write("size.wav", size);
        std::vector<std::string> args = {"noise", path("out.wav"), "--length", "1", "--grain-size", "@" + path("size.wav"), "-v"};
        if (c.withAutomation) args.insert(args.end(), {"--automate", path("buffer.txt")});
        const ToolRun run = renderOk(args);
        const Audio out = read("out.wav");
        // One millisecond is 44.1 samples, so 340 ms add 14994 frames to the 44100. One frame is
        // allowed for rounding.
        EXPECT_NEAR(static_cast<double>(out.frames()), 44100.0 + c.tailMs * 44.1, 1.0) << run.output;
    }
    // The bound is safe: with a longer tail, nothing sounds after it.
    Audio size = test::mono(44100, 15.0f);
    size.channels[0][100] = 3.4e38f;
    write("size.wav", size);
    renderOk({"noise", path("long.wav"), "--length", "1", "--grain-size", "@" + path("size.wav"), "--tail", "3000", "-q"});
    const Audio out = read("long.wav");
    // Shows that the tail does sound at first, so the silence checked next is not that of an empty
    // render.
    EXPECT_GT(test::peakBetween(out.channels[0], 44100, 44100 + 4410), 0.01f);
    // 1005 ms are 44320.5 samples, rounded up to 44321. From there on the output must be exactly
    // zero, although this tail runs for 3 s.
    EXPECT_EQ(test::peakBetween(out.channels[0], 44100 + 44321, out.frames()), 0.0f);
}

TEST_F(RenderLimits, ReferencesThatCannotMatchAreRefusedBeforeRendering) {
    // Both this file and the stereo one have the 4410 frames of a 0.1 s render at 44100 Hz, so
    // their length cannot be what is refused.
    write("rate.wav", test::mono(4410, 0.0f, 48000.0));
    Audio stereo;
    stereo.channels.assign(2, std::vector<float>(4410, 0.0f));
    write("stereo.wav", stereo);
    write("short.wav", test::mono(100));
    const struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--compare", path("rate.wav")}, "rate.wav: differs from the render in sample rate 48000 Hz, the render's 44100 Hz"},
        {{"--compare", path("stereo.wav")}, "stereo.wav: differs from the render in 2 channels, the render 1"},
        {{"--compare", path("short.wav")}, "short.wav: differs from the render in length 100 frames, the render's 4410"},
#ifdef ZELK_GAIN_MODULE
        {{"--module", ZELK_GAIN_MODULE, "--envelopes", path("e.svg")}, "no Envelope Type pin"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // An output that is already there must outlive a refused run, so it gets contents that the
        // test can recognise afterwards.
        std::ofstream(path("out.wav")) << "precious";
        std::vector<std::string> args = {"noise", path("out.wav"), "--length", "0.1", "--tail", "0", "--progress"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = runRenderTool(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        // --progress prints percentages while rendering, so a single % sign would show that the
        // check came too late.
        EXPECT_EQ(run.output.find("%"), std::string::npos) << "rendered: " << run.output;
        EXPECT_EQ(test::fileBytes(path("out.wav")), "precious");
        // The four are the three references and out.wav. A fifth would be a partial output or the
        // envelope picture.
        EXPECT_EQ(leftovers().size(), 4u) << "left behind: a partial file";
    }
    // Standard output as OUTPUT: the render is compared before it is copied there.
    renderOk({"noise", path("ref.wav"), "--length", "0.1", "--tail", "0", "-q"});
    // The tool's standard output carries the sound and goes to /dev/null through the pipe, so the
    // verdict has to arrive apart from it. Two runs of noise can be identical because the signal
    // is the same each time.
    const ToolRun piped = test::runCommand(
        "{ " + test::renderToolCommand({"noise", "-", "--length", "0.1", "--tail", "0", "--compare", path("ref.wav")}) +
        " | cat > /dev/null; }");
    EXPECT_NE(piped.output.find("(identical)"), std::string::npos) << piped.output;
}

TEST_F(RenderLimits, MessagesNameTheProblemInOneShortLine) {
    fs::create_directories(dir / "folder");
    rawWav("zero-rate.wav", 0, 1);
    rawWav("no-channels.wav", 44100, 0);
    rawWav("nine.wav", 44100, 9);
    // 100000 sevens are a well-formed number far beyond a float, and 1 << 20 is the 1048576
    // characters that the messages must count instead of printing them.
    const std::string longText(100000, '7'), longWord(1 << 20, 'x');
    std::ofstream(path("long-value.txt")) << "100 pitch " << longWord << "\n";
    std::ofstream(path("long-time.txt")) << longWord << " pitch 6\n";
    const std::string folder = path("folder");
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        // Status 1 goes with files that cannot be used, status 2 with values that cannot be
        // understood.
        int status;
        std::string message;
    } cases[] = {
        {"folder as INPUT", {folder, "OUT"}, 1, folder + ": is a folder, not a sound file"},
        {"folder as a pin file", {"noise", "OUT", "--pitch", "@" + folder}, 1, "is a folder"},
        {"folder as the reference", {"noise", "OUT", "--compare", folder}, 1, "--compare: " + folder + ": is a folder"},
        {"folder as automation", {"noise", "OUT", "--automate", folder}, 1, "is a folder, not an automation file"},
        {"a 0 Hz WAV", {path("zero-rate.wav"), "OUT"}, 1, "zero-rate.wav: cannot read: its header gives a sample rate of 0 Hz"},
        {"a WAV without channels", {path("no-channels.wav"), "OUT"}, 1, "no-channels.wav: cannot read: Channel count is zero"},
        {"more channels than FLAC holds", {path("nine.wav"), path("out.flac")}, 1,
         "out.flac: cannot write 24-bit FLAC: it cannot hold 9 channels at 44100 Hz"},
        {"a long volts value", {"noise", "OUT", "--pitch", longText}, 2, "--pitch: '7777"},
        {"a long choice", {"noise", "OUT", "--envelope", longText}, 2, "...' (100000 characters) is not one of none"},
        {"a long tool value", {"noise", "OUT", "--block-size", longText}, 2, "--block-size"},
        {"a long test signal", {"sine:" + longText, "OUT"}, 2, "(100000 characters) is not a positive number"},
        {"a long automation value", {"noise", "OUT", "--automate", path("long-value.txt")}, 2, "(1048576 characters) is not a finite"},
        {"a long automation time", {"noise", "OUT", "--automate", path("long-time.txt")}, 2, "(1048576 characters) is not a time"},
        // Beyond a 32-bit float is refused as infinity is.
        {"inf volts", {"noise", "OUT", "--pitch", "inf"}, 2, "--pitch: 'inf' is not a finite number of V (or @FILE)"},
        {"1e39 volts", {"noise", "OUT", "--pitch", "1e39"}, 2, "--pitch: '1e39' is not a finite number of V (or @FILE)"},
        {"-3.5e38 volts", {"noise", "OUT", "--grain-rate", "-3.5e38"}, 2, "is not a finite number of ms (or @FILE)"},
        {"inf parameter", {"noise", "OUT", "--max-buffer", "-inf"}, 2, "--max-buffer: '-inf' is not a finite number of ms"},
        {"1e39 parameter", {"noise", "OUT", "--max-buffer", "1e39"}, 2, "--max-buffer: '1e39' is not a finite number of ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        // OUT stands for the output's path. Just the whole word is replaced, so paths that contain
        // it stay as they are.
        for (std::string& a : args)
            if (a == "OUT") a = path("out.wav");
        const ToolRun run = runRenderTool(args);
        // Failure texts are cut to 300 characters, or a message that did repeat a huge value would
        // flood the log.
        EXPECT_EQ(run.status, c.status) << run.output.substr(0, 300);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output.substr(0, 300);
        // One newline means one line, and the size limit below it keeps that line short even for a
        // value of a megabyte.
        EXPECT_EQ(count(run.output, "\n"), 1u) << run.output.substr(0, 300);
        EXPECT_LT(run.output.size(), 400u) << run.output.substr(0, 300);
        EXPECT_FALSE(fs::exists(path("out.wav")) || fs::exists(path("out.flac")));
    }
    // The largest float is taken, as any finite value.
    renderOk({"noise", path("out.wav"), "--length", "0.05", "--pitch", "3.4e38", "--max-buffer", "-3.4e38", "-q"});
}

// The pins' settings as the command line gives them: `given` by option name.
std::vector<render::PinValue> settings(const std::map<std::string, std::string>& given) {
    // The result has one entry for each option in the table's order, as the warning functions take
    // the two side by side. A name in `given` that is no option is passed over, so the names must
    // be spelt in full.
    const render::PinTable& table = test::granulatorPins();
    std::vector<render::PinValue> pins;
    for (const render::PinOption& o : table.options) {
        // The default goes in first and the parser then writes over it in place, so options not
        // given keep their defaults.
        pins.push_back(o.defaultValue);
        const auto entry = given.find(o.option);
        std::string error;
        if (entry != given.end()) {
            EXPECT_TRUE(render::parsePinValue(o, entry->second, pins.back(), error)) << error;
        }
    }
    return pins;
}

std::vector<std::string> warningsFor(const std::map<std::string, std::string>& given, const std::string& automationText) {
    std::vector<render::AutomationEvent> automation;
    std::string error;
    EXPECT_TRUE(render::parseAutomation(automationText, "a.txt", 44100, test::granulatorPins(), automation, error)) << error;
    const auto pins = settings(given);
    // Stands in for reading pin files. None of these cases names a file, so an empty range will
    // do.
    const render::FileRange noFiles = [](const std::string&) { return render::PinRange{}; };
    std::vector<std::string> all = render::outOfRangeWarnings(test::granulatorPins(), pins, automation, noFiles);
    // The loop runs over a member of a temporary, which lives as long as the loop because
    // `warnings` is a data member. Reached through a function that returns a reference, it could
    // be gone before the first pass.
    for (const std::string& w : render::grainTiming(test::granulatorPins(), pins, automation, noFiles).warnings) all.push_back(w);
    return all;
}

// Each warning once, with its unit whatever the value, and from the settings
// in force after every change at one time, in whatever order a file lists them.
TEST(RenderWarnings, EachOnceFromTheSettingsInForce) {
    // By default Grain Rate is 20 ms, so a size of 60 ms alone is too long, while with a rate of
    // 80 ms set at the same sample it fits. One sample apart, the size is too long for that sample
    // and must be warned of. Of several values out of range the furthest is named: 290 out of 250,
    // 290 and 260.
    const struct Case {
        const char* name;
        std::map<std::string, std::string> given;
        std::string automation;
        std::vector<std::string> expected;  // each appears once; nothing else is warned
    } cases[] = {
        {"defaults", {}, "", {}},
        {"size and rate changed together", {}, "1000 grain-size 60\n1000 grain-rate 80\n", {}},
        {"the other way round", {}, "1000 grain-rate 80\n1000 grain-size 60\n", {}},
        {"size alone", {}, "1000 grain-size 60\n", {"= 60.0 ms is above Grain Rate / (1 + Rate Var/20) = 20.0 ms"}},
        {"a sample apart", {}, "1000 grain-size 60\n1001 grain-rate 80\n", {"= 60.0 ms is above"}},
        {"beyond the declared range, again and again",
         {{"grain-size", "150"}, {"grain-rate", "300"}},
         "10 grain-size 250\n20 grain-size 290\n30 grain-size 260\n",
         {"--grain-size reaches 290.0 ms, outside the 0.0 to 200.0 ms that Grain Size (ms) declares",
          "--grain-rate reaches 300.0 ms, outside the 0.0 to 200.0 ms that Grain Rate (ms) declares"}},
        {"below it", {{"grain-rate", "-5"}, {"grain-size", "0"}}, "", {"--grain-rate reaches -5.0 ms, outside the 0.0 to 200.0 ms"}},
        {"pitch beyond the pitch table", {{"pitch", "12"}, {"max-buffer", "1000"}}, "5 pitch 11\n", {"Pitch reaches 12.0 V, beyond the 10 V top"}},
        {"max buffer beyond the module's", {{"max-buffer", "20000"}}, "", {"Max Buffer reaches 20000.0 ms, beyond the module's 10000.0 ms"}},
        {"a huge value keeps its unit",
         {{"grain-size", "3.4e38"}, {"grain-rate", "3.4e38"}, {"max-buffer", "10000"}},
         "",
         {"--grain-size reaches 3.4e+38 ms,", "--grain-rate reaches 3.4e+38 ms,", "grains reach 3.4e+38 ms back, beyond Max Buffer (10000.0 ms)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> warnings = warningsFor(c.given, c.automation);
        std::string all;
        // The newline keeps an expected text from matching across the end of one warning and the
        // start of the next.
        for (const std::string& w : warnings) all += w + "\n";
        // The count and the texts work together: as many warnings as expected, with each expected
        // text found once, leaves no room for an extra one or a repeat.
        EXPECT_EQ(warnings.size(), c.expected.size()) << all;
        for (const std::string& e : c.expected) EXPECT_EQ(count(all, e), 1u) << e << " in\n" << all;
    }
}

}  // namespace
}  // namespace zelk
