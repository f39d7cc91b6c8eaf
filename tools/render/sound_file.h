// Sound files through libsndfile: a reader that streams a file (or standard
// input, kept in an unlinked temporary so that it can be read twice) and a
// writer that streams into an open descriptor.
#pragma once

#include <sndfile.h>

#include <string>

#include "tools/render/sound_format.h"
#include "tools/render/sound_source.h"

namespace zelk::render {

class SoundFileReader final : public SoundSource {
public:
    SoundFileReader() = default;
    SoundFileReader(const SoundFileReader&) = delete;
    SoundFileReader& operator=(const SoundFileReader&) = delete;
    ~SoundFileReader() override;

    // `path` "-" reads standard input. False with a one-line reason.
    bool open(const std::string& path, std::string& error);
    // Reads a file being written through `fd` (not taken over).
    bool openDescriptor(int fd, const std::string& name, std::string& error);

    int channels() const override { return info.channels; }
    double sampleRate() const override { return info.samplerate; }
    int64_t read(float* interleaved, int64_t frames) override;
    bool rewind() override;
    bool lossy() const override;
    const std::string& name() const { return path; }

private:
    bool finishOpen(std::string& error);
    std::string path;
    SF_INFO info{};
    SNDFILE* file = nullptr;
    int ownedFd = -1;
};

class SoundFileWriter {
public:
    SoundFileWriter() = default;
    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;
    ~SoundFileWriter();

    // Writes into `fd` (not taken over), named `name` in messages. Float
    // files get no PEAK chunk (its time stamp would change every run); PCM
    // is clipped, never wrapped.
    bool open(int fd, const std::string& name, const SoundFormat& format, int channels, double sampleRate,
              std::string& error);
    bool write(const float* interleaved, int64_t frames, std::string& error);
    bool close(std::string& error);

private:
    std::string failure();
    std::string name;
    SNDFILE* file = nullptr;
};

}  // namespace zelk::render
