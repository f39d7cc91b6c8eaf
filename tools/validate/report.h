// The outcome of each check, and the JUnit XML report that CI systems read.
#pragma once

#include <string>
#include <vector>

#include "tools/validate/outcome.h"

namespace zelk::validate {

struct CheckResult {
    std::string name;
    Outcome outcome;
    double seconds = 0.0;
};

// One test suite named after the module, one test case per check. False with
// the reason in `error` when the file cannot be written.
bool writeJUnitReport(const std::string& path, const std::string& module, const std::vector<CheckResult>& results,
                      std::string& error);

}  // namespace zelk::validate
