#include "tools/render/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/render/partial_files.h"

namespace zelk::render {

namespace {

std::string reasonOf(int code) { return std::strerror(code); }

// Follows symlinks to the path that is finally written; false after 40 hops.
bool resolveLinks(const std::string& path, std::string& resolved) {
    resolved = path;
    for (int hop = 0; hop < 40; ++hop) {
        char link[4096];
        const ssize_t n = readlink(resolved.c_str(), link, sizeof link - 1);
        if (n < 0) return true;  // not a symlink (or missing): written as it is
        link[n] = '\0';
        const size_t slash = resolved.find_last_of('/');
        resolved = link[0] == '/' || slash == std::string::npos ? std::string(link)
                                                                : resolved.substr(0, slash + 1) + link;
    }
    return false;
}

}  // namespace

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int anonymousTemporary(std::string& error) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/zelk-render-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        error = pattern.substr(0, pattern.size() - 19) + ": cannot create a temporary file: " + reasonOf(errno);
        return -1;
    }
    unlink(pattern.c_str());
    return fd;
}

bool OutputFile::prepare(const std::string& name, std::string& error) {
    abandon();
    path = name;
    if (path == "-") {
        fd = anonymousTemporary(error);
        return fd >= 0;
    }
    if (!resolveLinks(path, target)) {
        error = path + ": cannot write: too many levels of symbolic links";
        return false;
    }
    struct stat st;
    if (stat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            error = path + ": cannot write: " + reasonOf(errno);
            return false;
        }
        return prepareRename(target, false, 0, 0, 0, error);
    }
    if (S_ISDIR(st.st_mode)) {
        error = path + ": cannot write: is a folder";
        return false;
    }
    if (S_ISREG(st.st_mode)) return prepareRename(target, true, st.st_mode & 07777, st.st_uid, st.st_gid, error);
    // A device, FIFO or socket is never replaced: it receives the finished file.
    if (access(target.c_str(), W_OK) != 0) {
        error = path + ": cannot write: " + reasonOf(errno);
        return false;
    }
    fd = anonymousTemporary(error);
    return fd >= 0;
}

bool OutputFile::prepareRename(const std::string& into, bool exists, unsigned mode, unsigned owner, unsigned group,
                               std::string& error) {
    temporary = into + ".partial-" + std::to_string(static_cast<long>(getpid()));
    if (!rememberPartialFile(temporary)) {
        error = path + ": cannot write: path too long";
        temporary.clear();
        return false;
    }
    fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = path + ": cannot write: " + reasonOf(errno);
        forgetPartialFile(temporary);
        temporary.clear();
        return false;
    }
    if (exists) {
        // Root keeps the old owner too; a plain user cannot, and keeps the mode.
        if (geteuid() == 0 && fchown(fd, owner, group) != 0) mode &= 0777;  // no set-id bits for another owner
        if (fchmod(fd, mode) != 0) {
            error = path + ": cannot keep its mode: " + reasonOf(errno);
            abandon();
            return false;
        }
    }
    return true;
}

bool OutputFile::copyInto(std::string& error) {
    const int into = toStandardOutput() ? STDOUT_FILENO : open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (into < 0) {
        error = path + ": cannot write: " + reasonOf(errno);
        return false;
    }
    int code = lseek(fd, 0, SEEK_SET) == 0 ? 0 : errno;
    char buffer[1 << 16];
    while (code == 0) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        if (n < 0 || !writeAll(into, buffer, static_cast<size_t>(n))) code = errno;
    }
    if (into != STDOUT_FILENO && close(into) != 0 && code == 0) code = errno;
    if (code != 0) error = path + ": cannot write: " + reasonOf(code);
    return code == 0;
}

bool OutputFile::commit(std::string& error) {
    bool ok = true;
    if (temporary.empty()) {
        ok = copyInto(error);
    } else if (fsync(fd) != 0 || close(fd) != 0) {
        fd = -1;
        ok = false;
        error = path + ": cannot write: " + reasonOf(errno);
    } else {
        fd = -1;
        if (std::rename(temporary.c_str(), target.c_str()) != 0) {
            ok = false;
            error = path + ": cannot write: " + reasonOf(errno);
        } else {
            forgetPartialFile(temporary);
            temporary.clear();
        }
    }
    abandon();
    return ok;
}

void OutputFile::abandon() {
    if (fd >= 0) close(fd);
    fd = -1;
    if (!temporary.empty()) {
        unlink(temporary.c_str());
        forgetPartialFile(temporary);
        temporary.clear();
    }
}

}  // namespace zelk::render
