/*
 * Records which descriptors are open at one moment and answers later questions from that record,
 * so it has to be taken before the program opens anything.
 */
#include "tools/render/inherited_descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

namespace zelk::render {

namespace {

std::set<int>& inherited() {
    static std::set<int> fds;
    return fds;
}

}  // namespace

void noteInheritedDescriptors() {
    std::set<int>& fds = inherited();
    fds.clear();
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(dir)) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            // Skips "." and "..", which are not numbers, and the descriptor that the listing
            // itself uses.
            if (*end == '\0' && end != entry->d_name && fd != dirfd(dir)) fds.insert(static_cast<int>(fd));
        }
        closedir(dir);
    } else {
        for (int fd = 0; fd < 1024; ++fd)
            if (fcntl(fd, F_GETFD) >= 0) fds.insert(fd);
    }
    // Runs after the record is complete, so a stream reopened here stays out of it and still
    // counts as not inherited.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fds.count(fd)) continue;
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

bool inheritedDescriptor(int fd) { return inherited().count(fd) > 0; }

}  // namespace zelk::render
