/*
 * Reads a source in blocks to its end, gathers the length and per-channel figures on the way, and
 * rewinds it so that it can be read again.
 */
#include "tools/render/sound_scan.h"

#include <algorithm>
#include <cmath>

namespace zelk::render {

bool scanSound(SoundSource& source, const std::string& name, SoundScan& scan, std::string& error) {
    const size_t channels = static_cast<size_t>(source.channels());
    scan = SoundScan{};
    scan.changing.assign(channels, false);
    scan.lowest.assign(channels, 0.0f);
    scan.highest.assign(channels, 0.0f);
    scan.last.assign(channels, 0.0f);
    std::vector<float> first(channels, 0.0f);
    std::vector<bool> finiteSeen(channels, false);
    constexpr int64_t kChunk = 4096;
    std::vector<float> buffer(static_cast<size_t>(kChunk) * channels);
    for (;;) {
        const int64_t got = source.read(buffer.data(), kChunk);
        if (got < 0) {
            error = name + ": cannot read: a damaged or unreadable sound";
            return false;
        }
        if (got == 0) break;
        for (size_t f = 0; f < static_cast<size_t>(got); ++f) {
            for (size_t c = 0; c < channels; ++c) {
                const float v = buffer[f * channels + c];
                if (scan.frames == 0 && f == 0) first[c] = v;
                // Written as !(v == first) so that NaN, unequal even to itself, counts as change:
                // a channel of nothing but NaN is changing.
                scan.changing[c] = scan.changing[c] || !(v == first[c]);
                if (std::isfinite(v)) {
                    // The first finite sample replaces the initial 0, so 0.2 and 0.5 give a range
                    // of 0.2 to 0.5, not 0 to 0.5.
                    scan.lowest[c] = finiteSeen[c] ? std::min(scan.lowest[c], v) : v;
                    scan.highest[c] = finiteSeen[c] ? std::max(scan.highest[c], v) : v;
                    finiteSeen[c] = true;
                }
                scan.last[c] = v;
            }
        }
        // Added after the block, since the test for the first frame needs the count still at 0 in
        // there.
        scan.frames += got;
    }
    if (!source.rewind()) {
        error = name + ": cannot read it a second time";
        return false;
    }
    return true;
}

}  // namespace zelk::render
