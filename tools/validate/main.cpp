// zelk-validate: loads a module file through its two exports and shows that
// it survives whatever a host or a patch can send.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/validate/command_line.h"
#include "tools/validate/outcome.h"
#include "tools/validate/realtime_guard.h"
#include "tools/validate/report.h"
#include "tools/validate/reproduce.h"
#include "tools/validate/validator.h"

namespace {

using namespace zelk::validate;
using Clock = std::chrono::steady_clock;

// Under this, the remaining checks are not started.
constexpr double kDeadlineMargin = 5.0;

struct Tally {
    int passed = 0, failed = 0, skipped = 0;
};

#if !defined(_WIN32)
// Loads the module and reads its declarations, failing where either fails.
void probeDeclarations(Context& context) {
    std::string error;
    auto library = zelk::hostlib::ModuleLibrary::load(context.modulePath, error);
    if (!library) fail(error);
    readShape(library->entryPoints(), error);
    if (!error.empty()) fail(error);
}
#endif

// The module's code first runs in a child: a module that crashes or hangs
// while loading or declaring its pins fails there, and the run still ends
// with its summary. (On Windows a child runs the one check it is started
// for, so there the module is first loaded here.) False when it failed.
bool probeInChild(Context& context, const Options& options) {
#if !defined(_WIN32)
    const Outcome probe = runInChildProcess(Check{"load", "", probeDeclarations, CheckScope::AnyModule}, context, options.checkTimeout);
    if (probe.status == 'f') {
        std::printf("FAIL load: %s\n0 passed, 1 failed, 0 skipped\n", probe.text.c_str());
        std::string ignored;
        if (!options.junitPath.empty()) writeJUnitReport(options.junitPath, context.modulePath, {{"load", probe, 0.0}}, ignored);
        return false;
    }
#else
    (void)context;
    (void)options;
#endif
    return true;
}

// Loads the module here, with the real-time guard around its calls, and reads
// its declarations into the context; null with the message written when
// either fails.
std::unique_ptr<zelk::hostlib::ModuleLibrary> loadModule(Context& context) {
    std::string error;
    auto library = zelk::hostlib::ModuleLibrary::load(context.modulePath, error);
    if (!library) {
        std::fprintf(stderr, "zelk-validate: %s\n", error.c_str());
        return nullptr;
    }
    context.library = library.get();
    installRealtimeGuard(reinterpret_cast<const void*>(library->entryPoints().makeModule));
    context.shape = readShape(library->entryPoints(), error);
    if (!error.empty()) {
        std::fprintf(stderr, "zelk-validate: %s: %s\n", context.modulePath.c_str(), error.c_str());
        return nullptr;
    }
    return library;
}

// One check in its child, or skipped: not for this module, or too little of
// the run's time left.
Outcome runOrSkip(const Check& check, Context& context, const Options& options, double secondsLeft) {
    const bool applies = check.scope == CheckScope::AnyModule ||
                         (check.scope == CheckScope::Granulator ? context.shape.granulator : context.shape.granular != nullptr);
    if (!applies) return Outcome{'s', "granulator only"};
    if (secondsLeft < kDeadlineMargin) return Outcome{'s', "deadline"};
    return runInChildProcess(check, context, std::min(options.checkTimeout, secondsLeft));
}

// The check's line: ok, skip or FAIL with the command that reproduces it.
void printOutcome(const Check& check, const Outcome& o, double seconds, const Context& context, Tally& tally) {
    if (o.status == 'f') {
        ++tally.failed;
        std::printf("FAIL %s: %s (reproduce: %s)\n", check.name, o.text.c_str(), reproduceCommand(check, context).c_str());
    } else if (o.status == 's') {
        ++tally.skipped;
        std::printf("skip %-21s (%s)\n", check.name, o.text.c_str());
    } else {
        ++tally.passed;
        std::printf("ok   %-21s %s%s (%.2f s)\n", check.name, o.status == 'w' ? "warning: " : "", o.text.c_str(), seconds);
    }
    std::fflush(stdout);
}

// Every selected check in turn, each with its line, within the deadline.
std::vector<CheckResult> runChecks(Context& context, const Options& options, Tally& tally) {
    const auto start = Clock::now();
    std::vector<CheckResult> results;
    for (const Check& check : checks()) {
        if (!selected(options, check)) continue;
        const auto t0 = Clock::now();
        const double left = options.deadline - std::chrono::duration<double>(t0 - start).count();
        const Outcome o = runOrSkip(check, context, options, left);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        results.push_back({check.name, o, seconds});
        printOutcome(check, o, seconds, context, tally);
    }
    return results;
}

}  // namespace

int main(int argc, char** argv) {
    Context context;
    Options options;
    if (const auto status = parseCommandLine(argc, argv, context, options)) return *status;
    if (!probeInChild(context, options)) return 1;
    const auto library = loadModule(context);
    if (!library) return 1;
    std::printf("zelk-validate: %s, level %d, seed %u, %zu pins%s\n", context.modulePath.c_str(), context.level,
                context.seed, context.shape.pins.size(), context.shape.granulator           ? ", the granulator"
                : context.shape.granular != nullptr ? ", the multigrain"
                                                    : "");
    Tally tally;
    const std::vector<CheckResult> results = runChecks(context, options, tally);
    std::printf("%d passed, %d failed, %d skipped\n", tally.passed, tally.failed, tally.skipped);
    std::string error;
    if (!options.junitPath.empty() && !writeJUnitReport(options.junitPath, context.modulePath, results, error)) {
        std::fprintf(stderr, "zelk-validate: %s\n", error.c_str());
        return 1;
    }
    return tally.failed ? 1 : 0;
}
