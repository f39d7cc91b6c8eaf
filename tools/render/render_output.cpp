// The render streamed into its outputs, then the outputs checked, put in
// place and summed up.
#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "tools/render/compare.h"
#include "tools/render/envelope_plot.h"
#include "tools/render/output_stats.h"
#include "tools/render/progress_bar.h"
#include "tools/render/render_job.h"
#include "tools/render/svg_plot.h"

namespace zelk::render {

namespace {

// Where each block goes, on the processing thread: the output and latency
// writers, the counts, the progress bar and the picture.
struct Sink {
    Sink(int64_t total, bool bar) : progress(total, bar) {}

    SoundFileWriter output, latency;
    bool withLatency = false;
    OutputStats stats;
    ProgressBar progress;
    // Scratch for write(), sized once by openWriters for a full block of the wider of the two
    // files. write() neither grows nor checks it, so no block may hold more than blockSize frames.
    std::vector<float> interleaved;
    std::unique_ptr<RenderPlot> plot;

    // The first failed write returns at once: the picture and the progress bar never see that
    // block, and the false stops the render with the writer's reason in error.
    bool take(const RenderBlock& b, std::string& error) {
        for (const auto& channel : b.output) stats.add(channel.data(), b.frames, b.frame);
        if (!write(output, b.output, b.frames, error)) return false;
        if (withLatency && !write(latency, b.latency, b.frames, error)) return false;
        if (plot) {
            // Each output channel beside the input channel that feeds its
            // place among the group's signal inputs, and the group's latency.
            const size_t n = static_cast<size_t>(b.frames), perGroup = b.layout.outputsPerGroup;
            for (size_t c = 0; c < b.output.size(); ++c) {
                // c / perGroup is the channel's group and c % perGroup its place there. A module
                // of one input and two outputs has feeds {{0}}, so for c = 1 the index is min(1,
                // 0) = 0 and both outputs are drawn beside INPUT channel 0. Without signal inputs
                // feeds is empty, and size() - 1 would wrap round, hence the test first.
                const std::vector<size_t>& feeds = b.layout.feeds[c / perGroup];
                if (!feeds.empty())
                    plot->add(PlotTrace::Input, c, b.frame, b.input[feeds[std::min(c % perGroup, feeds.size() - 1)]].data(), n);
                plot->add(PlotTrace::Output, c, b.frame, b.output[c].data(), n);
                plot->add(PlotTrace::Latency, c, b.frame, b.latency[c / perGroup].data(), n);
            }
        }
        progress.update(b.frame + b.frames);
        return true;
    }
    bool write(SoundFileWriter& writer, const std::vector<std::vector<float>>& channels, int32_t frames,
               std::string& error) {
        const size_t n = channels.size();
        // Sample f of channel c goes to f * n + c: with two channels, frame 3 of channel 1 lands
        // at index 7.
        for (size_t c = 0; c < n; ++c)
            for (size_t f = 0; f < static_cast<size_t>(frames); ++f) interleaved[f * n + c] = channels[c][f];
        return writer.write(interleaved.data(), frames, error);
    }
};

// The picture's heading and every setting the render was made with.
PlotCaption captionOf(const RenderJob& job) {
    const CommandLine& l = job.line;
    PlotCaption caption{"zelk-render: " + l.output + (l.input.empty() ? " (generated)" : " from " + l.input), {}};
    const auto& pins = l.pinTable.options;
    // pinTexts runs parallel to the table's options, so text i must belong to option i.
    for (size_t i = 0; i < pins.size(); ++i) caption.settings.push_back("--" + pins[i].option + " " + l.pinTexts[i]);
    char text[64];
    caption.settings.push_back("--block-size " + std::to_string(l.blockSize));
    caption.settings.push_back("--voices " + std::to_string(l.voices));
    // The tail shown is the length planned for the job, also when the command line left the choice
    // to the program; "(auto)" then marks it.
    std::snprintf(text, sizeof text, "--tail %g%s", job.tailMs, l.tailAuto ? " (auto)" : "");
    caption.settings.push_back(text);
    if (l.gainDb != 0.0) {
        std::snprintf(text, sizeof text, "--gain %g", l.gainDb);
        caption.settings.push_back(text);
    }
    if (!l.automatePath.empty()) caption.settings.push_back("--automate " + l.automatePath);
    if (!l.plotRangeText.empty()) caption.settings.push_back("--plot-range " + l.plotRangeText);
    return caption;
}

// Gives the writers the descriptors of the prepared output files. The channel counts come from
// job.layout, while the blocks are shaped by the layout renderThroughModule works out itself; the
// two must agree, or write() would interleave another width than the file was opened with. OUTPUT
// has one channel per group and output pin, the latency file one per group.
int openWriters(RenderJob& job, Sink& sink) {
    const CommandLine& l = job.line;
    const auto channels = static_cast<int>(job.layout.outputChannels()), groups = static_cast<int>(job.layout.groups);
    const double rate = job.input->sampleRate();
    std::string error;
    if (!sink.output.open(job.output.descriptor(), l.output, l.outputFormat, channels, rate, error))
        return fail(kFailure, error);
    sink.withLatency = !l.latencyPath.empty();
    if (sink.withLatency && !sink.latency.open(job.latency.descriptor(), l.latencyPath, l.latencyFormat, groups, rate, error))
        return fail(kFailure, error);
    // The two files are written one after the other, so one buffer serves both: 1024 frames with
    // two channels and one group need 2048 floats.
    sink.interleaved.assign(static_cast<size_t>(l.blockSize) * static_cast<size_t>(std::max(channels, groups)), 0.0f);
    if (!l.plotPath.empty())
        sink.plot = std::make_unique<RenderPlot>(rate, job.plotFirst, job.plotEnd, job.layout.outputChannels());
    return 0;
}

// The file as written, decoded again, against the reference, before it is
// put in place (a copy to standard output cannot be read back).
int compareWritten(RenderJob& job, Comparison& c) {
    // Reads back through the descriptor the writer used, so the writer must have been closed
    // before and the file not yet committed.
    std::string error;
    SoundFileReader written;
    if (!written.openDescriptor(job.output.descriptor(), job.line.output, error)) return fail(kFailure, error);
    if (!compareSounds(written, *job.reference, c, error)) return fail(kFailure, "--compare: " + error);
    return 0;
}

int reportComparison(const RenderJob& job, const Comparison& c) {
    const CommandLine& l = job.line;
    // A mismatch ends the comparison here, before any decibel figure is printed or held against
    // the limit.
    if (!c.mismatch.empty()) return fail(kFailure, l.comparePath + ": differs from the render in " + c.mismatch);
    const double db = toDecibels(c.largest);
    const bool lossy = job.reference->lossy() || l.outputFormat.lossy;
    if (!l.quiet)
        *job.report << "zelk-render: largest difference from " << l.comparePath << ": " << decibels(db)
                    << (c.identical ? " (identical)" : lossy ? " (lossy: never called identical)" : "") << "\n";
    // The limit itself still passes: with a limit of -60 dB, -60 is accepted and -59.9 fails.
    // Quiet mode drops the line above but not this test.
    if (db > l.maxDiffDb)
        return fail(kFailure, l.comparePath + ": difference " + decibels(db) + " is above " + decibels(l.maxDiffDb));
    return 0;
}

int writeText(OutputFile& file, const std::string& text) {
    if (writeAll(file.descriptor(), text.data(), text.size())) return 0;
    return fail(kFailure, file.name() + ": cannot write: " + std::strerror(errno));
}

// Puts the files in place in the order listed, skipping those without a descriptor. The first
// failure ends the loop, and files committed before it stay committed.
int commitAll(RenderJob& job) {
    std::string error;
    for (OutputFile* f : {&job.output, &job.latency, &job.plot, &job.envelopes})
        if (f->descriptor() >= 0 && !f->commit(error)) return fail(kFailure, error);
    return 0;
}

void summarise(const RenderJob& job, const Sink& sink, const RenderResult& result) {
    const CommandLine& l = job.line;
    const double rate = job.input->sampleRate();
    // Counts the tail as well as the input, so the speed figure covers all the sound rendered: 10
    // s made in 0.5 s prints as 20.0x.
    const double length = static_cast<double>(job.settings.totalFrames) / rate;
    std::string list = l.output + " (" + l.outputFormat.description + ")";
    for (const std::string& p : {l.latencyPath, l.plotPath, l.envelopesPath})
        if (!p.empty()) list += ", " + p;
    const auto channels = static_cast<int>(job.layout.outputChannels());
    // Paths of any length go into the string above; this fixed buffer takes just the figures, and
    // snprintf cuts them short rather than run past its end.
    char line[256];
    std::snprintf(line, sizeof line, ": %d channel%s, %.2f s at %.0f Hz, %s, in %.3f s (%.1fx real time)\n", channels,
                  channels == 1 ? "" : "s", length, rate, sink.stats.describe(rate).c_str(), result.processingSeconds,
                  result.processingSeconds > 0 ? length / result.processingSeconds : INFINITY);
    *job.report << "zelk-render: wrote " << list << line;
}

// A module's own complaint names the module.
std::string moduleError(const RenderJob& job, const std::string& error) {
    // rfind with position 0 matches at the start alone. "the module's instances declare different
    // pins" gets the path in front, while "INPUT: cannot read" is passed on unchanged.
    return error.rfind("the module", 0) == 0 ? job.line.modulePath + ": " + error : error;
}

// The Envelope Type choices measured through the module, as a picture.
int envelopesPicture(const RenderJob& job, std::string& svg) {
    MeasuredEnvelopes measured;
    std::string error;
    if (!measureEnvelopes(job.line.module->entryPoints(), job.line.pinTable, measured, error))
        return fail(kFailure, moduleError(job, error));
    svg = plotEnvelopes(measured);
    return 0;
}

// The counts are taken from the float samples before a writer encodes them, so the clipping
// warning does not depend on the format of OUTPUT.
void warnAboutLevels(const OutputStats& stats) {
    if (stats.clipped > 0)
        warn(std::to_string(stats.clipped) + " output samples at or beyond full scale: they clip in PCM files (lower --gain)");
    if (stats.nans + stats.infinities > 0) warn("the output holds NaN or infinite samples");
}

}  // namespace

// Commits nothing until all outputs are written, closed and, with a reference, read back; an error
// before commitAll returns with no file put in place. A difference above the limit is different:
// it is reported last, after the commit, and changes just the exit status.
int renderAndFinish(RenderJob& job) {
    const hostlib::ModuleEntryPoints& module = job.line.module->entryPoints();
    const CommandLine& l = job.line;
    // The envelope picture is measured first: a module it cannot measure
    // fails before the render.
    std::string svg;
    if (!l.envelopesPath.empty())
        if (const int status = envelopesPicture(job, svg)) return status;
    // Three states: a positive value forces the bar, a negative one forbids it, and 0 shows it
    // when standard error is a terminal and quiet is off.
    const bool bar = l.progress > 0 || (l.progress == 0 && !l.quiet && isatty(2));
    Sink sink(job.settings.totalFrames, bar);
    if (const int status = openWriters(job, sink)) return status;
    RenderResult result;
    std::string error;
    // The callback runs on the processing thread, but renderThroughModule joins that thread before
    // it returns, so sink, result and error can be read below without a lock.
    const bool rendered = renderThroughModule(module, *job.input, job.settings,
                                              [&](const RenderBlock& b, std::string& e) { return sink.take(b, e); }, result, error);
    // Ended on failure too, and before the error line is written.
    sink.progress.finish();
    if (!rendered) return fail(kFailure, moduleError(job, error));
    // Closing can still fail, so it is checked here, ahead of the comparison that decodes the file
    // and the commit that puts it in place.
    if (!sink.output.close(error) || (sink.withLatency && !sink.latency.close(error))) return fail(kFailure, error);
    if (!l.plotPath.empty()) {
        // sink.plot is set whenever plotPath is not empty: openWriters tests the same condition.
        if (const int status = writeText(job.plot, sink.plot->svg(captionOf(job)))) return status;
    }
    if (!l.envelopesPath.empty())
        if (const int status = writeText(job.envelopes, svg)) return status;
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

int writeEnvelopesOnly(RenderJob& job) {
    std::string svg, error;
    // Measured before the output is prepared, so a module that cannot be measured leaves the
    // output path untouched.
    if (const int status = envelopesPicture(job, svg)) return status;
    job.envelopes.replaceProtected = job.line.force;
    if (!job.envelopes.prepare(job.line.envelopesPath, error)) return fail(kFailure, error);
    if (const int status = writeText(job.envelopes, svg)) return status;
    if (!job.envelopes.commit(error)) return fail(kFailure, error);
    // When the picture itself went to standard output, the message moves to standard error so that
    // it does not end up inside the SVG.
    if (!job.line.quiet)
        (job.envelopes.toStandardOutput() ? std::cerr : std::cout) << "zelk-render: wrote " << job.line.envelopesPath << "\n";
    return 0;
}

}  // namespace zelk::render
