// zelk-validate against a module that breaks one rule at a time: each fault
// must fail the checks that target it, and the real module must pass.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "hostlib/module_library.h"

namespace {

struct ValidatorRun {
    int status;
    std::string output;
};

ValidatorRun validate(const std::string& fault, const std::string& check, const std::string& module) {
    const std::string command = "ZELK_MISBEHAVE=" + fault + " '" + zelk::hostlib::besideExecutable("zelk-validate") +
                                "' --level 1 --only " + check + " '" + zelk::hostlib::besideExecutable(module) +
                                "' 2>&1 </dev/null";
    ValidatorRun run{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    const int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

struct FaultCase {
    const char* fault;
    const char* check;
};

TEST(Validator, CatchesEachFaultInTheChecksThatTargetIt) {
    const FaultCase cases[] = {
        {"alloc", "realtime"},          {"lock", "realtime"},
        {"overrun", "block-sizes"},     {"unwritten", "block-sizes"},
        {"input", "block-sizes"},       {"fpenv", "fp-env"},
        {"nan", "pin-extremes"},        {"nan", "grain-geometry"},
        {"nan", "sample-rates"},        {"nan", "soak"},
        {"state", "split-invariance"},  {"state", "isolation"},
        {"crash", "lifecycle"},
#if defined(__SANITIZE_ADDRESS__)
        {"leak", "lifecycle"},
#endif
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " / " + c.check);
        const ValidatorRun run = validate(c.fault, c.check, "misbehaving_module.sem");
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(std::string("FAIL ") + c.check + ":"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("0 passed, 1 failed"), std::string::npos) << run.output;
    }
}

TEST(Validator, PassesTheWrapperWithoutFaultsAndTheRealModule) {
    for (const char* module : {"misbehaving_module.sem", zelk::hostlib::kModuleFileName}) {
        const ValidatorRun run = validate("none", "block-sizes", module);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("1 passed, 0 failed"), std::string::npos) << run.output;
    }
}

}  // namespace
