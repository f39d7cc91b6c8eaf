// What the built Zelk_Multigrain module does to sound, measured through the
// host library: neutral settings against Zelk_Granulator, level, clicks,
// freeze, seed, reverse, pitch quantising, sync, spread and hostile input.
//
// Rows that read grains feed a time code (input sample t holds t + 1) with
// envelope None, so that every output sample tells which input sample it
// replays and in which direction a grain runs. With several streams the
// level follows the stream gain, so only one stream's steps give the ratio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fresh_thread.h"
#include "hostlib/choice_list.h"
#include "module_host.h"
#include "sound_measure.h"

namespace zelk {
namespace {

using hostlib::HostedInstance;
using test::heardGrains;
using test::HeardGrain;

constexpr double kPi = 3.14159265358979323846;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using Signal = std::function<float(int64_t)>;

Signal constant(float value) {
    return [value](int64_t) { return value; };
}
// Volts and milliseconds as the pins carry them (1.0 is 10 V; 1 V = 1 ms).
float volts(double v) { return static_cast<float>(v / 10.0); }
float ms(double milliseconds) { return static_cast<float>(milliseconds / 10.0); }

float timeCode(int64_t t) { return static_cast<float>(t + 1); }

// Uniform noise in [-0.5, 0.5), the same on every build: integer hashing.
Signal noise(uint32_t seed) {
    return [seed](int64_t t) {
        uint32_t x = static_cast<uint32_t>(t) * 2654435761u ^ (seed * 40503u + 0x9E3779B9u);
        x ^= x >> 15;
        x *= 2246822519u;
        x ^= x >> 13;
        x *= 3266489917u;
        x ^= x >> 16;
        return static_cast<float>(static_cast<double>(x >> 8) / 16777216.0 - 0.5);
    };
}

Signal sine(double hz, double sampleRate, double amplitude = 0.5) {
    return [=](int64_t t) { return static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * t / sampleRate)); };
}

// One render's pins: signals for Audio inputs, labels or raw values for Enum
// pins, values for Float pins, all by pin name.
struct Setting {
    std::string file = test::kMultigrainFileName;
    float sampleRate = 44100.0f;
    int32_t blockSize = 64;
    std::map<std::string, Signal> audio;
    std::map<std::string, std::string> choices;  // by label
    std::map<std::string, int16_t> rawChoices;   // stored values, listed or not
    std::map<std::string, float> floats;
    // Called before each block with the sample index it starts at.
    std::function<void(HostedInstance&, int64_t)> beforeBlock;
};

using Outputs = std::map<std::string, std::vector<float>>;

int32_t pinNamed(const HostedInstance& m, const std::string& name) {
    const int32_t index = m.findPin(name);
    EXPECT_GE(index, 0) << name;
    return index;
}

// The value the pin's choice list stores for `label`.
int16_t choiceValue(const HostedInstance& m, const std::string& pin, const std::string& label) {
    for (const hostlib::Choice& c : hostlib::parseChoiceList(m.pin(pinNamed(m, pin)).datatypeExtra))
        if (c.label == label) return c.value;
    ADD_FAILURE() << pin << " lists no " << label;
    return 0;
}

void applyChoices(HostedInstance& m, const Setting& s) {
    for (const auto& [pin, label] : s.choices) m.setEnum(pinNamed(m, pin), choiceValue(m, pin, label));
    for (const auto& [pin, value] : s.rawChoices) m.setEnum(pinNamed(m, pin), value);
    for (const auto& [pin, value] : s.floats) m.setFloat(pinNamed(m, pin), value);
}

std::unique_ptr<HostedInstance> openedInstance(const Setting& s) {
    HostedInstance::Options options;
    options.sampleRate = s.sampleRate;
    options.blockSize = s.blockSize;
    auto m = test::hostedInstance(options, s.file);
    m->setUp();
    applyChoices(*m, s);
    m->open();
    for (int32_t p = 0; p < m->declaredPins(); ++p)
        if (m->pin(p).direction == ZELK_PIN_DIRECTION_IN && m->pin(p).datatype == ZELK_PIN_DATATYPE_AUDIO)
            m->sendPinState(p, ZELK_PIN_STATE_STREAMING);
    return m;
}

// Plays blocks of an opened instance, appending every Audio output.
struct Player {
    const Setting& s;
    HostedInstance& m;
    std::vector<std::pair<float*, const Signal*>> inputs;
    std::vector<std::pair<std::string, const float*>> outputs;
    int64_t t = 0;

    Player(const Setting& setting, HostedInstance& instance) : s(setting), m(instance) {
        for (const auto& [name, signal] : s.audio) inputs.push_back({m.block(pinNamed(m, name)), &signal});
        for (int32_t p = 0; p < m.declaredPins(); ++p)
            if (m.pin(p).direction == ZELK_PIN_DIRECTION_OUT && m.pin(p).datatype == ZELK_PIN_DATATYPE_AUDIO)
                outputs.push_back({m.pin(p).name, m.block(p)});
    }

    void play(int64_t samples, Outputs& out) {
        for (const int64_t end = t + samples; t < end;) {
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(s.blockSize, end - t));
            if (s.beforeBlock) s.beforeBlock(m, t);
            for (auto& [block, signal] : inputs)
                for (int32_t i = 0; i < n; ++i) block[i] = (*signal)(t + i);
            m.process(0, n);
            for (const auto& [name, block] : outputs) out[name].insert(out[name].end(), block, block + n);
            t += n;
        }
    }
};

Outputs render(const Setting& s, int64_t samples) {
    auto m = openedInstance(s);
    Player player(s, *m);
    Outputs out;
    player.play(samples, out);
    return out;
}

