// zelk-render with modules of any layout, written from the boundary header
// alone: a generator without Audio input, a stereo module whose choices are
// labelled with numbers, and a record with the wrong magic.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "render_tool_rig.h"

namespace zelk {
namespace {

using test::Audio;
using test::ToolRun;

using test::count;

// Sign changes of a channel: twice the cycles of a wave around 0.
size_t signChanges(const std::vector<float>& x) {
    size_t n = 0;
    for (size_t i = 1; i < x.size(); ++i) n += (x[i] >= 0.0f) != (x[i - 1] >= 0.0f);
    return n;
}

class RenderAnyModule : public test::RenderTool {
protected:
    // OUT in `args` stands for the output path.
    ToolRun run(const std::string& module, std::vector<std::string> args) {
        for (std::string& a : args)
            if (a == "OUT") a = path("out.wav");
        args.insert(args.end(), {"--module", module});
        return test::runRenderTool(args);
    }
    Audio stereo(size_t frames, double rate = 44100.0) {
        Audio a;
        a.sampleRate = rate;
        a.channels.assign(2, std::vector<float>(frames));
        for (size_t i = 0; i < frames; ++i) {
            a.channels[0][i] = 0.25f * std::sin(0.01f * static_cast<float>(i));
            a.channels[1][i] = static_cast<float>(i % 7) / 10.0f - 0.3f;
        }
        return a;
    }
};

#if defined(ZELK_TONE_MODULE) && defined(ZELK_TONE_MODULE_WRONG_MAGIC)
// A Float and Enum module with one Audio output: OUTPUT alone, its length
// from --length (at --rate) or from an INPUT, which is never fed to it.
TEST_F(RenderAnyModule, AGeneratorRendersWithoutInput) {
    write("stereo.wav", stereo(1000, 32000.0));
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        size_t frames;
        double rate;
        float first;  // saw from -0.5, square from +0.5
    } cases[] = {
        {"OUTPUT alone, with its picture", {"OUT", "--length", "0.5", "--plot", path("p.svg")}, 22050, 44100, -0.5f},
        {"at a rate", {"OUT", "--length", "0.25", "--rate", "48000", "--shape", "square"}, 12000, 48000, 0.5f},
        {"by the input's length", {path("stereo.wav"), "OUT", "--shape", "1"}, 1000, 32000, 0.5f},
        {"by a test signal's", {"noise", "OUT", "--length", "0.1"}, 4410, 44100, -0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun r = run(ZELK_TONE_MODULE, c.args);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("1 channel,"), std::string::npos) << r.output;
        const Audio out = read("out.wav");
        ASSERT_EQ(out.channels.size(), 1u);
        EXPECT_EQ(out.frames(), c.frames);
        EXPECT_EQ(out.sampleRate, c.rate);
        EXPECT_EQ(out.channels[0][0], c.first);
        // 441 Hz: 882 sign changes a second, whatever the rate.
        EXPECT_NEAR(static_cast<double>(signChanges(out.channels[0])), 882.0 * static_cast<double>(c.frames) / c.rate, 2.0);
        EXPECT_LE(test::peakOf(out.channels[0]), 0.5f);
    }
    EXPECT_NE(test::fileBytes(path("p.svg")).find("(generated)"), std::string::npos);
    const ToolRun high = run(ZELK_TONE_MODULE, {"OUT", "--length", "0.1", "--frequency", "4410"});
    ASSERT_EQ(high.status, 0) << high.output;
    EXPECT_NEAR(static_cast<double>(signChanges(read("out.wav").channels[0])), 882.0, 2.0);
    // Beyond the range the pin declares: rendered, and said once.
    const ToolRun beyond = run(ZELK_TONE_MODULE, {"OUT", "--length", "0.1", "--frequency", "30000"});
    ASSERT_EQ(beyond.status, 0) << beyond.output;
    EXPECT_EQ(count(beyond.output, "--frequency reaches 30000.0 Hz, outside the 1.0 to 20000.0 Hz that Frequency (Hz) "
                                   "declares"), 1u)
        << beyond.output;
    const ToolRun none = run(ZELK_TONE_MODULE, {"--length", "0.1"});
    EXPECT_EQ(none.status, 2) << none.output;
    EXPECT_NE(none.output.find("OUTPUT are required"), std::string::npos) << none.output;
}

// A record that does not carry the audio module's magic number is never
// called: one line, a failure status and no file, for a render and for the
// envelope picture alike.
TEST_F(RenderAnyModule, ARecordWithTheWrongMagicIsRefused) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"OUT", "--length", "0.1"},
                                                 std::vector<std::string>{"noise", "OUT", "--length", "0.1"},
                                                 std::vector<std::string>{"--envelopes", path("e.svg")}}) {
        SCOPED_TRACE(args[0]);
        const ToolRun r = run(ZELK_TONE_MODULE_WRONG_MAGIC, args);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_EQ(count(r.output, "\n"), 1u) << r.output;
        EXPECT_NE(r.output.find("magic"), std::string::npos) << r.output;
        EXPECT_TRUE(leftovers().empty());
    }
}
#endif

