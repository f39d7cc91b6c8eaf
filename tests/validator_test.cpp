// zelk-validate against a module that breaks one rule at a time: each fault
// must fail the checks that target it, and the real module must pass.
#include <gtest/gtest.h>
#include <string>

#include "hostlib/module_library.h"
#include "run_command.h"

namespace {

using ValidatorRun = zelk::test::CommandRun;

// Runs the validator through the shell with one fault and a single check selected, so the
// summary's counts speak of that check alone. `fault` and `check` go into the command unquoted, so
// each must be a plain shell word; only the two paths are quoted.
ValidatorRun validate(const std::string& fault, const std::string& check, const std::string& module) {
    using zelk::test::shellQuoted;
    return zelk::test::runCommand("ZELK_MISBEHAVE=" + fault + " " +
                                  shellQuoted(zelk::hostlib::besideExecutable("zelk-validate")) + " --level 1 --only " +
                                  check + " " + shellQuoted(zelk::hostlib::besideExecutable(module)));
}

// One row is one run. A fault that several checks must notice, such as "nan", takes a row for each
// of them.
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
        // The status must be 1 even for "crash": the validator has to outlive the module's crash
        // and still print its summary.
        EXPECT_EQ(run.status, 1) << run.output;
        // The colon closes the check's name, so a longer name with the same beginning would not
        // match.
        EXPECT_NE(run.output.find(std::string("FAIL ") + c.check + ":"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("0 passed, 1 failed"), std::string::npos) << run.output;
    }
}

// The wrapper with "none" shows that the failures above come from the chosen fault and not from
// the wrapper itself.
TEST(Validator, PassesTheWrapperWithoutFaultsAndTheRealModule) {
    for (const char* module : {"misbehaving_module.sem", zelk::hostlib::kModuleFileName}) {
        const ValidatorRun run = validate("none", "block-sizes", module);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("1 passed, 0 failed"), std::string::npos) << run.output;
    }
}

}  // namespace
