// zelk-render's automation files and pictures: parsed and drawn directly,
// then through the tool and the built module.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/pitch_quantiser.h"
#include "module/multigrain_pins.h"
#include "module_host.h"
#include "render_pin_table.h"
#include "render_tool_run.h"
#include "tools/render/audio_file.h"
#include "tools/render/automation.h"
#include "tools/render/svg_plot.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using render::Audio;
using render::AutomationEvent;

// Parses `text` against the granulator's pins under the name a.txt, which is what the expected
// messages quote. The check inside is not fatal: after a parse error the caller still gets
// whatever events were filled in, so tests assert the count before they index.
std::vector<AutomationEvent> parsed(const std::string& text, double rate = 44100.0) {
    std::vector<AutomationEvent> events;
    std::string error;
    EXPECT_TRUE(render::parseAutomation(text, "a.txt", rate, test::granulatorPins(), events, error)) << error;
    return events;
}

// A bare number counts samples and ignores the rate, while s and ms are multiplied by it: 1.5 s at
// 44100 Hz is frame 66150, and 0.5 ms at 96000 Hz is frame 48.
TEST(AutomationFile, TimesInSamplesSecondsAndMilliseconds) {
    struct Case {
        const char* text;
        double rate;
        int64_t frame;
    };
    const Case cases[] = {
        {"100 pitch 6", 44100, 100},
        {"1.5s pitch 6", 44100, 66150},
        {"0.25s pitch 6", 48000, 12000},
        {"2s pitch 6", 44100, 88200},
        {"500ms pitch 6", 44100, 22050},
        {"0.5ms pitch 6", 96000, 48},
        {"0s pitch 6", 44100, 0},
        // Beyond any frame counter: never reached, rather than wrapped to 0.
        {"1e300s pitch 6", 44100, INT64_MAX},
        {"1e30 pitch 6", 44100, INT64_MAX},
        {"9.3e18 pitch 6", 44100, INT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto events = parsed(c.text, c.rate);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].frame, c.frame);
        EXPECT_EQ(events[0].line, 1);
    }
}

TEST(AutomationFile, CommentsByteOrderMarkAndLineEndings) {
    // The byte order mark is a literal of its own because a hex escape takes in every hex digit
    // after it: joined up, \xBF10 would be read as one escape. The lines mix \r\n and \n on
    // purpose.
    const auto events = parsed("\xEF\xBB\xBF" "10 pitch 6 # up an octave\r\n"
                               "# a whole line\n"
                               "   \n"
                               "20ms grain-size 30 #no space needed\r\n"
                               "1s envelope gaussian\n"
                               "5 pitch @take#2.wav\n");
    ASSERT_EQ(events.size(), 4u);
    // The last line of the file holds the earliest time, so it must come first after sorting while
    // it keeps its own line number, 6.
    EXPECT_EQ(events[0].frame, 5);  // in time order
    EXPECT_EQ(events[0].value.file, "take#2.wav");  // '#' inside a word is no comment
    EXPECT_EQ(events[0].line, 6);
    EXPECT_EQ(events[1].frame, 10);
    // Pin values given in volts are stored as a signal of a tenth of that: 6 V becomes 0.6.
    EXPECT_FLOAT_EQ(events[1].value.signal, 0.6f);
    EXPECT_EQ(std::string(events[2].pin->option), "grain-size");
    // 20 ms at the default 44100 Hz is 0.020 x 44100 = 882 samples.
    EXPECT_EQ(events[2].frame, 882);
    EXPECT_EQ(events[2].line, 4);
    EXPECT_EQ(events[3].frame, 44100);
    EXPECT_EQ(events[3].pin->option, "envelope-type");  // by its leading word
    EXPECT_EQ(events[3].value.enumValue, 2);
}

