// The container and sample format of a written sound file: the container from
// --type or the file's extension, the samples from --format.
#pragma once

#include <string>

namespace zelk::render {

struct SoundFormat {
    int sndfile = 0;         // libsndfile's major | minor format
    std::string description;  // "float WAV", "24-bit FLAC"
    bool lossy = false;
    bool floating = false;  // float samples: values beyond full scale survive
};

// `type` is wav, flac, aiff, ogg, au or empty (from the extension; none is
// WAV); `samples` is float, 16, 24 or empty (float where the container holds
// it, else 24-bit; OGG is Vorbis and takes none). False with a reason naming
// `what` for an unknown type or extension and for a pair the container cannot
// hold.
bool chooseSoundFormat(const std::string& path, const std::string& type, const std::string& samples,
                       const std::string& what, SoundFormat& format, std::string& error);

}  // namespace zelk::render
