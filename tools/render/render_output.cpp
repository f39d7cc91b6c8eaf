// The render streamed into its outputs, then the outputs checked, put in
// place and summed up.
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "tools/render/compare.h"
#include "tools/render/output_stats.h"
#include "tools/render/progress_bar.h"
#include "tools/render/render_job.h"
#include "tools/render/svg_plot.h"

namespace zelk::render {

namespace {

// Where each block goes, on the processing thread: the output and latency
// writers, the counts, the progress bar and, for --plot, memory.
struct Sink {
    Sink(int64_t total, bool bar) : progress(total, bar) {}

    SoundFileWriter output, latency;
    bool withLatency = false, collect = false;
    OutputStats stats;
    ProgressBar progress;
    std::vector<float> interleaved;
    Audio plotInput, plotOutput, plotLatency;

    bool take(const RenderBlock& b, std::string& error) {
        for (const auto& channel : b.output) stats.add(channel.data(), b.frames, b.frame);
        if (!write(output, b.output, b.frames, error)) return false;
        if (withLatency && !write(latency, b.latency, b.frames, error)) return false;
        if (collect) {
            keep(plotInput, b.input, b.frames);
            keep(plotOutput, b.output, b.frames);
            keep(plotLatency, b.latency, b.frames);
        }
        progress.update(b.frame + b.frames);
        return true;
    }
    bool write(SoundFileWriter& writer, const std::vector<std::vector<float>>& channels, int32_t frames,
               std::string& error) {
        const size_t n = channels.size();
        for (size_t c = 0; c < n; ++c)
            for (size_t f = 0; f < static_cast<size_t>(frames); ++f) interleaved[f * n + c] = channels[c][f];
        return writer.write(interleaved.data(), frames, error);
    }
    static void keep(Audio& audio, const std::vector<std::vector<float>>& channels, int32_t frames) {
        for (size_t c = 0; c < channels.size(); ++c)
            audio.channels[c].insert(audio.channels[c].end(), channels[c].begin(), channels[c].begin() + frames);
    }
};

void prepareCollection(Sink& sink, size_t channels, double rate, int64_t total) {
    for (Audio* a : {&sink.plotInput, &sink.plotOutput, &sink.plotLatency}) {
        a->sampleRate = rate;
        a->channels.assign(channels, {});
        for (auto& c : a->channels) c.reserve(static_cast<size_t>(total));
    }
}

int openWriters(RenderJob& job, Sink& sink) {
    const CommandLine& l = job.line;
    const int channels = job.input->channels();
    const double rate = job.input->sampleRate();
    std::string error;
    if (!sink.output.open(job.output.descriptor(), l.output, l.outputFormat, channels, rate, error))
        return fail(kFailure, error);
    sink.withLatency = !l.latencyPath.empty();
    if (sink.withLatency && !sink.latency.open(job.latency.descriptor(), l.latencyPath, l.latencyFormat, channels, rate, error))
        return fail(kFailure, error);
    sink.interleaved.assign(static_cast<size_t>(l.blockSize) * static_cast<size_t>(channels), 0.0f);
    sink.collect = !l.plotPath.empty();
    if (sink.collect) prepareCollection(sink, static_cast<size_t>(channels), rate, job.settings.totalFrames);
    return 0;
}

// The file as written, decoded again, against the reference, before it is
// put in place (a copy to standard output cannot be read back).
int compareWritten(RenderJob& job, Comparison& c) {
    std::string error;
    SoundFileReader written;
    if (!written.openDescriptor(job.output.descriptor(), job.line.output, error)) return fail(kFailure, error);
    if (!compareSounds(written, *job.reference, c, error)) return fail(kFailure, "--compare: " + error);
    return 0;
}

int reportComparison(const RenderJob& job, const Comparison& c) {
    const CommandLine& l = job.line;
    if (!c.mismatch.empty()) return fail(kFailure, l.comparePath + ": differs from the render in " + c.mismatch);
    const double db = toDecibels(c.largest);
    const bool lossy = job.reference->lossy() || l.outputFormat.lossy;
    if (!l.quiet)
        *job.report << "zelk-render: largest difference from " << l.comparePath << ": " << decibels(db)
                    << (c.identical ? " (identical)" : lossy ? " (lossy: never called identical)" : "") << "\n";
    if (db > l.maxDiffDb)
        return fail(kFailure, l.comparePath + ": difference " + decibels(db) + " is above " + decibels(l.maxDiffDb));
    return 0;
}

int writeText(OutputFile& file, const std::string& text) {
    if (writeAll(file.descriptor(), text.data(), text.size())) return 0;
    return fail(kFailure, file.name() + ": cannot write: " + std::strerror(errno));
}

int commitAll(RenderJob& job) {
    std::string error;
    for (OutputFile* f : {&job.output, &job.latency, &job.plot, &job.envelopes})
        if (f->descriptor() >= 0 && !f->commit(error)) return fail(kFailure, error);
    return 0;
}

void summarise(const RenderJob& job, const Sink& sink, const RenderResult& result) {
    const CommandLine& l = job.line;
    const double rate = job.input->sampleRate();
    const double length = static_cast<double>(job.settings.totalFrames) / rate;
    std::string list = l.output + " (" + l.outputFormat.description + ")";
    for (const std::string& p : {l.latencyPath, l.plotPath, l.envelopesPath})
        if (!p.empty()) list += ", " + p;
    const int channels = job.input->channels();
    char line[256];
    std::snprintf(line, sizeof line, ": %d channel%s, %.2f s at %.0f Hz, %s, in %.3f s (%.1fx real time)\n", channels,
                  channels == 1 ? "" : "s", length, rate, sink.stats.describe(rate).c_str(), result.processingSeconds,
                  result.processingSeconds > 0 ? length / result.processingSeconds : INFINITY);
    *job.report << "zelk-render: wrote " << list << line;
}

void warnAboutLevels(const OutputStats& stats) {
    if (stats.clipped > 0)
        warn(std::to_string(stats.clipped) + " output samples at or beyond full scale: they clip in PCM files (lower --gain)");
    if (stats.nans + stats.infinities > 0) warn("the output holds NaN or infinite samples");
}

}  // namespace

int renderAndFinish(RenderJob& job, const hostlib::ModuleEntryPoints& module, const std::string& modulePath) {
    const CommandLine& l = job.line;
    const bool bar = l.progress > 0 || (l.progress == 0 && !l.quiet && isatty(2));
    Sink sink(job.settings.totalFrames, bar);
    if (const int status = openWriters(job, sink)) return status;
    RenderResult result;
    std::string error;
    const bool rendered = renderThroughModule(module, *job.input, job.settings,
                                              [&](const RenderBlock& b, std::string& e) { return sink.take(b, e); }, result, error);
    sink.progress.finish();
    if (!rendered) return fail(kFailure, error.rfind("the module", 0) == 0 ? modulePath + ": " + error : error);
    if (!sink.output.close(error) || (sink.withLatency && !sink.latency.close(error))) return fail(kFailure, error);
    if (!l.plotPath.empty()) {
        const std::string title = "zelk-render " + l.input + " (channel 1)";
        if (const int status = writeText(job.plot, plotRender(sink.plotInput, sink.plotOutput, sink.plotLatency, title))) return status;
    }
    if (!l.envelopesPath.empty())
        if (const int status = writeText(job.envelopes, plotEnvelopes())) return status;
    Comparison comparison;
    if (job.reference)
        if (const int status = compareWritten(job, comparison)) return status;
    if (const int status = commitAll(job)) return status;
    if (!l.quiet) {
        summarise(job, sink, result);
        warnAboutLevels(sink.stats);
    }
    return job.reference ? reportComparison(job, comparison) : 0;
}

}  // namespace zelk::render
