/*
 * Prepares a render from the parsed command line, in steps that fill in the RenderJob and return 0
 * or the status from fail(). openInput() comes first, because the later steps need its sample rate
 * and channel layout. loadPinFiles() then reads the pin files and the automation, from which
 * planLength() works out the tail and the total length. openReference() compares against that
 * length, and checkFiles() needs the complete list of pin files. prepareOutputs() creates the
 * temporaries, so it belongs after the checks.
 */
#include "tools/render/render_job.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/render/compare.h"
#include "tools/render/file_identity.h"
#include "tools/render/frame_count.h"
#include "tools/render/grain_timing.h"
#include "tools/render/signals.h"

namespace zelk::render {

namespace {

// The hosts' blocks of all instances: channels x voices x block size at most
// this many samples per pin (64 MB).
constexpr int64_t kMostInstanceSamples = 16 * 1024 * 1024;

std::string seconds(int64_t frames, double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(frames) / rate);
    return text;
}

bool isFileInput(const std::string& name) {
    std::error_code ec;
    // A file that exists wins over a test signal of the same name. A name that is neither counts
    // as a file, so the error comes from trying to open it.
    return name == "-" || std::filesystem::exists(name, ec) || !isSignalName(name);
}

// Opens and scans a pin's file once, however many pins or automation events name it, because the
// map is keyed by file name. `namedBy` is the option or automation file that the messages refer
// to. The file must be mono and at the input's rate, so job.input has to be open already.
int loadPinFile(RenderJob& job, const PinValue& v, const std::string& namedBy) {
    if (!v.fromFile || job.settings.pinFiles.count(v.file)) return 0;
    std::string error;
    PinFile file;
    file.reader = std::make_unique<SoundFileReader>();
    if (!file.reader->open(v.file, error)) return fail(kFailure, error);
    if (file.reader->channels() != 1) return fail(kUsage, namedBy + ": " + v.file + " is not mono");
    if (file.reader->sampleRate() != job.input->sampleRate())
        return fail(kUsage, namedBy + ": " + v.file + " is not at the input's sample rate");
    if (!scanSound(*file.reader, v.file, file.scan, error)) return fail(kFailure, error);
    job.settings.pinFiles.emplace(v.file, std::move(file));
    return 0;
}

int readAutomation(RenderJob& job) {
    const std::string& path = job.line.automatePath;
    std::error_code ec;
    // Checked first because opening a folder as a stream can succeed on Linux.
    if (std::filesystem::is_directory(path, ec)) return fail(kFailure, path + ": is a folder, not an automation file");
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Catches a file that could not be opened. An empty file passes, since inserting nothing marks
    // `text` as failed and not `in`, and the parser then gets empty text.
    if (!in) return fail(kFailure, path + ": cannot read");
    std::string error;
    if (!parseAutomation(text.str(), path, job.input->sampleRate(), job.line.pinTable, job.settings.automation, error))
        return fail(kUsage, error);
    // Events can name files that no option mentioned; these join the same map.
    for (const AutomationEvent& e : job.settings.automation)
        if (const int status = loadPinFile(job, e.value, path)) return status;
    return 0;
}

// Each @FILE pin shorter than the render says once that its last value holds.
void warnShortPinFiles(const RenderJob& job) {
    const double rate = job.input->sampleRate();
    for (const auto& [name, file] : job.settings.pinFiles)
        if (file.scan.frames < job.settings.totalFrames) {
            char value[32];
            // Samples are a tenth of the volts, so a last sample of 0.5 is reported as 5 V. A file
            // without frames has no last sample to read and is reported as 0 V.
            std::snprintf(value, sizeof value, "%g V", file.scan.frames > 0 ? file.scan.last[0] * 10.0 : 0.0);
            warn(name + " ends at " + seconds(file.scan.frames, rate) + ", before the render's end at " +
                 seconds(job.settings.totalFrames, rate) + ": its last value, " + value + ", holds");
        }
}

}  // namespace

