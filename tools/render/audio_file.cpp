#include "tools/render/audio_file.h"

#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace zelk::render {

namespace {

// libsndfile's reason, without its "System error :" prefix and final period.
std::string reason(SNDFILE* file) {
    std::string text = sf_strerror(file);
    const std::string prefix = "System error : ";
    if (text.rfind(prefix, 0) == 0) text = text.substr(prefix.size());
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::string temporaryBeside(const std::string& path) {
    return path + ".partial-" + std::to_string(static_cast<long>(getpid()));
}

bool moveIntoPlace(const std::string& temporary, const std::string& path, std::string& error) {
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": cannot write: " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool readAudio(const std::string& path, Audio& audio, std::string& error) {
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        error = path + ": cannot read: " + reason(nullptr);
        return false;
    }
    if (info.channels < 1 || info.frames < 0) {
        sf_close(file);
        error = path + ": no audio channels";
        return false;
    }
    std::vector<float> interleaved(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    audio.sampleRate = info.samplerate;
    audio.channels.assign(static_cast<size_t>(info.channels), std::vector<float>(static_cast<size_t>(got)));
    for (sf_count_t f = 0; f < got; ++f)
        for (int c = 0; c < info.channels; ++c)
            audio.channels[static_cast<size_t>(c)][static_cast<size_t>(f)] =
                interleaved[static_cast<size_t>(f) * static_cast<size_t>(info.channels) + static_cast<size_t>(c)];
    return true;
}

bool writeAudio(const std::string& path, const Audio& audio, SampleFormat format, std::string& error) {
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = static_cast<int>(audio.sampleRate);
    info.channels = static_cast<int>(audio.channels.size());
    const int sub = format == SampleFormat::Pcm16 ? SF_FORMAT_PCM_16 : format == SampleFormat::Pcm24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT;
    info.format = SF_FORMAT_WAV | sub;
    const std::string temporary = temporaryBeside(path);
    SNDFILE* file = sf_open(temporary.c_str(), SFM_WRITE, &info);
    if (!file) {
        error = path + ": cannot write: " + reason(nullptr);
        std::remove(temporary.c_str());
        return false;
    }
    // PCM output is clipped rather than wrapped.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const size_t frames = audio.frames();
    std::vector<float> interleaved(frames * audio.channels.size());
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < audio.channels.size(); ++c) interleaved[f * audio.channels.size() + c] = audio.channels[c][f];
    const sf_count_t wrote = sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
    const int closed = sf_close(file);
    if (wrote != static_cast<sf_count_t>(frames) || closed != 0) {
        error = path + ": cannot write: " + reason(nullptr);
        std::remove(temporary.c_str());
        return false;
    }
    return moveIntoPlace(temporary, path, error);
}

bool writeTextFile(const std::string& path, const std::string& text, std::string& error) {
    const std::string temporary = temporaryBeside(path);
    {
        std::ofstream out(temporary, std::ios::binary);
        if (out) out << text;
        if (!out || !out.flush()) {
            error = path + ": cannot write: " + std::strerror(errno);
            out.close();
            std::remove(temporary.c_str());
            return false;
        }
    }
    return moveIntoPlace(temporary, path, error);
}

}  // namespace zelk::render