#ifdef ZELK_STEREO_MODULE
// Two Audio inputs, two outputs and Latency (ms) declared before them: a
// stereo INPUT feeds the inputs in order and a mono one feeds both; the
// outputs are OUTPUT's channels in order; the latency is one channel.
TEST_F(RenderAnyModule, AStereoModuleTakesInputWholeAndGivesItsOutputsInOrder) {
    const Audio in = stereo(3000);
    write("stereo.wav", in);
    Audio mono;
    mono.channels = {in.channels[1]};
    write("mono.wav", mono);
    const auto& l = in.channels[0];
    const auto& r = in.channels[1];
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        const std::vector<float>& left;
        const std::vector<float>& right;
        float gain;
    } cases[] = {
        {"stereo, with its picture", {path("stereo.wav"), "OUT", "--plot", path("p.svg")}, l, r, 1.0f},
        {"mono feeds both", {path("mono.wav"), "OUT"}, r, r, 1.0f},
        {"swapped", {path("stereo.wav"), "OUT", "--swap", "on"}, r, l, 1.0f},
        {"level", {path("stereo.wav"), "OUT", "--level", "5"}, l, r, 0.5f},
        {"two voices sum", {path("stereo.wav"), "OUT", "--voices", "2"}, l, r, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--latency", path("lat.wav")});
        const ToolRun run1 = run(ZELK_STEREO_MODULE, args);
        ASSERT_EQ(run1.status, 0) << run1.output;
        EXPECT_NE(run1.output.find("2 channels,"), std::string::npos) << run1.output;
        const Audio out = read("out.wav");
        ASSERT_EQ(out.channels.size(), 2u);
        ASSERT_EQ(out.frames(), 3000u);  // no grain pins: no tail
        for (size_t i = 0; i < out.frames(); ++i) {
            ASSERT_EQ(out.channels[0][i], c.left[i] * c.gain) << i;
            ASSERT_EQ(out.channels[1][i], c.right[i] * c.gain) << i;
        }
        EXPECT_EQ(read("lat.wav").channels.size(), 1u);
    }
    EXPECT_NE(test::fileBytes(path("p.svg")).find("channel 2"), std::string::npos);
    // A channel count that fits neither: refused before anything is written.
    Audio three;
    three.channels.assign(3, std::vector<float>(100, 0.1f));
    write("three.wav", three);
    std::ofstream(path("out.wav")) << "precious";
    const ToolRun refused = run(ZELK_STEREO_MODULE, {path("three.wav"), "OUT"});
    EXPECT_EQ(refused.status, 2) << refused.output;
    EXPECT_NE(refused.output.find("INPUT has 3 channels; the module takes 1 or 2"), std::string::npos) << refused.output;
    EXPECT_EQ(test::fileBytes(path("out.wav")), "precious");
}

// Choices labelled 1, 2, 3, 4, 6, 8, 12, 16: a value that is a label is that
// label; a position only where no label matches, and then said. The module
// shows the count it was given on Latency (ms), in ms.
TEST_F(RenderAnyModule, ANumberThatIsALabelPicksThatLabel) {
    std::ofstream(path("auto.txt")) << "100 streams 12\n200 streams 3\n";
    const struct Case {
        std::vector<std::string> args;
        float first, middle, last;  // latency (ms / 10) at samples 0, 150 and the end
        bool warned;
    } cases[] = {
        {{}, 0.4f, 0.4f, 0.4f, false},  // the default, stored 3: labelled 4
        {{"--streams", "6"}, 0.6f, 0.6f, 0.6f, false},
        {{"--streams", "16"}, 1.6f, 1.6f, 1.6f, false},
        {{"--streams", "1"}, 0.1f, 0.1f, 0.1f, false},
        {{"--streams", "5"}, 0.8f, 0.8f, 0.8f, true},  // no label 5: position 5, labelled 8
        {{"--streams", "0"}, 0.1f, 0.1f, 0.1f, true},
        {{"--automate", path("auto.txt")}, 0.4f, 1.2f, 0.3f, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"noise", "OUT", "--length", "0.01", "--latency", path("lat.wav")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun r = run(ZELK_STEREO_MODULE, args);
        SCOPED_TRACE(r.output);
        ASSERT_EQ(r.status, 0);
        const Audio latency = read("lat.wav");
        EXPECT_FLOAT_EQ(latency.channels[0].front(), c.first);
        EXPECT_FLOAT_EQ(latency.channels[0][150], c.middle);
        EXPECT_FLOAT_EQ(latency.channels[0].back(), c.last);
        EXPECT_EQ(r.output.find("no choice is labelled") != std::string::npos, c.warned);
    }
    const ToolRun wrong = run(ZELK_STEREO_MODULE, {"noise", "OUT", "--streams", "9"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.output.find("--streams: '9' is not one of 1, 2, 3, 4, 6, 8, 12, 16"), std::string::npos) << wrong.output;
}
#endif

}  // namespace
}  // namespace zelk
