// Sound read block by block: a file through libsndfile, standard input, or a
// built-in test signal; memory stays bounded whatever the length.
#pragma once

#include <cstdint>
#include <string>

namespace zelk::render {

class SoundSource {
public:
    virtual ~SoundSource() = default;
    virtual int channels() const = 0;
    virtual double sampleRate() const = 0;
    // Reads up to `frames` interleaved frames; returns how many were read (0
    // at the end, -1 on a read error).
    virtual int64_t read(float* interleaved, int64_t frames) = 0;
    // Back to the first frame; false when that fails.
    virtual bool rewind() = 0;
    virtual bool lossy() const { return false; }
};

}  // namespace zelk::render