// Opened here, played on a new thread: a granulator draws from that thread's
// generator, which was never seeded, as zelk-render's processing thread.
Outputs renderOnFreshThread(const Setting& s, int64_t samples) {
    auto m = openedInstance(s);
    Player player(s, *m);
    Outputs out;
    EXPECT_TRUE(test::runOnFreshThread([&] { player.play(samples, out); }));
    return out;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// The first sample whose bits differ, or the shorter length.
size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return i;
    return std::min(a.size(), b.size());
}

testing::AssertionResult bitIdentical(const std::vector<float>& a, const std::vector<float>& b) {
    if (sameBits(a, b)) return testing::AssertionSuccess();
    const size_t i = firstDifference(a, b);
    auto failure = testing::AssertionFailure() << "differ from sample " << i << " of " << a.size();
    if (i < a.size() && i < b.size()) failure << ": " << a[i] << " against " << b[i];
    return failure;
}

double rms(const std::vector<float>& x, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

// The neutral settings: one stream, no spread, reverse, freeze or sync, grains
// only, no quantising and the generator of a never-seeded thread.
Setting neutral() {
    Setting s;
    s.choices = {{"Streams", "1"}, {"Pitch Quantise", "Off"}, {"Off/On", "on"}};
    s.floats = {{"Seed", 1.0f}};
    s.audio = {{"Spread", constant(0.0f)}, {"Reverse", constant(0.0f)}, {"Freeze", constant(0.0f)},
               {"Sync", constant(0.0f)},   {"Mix", constant(volts(10))}};
    return s;
}

// Grains that read a time code in either direction: envelope None, Mix 10.
Setting timeCoded(const char* streams, double sizeMs, double rateMs) {
    Setting s = neutral();
    s.choices["Streams"] = streams;
    s.choices["Envelope Type"] = "None";
    s.audio["Input L"] = timeCode;
    s.audio["Input R"] = timeCode;
    s.audio["Grain Size (ms)"] = constant(ms(sizeMs));
    s.audio["Grain Rate (ms)"] = constant(ms(rateMs));
    return s;
}

// Neutral settings give, channel by channel, Zelk_Granulator's Output with
// Phase Shift 0 rendered on a thread that was never seeded.
TEST(Multigrain, NeutralSettingsPlayEachChannelAsTheGranulator) {
    struct Case {
        const char* name;
        const char* grainPitch;
        const char* envelope;
        const char* gliss;
        Signal pitch;
        double sizeMs, rateMs, pitchVarV, sizeVarV, rateVarV;
        float maxBufferMs, sampleRate;
        int32_t blockSize;
    } cases[] = {
        {"the defaults", "Fixed", "Sine", "0", constant(volts(5)), 60, 60, 0, 0, 0, 2000, 44100, 64},
        {"Var pins, grains longer than the interval", "Variable", "Gaussian", "2",
         [](int64_t t) { return volts(6.3 + 0.5 * std::sin(t * 0.0003)); }, 30, 25, 0.3, 4, 3, 500, 48000, 37},
        {"Var pins, long blocks", "Fixed", "None", "0", constant(volts(4)), 100, 40, 1, 2, 5, 1000, 96000, 1024},
        {"one-sample blocks", "Variable", "Trapezoid", "1", constant(volts(5.5)), 12, 20, 0.5, 1, 1, 300, 22050, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Signal left = [](int64_t t) { return static_cast<float>(0.4 * std::sin(t * 0.0427)) + noise(1)(t) * 0.2f; };
        const Signal right = noise(2);
        const std::map<std::string, Signal> shared = {
            {"Pitch", c.pitch},
            {"Grain Size (ms)", constant(ms(c.sizeMs))},
            {"Grain Rate (ms)", constant(ms(c.rateMs))},
            {"Pitch Var", constant(volts(c.pitchVarV))},
            {"Grain Size Var", constant(volts(c.sizeVarV))},
            {"Grain Rate Var", constant(volts(c.rateVarV))},
        };
        const std::map<std::string, std::string> choices = {
            {"Grain Pitch", c.grainPitch}, {"Envelope Type", c.envelope}, {"Gliss Allowance", c.gliss}};
        const int64_t samples = static_cast<int64_t>(1.5 * c.sampleRate);

        Setting mg = neutral();
        mg.sampleRate = c.sampleRate;
        mg.blockSize = c.blockSize;
        mg.audio.insert(shared.begin(), shared.end());
        mg.audio["Input L"] = left;
        mg.audio["Input R"] = right;
        mg.choices.insert(choices.begin(), choices.end());
        mg.floats["Max Buffer (ms)"] = c.maxBufferMs;
        const Outputs multigrain = render(mg, samples);

        for (const auto& [channel, input] : {std::pair{"L", left}, std::pair{"R", right}}) {
            Setting g;
            g.file = hostlib::kModuleFileName;
            g.sampleRate = c.sampleRate;
            g.blockSize = c.blockSize;
            g.audio = shared;
            g.audio["Input"] = input;
            g.audio["Phase Shift"] = constant(0.0f);
            g.choices = choices;
            g.floats["Max Buffer (ms)"] = c.maxBufferMs;
            const Outputs granulator = renderOnFreshThread(g, samples);
            EXPECT_TRUE(bitIdentical(multigrain.at(std::string("Output ") + channel), granulator.at("Output")))
                << "Output " << channel;
            EXPECT_TRUE(bitIdentical(multigrain.at("Latency (ms)"), granulator.at("Latency (ms)")));
        }
    }
}

// White noise at the default settings: every Streams choice within 1.5 dB of
// one stream, at Grain Size equal to Grain Rate and at half of it.
TEST(Multigrain, EveryStreamCountKeepsTheLevelOfOneStream) {
    const char* counts[] = {"1", "2", "3", "4", "6", "8", "12", "16"};
    for (double sizeMs : {60.0, 30.0}) {
        SCOPED_TRACE(testing::Message() << "Grain Size " << sizeMs << " ms, Grain Rate 60 ms");
        const int64_t from = 22050, to = 3 * 44100;
        double reference = 0.0;
        std::string figures;
        for (const char* count : counts) {
            Setting s;
            s.blockSize = 512;
            s.choices["Streams"] = count;
            s.floats["Seed"] = 5.0f;
            s.audio = {{"Input L", noise(11)}, {"Input R", noise(12)}, {"Grain Size (ms)", constant(ms(sizeMs))}};
            const Outputs out = render(s, to);
            const double level = std::hypot(rms(out.at("Output L"), from, to), rms(out.at("Output R"), from, to));
            if (reference == 0.0) reference = level;
            const double db = 20.0 * std::log10(level / reference);
            EXPECT_LE(std::fabs(db), 1.5) << count << " streams";
            char text[32];
            std::snprintf(text, sizeof text, " %s:%+.2f", count, db);
            figures += text;
        }
        std::printf("[ figures  ] level against 1 stream (dB), size %.0f ms:%s\n", sizeMs, figures.c_str());
    }
}

// The level of both outputs over one grain interval (60 ms) starting at each
// sample of [from, to): the lowest and the highest, in dB against `steady`.
std::pair<double, double> levelRange(const Outputs& out, size_t from, size_t to, double steady) {
    const size_t window = 2646;
    double low = 1e300, high = 0.0;
    for (size_t i = from; i < to; i += 32) {
        const double level = std::hypot(rms(out.at("Output L"), i, i + window), rms(out.at("Output R"), i, i + window));
        low = std::min(low, level);
        high = std::max(high, level);
    }
    return {20.0 * std::log10(low / steady), 20.0 * std::log10(high / steady)};
}

// A Streams change while playing, and the first grains after open, sound at
// the level the streams settle at: no surge, no dip. Grains half as long as
// their interval leave each stream silent half the time, and the level moves
// further while streams come and go.
TEST(Multigrain, StreamsChangesAndOpenKeepTheSteadyLevel) {
    struct Case {
        const char* before;
        const char* after;
        bool noiseIn;
        double sizeMs = 60.0;  // Grain Rate 60 ms
        double limitDb = 1.5;
    } cases[] = {{"1", "16", false}, {"16", "1", false}, {"2", "12", false}, {"8", "3", false},
                 {"1", "16", true},  {"16", "1", true},  {"4", "16", true},  {"16", "4", true},
                 {"3", "16", false, 150.0},
                 {"1", "8", true, 30.0, 2.5},   {"12", "2", false, 30.0, 2.5}, {"1", "16", false, 30.0, 2.5},
                 {"16", "1", true, 30.0, 2.5},  {"4", "16", true, 30.0, 2.5}};
    const int64_t change = 44096, length = 3 * 44100;  // a block's start
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " to " << c.after << " streams on "
                                        << (c.noiseIn ? "noise" : "a sine") << ", Grain Size " << c.sizeMs);
        Setting s;
        s.choices["Streams"] = c.before;
        s.floats["Seed"] = 7.0f;
        s.audio["Input L"] = c.noiseIn ? noise(21) : sine(441.0, s.sampleRate);
        s.audio["Input R"] = c.noiseIn ? noise(22) : sine(441.0, s.sampleRate);
        s.audio["Grain Size (ms)"] = constant(ms(c.sizeMs));
        const char* after = c.after;
        s.beforeBlock = [after](HostedInstance& m, int64_t t) {
            if (t != change) return;
            const int32_t streams = m.findPin("Streams");
            m.setEnum(streams, choiceValue(m, "Streams", after));
            m.sendPinState(streams, ZELK_PIN_STATE_IDLE);
        };
        const Outputs out = render(s, length);
        const double steadyBefore = std::hypot(rms(out.at("Output L"), 22050, change), rms(out.at("Output R"), 22050, change));
        const double steadyAfter =
            std::hypot(rms(out.at("Output L"), length - 44100, length), rms(out.at("Output R"), length - 44100, length));
        // From the first window that holds a sample of the new count.
        const auto [low, high] = levelRange(out, change - 2646 + 1, change + 8820, std::min(steadyBefore, steadyAfter));
        const auto [lowAfter, highAfter] = levelRange(out, change + 8820, change + 17640, steadyAfter);
        EXPECT_LE(high, c.limitDb) << "the highest level after the change";
        EXPECT_GE(std::min(low, lowAfter), -c.limitDb) << "the lowest level after the change";
        EXPECT_LE(highAfter, c.limitDb);
        // Open: from the first grain that reads recorded sound, at once.
        const size_t firstHeard = static_cast<size_t>(c.sizeMs * 44.1);
        const auto [openLow, openHigh] = levelRange(out, firstHeard, firstHeard + 6615, steadyBefore);
        EXPECT_GE(openLow, -c.limitDb) << "the lowest level after open";
        EXPECT_LE(openHigh, c.limitDb) << "the highest level after open";
        std::printf("[ figures  ] level (dB) %s to %s streams, %s, size %.0f ms: change %+.2f .. %+.2f, then %+.2f .. %+.2f, "
                    "open %+.2f .. %+.2f\n",
                    c.before, c.after, c.noiseIn ? "noise" : "sine", c.sizeMs, low, high, lowAfter, highAfter, openLow, openHigh);
    }
}

