// The outcome of each check, and the JUnit XML report that CI systems read.
#pragma once

#include <string>
#include <vector>

namespace zelk::validate {

struct Outcome {
    char status = 'f';  // 'o' passed, 'w' passed with a warning, 'f' failed, 's' skipped
    std::string text;
};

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
