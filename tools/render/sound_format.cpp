/*
 * Decides the container and sample type of an output file and packs them into the format number
 * that libsndfile takes. chooseSoundFormat() names a container from the type or else the
 * extension, looks it up in kContainers, picks samples it can hold, then asks libsndfile whether
 * it can write the pair. The result is to be used after true alone, because the last check comes
 * after format has been filled in.
 */
#include "tools/render/sound_format.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "tools/render/message_text.h"

namespace zelk::render {

namespace {

struct Container {
    const char* type;
    int major;
    bool holdsFloat;
    const char* name;
};

// The names are also written out in the two messages of chooseSoundFormat(), so a new row needs
// those changed too.
constexpr Container kContainers[] = {
    {"wav", SF_FORMAT_WAV, true, "WAV"},   {"flac", SF_FORMAT_FLAC, false, "FLAC"},
    {"aiff", SF_FORMAT_AIFF, true, "AIFF"}, {"aif", SF_FORMAT_AIFF, true, "AIFF"},
    {"ogg", SF_FORMAT_OGG, false, "OGG"},  {"au", SF_FORMAT_AU, true, "AU"},
};

std::string lower(std::string s) {
    // tolower() is undefined for most negative values, so characters pass through as unsigned.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The extension of the last path component, lower case; empty for none.
std::string extensionOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    // A leading dot makes a hidden file, not an extension: ".wav" has none, while "mix.v2.WAV"
    // gives "wav".
    return dot == std::string::npos || dot == 0 ? std::string() : lower(name.substr(dot + 1));
}

const Container* findContainer(const std::string& type) {
    for (const Container& c : kContainers)
        if (type == c.type) return &c;
    return nullptr;
}

}  // namespace

bool chooseSoundFormat(const std::string& path, const std::string& type, const std::string& samples,
                       const std::string& what, SoundFormat& format, std::string& error) {
    const std::string extension = extensionOf(path);
    const std::string wanted = !type.empty() ? lower(type) : extension.empty() ? "wav" : extension;
    const Container* c = findContainer(wanted);
    if (!c) {
        error = type.empty() ? what + ": unknown extension " + quoted("." + extension) + " (wav, flac, aiff, aif, ogg, au; or --type)"
                             : "--type: " + quoted(type) + " is not one of wav, flac, aiff, ogg, au";
        return false;
    }
    int minor = 0;
    std::string sampleName;
    if (c->major == SF_FORMAT_OGG) {
        if (!samples.empty()) {
            error = what + ": OGG holds Vorbis only, not --format " + samples;
            return false;
        }
        minor = SF_FORMAT_VORBIS;
        // Without a choice of samples, FLAC lands here and gets 24 bits, while WAV goes on to the
        // float branch.
        sampleName = "Vorbis";
    } else if (samples == "16" || samples == "24" || (samples.empty() && !c->holdsFloat)) {
        minor = samples == "16" ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24;
        sampleName = samples == "16" ? "16-bit" : "24-bit";
    } else if (samples.empty() || samples == "float") {
        if (!c->holdsFloat) {
            error = what + ": " + c->name + " cannot hold float samples (--format 16 or 24)";
            return false;
        }
        minor = SF_FORMAT_FLOAT;
        sampleName = "float";
    } else {
        error = "--format: " + quoted(samples) + " is not one of float, 16, 24";
        return false;
    }
    format.sndfile = c->major | minor;
    format.description = sampleName + " " + c->name;
    format.lossy = minor == SF_FORMAT_VORBIS;
    format.floating = minor == SF_FORMAT_FLOAT;
    SF_INFO probe;
    std::memset(&probe, 0, sizeof probe);
    // One channel at 44100 Hz merely completes the question; the real count and rate are tried
    // when the file is opened. This catches a libsndfile built without the codec.
    probe.samplerate = 44100;
    probe.channels = 1;
    probe.format = format.sndfile;
    if (!sf_format_check(&probe)) {
        error = what + ": this libsndfile cannot write " + format.description;
        return false;
    }
    return true;
}

}  // namespace zelk::render