// The largest step from one output sample to the next, against the steepest
// step of a sine at the highest frequency the grains play, at the output's peak.
double clickRatio(const std::vector<float>& out, double highestHz, double sampleRate) {
    double peak = 0.0, step = 0.0;
    for (size_t i = 1; i < out.size(); ++i) {
        peak = std::max(peak, std::fabs(static_cast<double>(out[i])));
        step = std::max(step, std::fabs(static_cast<double>(out[i]) - out[i - 1]));
    }
    return peak > 0.0 ? step / (2.0 * kPi * highestHz / sampleRate * peak) : 0.0;
}

// A sine in, any envelope with soft edges, grains that overlap and switches
// that move: no step of the output is steeper than 1.5 times the fastest sine.
TEST(Multigrain, NothingClicks) {
    struct Case {
        const char* name;
        std::function<void(Setting&)> set;
        double highestRatio;  // of the input's frequency
        bool spread = false;  // each output also plays the other input's grains
    } cases[] = {
        {"the defaults", [](Setting&) {}, 1.0},
        {"16 streams of long grains, pitched up and varied", [](Setting& s) {
             s.choices["Streams"] = "16";
             s.choices["Envelope Type"] = "Triangle";
             s.audio["Grain Size (ms)"] = constant(ms(200));
             s.audio["Grain Rate (ms)"] = constant(ms(50));
             s.audio["Pitch"] = constant(volts(6));
             s.audio["Spread"] = constant(volts(10));
             s.audio["Reverse"] = constant(volts(5));
         }, 2.0, true},
        {"one stream, grains longer than the interval", [](Setting& s) {
             s.choices["Streams"] = "1";
             s.choices["Envelope Type"] = "Gaussian";
             s.audio["Grain Size (ms)"] = constant(ms(100));
             s.audio["Grain Rate (ms)"] = constant(ms(40));
             s.audio["Spread"] = constant(volts(3));
         }, 1.0, true},
        {"two streams with every Var pin", [](Setting& s) {
             s.choices["Streams"] = "2";
             s.choices["Envelope Type"] = "quasi-Gaussian";
             s.choices["Grain Pitch"] = "Variable";
             s.choices["Gliss Allowance"] = "1";
             s.audio["Pitch"] = [](int64_t t) { return volts(5.0 + 0.5 * std::sin(t * 0.0002)); };
             s.audio["Pitch Var"] = constant(volts(2));
             s.audio["Grain Size Var"] = constant(volts(5));
             s.audio["Grain Rate Var"] = constant(volts(5));
             s.audio["Grain Size (ms)"] = constant(ms(80));
             s.audio["Grain Rate (ms)"] = constant(ms(30));
         }, std::exp2(0.5) + 0.2},
        {"sync, quantised and reversed", [](Setting& s) {
             s.choices["Envelope Type"] = "Rectified Sine";
             s.choices["Pitch Quantise"] = "Major";
             s.audio["Pitch Var"] = constant(volts(1));
             s.audio["Reverse"] = constant(volts(3));
             s.audio["Sync"] = [](int64_t t) { return t % 3001 < 100 ? volts(5) : 0.0f; };
         }, 1.1 * std::exp2(2.0 / 12.0)},
        {"Freeze switching", [](Setting& s) {
             s.audio["Freeze"] = [](int64_t t) { return (t / 4289) % 2 ? volts(5) : 0.0f; };
         }, 1.0},
        {"Mix switching", [](Setting& s) {
             s.audio["Mix"] = [](int64_t t) { return (t / 5737) % 2 ? 0.0f : volts(10); };
         }, 1.0},
        {"Streams switching", [](Setting& s) {
             s.beforeBlock = [](HostedInstance& m, int64_t t) {
                 static const char* counts[] = {"1", "16", "3", "8", "2", "12", "4", "6"};
                 if (t % (64 * 97) != 0) return;
                 const int32_t streams = m.findPin("Streams");
                 m.setEnum(streams, choiceValue(m, "Streams", counts[(t / (64 * 97)) % 8]));
                 m.sendPinState(streams, ZELK_PIN_STATE_IDLE);
             };
         }, 1.0},
        {"Off/On switching", [](Setting& s) {
             s.beforeBlock = [](HostedInstance& m, int64_t t) {
                 if (t % (64 * 131) != 0) return;
                 const int32_t offOn = m.findPin("Off/On");
                 m.setEnum(offOn, (t / (64 * 131)) % 2 ? 0 : 1);
                 m.sendPinState(offOn, ZELK_PIN_STATE_IDLE);
             };
         }, 1.0},
    };
    const double inputHz = 441.0;
    for (const Case& c : cases) {
        for (const char* envelope : {"Sine", "Trapezoid"}) {
            Setting s;
            s.choices["Envelope Type"] = envelope;
            s.floats["Seed"] = 3.0f;
            s.audio["Input L"] = sine(inputHz, s.sampleRate);
            s.audio["Input R"] = sine(inputHz * 1.25, s.sampleRate);
            c.set(s);
            if (s.choices["Envelope Type"] != envelope) {
                if (std::string(envelope) != "Sine") continue;  // the case's own envelope, once
            }
            SCOPED_TRACE(testing::Message() << c.name << ", " << s.choices["Envelope Type"]);
            const Outputs out = render(s, 3 * 44100);
            const double leftHz = inputHz * (c.spread ? 1.25 : 1.0) * c.highestRatio;
            const double left = clickRatio(out.at("Output L"), leftHz, s.sampleRate);
            const double right = clickRatio(out.at("Output R"), inputHz * 1.25 * c.highestRatio, s.sampleRate);
            EXPECT_LE(left, 1.5) << "Output L";
            EXPECT_LE(right, 1.5) << "Output R";
            std::printf("[ figures  ] steepest step / sine's, %s, %s: L %.3f, R %.3f\n", c.name,
                        s.choices["Envelope Type"].c_str(), left, right);
        }
    }
}