int openInput(RenderJob& job) {
    const CommandLine& l = job.line;
    std::string error;
    if (l.input.empty()) {
        // A generator without INPUT: silence of --length at --rate, fed to no pin.
        job.input = makeSignal("dc:0", framesFor(l.lengthSeconds, l.rate), l.rate, error);
        if (!job.input) return fail(kFailure, error);
    } else if (isFileInput(l.input)) {
        auto reader = std::make_unique<SoundFileReader>();
        if (!reader->open(l.input, error)) return fail(kFailure, error);
        job.input = std::move(reader);
        // A file brings its own length and rate, so these options have nothing to act on.
        if ((l.lengthGiven || l.rateGiven) && !l.quiet) warn("--length and --rate make test signals: ignored for " + l.input);
    } else {
        job.input = makeSignal(l.input, framesFor(l.lengthSeconds, l.rate), l.rate, error);
        if (!job.input) return fail(kUsage, error);
    }
    if (job.input->sampleRate() < 1 || job.input->sampleRate() > kMostRate)
        return fail(kUsage, l.input + ": sample rate out of range");
    // A file has to be scanned to learn its length and which channels change; for a test signal
    // the two fields are filled in directly below.
    if (!l.input.empty() && isFileInput(l.input)) {
        if (!scanSound(*job.input, l.input, job.inputScan, error)) return fail(kFailure, error);
    } else {
        // A test signal's length is known, and only dc: holds still.
        job.inputScan.frames = framesFor(l.lengthSeconds, l.rate);
        // One flag for the signal's single channel. It is false without INPUT, for a name starting
        // with "dc:", and for a signal of at most one frame, which has no second sample to differ.
        job.inputScan.changing.assign(1, job.inputScan.frames > 1 && !l.input.empty() && l.input.rfind("dc:", 0) != 0);
    }
    job.settings.inputChanging = job.inputScan.changing;
    // A message that begins with "the module" gets the module's path in front; others are shown as
    // they are.
    if (!channelLayout(l.pinTable, job.input->channels(), job.layout, error))
        return fail(kUsage, error.rfind("the module", 0) == 0 ? l.modulePath + ": " + error : error);
    return 0;
}

int loadPinFiles(RenderJob& job) {
    // A pointer to the job's own table, so the job must not be moved or copied while the settings
    // are in use. The pin values on the next line are copied.
    job.settings.table = &job.line.pinTable;
    job.settings.pins = job.line.pins;
    const auto& options = job.line.pinTable.options;
    for (size_t i = 0; i < options.size(); ++i)
        if (const int status = loadPinFile(job, job.settings.pins[i], "--" + options[i].option)) return status;
    // Automation is read last, and files the options have already loaded are not loaded again.
    return job.line.automatePath.empty() ? 0 : readAutomation(job);
}

int openReference(RenderJob& job) {
    const CommandLine& l = job.line;
    if (l.comparePath.empty()) return 0;
    std::string error;
    job.reference = std::make_unique<SoundFileReader>();
    if (!job.reference->open(l.comparePath, error)) return fail(kFailure, "--compare: " + error);
    // What the render will be is known now: a reference it cannot match is
    // refused before anything is rendered.
    std::string mismatch = formatMismatch(job.reference->sampleRate(), job.reference->channels(), job.input->sampleRate(),
                                          static_cast<int>(job.layout.outputChannels()));
    // The length is compared only when the output format is not lossy, and the scan is skipped
    // when the rate or channels already differ.
    if (mismatch.empty() && !l.outputFormat.lossy) {
        SoundScan scan;
        if (!scanSound(*job.reference, l.comparePath, scan, error)) return fail(kFailure, "--compare: " + error);
        mismatch = lengthMismatch(scan.frames, job.settings.totalFrames);
    }
    if (!mismatch.empty()) return fail(kFailure, l.comparePath + ": differs from the render in " + mismatch);
    return 0;
}

int checkFiles(RenderJob& job) {
    const CommandLine& l = job.line;
    std::vector<NamedFile> reads;
    if (!l.input.empty() && isFileInput(l.input)) reads.push_back({l.input, "INPUT"});
    // Holds the files named by options and those named by automation events, so both must be
    // loaded before this check.
    for (const auto& entry : job.settings.pinFiles) reads.push_back({entry.first, "the pin file"});
    if (!l.automatePath.empty()) reads.push_back({l.automatePath, "--automate"});
    if (!l.comparePath.empty()) reads.push_back({l.comparePath, "--compare"});
    std::vector<NamedFile> writes = {{l.output, "OUTPUT"}};
    if (!l.latencyPath.empty()) writes.push_back({l.latencyPath, "--latency"});
    if (!l.plotPath.empty()) writes.push_back({l.plotPath, "--plot"});
    if (!l.envelopesPath.empty()) writes.push_back({l.envelopesPath, "--envelopes"});
    std::string error;
    if (!checkOutputsSpareInputs(reads, writes, error)) return fail(kUsage, error);
    return 0;
}

