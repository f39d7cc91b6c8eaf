/*
 * Finds the largest sample difference between two decoded sounds. compareSounds first compares
 * rate and channels, then reads both in step, one chunk at a time, and discovers unequal lengths
 * only when one sound runs out. A mismatch is an ordinary result, returned as true with a text;
 * false is kept for a sound that cannot be read.
 */
#include "tools/render/compare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace zelk::render {

namespace {

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", v);
    return text;
}

// Reads up to `frames`, as many as the source gives: fewer only at its end.
int64_t readFully(SoundSource& source, float* into, int64_t frames) {
    int64_t got = 0;
    // One read may give fewer frames than asked for, and without the loop that would pass for the
    // end of the sound. The offset counts floats, hence the factor of the channels.
    while (got < frames) {
        const int64_t more = source.read(into + got * source.channels(), frames - got);
        if (more < 0) return -1;
        if (more == 0) break;
        got += more;
    }
    return got;
}

// Two NaNs, or two equal infinities, match; a NaN against a number, or
// opposite infinities, differ without limit.
double difference(float a, float b) {
    // Equality is tested first because subtracting equal infinities gives NaN.
    if (a == b || (std::isnan(a) && std::isnan(b))) return 0.0;
    const double d = std::fabs(static_cast<double>(a) - b);
    // A NaN must not reach std::max in compareSounds, which would keep the old maximum and lose
    // the difference.
    return std::isnan(d) ? INFINITY : d;
}

}  // namespace

std::string formatMismatch(double referenceRate, int referenceChannels, double rate, int channels) {
    if (referenceRate != rate) return "sample rate " + number(referenceRate) + " Hz, the render's " + number(rate) + " Hz";
    if (referenceChannels != channels)
        return std::to_string(referenceChannels) + " channels, the render " + std::to_string(channels);
    return "";
}

std::string lengthMismatch(int64_t referenceFrames, int64_t frames) {
    if (referenceFrames == frames) return "";
    return "length " + std::to_string(referenceFrames) + " frames, the render's " + std::to_string(frames);
}

bool compareSounds(SoundSource& written, SoundSource& reference, Comparison& result, std::string& error) {
    result = Comparison{};
    result.mismatch = formatMismatch(reference.sampleRate(), reference.channels(), written.sampleRate(), written.channels());
    if (!result.mismatch.empty()) return true;
    constexpr int64_t kChunk = 4096;
    // One size serves both buffers, as the channel counts are known to be equal by now.
    const size_t samples = static_cast<size_t>(kChunk) * static_cast<size_t>(written.channels());
    std::vector<float> a(samples), b(samples);
    int64_t frames = 0;
    for (;;) {
        const int64_t gotA = readFully(written, a.data(), kChunk);
        const int64_t gotB = readFully(reference, b.data(), kChunk);
        if (gotA < 0 || gotB < 0) {
            error = "cannot read a damaged or unreadable sound";
            return false;
        }
        const size_t n = static_cast<size_t>(std::min(gotA, gotB)) * static_cast<size_t>(written.channels());
        for (size_t i = 0; i < n; ++i) result.largest = std::max(result.largest, difference(a[i], b[i]));
        frames += std::min(gotA, gotB);
        if (gotA != gotB) {
            // Count the rest of the longer one for the message.
            SoundSource& longer = gotA > gotB ? written : reference;
            // With 10000 frames written against 9000, the third chunk gives 1808 and 808: frames
            // reaches 9000, more is 1000, and the lengths come out as 10000 and 9000.
            int64_t more = std::max(gotA, gotB) - std::min(gotA, gotB), got = 0;
            while ((got = readFully(longer, a.data(), kChunk)) > 0) more += got;
            const int64_t lenA = gotA > gotB ? frames + more : frames, lenB = gotA > gotB ? frames : frames + more;
            result.mismatch = lengthMismatch(lenB, lenA);
            return true;
        }
        // Equal short chunks mean that both have ended; lengths that are a multiple of 4096 end on
        // a round of two empty reads.
        if (gotA < kChunk) break;
    }
    result.identical = result.largest == 0.0 && !written.lossy() && !reference.lossy();
    return true;
}

}  // namespace zelk::render
