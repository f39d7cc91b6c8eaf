// Renders sound through module instances as a host does: instances opened on
// the calling thread, their blocks processed on a processing thread started
// for the render (never seeded, so the random variations repeat run to run).
// Everything streams block by block.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hostlib/module_library.h"
#include "tools/render/automation.h"
#include "tools/render/pin_options.h"
#include "tools/render/sound_file.h"
#include "tools/render/sound_scan.h"

namespace zelk::render {

// A @FILE signal that drives a pin, read alongside the render one block at a
// time; after its end it holds its last value.
struct PinFile {
    std::unique_ptr<SoundFileReader> reader;
    SoundScan scan;
    std::vector<float> block;  // the render's current block
    bool advance(int32_t frames);  // reads the next block; false on a read error
};

// How INPUT's channels meet the module's signal pins: `groups` sets of
// instances (a module of one signal input and output takes each channel
// apart; any other, the whole INPUT at once), each feeding its signal inputs
// from the INPUT channels `feeds` names and giving table.outputPins.size()
// channels of OUTPUT, group by group. A mono INPUT feeds every signal input.
struct ChannelLayout {
    size_t groups = 1;
    std::vector<std::vector<size_t>> feeds;  // per group, per signal input: its INPUT channel
    size_t outputsPerGroup = 1;
    size_t outputChannels() const { return groups * outputsPerGroup; }
};

// False with the reason when the module has no signal output, or INPUT's
// channel count fits none of its signal inputs.
bool channelLayout(const PinTable& table, int inputChannels, ChannelLayout& layout, std::string& error);

struct RenderSettings {
    const PinTable* table = nullptr;  // the module's pins, as the options name them
    int32_t blockSize = 1024;
    int voices = 1;            // instances per group, Phase Shift spread over one grain period
    int64_t totalFrames = 0;   // the input and the tail after it
    float gain = 1.0f;         // applied to the sum of the voices
    std::vector<PinValue> pins;  // one per table option
    std::vector<AutomationEvent> automation;
    std::map<std::string, PinFile> pinFiles;  // the @FILE signals, by file name
    std::vector<bool> inputChanging;          // per input channel
    // True once an allocation in the process has failed, the module's among
    // them (a module may fall silent instead of failing); empty: not known.
    std::function<bool()> allocationFailed;
};

// One block of the render: per channel, `frames` samples from `frame` on.
struct RenderBlock {
    int64_t frame;
    int32_t frames;
    const ChannelLayout& layout;
    const std::vector<std::vector<float>>& input;    // per INPUT channel, as the module was given it
    const std::vector<std::vector<float>>& output;   // per OUTPUT channel: the group's voices summed, with the gain
    const std::vector<std::vector<float>>& latency;  // per group: its first voice's Latency (ms) output (0 without one)
};

// Called on the processing thread for every block; false (with a reason)
// stops the render.
using BlockSink = std::function<bool(const RenderBlock& block, std::string& error)>;

struct RenderResult {
    double processingSeconds = 0.0;  // from the first block to the last
    int suspendedInstances = 0;      // instances asleep at the end of the render
};

bool renderThroughModule(const hostlib::ModuleEntryPoints& module, SoundSource& input, RenderSettings& settings,
                         const BlockSink& sink, RenderResult& result, std::string& error);

}  // namespace zelk::render