// Freeze: inputs that differ only once the gate has risen give the same bits.
TEST(Multigrain, FreezeHoldsTheBufferExactly) {
    for (const char* grainPitch : {"Fixed", "Variable"}) {
        SCOPED_TRACE(grainPitch);
        const int64_t rise = 30883, samples = 2 * 44100;
        Setting s;
        s.blockSize = 100;
        s.choices["Grain Pitch"] = grainPitch;
        s.floats["Seed"] = 7.0f;
        s.audio = {{"Input L", noise(21)}, {"Input R", noise(22)},
                   {"Spread", constant(volts(5))}, {"Reverse", constant(volts(3))},
                   {"Pitch Var", constant(volts(1))}, {"Grain Size Var", constant(volts(3))},
                   {"Grain Rate Var", constant(volts(2))},
                   {"Freeze", [rise](int64_t t) { return t < rise ? 0.0f : volts(5); }}};
        const Outputs a = render(s, samples);
        s.audio["Input L"] = [rise](int64_t t) { return t < rise ? noise(21)(t) : noise(31)(t); };
        s.audio["Input R"] = [rise](int64_t t) { return t < rise ? noise(22)(t) : 0.9f; };
        const Outputs b = render(s, samples);
        for (const char* out : {"Output L", "Output R", "Latency (ms)"}) EXPECT_TRUE(bitIdentical(a.at(out), b.at(out))) << out;
        // The grains go on playing what the buffer holds.
        const auto& left = a.at("Output L");
        EXPECT_GT(rms(left, rise + 44100 / 2, samples), 0.3 * rms(left, 10000, rise));
    }
}

