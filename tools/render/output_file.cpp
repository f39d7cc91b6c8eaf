/*
 * Writes an output so that its destination is touched only when the data is complete. Preparing
 * picks the route: a regular or new file gets a temporary beside it, while a device, FIFO, socket
 * or inherited descriptor gets an unnamed temporary. Data is collected in fd; committing then
 * renames the first kind over the target or copies the second kind into its destination.
 * Abandoning drops whatever is pending, and both preparing and committing go through it, so one
 * object can be used again.
 */
#include "tools/render/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/render/inherited_descriptors.h"
#include "tools/render/partial_files.h"

namespace zelk::render {

namespace {

std::string reasonOf(int code) { return std::strerror(code); }

// The number of the descriptor that `path` names, as /proc/PID/fd/N (or
// /proc/PID/task/TID/fd/N) with the folder reached by any path; -1 when it
// names none. `foreign`: the descriptor is another process's.
int descriptorNamed(const std::string& path, bool& foreign) {
    const size_t slash = path.find_last_of('/');
    const std::string number = slash == std::string::npos ? path : path.substr(slash + 1);
    // Nine digits at most keep the number within an int, so std::stoi below cannot throw.
    if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos) return -1;
    char folder[PATH_MAX], self[PATH_MAX];
    const std::string in = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // Resolving both sides turns /proc/self into /proc/PID, so the two can be compared as text.
    if (!realpath(in.c_str(), folder) || !realpath("/proc/self", self)) return -1;
    const std::string f = folder;
    if (f.rfind("/proc/", 0) != 0 || f.size() < 10 || f.compare(f.size() - 3, 3, "/fd") != 0) return -1;
    // For /proc/123/task/456/fd, process is /proc/123 and rest is /task/456; for /proc/123/fd,
    // rest is empty.
    const std::string process = f.substr(0, f.find('/', 6)), rest = f.substr(process.size(), f.size() - 3 - process.size());
    const auto digits = [](const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; };
    if (!digits(process.substr(6)) || !(rest.empty() || (rest.rfind("/task/", 0) == 0 && digits(rest.substr(6)))))
        return -1;
    foreign = process != self;
    return std::stoi(number);
}

// Follows symlinks to the path that is finally written, stopping at a path
// that names a descriptor (its number in `descriptor`, else -1); false after
// 40 hops.
bool resolveLinks(const std::string& path, std::string& resolved, int& descriptor, bool& foreign) {
    resolved = path;
    for (int hop = 0; hop < 40; ++hop) {
        // Checked before the link is read: following /proc/self/fd/1 further would give the name
        // of the file behind it, or a text such as pipe:[N], and lose the descriptor. /dev/stdout
        // takes one hop to get here.
        if ((descriptor = descriptorNamed(resolved, foreign)) >= 0) return true;
        char link[4096];
        const ssize_t n = readlink(resolved.c_str(), link, sizeof link - 1);
        if (n < 0) return true;  // not a symlink (or missing): written as it is
        link[n] = '\0';
        const size_t slash = resolved.find_last_of('/');
        // A relative link counts from the folder that holds it: out/a.wav pointing to b.wav
        // becomes out/b.wav.
        resolved = link[0] == '/' || slash == std::string::npos ? std::string(link)
                                                                : resolved.substr(0, slash + 1) + link;
    }
    return false;
}

}  // namespace

// Repeats until all bytes are out, since write may take only part of them, as pipes often do. On
// false, errno holds the reason.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, and callers build their message from it.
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
        // The 19 characters cut off are "/zelk-render-XXXXXX", which leaves the folder for the
        // message.
        error = pattern.substr(0, pattern.size() - 19) + ": cannot create a temporary file: " + reasonOf(errno);
        return -1;
    }
    // With its name removed at once, the file lives only as long as the descriptor, so even a
    // killed run leaves nothing behind.
    unlink(pattern.c_str());
    return fd;
}

