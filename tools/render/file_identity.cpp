/*
 * Keeps a run from writing over its own inputs, or sending two outputs to one file. Each path is
 * first turned into an identity: device and inode when it can be looked up, a resolved name when
 * it cannot. The identities are then compared pair by pair, and the first clash ends the check
 * with a message. Nothing is opened or created here, so the answer describes the files as they
 * stand at the call.
 */
#include "tools/render/file_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace zelk::render {

namespace {

struct Identity {
    bool known = false;  // false: the path does not exist (yet)
    dev_t device = 0;
    ino_t inode = 0;
    bool shareable = false;  // a character device
    std::string path;       // for paths that do not exist, compared as names
};

Identity identify(const std::string& path, int standardStream) {
    Identity id;
    struct stat st;
    // For "-" the stream itself is looked up, so a shell redirect onto the input file is noticed
    // too.
    const int got = path == "-" ? fstat(standardStream, &st) : stat(path.c_str(), &st);
    if (got == 0) {
        id.known = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
        id.shareable = S_ISCHR(st.st_mode);
    } else if (path != "-") {
        std::error_code ec;
        // Links are resolved only in the part that exists; the rest is tidied as text. With an
        // existing folder out, out/new/../a.wav and out/a.wav compare equal.
        id.path = std::filesystem::weakly_canonical(path, ec).string();
        if (ec) id.path = path;
    }
    return id;
}

bool same(const Identity& a, const Identity& b) {
    if (a.known != b.known) return false;
    // An empty name comes from a standard stream that could not be looked up, and two of those are
    // not taken for one file.
    return a.known ? a.device == b.device && a.inode == b.inode : !a.path.empty() && a.path == b.path;
}

}  // namespace

bool checkOutputsSpareInputs(const std::vector<NamedFile>& reads, const std::vector<NamedFile>& writes,
                             std::string& error) {
    std::vector<Identity> readIds, writeIds;
    for (const NamedFile& r : reads) readIds.push_back(identify(r.path, STDIN_FILENO));
    for (const NamedFile& w : writes) writeIds.push_back(identify(w.path, STDOUT_FILENO));
    for (size_t w = 0; w < writes.size(); ++w) {
        for (size_t r = 0; r < reads.size(); ++r)
            if (readIds[r].known && same(writeIds[w], readIds[r]) && !readIds[r].shareable) {
                error = writes[w].path + ": " + writes[w].role + " would overwrite " + reads[r].role + " " +
                        reads[r].path;
                return false;
            }
        for (size_t o = w + 1; o < writes.size(); ++o)
            if (same(writeIds[w], writeIds[o]) && !writeIds[w].shareable) {
                error = writes[w].path + ": named for two outputs (" + writes[w].role + ", " + writes[o].role + ")";
                return false;
            }
    }
    return true;
}

}  // namespace zelk::render