// Seed: the same bits whatever the block size, the thread and the instances
// beside it; different seeds differ; Seed 0 takes the clock at open.
TEST(Multigrain, SeedRepeatsARenderExactly) {
    const int64_t samples = 44100;
    const auto seeded = [](float seed, int32_t blockSize) {
        Setting s;
        s.blockSize = blockSize;
        s.floats["Seed"] = seed;
        s.audio = {{"Input L", noise(41)}, {"Input R", noise(42)}, {"Spread", constant(volts(7))},
                   {"Reverse", constant(volts(5))}, {"Pitch Var", constant(volts(1))},
                   {"Grain Size Var", constant(volts(4))}, {"Grain Rate Var", constant(volts(4))}};
        return s;
    };
    const Outputs reference = render(seeded(12345.0f, 64), samples);
    const auto expectSame = [&](const Outputs& other, const char* how) {
        for (const char* out : {"Output L", "Output R", "Latency (ms)"})
            EXPECT_TRUE(bitIdentical(reference.at(out), other.at(out))) << out << ", " << how;
    };
    expectSame(renderOnFreshThread(seeded(12345.0f, 1), samples), "one-sample blocks on a fresh thread");

    // Among other instances, one of them a granulator drawing from this thread.
    Setting crowded = seeded(12345.0f, 1000);
    Setting other = seeded(999.0f, 333);
    auto neighbour = openedInstance(other);
    Setting granulator;
    granulator.file = hostlib::kModuleFileName;
    granulator.blockSize = 250;
    granulator.audio = {{"Input", noise(43)}, {"Grain Size Var", constant(volts(5))}};
    auto threadDrawer = openedInstance(granulator);
    Player neighbourPlayer(other, *neighbour), drawerPlayer(granulator, *threadDrawer);
    Outputs ignored;
    crowded.beforeBlock = [&](HostedInstance&, int64_t) {
        neighbourPlayer.play(333, ignored);
        drawerPlayer.play(250, ignored);
    };
    expectSame(render(crowded, samples), "blocks of 1000 among other instances");

    const Outputs two = render(seeded(2.0f, 64), samples), one = render(seeded(1.0f, 64), samples);
    EXPECT_FALSE(sameBits(one.at("Output L"), two.at("Output L")));

    // A reported change reseeds; the same Seed reported again does not.
    const auto reported = [&](float first, int64_t at, float then) {
        Setting s = seeded(first, 64);
        s.beforeBlock = [=](HostedInstance& m, int64_t t) {
            if (t != at) return;
            m.setFloat(m.findPin("Seed"), then);
            m.sendPinState(m.findPin("Seed"), ZELK_PIN_STATE_IDLE);
        };
        return render(s, samples);
    };
    expectSame(reported(99.0f, 0, 12345.0f), "Seed changed before the first block");
    expectSame(reported(12345.0f, 8192, 12345.0f), "the same Seed reported again");

    // Seed 0 at the neutral settings draws as Zelk_Granulator does, which
    // seeds its thread from the clock at open: both opened in one second.
    bool compared = false;
    for (int attempt = 0; attempt < 3 && !compared; ++attempt) {
        const std::time_t before = std::time(nullptr);
        Setting mg = neutral();
        mg.floats["Seed"] = 0.0f;
        mg.audio["Input L"] = noise(44);
        mg.audio["Pitch Var"] = constant(volts(2));
        mg.audio["Grain Size Var"] = constant(volts(5));
        Setting g;
        g.file = hostlib::kModuleFileName;
        g.audio = {{"Input", noise(44)}, {"Pitch Var", constant(volts(2))}, {"Grain Size Var", constant(volts(5))},
                   {"Grain Size (ms)", constant(ms(60))}, {"Grain Rate (ms)", constant(ms(60))}};
        g.floats["Max Buffer (ms)"] = 2000.0f;
        Outputs a, b;
        ASSERT_TRUE(test::runOnFreshThread([&] {
            auto m = openedInstance(mg);
            auto h = openedInstance(g);
            if (std::time(nullptr) != before) return;
            compared = true;
            Player(mg, *m).play(samples / 4, a);
            Player(g, *h).play(samples / 4, b);
        }));
        if (compared) {
            EXPECT_TRUE(bitIdentical(a.at("Output L"), b.at("Output"))) << "Seed 0 against the clock";
        }
    }
    EXPECT_TRUE(compared) << "the second changed during every attempt";
}

// The grains heard in one output, each with the step between its first two
// samples: +ratio forwards, -ratio backwards.
struct DirectedGrain {
    HeardGrain grain;
    double step;
};

