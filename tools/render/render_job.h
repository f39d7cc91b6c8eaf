// One run of zelk-render, step by step: every input opened and checked,
// every output prepared, all before the render; then the render streamed
// into the outputs, and the outputs put in place. Each step returns 0 or the
// exit status of the one-line error it has reported.
#pragma once

#include <iostream>
#include <memory>
#include <string>

#include "hostlib/module_library.h"
#include "tools/render/command_line.h"
#include "tools/render/output_file.h"
#include "tools/render/renderer.h"
#include "tools/render/sound_file.h"
#include "tools/render/sound_scan.h"

namespace zelk::render {

struct RenderJob {
    CommandLine line;
    RenderSettings settings;
    std::unique_ptr<SoundSource> input;
    SoundScan inputScan;
    ChannelLayout layout;  // how INPUT's channels meet the module's signal pins
    std::unique_ptr<SoundFileReader> reference;
    OutputFile output, latency, plot, envelopes;
    double tailMs = 0.0;
    int64_t plotFirst = 0, plotEnd = 0;  // the frames --plot shows
    std::ostream* report = &std::cout;  // standard error while OUTPUT is standard output
};

int openInput(RenderJob& job);
int loadPinFiles(RenderJob& job);     // the @FILE pins and the automation, with its files
int openReference(RenderJob& job);    // --compare's file: readable, and of the render's rate, channels and length
int checkFiles(RenderJob& job);       // no output is an input, or another output
int planLength(RenderJob& job);       // the tail, the render's length, the warnings
int prepareOutputs(RenderJob& job);
int renderAndFinish(RenderJob& job);    // through the module the command line loaded
int writeEnvelopesOnly(RenderJob& job);  // --envelopes without INPUT and OUTPUT

}  // namespace zelk::render
