/*
 * Moves audio between libsndfile and the program, with failures turned into one-line messages.
 * Both ways of opening a reader end in finishOpen(), which explains a failed open and limits the
 * channel count. Standard input first has its opening bytes probed, then is copied whole to a
 * temporary file, because a pipe cannot be rewound. The writer works on a descriptor that stays
 * the caller's; close() has to be called to learn of errors that show up when the file is
 * finished, since the destructor drops them.
 */
#include "tools/render/sound_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tools/render/output_file.h"

namespace zelk::render {

namespace {

// libsndfile's reason, without its "System error :" prefix and final period;
// the system's own when libsndfile has none ("No Error" after a full disk).
std::string reason(SNDFILE* file, int systemError) {
    std::string text = sf_strerror(file);
    const std::string prefix = "System error : ";
    if (text.rfind(prefix, 0) == 0) text = text.substr(prefix.size());
    if (!text.empty() && text.back() == '.') text.pop_back();
    if ((text.empty() || text == "No Error") && systemError != 0) text = std::strerror(systemError);
    return text;
}

// The first bytes of a stream, as a file of their own for libsndfile.
struct Prefix {
    const std::string& bytes;
    sf_count_t position = 0;
};

sf_count_t prefixLength(void* p) { return static_cast<sf_count_t>(static_cast<Prefix*>(p)->bytes.size()); }
sf_count_t prefixSeek(sf_count_t offset, int whence, void* p) {
    Prefix& f = *static_cast<Prefix*>(p);
    const sf_count_t base = whence == SEEK_CUR ? f.position : whence == SEEK_END ? prefixLength(p) : 0;
    // Clamped to the prefix, so a header that points past it lands at its end: with 65536 bytes
    // held, a seek to 100000 gives 65536 and the next read returns 0.
    f.position = std::clamp<sf_count_t>(base + offset, 0, prefixLength(p));
    return f.position;
}
sf_count_t prefixRead(void* out, sf_count_t count, void* p) {
    Prefix& f = *static_cast<Prefix*>(p);
    const sf_count_t n = std::clamp<sf_count_t>(prefixLength(p) - f.position, 0, count);
    std::memcpy(out, f.bytes.data() + f.position, static_cast<size_t>(n));
    f.position += n;
    return n;
}
sf_count_t prefixWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t prefixTell(void* p) { return static_cast<Prefix*>(p)->position; }

// Whether libsndfile knows the format that `bytes` start with: a stream that
// is not sound (/dev/zero) is refused from its first bytes, not copied whole.
bool soundFormatKnown(const std::string& bytes) {
    SF_VIRTUAL_IO io = {prefixLength, prefixSeek, prefixRead, prefixWrite, prefixTell};
    Prefix prefix{bytes};
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE* probe = sf_open_virtual(&io, SFM_READ, &info, &prefix);
    if (probe) {
        sf_close(probe);
        return true;
    }
    // Just this one error counts as unknown. The prefix may cut a valid file short, and other
    // complaints about it are left to the open of the whole copy.
    return sf_error(nullptr) != SF_ERR_UNRECOGNISED_FORMAT;
}

// Reads into `buffer` until it is full or the stream ends; false on an error.
bool readStandardInput(char* buffer, size_t size, size_t& got) {
    got = 0;
    // A pipe may hand over less than was asked for, so the loop goes on until the end of the
    // stream; a count below size then means the end, which copyStandardInput() relies on.
    while (got < size) {
        const ssize_t n = ::read(STDIN_FILENO, buffer + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Standard input copied into an unlinked temporary: -1 with a reason.
int copyStandardInput(std::string& error) {
    constexpr size_t kPrefixBytes = 1 << 16;
    std::string prefix(kPrefixBytes, '\0');
    size_t got = 0;
    if (!readStandardInput(prefix.data(), prefix.size(), got)) {
        error = std::string("-: cannot read standard input: ") + std::strerror(errno);
        return -1;
    }
    if (!soundFormatKnown(prefix.substr(0, got))) {
        error = "-: cannot read: " + reason(nullptr, 0);
        return -1;
    }
    const int fd = anonymousTemporary(error);
    if (fd < 0) return -1;
    bool ok = writeAll(fd, prefix.data(), got);
    // For 150000 bytes the blocks are 65536, 65536 and 18928, and the short one ends the loop. An
    // input of exactly 65536 bytes takes one further read, of 0 bytes.
    for (size_t n = got; ok && n == kPrefixBytes;)  // a short read was the end
        ok = readStandardInput(prefix.data(), kPrefixBytes, n) && writeAll(fd, prefix.data(), n);
    if (!ok) {
        // Built before close(), which may change errno.
        error = std::string("-: cannot read standard input: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    // The copy left the offset at the end, and libsndfile reads from where the descriptor stands.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// Why libsndfile found a header it cannot use: for a WAV, the sample rate
// of 0 that its fmt chunk gives; otherwise in general.
std::string unusableHeader(const std::string& path) {
    const std::string general = "its header gives no usable sample rate, channel count or format";
    std::ifstream in(path, std::ios::binary);
    char riff[12];
    if (path == "-" || !in.read(riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return general;
    // Chunks: a four-byte name and a little-endian size, padded to even.
    unsigned char chunk[8];
    while (in.read(reinterpret_cast<char*>(chunk), sizeof chunk)) {
        // Little-endian: the bytes 16 0 0 0 mean 16. The top byte is widened to unsigned first, as
        // an int shifted by 24 could run into its sign bit.
        const uint32_t size = chunk[4] | chunk[5] << 8 | chunk[6] << 16 | uint32_t{chunk[7]} << 24;
        if (std::memcmp(chunk, "fmt ", 4) != 0) {
            in.seekg(size + (size & 1), std::ios::cur);
            continue;
        }
        unsigned char fmt[8];
        if (size < sizeof fmt || !in.read(reinterpret_cast<char*>(fmt), sizeof fmt)) return general;
        // The rate follows two 2-byte fields, format tag and channel count: the bytes 128 187 0 0
        // give 128 + 187 * 256 = 48000.
        const uint32_t rate = fmt[4] | fmt[5] << 8 | fmt[6] << 16 | uint32_t{fmt[7]} << 24;
        return rate == 0 ? "its header gives a sample rate of 0 Hz" : general;
    }
    return general;
}

}  // namespace

SoundFileReader::~SoundFileReader() {
    // libsndfile was told not to close the descriptor (SF_FALSE), so the reader closes its own
    // here, after the handle that uses it. ownedFd is set just for standard input; a descriptor
    // given to openDescriptor() stays open.
    if (file) sf_close(file);
    if (ownedFd >= 0) ::close(ownedFd);
}

bool SoundFileReader::open(const std::string& name, std::string& error) {
    path = name;
    std::memset(&info, 0, sizeof info);
    if (name == "-") {
        // Stored in the member at once, so that the destructor closes it even when the open below
        // fails.
        ownedFd = copyStandardInput(error);
        if (ownedFd < 0) return false;
        file = sf_open_fd(ownedFd, SFM_READ, &info, SF_FALSE);
    } else {
        std::error_code ec;
        // With ec, a missing path does not throw; it counts as no folder, and sf_open() then gives
        // the reason.
        if (std::filesystem::is_directory(name, ec)) {
            error = name + ": is a folder, not a sound file";
            return false;
        }
        file = sf_open(name.c_str(), SFM_READ, &info);
    }
    return finishOpen(error);
}

bool SoundFileReader::openDescriptor(int fd, const std::string& name, std::string& error) {
    path = name;
    std::memset(&info, 0, sizeof info);
    if (lseek(fd, 0, SEEK_SET) != 0) {
        error = name + ": cannot read back: " + std::strerror(errno);
        return false;
    }
    file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    return finishOpen(error);
}

bool SoundFileReader::finishOpen(std::string& error) {
    if (!file) {
        const std::string why = reason(nullptr, errno);
        // libsndfile's "Internal error" for a header whose rate or channels it refuses.
        error = path + ": cannot read: " + (why.find("SF_INFO struct incomplete") != std::string::npos ? unusableHeader(path) : why);
        return false;
    }
    if (info.channels < 1 || info.channels > 256 || info.samplerate < 1) {
        error = path + ": no audio channels, or too many";
        return false;
    }
    return true;
}

int64_t SoundFileReader::read(float* interleaved, int64_t frames) {
    const sf_count_t got = sf_readf_float(file, interleaved, frames);
    // No frames without an error is the end (0), with one a failure (-1). Frames decoded before
    // the damage are still returned first.
    return got < 0 || (got == 0 && sf_error(file) != SF_ERR_NO_ERROR) ? -1 : got;
}

bool SoundFileReader::rewind() { return sf_seek(file, 0, SEEK_SET) == 0; }

bool SoundFileReader::lossy() const {
    const int minor = info.format & SF_FORMAT_SUBMASK;
    // An Ogg container counts as lossy whatever codec it holds.
    return minor == SF_FORMAT_VORBIS || minor == 0x0064 /* Opus */ || minor == 0x0080 || minor == 0x0081 ||
           minor == 0x0082 /* MPEG layers */ || (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG;
}

SoundFileWriter::~SoundFileWriter() {
    if (file) sf_close(file);
}

bool SoundFileWriter::open(int fd, const std::string& fileName, const SoundFormat& format, int channels,
                           double sampleRate, std::string& error) {
    name = fileName;
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = channels;
    info.format = format.sndfile;
    file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file) {
        // libsndfile's "Format not recognised" for a channel count or rate
        // that the container cannot hold: say which.
        const std::string why = sf_format_check(&info) ? reason(nullptr, errno)
                                                       : "it cannot hold " + std::to_string(channels) + " channels at " +
                                                             std::to_string(info.samplerate) + " Hz";
        error = name + ": cannot write " + format.description + ": " + why;
        return false;
    }
    // libsndfile takes the PEAK setting just until samples are written, so it comes right after
    // the open. With clipping on, 1.5 written as 16-bit becomes 32767.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return true;
}

std::string SoundFileWriter::failure() {
    const int code = errno;
    return name + ": cannot write: " + reason(file, code);
}

bool SoundFileWriter::write(const float* interleaved, int64_t frames, std::string& error) {
    // Cleared so that a leftover errno cannot be reported as the cause of this failure.
    errno = 0;
    if (sf_writef_float(file, interleaved, frames) == frames) return true;
    error = failure();
    return false;
}

bool SoundFileWriter::close(std::string& error) {
    if (!file) return true;
    errno = 0;
    const int closed = sf_close(file);
    const int code = errno;
    // sf_close() frees the handle even when it fails, so the pointer is cleared before the result
    // is looked at; otherwise the destructor would close it again. A second close() returns true.
    file = nullptr;
    if (closed == 0) return true;
    error = name + ": cannot write: " + std::strerror(code != 0 ? code : EIO);
    return false;
}

}  // namespace zelk::render
