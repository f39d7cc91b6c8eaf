// Built-in test signals, so that a render needs no downloaded sound.
#pragma once

#include <string>

#include "tools/render/audio_file.h"

namespace zelk::render {

// "sine:FREQ", "noise", "clicks:INTERVAL_MS", "sweep" or "sweep:F0:F1",
// "dc:LEVEL": a mono signal of `seconds` at `sampleRate`. False with a reason
// for a name that is none of these or a bad parameter.
bool isSignalName(const std::string& name);
bool makeSignal(const std::string& name, double seconds, double sampleRate, Audio& audio, std::string& error);

}  // namespace zelk::render
