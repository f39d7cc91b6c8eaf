// Files told apart by device and inode, so that a second path to the same
// file (a symlink, a bind mount, "..") is still recognised.
#pragma once

#include <string>
#include <vector>

namespace zelk::render {

struct NamedFile {
    std::string path;  // "-" is standard input among reads, standard output among writes
    std::string role;  // "INPUT", "--latency" ...
};

// False with a reason when an output is one of the inputs, or two outputs
// are one file (devices such as /dev/null may be named more than once).
bool checkOutputsSpareInputs(const std::vector<NamedFile>& reads, const std::vector<NamedFile>& writes,
                             std::string& error);

}  // namespace zelk::render
