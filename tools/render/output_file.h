// One file the tool writes, finished in a temporary and then put in place:
// renamed over a regular file or a missing path (keeping the old file's mode
// and owner), written through a symlink to its target, and copied into
// anything else (a device, a FIFO) from a temporary in $TMPDIR. A path that
// names one of the tool's inherited descriptors ("-" for standard output,
// /dev/stdout, /dev/fd/N, /proc/self/fd/N) is written through that
// descriptor, as a shell redirect set it up (appending, a pipe, a deleted
// file), never renamed over. A write-protected file is refused unless
// `replaceProtected`. Until commit() the destination is untouched; a failure
// or a signal leaves no temporary behind.
#pragma once

#include <string>

namespace zelk::render {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { abandon(); }

    // Resolves `path` and creates the temporary; false with a one-line reason
    // when the destination cannot be written.
    bool prepare(const std::string& path, std::string& error);
    int descriptor() const { return fd; }  // the temporary, for writing
    const std::string& name() const { return path; }
    bool toStandardOutput() const { return into == 1; }
    bool replaceProtected = false;  // --force: a write-protected file is replaced too

    bool commit(std::string& error);
    void abandon();

private:
    bool prepareRename(const std::string& file, bool exists, unsigned mode, unsigned owner, unsigned group,
                       std::string& error);
    bool prepareDescriptor(int descriptor, std::string& error);
    bool copyInto(std::string& error);

    std::string path;      // as the user named it
    std::string target;    // symlinks resolved
    std::string temporary;  // beside target; empty when copied from $TMPDIR
    int fd = -1;
    int into = -1;  // the inherited descriptor written through, else -1
};

// A temporary file in $TMPDIR (else /tmp), already unlinked so that nothing
// is left behind however the tool ends: its descriptor, or -1 with a reason.
int anonymousTemporary(std::string& error);

// Writes all of `size` bytes, retrying after interruptions.
bool writeAll(int fd, const char* data, size_t size);

}  // namespace zelk::render
