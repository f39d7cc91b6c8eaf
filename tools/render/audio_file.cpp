/*
 * Moves whole sounds between files and per-channel vectors. Reading splits the interleaved blocks
 * of the streaming reader by channel; writing weaves the channels together again and passes them
 * to the writer in one call.
 */
#include "tools/render/audio_file.h"

#include "tools/render/output_file.h"
#include "tools/render/sound_file.h"

namespace zelk::render {

bool readAudio(const std::string& path, Audio& audio, std::string& error) {
    SoundFileReader reader;
    if (!reader.open(path, error)) return false;
    const size_t channels = static_cast<size_t>(reader.channels());
    audio.sampleRate = reader.sampleRate();
    // Drops whatever the caller's Audio held, since the loop below only appends. A failure later
    // in the file leaves the frames read so far.
    audio.channels.assign(channels, {});
    std::vector<float> block(4096 * channels);
    for (;;) {
        const int64_t got = reader.read(block.data(), 4096);
        // A negative count is an error and zero is the end of the sound; counts are in frames, not
        // single samples.
        if (got < 0) {
            error = path + ": cannot read: a damaged or unreadable sound";
            return false;
        }
        if (got == 0) return true;
        for (size_t f = 0; f < static_cast<size_t>(got); ++f)
            for (size_t c = 0; c < channels; ++c) audio.channels[c].push_back(block[f * channels + c]);
    }
}

bool writeAudio(const std::string& path, const Audio& audio, SampleFormat format, std::string& error) {
    SoundFormat sound;
    const char* samples = format == SampleFormat::Pcm16 ? "16" : format == SampleFormat::Pcm24 ? "24" : "float";
    if (!chooseSoundFormat(path, "wav", samples, path, sound, error)) return false;
    OutputFile out;
    if (!out.prepare(path, error)) return false;
    SoundFileWriter writer;
    if (!writer.open(out.descriptor(), path, sound, static_cast<int>(audio.channels.size()), audio.sampleRate, error))
        return false;
    const size_t channels = audio.channels.size();
    std::vector<float> interleaved(audio.frames() * channels);
    // frames() is the first channel's length, so no other channel may be shorter.
    for (size_t f = 0; f < audio.frames(); ++f)
        for (size_t c = 0; c < channels; ++c) interleaved[f * channels + c] = audio.channels[c][f];
    // The order matters: the output is committed only after the write and the close have both
    // succeeded.
    return writer.write(interleaved.data(), static_cast<int64_t>(audio.frames()), error) && writer.close(error) &&
           out.commit(error);
}

}  // namespace zelk::render
