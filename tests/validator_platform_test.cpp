// zelk-validate on every build, the Windows one under Wine included: the
// real-time guard sees the fixture's forbidden calls, and each check runs apart,
// so that a crash, a hang or a thread state left changed fails that check alone.
#include <gtest/gtest.h>

#include <string>

#include "hostlib/module_library.h"
#include "run_command.h"

namespace {

using zelk::test::CommandRun;

// Every check but lifecycle and fp-env, to keep the runs short.
constexpr const char* kOthers =
    "load,sample-rates,block-sizes,split-invariance,isolation,pin-extremes,grain-geometry,events,realtime,"
    "hostile-audio,soak,timing,recovery,open-while-processing";

// A level-1 run against the fixture, each check given at most 5 s.
CommandRun validate(const std::string& fault, const std::string& options) {
    using zelk::hostlib::besideExecutable;
    using zelk::test::shellQuoted;
    return zelk::test::runCommandWith({{"ZELK_MISBEHAVE", fault}, {"ZELK_VALIDATE_CHECK_TIMEOUT", "5"}},
                                      shellQuoted(besideExecutable("zelk-validate")) + " --level 1 " + options + " " +
                                          shellQuoted(besideExecutable("misbehaving_module.sem")));
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ValidatorGuard, CountsEachForbiddenCallInsideABlock) {
    const char* faults[] = {
#if defined(_WIN32)
        "alloc", "lock",  // the Linux builds prove these in validator_tests
#endif
        "sleep", "file",
    };
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        const CommandRun run = validate(fault, "--only realtime");
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(contains(run.output, "FAIL realtime:")) << run.output;
        EXPECT_TRUE(contains(run.output, "0 passed, 1 failed")) << run.output;
    }
#if defined(_WIN32)
    // Every counted import once per block: each wrapper counts and forwards.
    const CommandRun every = validate("imports", "--only realtime");
    EXPECT_TRUE(contains(every.output, "FAIL realtime: 10 allocations, 7 frees, 10 locks, 13 system calls"))
        << every.output;
#endif
    const CommandRun clean = validate("none", "--only realtime");
    EXPECT_EQ(clean.status, 0) << clean.output;
    EXPECT_TRUE(contains(clean.output, "ok   realtime")) << clean.output;
}

struct IsolationCase {
    const char* fault;
    const char* expected;  // the line that must appear
    const char* passing;   // the check that must still pass after it
};

TEST(ValidatorIsolation, AFaultFailsItsOwnCheckAndTheRunGoesOn) {
    // The precision change passes in a shared process: fp-env would take its
    // baseline from the thread that lifecycle left changed.
    const IsolationCase cases[] = {
#if defined(__SANITIZE_ADDRESS__)
        {"crash", "FAIL lifecycle: exit status 1 (a sanitizer", "ok   fp-env"},  // caught before the fault
#else
        {"crash", "FAIL lifecycle: crashed", "ok   fp-env"},
#endif
        {"hang", "FAIL lifecycle: hung: no result after 5 s", "ok   fp-env"},
        {"x87", "FAIL fp-env: floating-point control", "ok   lifecycle"},
    };
    for (const IsolationCase& c : cases) {
        SCOPED_TRACE(c.fault);
        const CommandRun run = validate(c.fault, std::string("--skip ") + kOthers);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(contains(run.output, c.expected)) << run.output;
        EXPECT_TRUE(contains(run.output, c.passing)) << run.output;
        EXPECT_TRUE(contains(run.output, " failed, 0 skipped")) << run.output;  // the run's summary
    }
}

}  // namespace
