// Built-in test signals, so that a render needs no downloaded sound; each is
// generated block by block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tools/render/sound_source.h"

namespace zelk::render {

// "sine:FREQ", "noise", "clicks:INTERVAL_MS", "sweep" or "sweep:F0:F1",
// "dc:LEVEL": a mono signal of `frames` at `sampleRate`. All but dc fade in
// and out over 5 ms; with "plain:" before the name (plain:sine:440) none
// does. Null with a reason for a name that is none of these or a bad
// parameter.
bool isSignalName(const std::string& name);
std::unique_ptr<SoundSource> makeSignal(const std::string& name, int64_t frames, double sampleRate,
                                        std::string& error);

}  // namespace zelk::render
