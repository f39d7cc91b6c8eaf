// zelk-render's options: declared once for CLI11, each with its default and
// its upper bound, and checked before anything is read or written.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hostlib/module_library.h"

#include "tools/render/pin_options.h"
#include "tools/render/sound_format.h"
#include "tools/render/time_text.h"

namespace zelk::render {

constexpr int kUsage = 2;
constexpr int kFailure = 1;

// Upper bounds of the numeric options.
constexpr int kMostBlockSize = 65536;
constexpr int kMostVoices = 64;
constexpr double kMostTailMs = 3600000.0;  // an hour
constexpr double kMostLengthSeconds = 3600.0;
constexpr double kLeastRate = 1000.0, kMostRate = 768000.0;
constexpr double kMostGainDb = 40.0;
constexpr double kMostDiffDb = 1000.0;

struct CommandLine {
    std::string input, output;
    std::unique_ptr<hostlib::ModuleLibrary> module;  // loaded from --module before the pin options are known
    PinTable pinTable;                  // the module's pins, as options
    std::vector<PinValue> pins;         // one per pinTable option
    std::vector<std::string> pinTexts;  // as given (or defaulted), for the plot's caption
    int blockSize = 1024, voices = 1;
    bool tailAuto = true;
    double tailMs = 0.0, lengthSeconds = 2.0, rate = 44100.0, maxDiffDb = -120.0, gainDb = 0.0;
    bool lengthGiven = false, rateGiven = false;
    std::string modulePath, latencyPath, plotPath, envelopesPath, automatePath, comparePath;
    std::string plotRangeText;  // empty: the whole render
    TimeText plotStart, plotEnd;
    SoundFormat outputFormat, latencyFormat;
    bool quiet = false, verbose = false;
    bool force = false;  // replace write-protected outputs
    int progress = 0;  // 0: on a terminal; 1 on; -1 off
};

// Loads the module that --module names (or the default), then fills `line`
// from the arguments with the module's pins as options. False when the tool
// should exit now with `status` (after --help or --version, 0; after a usage
// error reported, 2; when the module cannot be loaded, 1).
bool parseCommandLine(int argc, char** argv, CommandLine& line, int& status);

// One line on standard error: "zelk-render: MESSAGE"; returns `status`.
int fail(int status, const std::string& message);
void warn(const std::string& message);

}  // namespace zelk::render