// On success fd is ready to take the data, and the destination has not been changed. On false,
// error begins with the path as the user gave it, not the resolved one.
bool OutputFile::prepare(const std::string& name, std::string& error) {
    abandon();
    path = name;
    // Abandoning does not reset this, and a descriptor left from an earlier use would receive the
    // next file.
    into = -1;
    int descriptor = path == "-" ? STDOUT_FILENO : -1;
    bool foreign = false;
    if (descriptor < 0 && !resolveLinks(path, target, descriptor, foreign)) {
        error = path + ": cannot write: too many levels of symbolic links";
        return false;
    }
    if (foreign) {
        error = path + ": cannot write: a descriptor of another process";
        return false;
    }
    if (descriptor >= 0) return prepareDescriptor(descriptor, error);
    struct stat st;
    if (stat(target.c_str(), &st) != 0) {
        // Only a missing file may be created; other failures, such as a folder that cannot be
        // searched, are reported.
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
    if (S_ISREG(st.st_mode)) {
        // As a shell redirect: a file the user may not write is not replaced.
        if (!replaceProtected && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            // Copied at once, because building the message could change errno.
            const int code = errno;
            error = path + ": cannot write: " + reasonOf(code) + (code == EACCES ? " (--force replaces it)" : "");
            return false;
        }
        return prepareRename(target, true, st.st_mode & 07777, st.st_uid, st.st_gid, error);
    }
    // A device, FIFO or socket is never replaced: it receives the finished file.
    if (access(target.c_str(), W_OK) != 0) {
        error = path + ": cannot write: " + reasonOf(errno);
        return false;
    }
    fd = anonymousTemporary(error);
    return fd >= 0;
}

bool OutputFile::prepareDescriptor(int descriptor, std::string& error) {
    const std::string which = descriptor == STDOUT_FILENO ? "standard output" : "descriptor " + std::to_string(descriptor);
    // Without this check a path like /dev/fd/5 could reach a file that the tool itself had opened
    // under that number.
    if (!inheritedDescriptor(descriptor)) {
        error = path + ": cannot write: " + which + (descriptor == STDOUT_FILENO ? " is closed" : " is not open");
        return false;
    }
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
        error = path + ": cannot write: " + which + " is not open for writing";
        return false;
    }
    into = descriptor;
    // The data waits in a temporary here too, so the descriptor receives nothing from a render
    // that is given up.
    fd = anonymousTemporary(error);
    return fd >= 0;
}

bool OutputFile::prepareRename(const std::string& file, bool exists, unsigned mode, unsigned owner, unsigned group,
                               std::string& error) {
    // A killed render may have left its temporary behind, and PIDs repeat (in
    // a new PID namespace, always): the next free name is taken, the old file
    // left alone.
    const std::string stem = file + ".partial-" + std::to_string(static_cast<long>(getpid()));
    int code = EEXIST;
    // Only a name already taken leads to another try: out.wav.partial-77, then
    // out.wav.partial-77-1, up to 100 names. Any other error ends the loop.
    for (int attempt = 0; attempt < 100 && fd < 0 && code == EEXIST; ++attempt) {
        temporary = attempt == 0 ? stem : stem + "-" + std::to_string(attempt);
        // Noted before the file is created, so that it never exists unrecorded.
        if (!rememberPartialFile(temporary)) {
            error = path + ": cannot write: path too long";
            temporary.clear();
            return false;
        }
        // O_EXCL makes open fail on an existing name, even a symlink, instead of writing into it.
        // A new output keeps the mode 0666 less the umask.
        fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            code = errno;
            forgetPartialFile(temporary);
            temporary.clear();
        }
    }
    if (fd < 0) {
        error = path + ": cannot write: " + reasonOf(code);
        return false;
    }
    if (exists) {
        // Root keeps the old owner too; a plain user cannot, and keeps the mode.
        if (geteuid() == 0 && fchown(fd, owner, group) != 0) mode &= 0777;  // no set-id bits for another owner
        // Set after the owner, as changing the owner can clear the set-id bits.
        if (fchmod(fd, mode) != 0) {
            error = path + ": cannot keep its mode: " + reasonOf(errno);
            abandon();
            return false;
        }
    }
    return true;
}

bool OutputFile::copyInto(std::string& error) {
    // An inherited descriptor is used as it is, at its current position, and is left open
    // afterwards.
    const int out = into >= 0 ? into : open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (out < 0) {
        error = path + ": cannot write: " + reasonOf(errno);
        return false;
    }
    // Writing left the position at the end of the temporary, so it goes back to the start before
    // reading.
    int code = lseek(fd, 0, SEEK_SET) == 0 ? 0 : errno;
    char buffer[1 << 16];
    while (code == 0) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        if (n < 0 || !writeAll(out, buffer, static_cast<size_t>(n))) code = errno;
    }
    // A close can report a write error that came late, so its result counts unless an earlier
    // error is already held.
    if (into < 0 && close(out) != 0 && code == 0) code = errno;
    if (code != 0) error = path + ": cannot write: " + reasonOf(code);
    return code == 0;
}

// Finishes the output and releases everything in either case; on false the temporary is removed,
// not kept for another try.
bool OutputFile::commit(std::string& error) {
    bool ok = true;
    if (temporary.empty()) {
        // The other route calls fsync before the rename, so that after a crash the final name does
        // not stand for data that never reached the disk.
        ok = copyInto(error);
    } else if (fsync(fd) != 0 || close(fd) != 0) {
        fd = -1;
        ok = false;
        error = path + ": cannot write: " + reasonOf(errno);
    } else {
        fd = -1;
        // rename swaps the file in one step: a reader opening the target finds the old contents or
        // the complete new ones.
        if (std::rename(temporary.c_str(), target.c_str()) != 0) {
            ok = false;
            error = path + ": cannot write: " + reasonOf(errno);
        } else {
            forgetPartialFile(temporary);
            temporary.clear();
        }
    }
    // After a successful rename both fd and temporary are already cleared and this does nothing;
    // after a copy it closes the unnamed temporary.
    abandon();
    return ok;
}

// Each member is reset once released, so a second call does nothing. The target is left alone.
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
