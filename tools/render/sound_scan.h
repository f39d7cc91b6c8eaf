// One pass over a sound before the render: its true length (whatever a
// header claims), and per channel whether it changes, its range and its
// last sample.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/render/sound_source.h"

namespace zelk::render {

struct SoundScan {
    int64_t frames = 0;
    std::vector<bool> changing;  // per channel: any sample unlike the first
    // Per channel: the range of its finite samples (0 to 0 without any), so
    // that one NaN or infinity cannot stand for the whole signal.
    std::vector<float> lowest, highest;
    std::vector<float> last;
};

// Reads `source` through and rewinds it; false with a reason naming `name`.
bool scanSound(SoundSource& source, const std::string& name, SoundScan& scan, std::string& error);

}  // namespace zelk::render
