// Renders sound through module instances as a host does: instances opened on
// the calling thread, their blocks processed on a processing thread started
// for the render (never seeded, so the random variations repeat run to run).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hostlib/module_library.h"
#include "tools/render/audio_file.h"
#include "tools/render/automation.h"
#include "tools/render/pin_options.h"

namespace zelk::render {

struct RenderSettings {
    int32_t blockSize = 1024;
    int voices = 1;           // instances per channel, Phase Shift spread over one grain period
    int64_t tailFrames = 0;   // silence processed after the input ends
    std::vector<PinValue> pins;  // one per pinOptions() entry
    std::vector<AutomationEvent> automation;
    std::map<std::string, Audio> pinFiles;  // the @FILE signals, by file name
};

struct RenderResult {
    Audio output;   // the voices of each channel summed
    Audio latency;  // the Latency (ms) output of each channel's first voice
    int suspendedInstances = 0;  // instances asleep at the end of the render
};

// `whileProcessing` is called on the calling thread every 50 ms until the
// processing thread has finished (a progress display, say).
bool renderThroughModule(const hostlib::ModuleEntryPoints& module, const Audio& input,
                         const RenderSettings& settings, RenderResult& result, std::atomic<int64_t>& framesDone,
                         const std::function<void()>& whileProcessing, std::string& error);

}  // namespace zelk::render