// Every text here must be refused. The message is looked for anywhere in the error, so an entry
// quotes the file and line only where it means to check them.
TEST(AutomationFile, ErrorsNameTheLineAndTheProblem) {
    struct Case {
        const char* text;
        const char* message;
    };
    // A fraction needs a unit, so 1.5 alone is refused although 1.5s is fine, and a unit needs a
    // finite number before it. The text with two byte order marks checks that no more than one is
    // skipped: the second becomes part of the first word.
    const Case cases[] = {
        {"1.5 pitch 6", "a.txt:1: '1.5' is not a time"},
        {"0 pitch 5\n-1s pitch 6", "a.txt:2: '-1s' is not a time"},
        {"1.5x pitch 6", "'1.5x' is not a time"},
        {"s pitch 6", "'s' is not a time"},
        {"ms pitch 6", "'ms' is not a time"},
        {"nans pitch 6", "'nans' is not a time"},
        {"infs pitch 6", "'infs' is not a time"},
        {"1.5 s pitch 6", "expected TIME PIN VALUE"},
        {"100 pitch", "a.txt:1: expected TIME PIN VALUE"},
        {"100 # pitch 6", "expected TIME PIN VALUE"},
        {"100 pitch 6 7", "expected TIME PIN VALUE"},
        {"100 pitchy 6", "unknown pin 'pitchy'"},
        {"100 grain 6", "a.txt:1: pin 'grain' is ambiguous: grain-size, grain-rate, grain-size-var"},
        {"100 envelope 7", "a.txt:1: --envelope-type: '7' is not one of none, sine"},
        {"100 pitch high", "a.txt:1: --pitch"},
        {"\xFF\xFE" "1\0" "0\0", "UTF-16"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF" "1 pitch 6", "a.txt:1:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<AutomationEvent> events;
        std::string error;
        // `c.text` turns into a string up to its first zero byte, so for the UTF-16 case the
        // parser gets FF FE and the digit 1, and must know the encoding from the mark.
        EXPECT_FALSE(render::parseAutomation(c.text, "a.txt", 44100.0, test::granulatorPins(), events, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// A render of 100 frames has frames 0 to 99, so the change at 99 is in time and the one at 100 is
// the first that comes too late. The rate of 100 Hz turns frame 100 into the 1.000 s of the
// message.
TEST(AutomationFile, WarnsOfEachChangePastTheEnd) {
    const auto events = parsed("99 pitch 6\n100 grain-size 5\n1e300s pitch 7\n");
    const auto warnings = render::automationPastEnd(events, "a.txt", 100, 100.0);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "a.txt:2: warning: grain-size at 1.000 s comes after the render ends at 1.000 s and never takes effect");
    EXPECT_NE(warnings[1].find("a.txt:3: warning: pitch at a time beyond any render"), std::string::npos) << warnings[1];
    // One more frame brings the change at 100 inside the render, which leaves the unreachable
    // 1e300s as the one warning.
    EXPECT_TRUE(render::automationPastEnd(events, "a.txt", 101, 100.0).size() == 1u);

    // Many late changes: the first few, then how many more.
    std::string many;
    // Eight changes at frames 200 to 207, all after the end at 100. Five are named and the sixth
    // line sums up the other 8 - 5 = 3.
    for (int i = 0; i < 8; ++i) many += std::to_string(200 + i) + " pitch 6\n";
    const auto flood = render::automationPastEnd(parsed(many), "a.txt", 100, 100.0);
    ASSERT_EQ(flood.size(), 6u);
    EXPECT_EQ(flood[5], "a.txt: warning: 3 more events come after the render ends");
}

// The point lists of an SVG's polylines and paths, in drawing order.
std::vector<std::vector<std::pair<double, double>>> shapes(const std::string& svg) {
    // A plain text search, not an XML reader: it relies on the plot writing its attributes in
    // single quotes. Tests index the result by drawing order, so a new polyline or path in the
    // plot shifts their indexes.
    std::vector<std::vector<std::pair<double, double>>> all;
    // Stops at each =' in turn and looks back at the attribute's name. The step of 2 moves past
    // the match, also after `continue`, so the search cannot find the same place twice.
    for (size_t at = 0; (at = svg.find("='", at)) != std::string::npos; at += 2) {
        const bool points = at >= 6 && svg.compare(at - 6, 6, "points") == 0;
        // The space before d keeps out longer names that end in d, such as id.
        const bool path = at >= 2 && svg.compare(at - 2, 2, " d") == 0;
        if (!points && !path) continue;
        std::string text = svg.substr(at + 2, svg.find('\'', at + 2) - at - 2);
        // Blanks the move and close commands so that a path reads like a polyline's list of x,y
        // pairs. Any other command letter would reach std::stod and throw, so curves or relative
        // moves in the plot need more work here.
        for (char& c : text)
            if (c == 'M' || c == 'Z') c = ' ';
        std::istringstream words(text);
        std::vector<std::pair<double, double>> shape;
        for (std::string point; words >> point;) {
            const size_t comma = point.find(',');
            shape.emplace_back(std::stod(point.substr(0, comma)), std::stod(point.substr(comma + 1)));
        }
        all.push_back(shape);
    }
    return all;
}

// The x of a shape's highest point (smallest y).
double highestAt(const std::vector<std::pair<double, double>>& points) {
    // `at(0)` throws on an empty shape instead of reading past it. SVG's y grows downwards, hence
    // the smallest y is the top, and of equal points the first one wins.
    std::pair<double, double> top = points.at(0);
    for (const auto& p : points)
        if (p.second < top.second) top = p;
    return top.first;
}

using test::count;

// An impulse at `frame` on the output of channel `channel` of a stereo
// render of `frames`.
std::string impulsePlot(int64_t first, int64_t end, int64_t frame, size_t channel) {
    // At 1000 Hz the 200000 samples last 200 s. The plot is fed all of them whatever `first` and
    // `end` are, so it has to leave out what falls outside its range by itself.
    render::RenderPlot plot(1000.0, first, end, 2);
    std::vector<float> silence(200000, 0.0f), impulse = silence;
    impulse[static_cast<size_t>(frame)] = 0.8f;
    for (size_t c = 0; c < 2; ++c) {
        plot.add(render::PlotTrace::Input, c, 0, silence.data(), silence.size());
        plot.add(render::PlotTrace::Latency, c, 0, silence.data(), silence.size());
        // Fed in two blocks, the second first: the order must not matter.
        const float* out = c == channel ? impulse.data() : silence.data();
        // The third argument is the frame at which the block starts, and it must match the offset
        // into the data: the half from 100000 goes in before the half from 0.
        plot.add(render::PlotTrace::Output, c, 100000, out + 100000, 100000);
        plot.add(render::PlotTrace::Output, c, 0, out, 100000);
    }
    return plot.svg({"out.wav", {}});
}

// Puts one impulse at a known frame and checks that the output trace peaks at the right x, both
// where many samples share a pixel and where each sample is drawn.
TEST(RenderPlot, PlacesASampleOnTheTimeAxisOfEveryChannel) {
    // The plot area runs from x = 70 over 910 pixels.
    struct Case {
        int64_t first, end, frame;
        double x;  // where the impulse must show
    };
    // With 200000 frames on 910 pixels a column covers about 220 samples, and frame 150000 falls
    // in column 682 (682.5 rounded down). In a short range a sample sits at the middle of its
    // slot: frame 1100 of 1000 to 1500 is at (100 + 0.5) x 910 / 500 = 182.9 pixels.
    const Case cases[] = {
        {0, 200000, 100000, 70 + 455},               // one column per pixel
        {0, 200000, 150000, 70 + 682},
        {1000, 1500, 1100, 70 + 100.5 * 910 / 500},  // every sample drawn, range offset
        {1000, 1010, 1009, 70 + 9.5 * 91},
    };
    for (const Case& c : cases)
        for (size_t channel : {0u, 1u}) {
            SCOPED_TRACE(std::to_string(c.first) + ":" + std::to_string(c.end) + " channel " + std::to_string(channel));
            const auto drawn = shapes(impulsePlot(c.first, c.end, c.frame, channel));
            ASSERT_EQ(drawn.size(), 6u);  // input, output, latency of two channels
            // Each channel draws three shapes in the order input, output, latency, so its output
            // is at channel * 3 + 1: index 1 for the first channel and 4 for the second.
            const auto& output = drawn[channel * 3 + 1];
            // The tolerance is a little over one pixel, enough for a column's rounding but not for
            // an impulse two columns off.
            EXPECT_NEAR(highestAt(output), c.x, 1.01);
            const auto& other = drawn[(1 - channel) * 3 + 1];
            // An impulse that leaked into the wrong channel would bend this line, so every point
            // must share the first one's height.
            for (const auto& p : other) ASSERT_EQ(p.second, other[0].second) << "silent channel drawn flat";
        }
}

// Non-finite samples must show as marks of their own and must not disturb the level or the scale
// of the finite ones around them.
TEST(RenderPlot, MarksNonFiniteSamplesWhereTheyFall) {
    render::RenderPlot plot(1000.0, 0, 10000, 1);
    std::vector<float> out(10000, 0.1f);
    out[5000] = NAN;
    out[9000] = -INFINITY;
    plot.add(render::PlotTrace::Output, 0, 0, out.data(), out.size());
    const std::string svg = plot.svg({"x", {}});
    // The legend is written once, however many marks there are.
    EXPECT_EQ(count(svg, "black marks: NaN or infinite samples"), 1u);
    std::vector<double> marks;
    for (size_t at = svg.find("class='non-finite' x='"); at != std::string::npos;
         at = svg.find("class='non-finite' x='", at + 1))
        marks.push_back(std::stod(svg.substr(at + 22)));
    ASSERT_EQ(marks.size(), 2u);
    // 10000 frames on 910 pixels put frame 5000 at 455 and frame 9000 at 819, both counted from
    // the plot's left edge at 70.
    EXPECT_EQ(marks[0], 70 + 455);
    EXPECT_EQ(marks[1], 70 + 819);
    // The finite samples keep their level.
    const auto drawn = shapes(svg);
    // Three shapes, input, output and latency, are there although only the output was fed, which
    // leaves the output at index 1 as in the stereo plots.
    ASSERT_EQ(drawn.size(), 3u);
    for (const auto& p : drawn[1]) ASSERT_EQ(p.second, drawn[1][0].second);
}

TEST(RenderPlot, CaptionChannelsAndTimeUnits) {
    render::PlotCaption caption{"zelk-render: <a&b>.wav", {"--pitch 6", "--grain-size 30"}};
    // Twenty more settings make the caption too long for one line, which the wrapping check below
    // needs.
    for (int i = 0; i < 20; ++i) caption.settings.push_back("--setting-number-" + std::to_string(i) + " value");
    caption.settings.push_back("--automate bad\x01\xff\xc3(\xed\xa0\x80-caf\xc3\xa9-\xf0\x9f\x8e\xb5.txt");
    render::RenderPlot stereo(1000.0, 0, 2000, 2);
    const std::string svg = stereo.svg(caption);
    EXPECT_NE(svg.find("zelk-render: &lt;a&amp;b&gt;.wav"), std::string::npos);
    // Bytes no XML reader takes become '?'; well-formed UTF-8 stays.
    EXPECT_NE(svg.find("--automate bad\?\?\?(\?\?\?-caf\xc3\xa9-\xf0\x9f\x8e\xb5.txt"), std::string::npos);
    EXPECT_NE(svg.find("--pitch 6  --grain-size 30"), std::string::npos);
    EXPECT_GE(count(svg, "--setting-number-"), 20u);
    EXPECT_GE(count(svg, "fill='#444'"), 3u) << "settings wrapped over lines";
    // The > and < around each label make it match a whole text element, so a label cannot be found
    // inside a longer one.
    for (const char* panel : {">Input, channel 1<", ">Output, channel 1<", ">Latency (ms), channel 1<",
                              ">Input, channel 2<", ">Output, channel 2<", ">Latency (ms), channel 2<", ">time (s)<"})
        EXPECT_EQ(count(svg, panel), 1u) << panel;

    // A single channel needs no number in its labels. The range of 100 frames at 1000 Hz lasts 0.1
    // s, so the axis changes to milliseconds, where the 2 s plot above used seconds.
    const std::string mono = render::RenderPlot(1000.0, 500, 600, 1).svg({"x", {}});
    EXPECT_NE(mono.find(">Output<"), std::string::npos);
    EXPECT_EQ(mono.find("channel"), std::string::npos);
    EXPECT_NE(mono.find(">time (ms)<"), std::string::npos);
    for (const char* tick : {">500<", ">520<", ">600<"}) EXPECT_NE(mono.find(tick), std::string::npos) << tick;

    // Twelve channels go past the limit of eight panels, so the plot must say what it leaves out.
    const std::string wide = render::RenderPlot(1000.0, 0, 100, 12).svg({"x", {}});
    EXPECT_NE(wide.find("channels 1 to 8 of 12 shown"), std::string::npos);
    EXPECT_EQ(count(wide, ">Output, channel "), 8u);
}

// Through the tool and the built module.
using test::runRenderTool;

// Runs the real tool on files in a scratch folder, then reads back what it wrote: sound through
// `rendered`, plots through `text`.
class RenderExtras : public test::ScratchFolderTest {
protected:
    // A file that cannot be opened gives an empty string, so a missing plot fails the searches
    // that follow.
    std::string text(const std::string& name) const {
        std::ifstream in(path(name));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Runs zelk-render on `args` (INPUT and OUTPUT first) then `settings`,
    // and reads OUTPUT back.
    static Audio rendered(std::vector<std::string> args, const std::vector<std::string>& settings) {
        // The settings go on the end, so OUTPUT stays at index 1, where it is read back from
        // below.
        args.insert(args.end(), settings.begin(), settings.end());
        const auto run = runRenderTool(args);
        // These checks do not stop the test. After a failed run the returned Audio may have no
        // channels, so callers must check before they index.
        EXPECT_EQ(run.status, 0) << run.output;
        Audio out;
        std::string error;
        EXPECT_TRUE(render::readAudio(args.at(1), out, error)) << error;
        return out;
    }
};

TEST_F(RenderExtras, AutomationInSecondsSwitchesOffAndWarnsOfLateChanges) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the tool opens it. The changes are listed out of time order to show that the tool
    // sorts them.
    std::ofstream(path("auto.txt")) << "\xEF\xBB\xBF# off half way\r\n0.5s off-on off # the rest is silence\r\n"
                                       "250ms grain-size 10\n3s pitch 7\n1e300s off-on off\n";
    const auto run = runRenderTool({"sine:300", path("out.wav"), "--length", "1", "--tail", "0", "--envelope", "none",
                                    "--automate", path("auto.txt")});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("zelk-render: " + path("auto.txt") + ":4: warning: pitch at 3.000 s comes after the "
                              "render ends at 1.000 s"),
              std::string::npos)
        << run.output;
    // Too late for any frame counter: it never fires, rather than wrapping to 0.
    EXPECT_NE(run.output.find(":5: warning: off-on at a time beyond any render"), std::string::npos) << run.output;
    // One warning for each of the two late changes, and none for the two that do take effect.
    EXPECT_EQ(count(run.output, "warning"), 2u) << run.output;
    Audio out;
    std::string error;
    ASSERT_TRUE(render::readAudio(path("out.wav"), out, error)) << error;
    // The first 2000 samples are skipped so that the start of the sound has no say in the level.
    EXPECT_GT(test::peakBetween(out.channels[0], 2000, 22050), 0.4f);
    // 0.5 s is frame 22050, inside a block of 1024 samples (21.5 blocks in). Silence from that
    // very frame shows that the change lands on its sample: one held back to the next block edge
    // would sound on until 22528.
    EXPECT_EQ(test::peakBetween(out.channels[0], 22050, out.frames()), 0.0f);
}

TEST_F(RenderExtras, PlotOfAStereoRenderShowsItsSettingsAndRange) {
    Audio stereo;
    stereo.sampleRate = 48000.0;
    stereo.channels.assign(2, std::vector<float>(48000, 0.0f));
    // Just the left channel gets a signal, so the two output panels must come out different.
    for (size_t i = 0; i < 48000; ++i) stereo.channels[0][i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
    std::string error;
    ASSERT_TRUE(render::writeAudio(path("in.wav"), stereo, render::SampleFormat::Float32, error)) << error;
    // The range mixes a time in milliseconds with a bare number, which counts as seconds: 0.6 has
    // to end the axis at 600 ms.
    const auto run = runRenderTool({path("in.wav"), path("out.wav"), "--grain-size", "30", "--grain-rate", "40", "--plot",
                              path("p.svg"), "--plot-range", "500ms:0.6"});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string svg = text("p.svg");
    EXPECT_NE(svg.find("zelk-render: " + path("out.wav") + " from " + path("in.wav")), std::string::npos);
    // Pitch, envelope type and block size were not given on the command line, so the caption has
    // to list settings left at their defaults too.
    for (const char* item : {"--grain-size 30", "--grain-rate 40", "--pitch 5", "--envelope-type sine", "--block-size 1024",
                             "--plot-range 500ms:0.6", ">Output, channel 2<", ">time (ms)<", ">500<", ">600<"})
        EXPECT_NE(svg.find(item), std::string::npos) << item;
    // The left channel's grains are drawn, the silent right one flat.
    const auto drawn = shapes(svg);
    ASSERT_EQ(drawn.size(), 6u);
    // Starts from bounds that no pixel coordinate reaches, so the first point sets both.
    double lowest = 1e9, highest = -1e9;
    for (const auto& p : drawn[1]) lowest = std::min(lowest, p.second), highest = std::max(highest, p.second);
    EXPECT_GT(highest - lowest, 40.0);
    // Index 4 is the second channel's output, by the same order of three shapes per channel.
    for (const auto& p : drawn[4]) ASSERT_EQ(p.second, drawn[4][0].second);
}

// A bad range must end the run before anything is written, neither the sound nor the plot.
TEST_F(RenderExtras, PlotRangeErrorsLeaveNoFile) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // P stands for the plot's path, which is known only once the scratch folder exists. The first
    // case has no --plot at all, and the last starts right at the end of a render of 1 s without a
    // tail.
    const Case cases[] = {
        {{"--plot-range", "0:1"}, "--plot"},
        {{"--plot", "P", "--plot-range", "0.5:0.4"}, "--plot-range: '0.5:0.4' is not START:END"},
        {{"--plot", "P", "--plot-range", "0.5"}, "--plot-range"},
        {{"--plot", "P", "--plot-range", "abc:1"}, "--plot-range"},
        {{"--plot", "P", "--plot-range", "-1:1"}, "--plot-range"},
        {{"--plot", "P", "--plot-range", "1s:2s"}, "--plot-range: starts at or after the end of the render at 1.000 s"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"noise", path("out.wav"), "--length", "1", "--tail", "0"};
        for (const std::string& a : c.args) args.push_back(a == "P" ? path("p.svg") : a);
        SCOPED_TRACE(args.back());
        const auto run = runRenderTool(args);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        // All cases share one folder, so a file left by an earlier case would fail the later ones
        // as well.
        EXPECT_TRUE(fs::is_empty(dir)) << run.output;
    }
}

// The largest step between neighbouring samples, and the peak: a 220 Hz sine
// played an octave up moves at most 0.03 a sample at level 0.5, while a grain
// cut short jumps by up to its level.
std::pair<float, float> stepAndPeak(const std::vector<float>& x) {
    // Both start at zero, so an empty recording gives {0, 0} and a single sample gives a peak but
    // no step.
    float step = 0.0f, peak = 0.0f;
    for (size_t i = 0; i < x.size(); ++i) {
        peak = std::max(peak, std::fabs(x[i]));
        if (i > 0) step = std::max(step, std::fabs(x[i] - x[i - 1]));
    }
    return {step, peak};
}

// What scripts/demo.sh renders: its signal=, length= and settings=(...) lines,
// each name after `prefix` (mg_ for the multigrain's).
struct DemoScript {
    std::string signal, length;
    std::vector<std::string> settings;
};

DemoScript demoScript(const std::string& prefix = "") {
    std::ifstream script(std::string(ZELK_SOURCE_DIR) + "/scripts/demo.sh");
    std::stringstream whole;
    whole << script.rdbuf();
    const std::string text = whole.str();
    DemoScript demo;
    // The newline in the search ties the name to the start of a line, so signal= is not found
    // inside mg_signal=. A name that is missing gives an empty string.
    auto value = [&](const std::string& name) {
        const size_t at = text.find("\n" + prefix + name + "=");
        if (at == std::string::npos) return std::string();
        // Skips the newline, the prefix, the name and the equals sign, hence the 2. The rest of
        // the line is taken as it stands, with no shell quoting undone.
        const size_t from = at + prefix.size() + name.size() + 2;
        return text.substr(from, text.find('\n', from) - from);
    };
    demo.signal = value("signal");
    demo.length = value("length");
    const std::string opening = "\n" + prefix + "settings=(";
    // The list ends at the first closing bracket, so no setting in it may contain one. Without the
    // opening line the settings stay empty, which the tests catch by asking for at least eight
    // words.
    const size_t from = text.find(opening), to = text.find(')', from);
    if (from != std::string::npos) {
        std::istringstream words(text.substr(from + opening.size(), to - from - opening.size()));
        for (std::string w; words >> w;) demo.settings.push_back(w);
    }
    return demo;
}

// The value that follows `option` among `settings`, or `otherwise`.
double settingOf(const std::vector<std::string>& settings, const std::string& option, double otherwise) {
    const auto at = std::find(settings.begin(), settings.end(), option);
    // An option that comes last, with no value after it, counts as not given. The value must begin
    // with a number, as std::stod throws on anything else.
    return at != settings.end() && at + 1 != settings.end() ? std::stod(*(at + 1)) : otherwise;
}

// The largest playback ratio the settings allow: Pitch, plus the most that
// Pitch Var adds.
double highestRatio(const std::vector<std::string>& settings) {
    // Pitch is one volt per octave with 5 V as the original speed, and Pitch Var adds a tenth of
    // its value to the ratio itself. Pitch 6 with Pitch Var 2 gives 2 + 0.2 = 2.2.
    return std::exp2(settingOf(settings, "--pitch", 5.0) - 5.0) + settingOf(settings, "--pitch-var", 0.0) / 10.0;
}

// The pitch set that the settings' --pitch-quantise names by its label.
uint16_t pitchSetOf(const std::vector<std::string>& settings) {
    const auto at = std::find(settings.begin(), settings.end(), "--pitch-quantise");
    if (at == settings.end() || at + 1 == settings.end()) return kPitchSetOff;
    // Labels are compared without regard to case. An unknown label fails the test rather than
    // passing as Off, which would give a wrong bound without a word.
    for (const PinChoice& c : kPitchQuantiseChoices)
        if (strcasecmp(c.label, (at + 1)->c_str()) == 0) return pitchSetForChoice(c.value);
    ADD_FAILURE() << "no Pitch Quantise choice labelled " << *(at + 1);
    return kPitchSetOff;
}

// The largest step between samples that a sine of `f` Hz makes at `peak`:
// 2 sin(pi f / rate) times the peak.
float sineStep(double f, double sampleRate, float peak) {
    // The cap at half the sample rate keeps the bound from shrinking again above it, since the
    // sine falls past pi/2. At the cap the step is twice the peak, a full swing. For 440 Hz at
    // 44100 Hz and a peak of 0.5 it is about 0.031.
    return static_cast<float>(2.0 * std::sin(std::numbers::pi * std::min(0.5, f / sampleRate)) * peak);
}

// README.md gives a demo's peak, as measured, after `phrase`.
void expectReadmeGivesPeak(const char* phrase, float peak) {
    char stated[96];
    // A peak of 0.5 gives -6.0 dB. The sign is printed apart from the size because the README uses
    // the true minus sign, not a hyphen. The text must match to a tenth of a decibel, so a change
    // to the demo's sound may call for a change there.
    const double db = 20.0 * std::log10(peak);
    std::snprintf(stated, sizeof stated, "%s %s%.1f dB", phrase, db < 0.0 ? "\u2212" : "+", std::fabs(db));
    std::ifstream readme(std::string(ZELK_SOURCE_DIR) + "/README.md");
    std::stringstream readmeText;
    readmeText << readme.rdbuf();
    EXPECT_NE(readmeText.str().find(stated), std::string::npos) << "README.md should say " << stated;
}

TEST_F(RenderExtras, DemoSettingsCutNoGrain) {
    const std::vector<std::string> demo = demoScript().settings;
    // Without this, a demo.sh that could not be read would leave the tool's defaults to be tested
    // in the demo's place.
    ASSERT_GE(demo.size(), 8u) << "demo.sh names no settings";

    struct Case {
        const char* name;
        std::vector<std::string> settings;
        bool clean;
    };
    // The second case is a control: its grains are cut, so it must show large steps. If it did
    // not, a pass of the first case would prove nothing.
    const Case cases[] = {
        {"the demo", demo, true},
        {"60 ms grains every 40 ms", {"--grain-size", "60", "--grain-rate", "40", "--pitch", "6", "--voices", "2"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Audio out = rendered({"sine:220", path("out.wav"), "--length", "2"}, c.settings);
        ASSERT_FALSE(out.channels.empty());
        const auto [step, peak] = stepAndPeak(out.channels[0]);
        if (c.clean) {
            EXPECT_LT(step, 0.05f);
            EXPECT_LT(peak, 0.6f) << "no pile-up of grains above the input's level";
            // Silence would pass both limits above, so the level must also be close to the sine's
            // 0.5.
            EXPECT_GT(peak, 0.45f);
        } else {
            EXPECT_GT(step, 0.1f);
        }
    }
}

// The demo's own render, at both ends: no sample-to-sample step beyond what
// the fastest sine the grains can play there makes at the render's peak
// (2 sin(pi f / rate) times the peak, with a tenth to spare). The signal's
// plain form, which stops dead at full level, breaks that bound.
TEST_F(RenderExtras, DemoRenderDoesNotStepAtEitherEnd) {
    const DemoScript demo = demoScript();
    ASSERT_EQ(demo.signal.rfind("sweep:", 0), 0u) << "this test knows the demo's signal as a sweep: " << demo.signal;
    // The 6 is the length of "sweep:", so the search finds the colon between the two frequencies.
    const size_t colon = demo.signal.find(':', 6);
    const double f0 = std::stod(demo.signal.substr(6, colon - 6)), f1 = std::stod(demo.signal.substr(colon + 1));
    const double seconds = std::stod(demo.length);
    const double ratio = highestRatio(demo.settings);
    constexpr double kEndSeconds = 0.25;

    struct Ends {
        float start, end, startBound, endBound, peak;
    };
    auto render = [&](const std::string& signal) {
        const Audio out = rendered({signal, path("demo.wav"), "--length", demo.length}, demo.settings);
        const std::vector<float>& x = out.channels.at(0);
        // A quarter of a second in samples, 11025 at 44100 Hz. The render has to be at least that
        // long, as the end stretch begins `n` samples before its end.
        const size_t n = static_cast<size_t>(kEndSeconds * out.sampleRate);
        const auto largestStep = [&](size_t from, size_t to) {
            return stepAndPeak(std::vector<float>(x.begin() + static_cast<std::ptrdiff_t>(from),
                                                  x.begin() + static_cast<std::ptrdiff_t>(to))).first;
        };
        const float peak = stepAndPeak(x).second;
        // The sweep's frequency where the first stretch's recording ends, and at its top.
        const double fStart = f0 * std::pow(f1 / f0, kEndSeconds / seconds);
        // The grains play faster than the recording by up to `ratio`, so that is the frequency to
        // bound. The allowed step also grows with the render's own peak, which keeps the test
        // independent of its level.
        const auto bound = [&](double f) { return 1.1f * sineStep(f * ratio, out.sampleRate, peak); };
        return Ends{largestStep(0, n), largestStep(x.size() - n, x.size()), bound(fStart), bound(f1), peak};
    };

    const Ends faded = render(demo.signal);
    EXPECT_LE(faded.start, faded.startBound);
    EXPECT_LE(faded.end, faded.endBound);
    expectReadmeGivesPeak("the output peaks at", faded.peak);
    const Ends plain = render("plain:" + demo.signal);
    // One clicking end is enough, so the larger of the two step-to-bound ratios has to pass 1.
    EXPECT_GT(std::max(plain.start / plain.startBound, plain.end / plain.endBound), 1.0f)
        << "the signal's plain form should click at an end: " << plain.start << " " << plain.end;
}

// The multigrain's demo, a sine spread into a stereo cloud: no step anywhere
// on either channel beyond what the fastest pitch it plays makes at the
// render's peak, the two channels apart, and the peak the README gives.
TEST_F(RenderExtras, MultigrainDemoDoesNotStepAnywhere) {
    const DemoScript demo = demoScript("mg_");
    ASSERT_EQ(demo.signal.rfind("sine:", 0), 0u) << "this test knows the multigrain demo's signal as a sine: " << demo.signal;
    ASSERT_GE(demo.settings.size(), 8u) << "demo.sh names no multigrain settings";
    const double f = std::stod(demo.signal.substr(5));
    // The highest grain pitch is the highest ratio held to the pitch set; the
    // dry input plays at its own pitch.
    const double ratio = std::max(1.0, quantisedRatio(highestRatio(demo.settings), pitchSetOf(demo.settings)));

    // The module is looked for next to the test program, where the build puts it.
    const Audio out = rendered({demo.signal, path("multigrain.wav"), "--length", demo.length, "--module",
                                hostlib::besideExecutable(test::kMultigrainFileName)},
                               demo.settings);
    ASSERT_EQ(out.channels.size(), 2u);
    const auto [stepL, peakL] = stepAndPeak(out.channels[0]);
    const auto [stepR, peakR] = stepAndPeak(out.channels[1]);
    // Both channels are held to one bound, from the louder one's peak, and here without the extra
    // tenth that the sweep's test allows.
    const float peak = std::max(peakL, peakR);
    EXPECT_LE(std::max(stepL, stepR), sineStep(f * ratio, out.sampleRate, peak)) << stepL << " " << stepR;
    EXPECT_NE(out.channels[0], out.channels[1]) << "Spread should set the channels apart";
    expectReadmeGivesPeak("the cloud peaks at", peak);
}

}  // namespace
}  // namespace zelk