std::vector<DirectedGrain> directedGrains(const std::vector<float>& out, int64_t from) {
    std::vector<DirectedGrain> grains;
    for (const HeardGrain& g : test::grainsFrom(heardGrains(out), from))
        if (g.length > 2) grains.push_back({g, (out[g.start + g.length - 1] - out[g.start]) / static_cast<double>(g.length - 1)});
    return grains;
}

// Reverse: the share of grains that run backwards follows the probability,
// and no grain reads audio not yet recorded.
TEST(Multigrain, ReverseSetsTheShareOfBackwardGrains) {
    struct Case {
        double volts, lowShare, highShare;
        const char* streams;
    } cases[] = {{0, 0, 0, "1"}, {10, 1, 1, "1"}, {5, 0.4, 0.6, "1"}, {10, 1, 1, "3"}, {2, 0.12, 0.28, "2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.volts << " V, " << c.streams << " streams");
        Setting s = timeCoded(c.streams, 5, 30);
        s.floats["Seed"] = 17.0f;
        s.audio["Reverse"] = constant(volts(c.volts));
        s.audio["Pitch"] = constant(volts(5.5));
        const Outputs out = render(s, 15 * 44100);
        const auto& left = out.at("Output L");
        const auto grains = directedGrains(left, 4410);
        ASSERT_GE(grains.size(), 400u);
        int64_t backwards = 0;
        for (const DirectedGrain& g : grains) {
            backwards += g.step < 0.0;
            if (std::string(c.streams) == "1") {
                EXPECT_NEAR(std::fabs(g.step), std::exp2(0.5), 1e-3) << "grain at " << g.grain.start;
            }
            for (int64_t t = g.grain.start; t < g.grain.start + g.grain.length; ++t)
                ASSERT_LE(left[t], timeCode(t)) << "reads ahead of the recording at " << t;
        }
        const double share = static_cast<double>(backwards) / static_cast<double>(grains.size());
        EXPECT_GE(share, c.lowShare);
        EXPECT_LE(share, c.highShare);
        std::printf("[ figures  ] Reverse %.0f V: %.3f of %zu grains backwards\n", c.volts, share, grains.size());
    }
}

// Pitch Quantise: every grain's ratio lands on an allowed degree relative to
// 5 V, within a few cents; Pitch Var still reaches several degrees.
TEST(Multigrain, PitchQuantiseHoldsEveryGrainToItsDegrees) {
    struct Case {
        const char* set;
        std::set<int> degrees;  // semitones, octaves folded
        double pitchVolts;
    } cases[] = {
        {"Semitones", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 5.0},
        {"Semitones", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 5.37},
        {"Major", {0, 2, 4, 5, 7, 9, 11}, 5.0},
        {"Minor", {0, 2, 3, 5, 7, 8, 10}, 4.8},
        {"Pentatonic", {0, 2, 4, 7, 9}, 5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.set << " at " << c.pitchVolts << " V");
        Setting s = timeCoded("1", 5, 12);
        s.floats["Seed"] = 23.0f;
        s.choices["Pitch Quantise"] = c.set;
        s.audio["Pitch"] = constant(volts(c.pitchVolts));
        s.audio["Pitch Var"] = constant(volts(4));
        const Outputs out = render(s, 6 * 44100);
        const auto grains = directedGrains(out.at("Output L"), 4410);
        ASSERT_GE(grains.size(), 300u);
        std::set<int> heard;
        double worstCents = 0.0;
        for (const DirectedGrain& g : grains) {
            const double semitones = 12.0 * std::log2(g.step);
            const double nearest = std::round(semitones);
            worstCents = std::max(worstCents, 100.0 * std::fabs(semitones - nearest));
            const int degree = ((static_cast<int>(nearest) % 12) + 12) % 12;
            EXPECT_TRUE(c.degrees.count(degree)) << "degree " << degree << " at " << g.grain.start;
            heard.insert(static_cast<int>(nearest));
        }
        EXPECT_LE(worstCents, 3.0);
        EXPECT_GE(heard.size(), 4u);
        std::printf("[ figures  ] Pitch Quantise %s: %zu grains on %zu pitches, worst %.3f cents off\n", c.set,
                    grains.size(), heard.size(), worstCents);
    }
}

// Sync: a rise through 1 V starts the first stream's grain on that sample,
// and the clock runs on from there; a bump that stays below 1 V does nothing.
TEST(Multigrain, SyncStartsAGrainOnTheEdgesSample) {
    const int64_t interval = 2205;  // 50 ms
    // Each edge clear of the other streams' grains (every 735 samples with
    // three streams), so that a grain's start is heard apart.
    const std::vector<int64_t> edges = {3300, 6605, 10110};
    const auto sync = [](int64_t t) -> float {
        if (t >= 3300 && t < 3500) return volts(5);
        if (t >= 6605 && t < 6610) return volts(5);
        if (t >= 10000 && t < 10110) return volts(0.9);  // then through 1 V
        if (t >= 10110 && t < 10200) return volts(1.1);
        if (t >= 11500 && t < 11600) return volts(0.9);  // never above 1 V
        return 0.0f;
    };
    // Each edge's grain, then the clock's next ones, until the next edge.
    std::vector<std::pair<int64_t, int64_t>> expected;  // start, tolerance
    for (size_t k = 0; k < edges.size(); ++k) {
        expected.push_back({edges[k], 0});
        const int64_t until = k + 1 < edges.size() ? edges[k + 1] : 16000;
        for (int64_t n = 1; edges[k] + n * interval < until; ++n) expected.push_back({edges[k] + n * interval, n});
    }
    for (const char* streams : {"1", "3"}) {
        for (int32_t blockSize : {64, 1, 1000}) {
            SCOPED_TRACE(testing::Message() << streams << " streams, blocks of " << blockSize);
            Setting s = timeCoded(streams, 3, 50);
            s.blockSize = blockSize;
            s.audio["Sync"] = sync;
            const Outputs out = render(s, 16500);
            std::vector<int64_t> starts;
            for (const HeardGrain& g : heardGrains(out.at("Output L")))
                if (g.start >= 2900 && g.start < 16000) starts.push_back(g.start);
            // The other streams' grains lie evenly between the first's.
            std::vector<int64_t> first;
            for (int64_t start : starts)
                for (const auto& [at, tolerance] : expected)
                    if (std::llabs(start - at) <= tolerance) first.push_back(start);
            ASSERT_EQ(first.size(), expected.size()) << testing::PrintToString(starts);
            for (size_t k = 0; k < expected.size(); ++k)
                EXPECT_LE(std::llabs(first[k] - expected[k].first), expected[k].second) << "grain " << k;
            if (std::string(streams) == "1") {
                EXPECT_EQ(starts.size(), expected.size());
            }
        }
    }
}

// Spread: identical inputs stay identical at 0 and part at 10; at 0 an output
// carries nothing of the other channel's input.
TEST(Multigrain, SpreadPlacesTheStreamsAcrossTheField) {
    const int64_t samples = 44100;
    const auto spread = [](double v, Signal right) {
        Setting s;
        s.floats["Seed"] = 9.0f;
        s.audio = {{"Input L", noise(51)}, {"Input R", right}, {"Spread", constant(volts(v))},
                   {"Pitch Var", constant(volts(1))}, {"Grain Size Var", constant(volts(2))}};
        return s;
    };
    const Outputs narrow = render(spread(0, noise(51)), samples);
    EXPECT_TRUE(bitIdentical(narrow.at("Output L"), narrow.at("Output R")));
    for (double v : {5.0, 10.0}) {
        const Outputs wide = render(spread(v, noise(51)), samples);
        const auto& l = wide.at("Output L");
        const auto& r = wide.at("Output R");
        EXPECT_FALSE(sameBits(l, r)) << v << " V";
        std::vector<float> side(l.size());
        for (size_t i = 0; i < l.size(); ++i) side[i] = l[i] - r[i];
        std::printf("[ figures  ] Spread %.0f V on identical inputs: L-R at %.1f dB of L\n", v,
                    20.0 * std::log10(rms(side, 4410, side.size()) / rms(l, 4410, l.size())));
    }
    const Outputs leftOnly = render(spread(0, constant(0.0f)), samples);
    const auto& r = leftOnly.at("Output R");
    EXPECT_TRUE(std::all_of(r.begin(), r.end(), [](float x) { return x == 0.0f; }));
    const Outputs leftWide = render(spread(10, constant(0.0f)), samples);
    EXPECT_GT(rms(leftWide.at("Output R"), 4410, samples), 0.0);
}

// Samples from `from` on until grains are heard again: the first 20 ms window
// that, with the four after it, holds a finite sample above -60 dB of the
// input's peak on both outputs. -1 when that never happens.
int64_t recoveredAfter(const Outputs& out, size_t from) {
    constexpr size_t kWindow = 882, kWindows = 5;
    const auto& l = out.at("Output L");
    const auto& r = out.at("Output R");
    size_t run = 0;
    for (size_t w = from; w + kWindow <= l.size(); w += kWindow) {
        bool heardLeft = false, heardRight = false;
        for (size_t i = w; i < w + kWindow; ++i) {
            heardLeft |= std::isfinite(l[i]) && std::fabs(l[i]) > 0.0005f;
            heardRight |= std::isfinite(r[i]) && std::fabs(r[i]) > 0.0005f;
        }
        run = heardLeft && heardRight ? run + 1 : 0;
        if (run == kWindows) return static_cast<int64_t>(w - from) - static_cast<int64_t>((kWindows - 1) * kWindow);
    }
    return -1;
}

testing::AssertionResult allFinite(const Outputs& out) {
    for (const auto& [name, samples] : out)
        for (size_t i = 0; i < samples.size(); ++i)
            if (!std::isfinite(samples[i]))
                return testing::AssertionFailure() << name << " sample " << i << " is " << samples[i];
    return testing::AssertionSuccess();
}

// Hostile values on every Audio input, held for half a second and switched
// per block: every output stays finite. The grains come back after the value
// returns to normal, measured as the validator's recovery check does: after
// one hostile block (a negative Grain Rate runs the granulator's clock
// backwards for as long as it is held, so a longer one delays the next grain
// as long again), and after twenty blocks of every value in turn.
TEST(Multigrain, HostileAudioInputsNeverLeakAndTheGrainsComeBack) {
    const float hostile[] = {kNaN, kInf, -kInf, 3.4e38f, -3.4e38f, 1e-40f, -1e-40f};
    constexpr int32_t kBlock = 64;
    constexpr int kPatterns = static_cast<int>(std::size(hostile)) + 1;  // each held, then all switched per block
    const int64_t heldFrom = 8820, heldTo = heldFrom + 22050, limit = 10 * 44100;
    // Every Audio input, each at its declared default outside the hostile stretches.
    std::map<std::string, float> inputs;
    {
        auto declared = openedInstance(Setting{});
        for (int32_t p = 0; p < declared->declaredPins(); ++p) {
            const hostlib::PinDeclaration& d = declared->pin(p);
            if (d.direction == ZELK_PIN_DIRECTION_IN && d.datatype == ZELK_PIN_DATATYPE_AUDIO)
                inputs[d.name] = static_cast<float>(std::strtod(d.defaultText.c_str(), nullptr) / 10.0);
        }
    }
    ASSERT_EQ(inputs.size(), 13u);
    int64_t worst = 0;
    std::string worstCase;
    // One render: ordinary pins, the pin hostile over [from, to), then ordinary
    // until the grains are back (at most 10 s). Returns the samples they took.
    const auto run = [&](const std::string& pin, float byDefault, int64_t from, int64_t to, const Signal& bad) {
        Setting s;
        s.blockSize = kBlock;
        s.floats["Seed"] = 4.0f;
        s.audio = {{"Input L", sine(441, 44100)}, {"Input R", sine(551, 44100)},
                   {"Grain Size (ms)", constant(ms(20))}, {"Grain Rate (ms)", constant(ms(20))}};
        const Signal ordinary = s.audio.count(pin) ? s.audio[pin] : constant(byDefault);
        s.audio[pin] = [=](int64_t t) { return t >= from && t < to ? bad(t) : ordinary(t); };
        auto m = openedInstance(s);
        Player player(s, *m);
        Outputs out;
        player.play(to, out);
        int64_t back = -1;
        while (back < 0 && player.t < to + limit) {
            player.play(4410, out);
            back = recoveredAfter(out, static_cast<size_t>(to));
        }
        EXPECT_TRUE(allFinite(out));
        return back;
    };
    for (const auto& [pin, byDefault] : inputs) {
        for (int pattern = 0; pattern < kPatterns; ++pattern) {
            const bool held = pattern + 1 < kPatterns;
            const std::string what = pin + (held ? " at " + std::to_string(hostile[pattern]) : " switched per block");
            SCOPED_TRACE(what);
            int64_t back = 0;
            if (held) {
                const float value = hostile[pattern];
                run(pin, byDefault, heldFrom, heldTo, constant(value));  // finite throughout
                back = run(pin, byDefault, heldFrom, heldFrom + kBlock, constant(value));
            } else {
                back = run(pin, byDefault, heldFrom, heldFrom + 20 * kBlock, [&hostile](int64_t t) {
                    return hostile[static_cast<size_t>(t / kBlock) % std::size(hostile)];
                });
            }
            EXPECT_GE(back, 0) << "no grains within 10 s";
            if (back > worst) {
                worst = back;
                worstCase = what;
            }
        }
    }
    std::printf("[ figures  ] slowest recovery after hostile input: %.3f s (%s)\n", worst / 44100.0, worstCase.c_str());
}

// Choices outside their lists act as documented, and a Seed that is NaN,
// negative or beyond 2^32 still plays.
TEST(Multigrain, ChoicesOutsideTheirListsAndHostileSeeds) {
    const int64_t samples = 22050;
    const auto setting = [](const std::string& pin, int16_t raw, float seed) {
        Setting s;
        s.floats["Seed"] = seed;
        s.audio = {{"Input L", noise(61)}, {"Input R", noise(62)}, {"Pitch Var", constant(volts(1))},
                   {"Grain Size Var", constant(volts(3))}, {"Reverse", constant(volts(4))}};
        s.choices["Grain Pitch"] = "Variable";
        if (!pin.empty()) s.rawChoices[pin] = raw;
        return s;
    };
    struct Same {
        const char* pin;
        int16_t raw, listed;
    } same[] = {
        {"Streams", 5, 4},       {"Streams", 0, 1},         {"Streams", -1, 1},      {"Streams", -32768, 1},
        {"Streams", 17, 16},     {"Streams", 32767, 16},    {"Streams", 7, 6},       {"Streams", 11, 8},
        {"Pitch Quantise", 5, 0}, {"Pitch Quantise", -1, 0}, {"Pitch Quantise", 32767, 0},
        {"Envelope Type", 7, 0}, {"Envelope Type", -1, 0},
    };
    for (const Same& c : same) {
        SCOPED_TRACE(testing::Message() << c.pin << " at " << c.raw);
        const Outputs outside = render(setting(c.pin, c.raw, 8.0f), samples);
        const Outputs listed = render(setting(c.pin, c.listed, 8.0f), samples);
        EXPECT_TRUE(bitIdentical(outside.at("Output L"), listed.at("Output L")));
        EXPECT_TRUE(bitIdentical(outside.at("Output R"), listed.at("Output R")));
    }
    // Seeds: whole part, size of a negative one, held at 2^32 - 1.
    const std::pair<float, float> seeds[] = {{-5.0f, 5.0f}, {5.75f, 5.0f}, {1e10f, 4294967295.0f},
                                             {kInf, 4294967295.0f}, {-kInf, 4294967295.0f}};
    for (const auto& [hostile, equivalent] : seeds) {
        SCOPED_TRACE(testing::Message() << "Seed " << hostile);
        EXPECT_TRUE(bitIdentical(render(setting("", 0, hostile), samples).at("Output L"),
                                 render(setting("", 0, equivalent), samples).at("Output L")));
    }
    // Every one plays: finite, and grains heard.
    const std::pair<const char*, int16_t> plays[] = {{"Gliss Allowance", 0},  {"Gliss Allowance", 3},
                                                     {"Gliss Allowance", -1}, {"Gliss Allowance", 32767},
                                                     {"Off/On", 2},           {"Off/On", -1},
                                                     {"Grain Pitch", 2},      {"Grain Pitch", -32768}};
    for (const auto& [pin, raw] : plays) {
        SCOPED_TRACE(testing::Message() << pin << " at " << raw);
        Setting s = setting(pin, raw, 8.0f);
        s.floats["Max Buffer (ms)"] = 100.0f;  // filled soon, however far back a grain starts
        const Outputs out = render(s, samples);
        EXPECT_TRUE(allFinite(out));
        EXPECT_GE(recoveredAfter(out, 4410), 0);
    }
    for (float seed : {kNaN, -1e30f, 4294967296.0f, 0.5f, -0.5f}) {
        SCOPED_TRACE(testing::Message() << "Seed " << seed);
        const Outputs out = render(setting("", 0, seed), samples);
        EXPECT_TRUE(allFinite(out));
        EXPECT_GE(recoveredAfter(out, 4410), 0);
    }
}

}  // namespace
}  // namespace zelk
