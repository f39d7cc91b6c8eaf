// zelk-render: granulates a sound file or a test signal through the built
// module, as a host would, and writes the result as WAV.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "hostlib/module_library.h"
#include "tools/render/audio_file.h"
#include "tools/render/automation.h"
#include "tools/render/pin_options.h"
#include "tools/render/renderer.h"
#include "tools/render/signals.h"
#include "tools/render/svg_plot.h"
#include "tools/render/time_text.h"

namespace {

using namespace zelk::render;

constexpr int kUsage = 2;
constexpr int kFailure = 1;

int fail(int status, const std::string& message) {
    std::cerr << "zelk-render: " << message << "\n";
    return status;
}

bool samePath(const std::string& a, const std::string& b) {
    std::error_code ec1, ec2;
    const auto ca = std::filesystem::weakly_canonical(a, ec1);
    const auto cb = std::filesystem::weakly_canonical(b, ec2);
    return !ec1 && !ec2 && ca == cb;
}

double peakDb(const Audio& audio) {
    float peak = 0.0f;
    for (const auto& ch : audio.channels)
        for (float v : ch) peak = std::max(peak, std::fabs(v));
    return peak > 0.0f ? 20.0 * std::log10(peak) : -INFINITY;
}

std::string decibels(double db) {
    if (std::isinf(db) && db < 0) return "-inf dB";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dB", db);
    return text;
}

class ProgressBar {
public:
    explicit ProgressBar(int64_t total) : total(total), start(std::chrono::steady_clock::now()), shown(isatty(2) != 0) {}
    // Drawn only on a terminal, and only once the render has taken a second.
    void update(int64_t done) {
        if (!shown || total <= 0 || std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) return;
        const int width = 40;
        const int filled = static_cast<int>(width * done / total);
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<size_t>(filled), '#').c_str(),
                     std::string(static_cast<size_t>(width - filled), ' ').c_str(), static_cast<int>(100 * done / total));
        drawn = true;
    }
    void finish() {
        if (drawn) std::fprintf(stderr, "\r%60s\r", "");
    }
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    int64_t total;
    std::chrono::steady_clock::time_point start;
    bool shown;
    bool drawn = false;
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Granulates INPUT through the Zelk_Granulator module and writes OUTPUT.wav.\n"
                 "INPUT is a sound file (WAV, AIFF, FLAC, OGG) or a test signal: sine:FREQ, noise,\n"
                 "clicks:INTERVAL_MS, sweep or sweep:F0:F1, dc:LEVEL. Audio pin options take volts\n"
                 "(1 V = 1 ms on the (ms) pins) or @FILE, a mono file whose samples drive the pin.",
                 "zelk-render"};
    std::string inputName, outputName;
    app.add_option("INPUT", inputName, "sound file or test signal");
    app.add_option("OUTPUT", outputName, "WAV file to write");

    const auto& pins = pinOptions();
    std::vector<std::string> pinTexts(pins.size());
    for (size_t i = 0; i < pins.size(); ++i) {
        pinTexts[i] = pins[i].defaultText;
        app.add_option(std::string("--") + pins[i].option, pinTexts[i], std::string(pins[i].help) + " [" + pins[i].pinName + "]")
            ->type_name(pins[i].unit)
            ->default_str(pins[i].defaultText);
    }
    bool off = false;
    app.add_flag("--off", off, "short for --off-on off");

    int blockSize = 1024, voices = 1;
    double tailMs = 0.0, lengthSeconds = 2.0, signalRate = 44100.0, maxDiffDb = -120.0;
    std::string modulePath = zelk::hostlib::besideExecutable(zelk::hostlib::kModuleFileName);
    std::string latencyPath, plotPath, plotRangeText, envelopesPath, automatePath, comparePath, format = "float";
    app.add_option("--block-size", blockSize, "samples per block")->type_name("N")->capture_default_str()->check(CLI::Range(1, 65536));
    app.add_option("--module", modulePath, "the module library to load")
        ->type_name("PATH")
        ->default_str(std::string(zelk::hostlib::kModuleFileName) + " beside zelk-render");
    app.add_option("--latency", latencyPath, "also write the Latency (ms) output (ms / 10) as WAV")->type_name("FILE.wav");
    app.add_option("--tail", tailMs, "keep processing silence after the input ends")->type_name("MS")->capture_default_str();
    app.add_option("--voices", voices, "instances per channel, Phase Shift spread over one grain period, summed")
        ->type_name("N")->capture_default_str()->check(CLI::Range(1, 64));
    app.add_option("--format", format, "output samples: float, 16 or 24 (bit PCM)")->type_name("float|16|24")->capture_default_str();
    app.add_option("--automate", automatePath, "timed pin changes, one 'TIME PIN VALUE' per line; TIME in samples, or with s or ms; # starts a comment")->type_name("FILE");
    auto* plotOption =
        app.add_option("--plot", plotPath, "picture of input, output and latency of every channel")->type_name("FILE.svg");
    app.add_option("--plot-range", plotRangeText, "with --plot: show only this stretch, in seconds or with ms (0.5:0.55)")
        ->type_name("START:END")->needs(plotOption);
    app.add_option("--envelopes", envelopesPath, "picture of the seven envelope shapes")->type_name("FILE.svg");
    app.add_option("--compare", comparePath, "print the largest difference from a reference render")->type_name("REF.wav");
    app.add_option("--max-diff-db", maxDiffDb, "with --compare: fail above this difference")->type_name("DB")->capture_default_str();
    app.add_option("--length", lengthSeconds, "length of a test signal")->type_name("SECONDS")->capture_default_str();
    app.add_option("--rate", signalRate, "sample rate of a test signal")->type_name("HZ")->capture_default_str();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        return fail(kUsage, std::string(e.what()) + " (see --help)");
    }

    // Values checked before anything is read or written.
    RenderSettings settings;
    settings.blockSize = blockSize;
    settings.voices = voices;
    settings.pins.resize(pins.size());
    if (off) pinTexts[static_cast<size_t>(findPinOption("off-on") - pins.data())] = "off";
    for (size_t i = 0; i < pins.size(); ++i) {
        std::string error;
        if (!parsePinValue(pins[i], pinTexts[i], settings.pins[i], error)) return fail(kUsage, error);
    }
    if (!std::isfinite(tailMs) || tailMs < 0) return fail(kUsage, "--tail: must be a finite number of ms, 0 or more");
    if (!std::isfinite(lengthSeconds) || lengthSeconds <= 0 || lengthSeconds > 3600)
        return fail(kUsage, "--length: must be more than 0 and at most 3600 seconds");
    if (!std::isfinite(signalRate) || signalRate < 1000 || signalRate > 768000)
        return fail(kUsage, "--rate: must be 1000 to 768000 Hz");
    if (!std::isfinite(maxDiffDb)) return fail(kUsage, "--max-diff-db: must be a finite number");
    TimeText plotStart, plotEnd;
    if (std::string reason; !plotRangeText.empty() && !parseTimeRange(plotRangeText, plotStart, plotEnd, reason))
        return fail(kUsage, "--plot-range: " + reason);
    SampleFormat sampleFormat = SampleFormat::Float32;
    if (format == "16") sampleFormat = SampleFormat::Pcm16;
    else if (format == "24") sampleFormat = SampleFormat::Pcm24;
    else if (format != "float") return fail(kUsage, "--format: '" + format + "' is not one of float, 16, 24");

    if (inputName.empty() && outputName.empty() && !envelopesPath.empty()) {
        std::string error;
        if (!writeTextFile(envelopesPath, plotEnvelopes(), error)) return fail(kFailure, error);
        std::cout << "zelk-render: wrote " << envelopesPath << "\n";
        return 0;
    }
    if (inputName.empty() || outputName.empty()) return fail(kUsage, "INPUT and OUTPUT.wav are required (see --help)");

    // Nothing the tool writes may replace what it reads.
    std::vector<std::string> reads = {inputName};
    for (const PinValue& v : settings.pins)
        if (v.fromFile) reads.push_back(v.file);
    if (!automatePath.empty()) reads.push_back(automatePath);
    if (!comparePath.empty()) reads.push_back(comparePath);
    for (const std::string& written : {outputName, latencyPath, plotPath, envelopesPath}) {
        if (written.empty()) continue;
        for (const std::string& read : reads)
            if (samePath(written, read)) return fail(kUsage, written + ": would overwrite an input of the render");
    }
    const std::vector<std::string> writes = {outputName, latencyPath, plotPath, envelopesPath};
    for (size_t a = 0; a < writes.size(); ++a)
        for (size_t b = a + 1; b < writes.size(); ++b)
            if (!writes[a].empty() && !writes[b].empty() && samePath(writes[a], writes[b]))
                return fail(kUsage, writes[a] + ": named for two outputs");

    Audio input;
    std::string error;
    if (std::filesystem::exists(inputName) || !isSignalName(inputName)) {
        if (!readAudio(inputName, input, error)) return fail(kFailure, error);
    } else if (!makeSignal(inputName, lengthSeconds, signalRate, input, error)) {
        return fail(kUsage, error);
    }
    if (input.sampleRate < 1 || input.sampleRate > 768000) return fail(kUsage, inputName + ": sample rate out of range");

    // A file that drives a pin, read once however often it is named: 0, or
    // the exit status of the failure already reported.
    auto loadPinFile = [&](const PinValue& v, const std::string& namedBy) {
        if (!v.fromFile || settings.pinFiles.count(v.file)) return 0;
        Audio signal;
        if (!readAudio(v.file, signal, error)) return fail(kFailure, error);
        if (signal.channels.size() != 1) return fail(kUsage, namedBy + ": " + v.file + " is not mono");
        if (signal.sampleRate != input.sampleRate)
            return fail(kUsage, namedBy + ": " + v.file + " is not at the input's sample rate");
        settings.pinFiles[v.file] = std::move(signal);
        return 0;
    };
    for (size_t i = 0; i < pins.size(); ++i)
        if (const int status = loadPinFile(settings.pins[i], std::string("--") + pins[i].option)) return status;
    if (!automatePath.empty()) {
        std::ifstream in(automatePath, std::ios::binary);
        if (!in) return fail(kFailure, automatePath + ": cannot read");
        std::stringstream text;
        text << in.rdbuf();
        if (!parseAutomation(text.str(), automatePath, input.sampleRate, settings.automation, error)) return fail(kUsage, error);
        for (const AutomationEvent& e : settings.automation)
            if (const int status = loadPinFile(e.value, automatePath)) return status;
    }
    settings.tailFrames = static_cast<int64_t>(std::llround(tailMs * 0.001 * input.sampleRate));

    auto module = zelk::hostlib::ModuleLibrary::load(modulePath, error);
    if (!module) return fail(kFailure, error);

    const int64_t total = static_cast<int64_t>(input.frames()) + settings.tailFrames;
    for (const std::string& warning : automationPastEnd(settings.automation, automatePath, total, input.sampleRate))
        std::cerr << "zelk-render: " << warning << "\n";
    int64_t plotFirst = 0, plotEndFrame = total;
    if (std::string reason;
        !plotRangeText.empty() && !rangeFrames(plotStart, plotEnd, input.sampleRate, total, plotFirst, plotEndFrame, reason))
        return fail(kUsage, "--plot-range: " + reason);
    ProgressBar progress(total);
    std::atomic<int64_t> framesDone{0};
    RenderResult result;
    if (!renderThroughModule(module->entryPoints(), input, settings, result, framesDone,
                             [&] { progress.update(framesDone.load()); }, error))
        return fail(kFailure, module->path() + ": " + error);
    progress.finish();

    if (!writeAudio(outputName, result.output, sampleFormat, error)) return fail(kFailure, error);
    std::vector<std::string> wrote = {outputName};
    if (!latencyPath.empty()) {
        if (!writeAudio(latencyPath, result.latency, SampleFormat::Float32, error)) return fail(kFailure, error);
        wrote.push_back(latencyPath);
    }
    if (!plotPath.empty()) {
        PlotCaption caption{"zelk-render: " + outputName + " from " + inputName, {}};
        for (size_t i = 0; i < pins.size(); ++i) caption.settings.push_back(std::string("--") + pins[i].option + " " + pinTexts[i]);
        caption.settings.push_back("--block-size " + std::to_string(blockSize));
        caption.settings.push_back("--voices " + std::to_string(voices));
        if (tailMs > 0) {
            char tail[48];
            std::snprintf(tail, sizeof tail, "--tail %g", tailMs);
            caption.settings.push_back(tail);
        }
        if (!automatePath.empty()) caption.settings.push_back("--automate " + automatePath);
        if (!plotRangeText.empty()) caption.settings.push_back("--plot-range " + plotRangeText);
        const std::string picture = plotRender(input, result.output, result.latency, plotFirst, plotEndFrame, caption);
        if (!writeTextFile(plotPath, picture, error)) return fail(kFailure, error);
        wrote.push_back(plotPath);
    }
    if (!envelopesPath.empty()) {
        if (!writeTextFile(envelopesPath, plotEnvelopes(), error)) return fail(kFailure, error);
        wrote.push_back(envelopesPath);
    }

    std::string list;
    for (const std::string& w : wrote) list += (list.empty() ? "" : ", ") + w;
    std::printf("zelk-render: wrote %s: %zu channel%s, %.2f s at %.0f Hz, peak %s, in %.2f s\n", list.c_str(),
                result.output.channels.size(), result.output.channels.size() == 1 ? "" : "s",
                static_cast<double>(total) / input.sampleRate, input.sampleRate, decibels(peakDb(result.output)).c_str(),
                progress.seconds());

    if (!comparePath.empty()) {
        Audio reference;
        if (!readAudio(comparePath, reference, error)) return fail(kFailure, error);
        if (reference.channels.size() != result.output.channels.size() || reference.frames() != result.output.frames())
            return fail(kFailure, comparePath + ": differs in channels or length from the render");
        double largest = 0.0;
        for (size_t c = 0; c < reference.channels.size(); ++c)
            for (size_t f = 0; f < reference.frames(); ++f)
                largest = std::max(largest, std::fabs(static_cast<double>(reference.channels[c][f]) - result.output.channels[c][f]));
        const double db = largest > 0.0 ? 20.0 * std::log10(largest) : -INFINITY;
        std::printf("zelk-render: largest difference from %s: %s%s\n", comparePath.c_str(), decibels(db).c_str(),
                    largest == 0.0 ? " (identical)" : "");
        if (db > maxDiffDb)
            return fail(kFailure, comparePath + ": difference " + decibels(db) + " is above " + decibels(maxDiffDb));
    }
    return 0;
}
