// zelk-validate's command line: the module, the depth and seed, which checks
// run, the time limits and the JUnit report.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/validate/validator.h"

namespace zelk::validate {

struct Options {
    std::string only;                 // run this check alone, when set
    std::vector<std::string> skipped;  // leave these out
    std::string junitPath;            // also write a JUnit report, when set
    double deadline = -1.0;           // the whole run, in seconds
    double checkTimeout = 60.0;       // one check, in seconds
};

// Reads the command line into `context` (module path, level, seed) and
// `options`. An exit status when the run ends here: 0 after --help or
// --version, 2 for a wrong command line (its message already written).
std::optional<int> parseCommandLine(int argc, char** argv, Context& context, Options& options);

// Whether `options` lets `check` run at all (--only, --skip).
bool selected(const Options& options, const Check& check);

}  // namespace zelk::validate