int planLength(RenderJob& job) {
    const CommandLine& l = job.line;
    // Gives a pin file's extremes in volts from its stored scan. at() throws for a file that was
    // not loaded, so loadPinFiles() must have run.
    const FileRange fileRange = [&](const std::string& file) {
        const SoundScan& scan = job.settings.pinFiles.at(file).scan;
        return PinRange{scan.lowest[0] * 10.0, scan.highest[0] * 10.0};
    };
    const GrainTiming timing = grainTiming(l.pinTable, job.settings.pins, job.settings.automation, fileRange, !l.quiet);
    const double rate = job.input->sampleRate();
    // Only the automatic tail is capped here; a tail given by the user is taken as it is.
    const double tailMs = job.tailMs = l.tailAuto ? std::min(timing.tailMs, kMostTailMs) : l.tailMs;
    job.settings.blockSize = l.blockSize;
    job.settings.voices = l.voices;
    // Decibels to a factor: 20 dB gives 10, and -20 dB gives 0.1.
    job.settings.gain = static_cast<float>(std::pow(10.0, l.gainDb / 20.0));
    // The tail is in milliseconds and framesFor() takes seconds, so 250 ms is passed as 0.25. The
    // warnings below compare against this total and must follow it.
    job.settings.totalFrames = renderLength(job.inputScan.frames, framesFor(tailMs * 0.001, rate));
    if (!l.quiet) {
        for (const std::string& w : outOfRangeWarnings(l.pinTable, job.settings.pins, job.settings.automation, fileRange))
            warn(w);
        for (const std::string& w : timing.warnings) warn(w);
        warnShortPinFiles(job);
        for (const std::string& w : automationPastEnd(job.settings.automation, l.automatePath, job.settings.totalFrames, rate))
            std::cerr << "zelk-render: " << w << "\n";
    }
    if (l.verbose)
        std::cerr << "zelk-render: module " << l.modulePath << ", tail " << tailMs << " ms" << (l.tailAuto ? " (auto)" : "") << ", "
                  << seconds(job.settings.totalFrames, rate) << " to render\n";
    const auto groups = static_cast<int64_t>(job.layout.groups);
    // `groups` is 64 bits wide and comes first, so the whole product is computed in 64 bits. Two
    // channels x 16 voices x 4096 samples make 131072, well under the limit of 16777216.
    const int64_t instanceSamples = groups * l.voices * l.blockSize;
    if (instanceSamples > kMostInstanceSamples)
        return fail(kUsage, "--voices, --block-size: " + std::to_string(groups) + " channels x " +
                                std::to_string(l.voices) + " voices x " + std::to_string(l.blockSize) +
                                " samples per block is above " + std::to_string(kMostInstanceSamples) + ": use fewer or smaller");
    // The plot runs to the end of the render unless --plot-range is given, in which case
    // rangeFrames() sets both ends or gives the reason it cannot.
    job.plotEnd = job.settings.totalFrames;
    std::string reason;
    if (!l.plotRangeText.empty() &&
        !rangeFrames(l.plotStart, l.plotEnd, rate, job.settings.totalFrames, job.plotFirst, job.plotEnd, reason))
        return fail(kUsage, "--plot-range: " + reason);
    return 0;
}

int prepareOutputs(RenderJob& job) {
    const CommandLine& l = job.line;
    std::string error;
    // Set before any prepare() call, because prepare() is where a destination is refused.
    for (OutputFile* f : {&job.output, &job.latency, &job.plot, &job.envelopes}) f->replaceProtected = l.force;
    // Nothing is committed here, so the destinations keep their contents. If a later prepare()
    // fails, the temporaries made so far are dropped when their OutputFile objects are destroyed.
    if (!job.output.prepare(l.output, error)) return fail(kFailure, error);
    if (!l.latencyPath.empty() && !job.latency.prepare(l.latencyPath, error)) return fail(kFailure, error);
    if (!l.plotPath.empty() && !job.plot.prepare(l.plotPath, error)) return fail(kFailure, error);
    if (!l.envelopesPath.empty() && !job.envelopes.prepare(l.envelopesPath, error)) return fail(kFailure, error);
    // The summary stays out of any file written to standard output.
    for (const OutputFile* f : {&job.output, &job.latency, &job.plot, &job.envelopes})
        if (f->toStandardOutput()) job.report = &std::cerr;
    return 0;
}

}  // namespace zelk::render
