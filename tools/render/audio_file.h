// Whole sounds in memory, for pictures and tests: read and written through
// the streaming reader and writer.
#pragma once

#include <string>
#include <vector>

namespace zelk::render {

struct Audio {
    double sampleRate = 44100.0;
    std::vector<std::vector<float>> channels;  // one vector of frames per channel
    size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

enum class SampleFormat { Float32, Pcm16, Pcm24 };

bool readAudio(const std::string& path, Audio& audio, std::string& error);
// A WAV file, put in place as every output of the tool is.
bool writeAudio(const std::string& path, const Audio& audio, SampleFormat format, std::string& error);

}  // namespace zelk::render
