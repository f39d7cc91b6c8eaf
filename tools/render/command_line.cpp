#include "tools/render/command_line.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <iostream>

#include "hostlib/module_library.h"

#ifndef ZELK_VERSION
#define ZELK_VERSION "unknown"
#endif

namespace zelk::render {

namespace {

constexpr const char* kDescription =
    "Granulates INPUT through the Zelk_Granulator module and writes OUTPUT.\n"
    "INPUT is a sound file (WAV, AIFF, FLAC, OGG), - for standard input, or a test signal:\n"
    "sine:FREQ, noise, clicks:INTERVAL_MS, sweep or sweep:F0:F1, dc:LEVEL. OUTPUT's container\n"
    "follows its extension (.wav .flac .aiff .aif .ogg .au; none, or -, is WAV) or --type;\n"
    "- writes to standard output, and the summary goes to standard error. Audio pin options\n"
    "take volts (1 V = 1 ms on the (ms) pins) or @FILE, a mono file whose samples drive the pin\n"
    "(its last value holds after it ends).\n"
    "Level: the --voices play the same input under grain envelopes spread over one period and\n"
    "are summed without normalising, so they add in phase: with the default settings the peak\n"
    "of 2 voices is that of 1, and it grows by 6 dB per doubling from there (+6 dB at 4, +12 dB\n"
    "at 8 voices). Full scale clips in PCM files; --gain lowers the sum.";

struct Texts {
    std::vector<std::string> pins;
    std::string tail = "auto", format, type;
    bool off = false;
};

void addPinOptions(CLI::App& app, Texts& texts) {
    const auto& pins = pinOptions();
    texts.pins.resize(pins.size());
    for (size_t i = 0; i < pins.size(); ++i) {
        texts.pins[i] = pins[i].defaultText;
        app.add_option(std::string("--") + pins[i].option, texts.pins[i], std::string(pins[i].help) + " [" + pins[i].pinName + "]")
            ->type_name(pins[i].unit)
            ->default_str(pins[i].defaultText);
    }
    app.add_flag("--off", texts.off, "short for --off-on off");
}

void addToolOptions(CLI::App& app, CommandLine& l, Texts& t) {
    app.add_option("--block-size", l.blockSize, "samples per block, 1 to 65536")->type_name("N")->capture_default_str()
        ->check(CLI::Range(1, kMostBlockSize));
    app.add_option("--module", l.modulePath, "the module library to load")->type_name("PATH")->capture_default_str();
    app.add_option("--latency", l.latencyPath, "also write the Latency (ms) output (ms / 10) as a sound file")->type_name("FILE.wav");
    app.add_option("--tail", t.tail, "silence processed after the input ends, up to 3600000 ms; auto: the largest "
                   "lookback of the settings, a grain and two grain intervals, so the input's end is heard")
        ->type_name("MS|auto")->capture_default_str();
    app.add_option("--voices", l.voices, "instances per channel, 1 to 64, Phase Shift spread over one grain period, "
                   "summed without normalising (see above)")->type_name("N")->capture_default_str()->check(CLI::Range(1, kMostVoices));
    app.add_option("--gain", l.gainDb, "gain applied to the summed voices, -120 to +40 dB")->type_name("DB")->capture_default_str();
    app.add_option("--format", t.format, "output samples: float, 16 or 24 (bit PCM); default float, 24 for FLAC, Vorbis for OGG")
        ->type_name("float|16|24");
    app.add_option("--type", t.type, "output container, whatever the extension")->type_name("wav|flac|aiff|ogg|au");
    app.add_option("--automate", l.automatePath, "timed pin changes, one 'TIME PIN VALUE' per line; TIME in samples, "
                   "or with s or ms; # starts a comment")->type_name("FILE");
    auto* plot = app.add_option("--plot", l.plotPath, "picture of input, output and latency of every channel")->type_name("FILE.svg");
    app.add_option("--plot-range", l.plotRangeText, "with --plot: show only this stretch, in seconds or with ms (0.5:0.55)")
        ->type_name("START:END")->needs(plot);
    app.add_option("--envelopes", l.envelopesPath, "picture of the seven envelope shapes")->type_name("FILE.svg");
    app.add_option("--compare", l.comparePath, "print the largest difference of the written file from a reference")->type_name("REF.wav");
    app.add_option("--max-diff-db", l.maxDiffDb, "with --compare: fail above this difference, -1000 to 1000")->type_name("DB")->capture_default_str();
    app.add_option("--length", l.lengthSeconds, "length of a test signal, at most 3600")->type_name("SECONDS")->capture_default_str();
    app.add_option("--rate", l.rate, "sample rate of a test signal, 1000 to 768000")->type_name("HZ")->capture_default_str();
    app.add_flag("-q,--quiet", l.quiet, "print nothing but errors");
    app.add_flag("-v,--verbose", l.verbose, "also print the module and the tail");
    app.add_flag("--progress,!--no-progress", l.progress, "force the progress bar on or off (default: on a terminal)");
    app.set_version_flag("--version", std::string("zelk-render ") + ZELK_VERSION);
}

bool inRange(double v, double lowest, double highest) { return std::isfinite(v) && v >= lowest && v <= highest; }

// The checks CLI11 cannot make; 0, or the status of the error reported.
int checkValues(CommandLine& l, const Texts& t) {
    const auto& pins = pinOptions();
    l.pins.resize(pins.size());
    std::vector<std::string> texts = t.pins;
    if (t.off) texts[static_cast<size_t>(findPinOption("off-on") - pins.data())] = "off";
    for (size_t i = 0; i < pins.size(); ++i) {
        std::string error;
        if (!parsePinValue(pins[i], texts[i], l.pins[i], error)) return fail(kUsage, error);
    }
    l.pinTexts = texts;
    std::string reason;
    if (!l.plotRangeText.empty() && !parseTimeRange(l.plotRangeText, l.plotStart, l.plotEnd, reason))
        return fail(kUsage, "--plot-range: " + reason);
    l.tailAuto = t.tail == "auto";
    if (!l.tailAuto && (!parseFiniteNumber(t.tail, l.tailMs) || !inRange(l.tailMs, 0.0, kMostTailMs)))
        return fail(kUsage, "--tail: must be auto or 0 to 3600000 ms");
    if (!inRange(l.lengthSeconds, 1e-9, kMostLengthSeconds)) return fail(kUsage, "--length: must be more than 0 and at most 3600 seconds");
    if (!inRange(l.rate, kLeastRate, kMostRate)) return fail(kUsage, "--rate: must be 1000 to 768000 Hz");
    if (!inRange(l.maxDiffDb, -kMostDiffDb, kMostDiffDb)) return fail(kUsage, "--max-diff-db: must be -1000 to 1000");
    if (!inRange(l.gainDb, -120.0, kMostGainDb)) return fail(kUsage, "--gain: must be -120 to 40 dB");
    return 0;
}

int chooseFormats(CommandLine& l, const Texts& t) {
    std::string error;
    if (!l.output.empty() && !chooseSoundFormat(l.output, t.type, t.format, "OUTPUT " + l.output, l.outputFormat, error))
        return fail(kUsage, error);
    if (l.latencyPath.empty()) return 0;
    if (!chooseSoundFormat(l.latencyPath, "", "", "--latency " + l.latencyPath, l.latencyFormat, error))
        return fail(kUsage, error);
    // Latency values run far beyond 1.0 (20 ms is 2.0): PCM would clip them.
    if (!l.latencyFormat.floating)
        return fail(kUsage, "--latency " + l.latencyPath + ": needs float samples (.wav, .aiff, .au), not " +
                                l.latencyFormat.description);
    return 0;
}

}  // namespace

int fail(int status, const std::string& message) {
    std::cerr << "zelk-render: " << message << "\n";
    return status;
}

void warn(const std::string& message) { std::cerr << "zelk-render: warning: " << message << "\n"; }

bool parseCommandLine(int argc, char** argv, CommandLine& l, int& status) {
    CLI::App app{kDescription, "zelk-render"};
    l.modulePath = hostlib::besideExecutable(hostlib::kModuleFileName);
    app.add_option("INPUT", l.input, "sound file, - (standard input) or test signal");
    app.add_option("OUTPUT", l.output, "sound file to write, - for standard output");
    Texts texts;
    addPinOptions(app, texts);
    addToolOptions(app, l, texts);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        status = 0;
        return false;
    } catch (const CLI::CallForVersion& e) {
        std::cout << e.what() << "\n";
        status = 0;
        return false;
    } catch (const CLI::ParseError& e) {
        status = fail(kUsage, std::string(e.what()) + " (see --help)");
        return false;
    }
    l.lengthGiven = app.count("--length") > 0;
    l.rateGiven = app.count("--rate") > 0;
    status = checkValues(l, texts);
    if (status == 0) status = chooseFormats(l, texts);
    return status == 0;
}

}  // namespace zelk::render
