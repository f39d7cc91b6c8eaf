// zelk-validate: loads a module file through its two exports and shows that
// it survives whatever a host or a patch can send.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#if !defined(_WIN32)
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "engine/fp_control.h"
#include "tools/validate/outcome.h"
#include "tools/validate/realtime_guard.h"
#include "tools/validate/report.h"
#include "tools/validate/validator.h"

#ifndef ZELK_VERSION
#define ZELK_VERSION "unknown"
#endif

namespace {

using namespace zelk::validate;

Outcome runHere(const Check& check, Context& context) {
#if defined(__i386__) || defined(__x86_64__)
    // Every check starts from the floating-point control the validator
    // started with, whatever an earlier check in this process left behind.
    static const zelk::FpControl startup = zelk::readFpControl();
    zelk::applyFpControl(startup);
#endif
    Outcome o;
    context.warning.clear();
    context.summary.clear();
    context.random.seed(context.seed);
    resetRealtimeViolations();
    try {
        check.run(context);
        o.status = context.warning.empty() ? 'o' : 'w';
        o.text = context.warning.empty() ? context.summary : context.warning;
        // Whatever a check exercises, no process call may allocate or block.
        const RealtimeViolations v = realtimeViolations();
        if (v.total() > 0) {
            o.status = 'f';
            o.text = "real-time violation: " + v.describe();
        }
    } catch (const CheckFailure& e) {
        o.text = e.what();
    } catch (const CheckSkipped& e) {
        o.status = 's';
        o.text = e.what();
    } catch (const std::exception& e) {
        o.text = std::string("validator error: ") + e.what();
    }
    return o;
}

#if !defined(_WIN32)
// Each check runs in a child process, so that a crash, a hang or a leak
// report fails that check alone; a child still running after
// `timeoutSeconds` is killed.
Outcome runIsolated(const Check& check, Context& context, double timeoutSeconds) {
    int channel[2];
    if (pipe(channel) != 0) return runHere(check, context);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return runHere(check, context);
    if (child == 0) {
        close(channel[0]);
        const Outcome o = runHere(check, context);
        const std::string message = std::string(1, o.status) + o.text;
        ssize_t ignored = ::write(channel[1], message.data(), message.size());
        (void)ignored;
        close(channel[1]);
        std::exit(0);  // exit handlers run: leak checkers report here
    }
    close(channel[1]);
    std::string message;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    bool hung = false;
    for (;;) {
        const double left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            hung = true;
            break;
        }
        pollfd p{channel[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::min(left * 1000.0 + 1.0, 1000.0)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
        if (n <= 0) break;  // the child closed its end
        message.append(buffer, static_cast<size_t>(n));
    }
    close(channel[0]);
    // The child may still run exit handlers (a leak check) after its result.
    int status = 0;
    while (!hung && waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) hung = true;
        else usleep(2000);
    }
    if (hung) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        char text[64];
        std::snprintf(text, sizeof text, "hung: no result after %.0f s", timeoutSeconds);
        return Outcome{'f', text};
    }
    Outcome o;
    if (!message.empty()) {
        o.status = message[0];
        o.text = message.substr(1);
    }
    if (WIFSIGNALED(status)) {
        o.status = 'f';
        o.text = "crashed (signal " + std::to_string(WTERMSIG(status)) + ")" + (o.text.empty() ? "" : " after: " + o.text);
    } else if (WEXITSTATUS(status) != 0) {
        o.status = 'f';
        o.text = "exit status " + std::to_string(WEXITSTATUS(status)) + " (a sanitizer or leak report above)" +
                 (message.empty() ? "" : ", check said: " + o.text);
    } else if (message.empty()) {
        o.status = 'f';
        o.text = "ended without a result";
    }
    return o;
}
#endif

// One check in a child process of its own, ended after `timeoutSeconds`.
Outcome runCheck(const Check& check, Context& context, double timeoutSeconds) {
#if defined(_WIN32)
    return runInChildProcess(check, context, static_cast<int>(std::ceil(timeoutSeconds)), runHere);
#else
    return runIsolated(check, context, timeoutSeconds);
#endif
}

const Check* findCheck(const std::string& name) {
    for (const Check& c : checks())
        if (name == c.name) return &c;
    return nullptr;
}

std::vector<std::string> splitNames(const std::string& list) {
    std::vector<std::string> names;
    size_t at = 0;
    while (at <= list.size()) {
        const size_t comma = std::min(list.find(',', at), list.size());
        if (comma > at) names.push_back(list.substr(at, comma - at));
        at = comma + 1;
    }
    return names;
}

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

// How long one check may run in its child: 60 s, or
// ZELK_VALIDATE_CHECK_TIMEOUT seconds where that is set.
double defaultCheckTimeout() {
    const char* given = std::getenv("ZELK_VALIDATE_CHECK_TIMEOUT");
    char* end = nullptr;
    const long seconds = given ? std::strtol(given, &end, 10) : 0;
    return given && *end == 0 && seconds >= 1 && seconds <= 86400 ? static_cast<double>(seconds) : 60.0;
}

// Under this, the remaining checks are not started.
constexpr double kDeadlineMargin = 5.0;

}  // namespace

int main(int argc, char** argv) {
    std::string checkList;
    for (const Check& c : checks()) {
        char line[200];
        std::snprintf(line, sizeof line, "\n  %-21s %s", c.name, c.description);
        checkList += line;
    }
    CLI::App app{"Loads MODULE through its two exports and runs every check on it, deeper with the level;\n"
                 "prints one line per check and a closing summary, and exits 1 on any failure.",
                 "zelk-validate"};
    app.footer("checks:" + checkList);
    // A MODULE path may start with a slash (Wine passes Unix paths).
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("zelk-validate ") + ZELK_VERSION);
    Context context;
    uint64_t seed = 1;
    std::string only, skipList, junitPath;
    double deadline = -1.0, checkTimeout = defaultCheckTimeout();
    app.add_option("MODULE", context.modulePath, "the module library to validate")->required();
    app.add_option("--level", context.level, "depth of every check")->type_name("N")->capture_default_str()->check(CLI::Range(1, 10));
    app.add_option("--seed", seed, "seed of the random choices")->type_name("N")->capture_default_str()
        ->check(CLI::Range(uint64_t{0}, uint64_t{0xFFFFFFFFu}));
    app.add_option("--only", only, "run this check alone")->type_name("NAME");
    app.add_option("--skip", skipList, "leave these checks out")->type_name("NAME,...");
    app.add_option("--deadline", deadline, "time for the whole run (default: 60 s per level)")->type_name("SECONDS")
        ->check(CLI::PositiveNumber);
    app.add_option("--check-timeout", checkTimeout, "a check running longer fails as hung (default: 60 s, or ZELK_VALIDATE_CHECK_TIMEOUT)")->type_name("SECONDS")
        ->capture_default_str()->check(CLI::PositiveNumber);
    app.add_option("--junit", junitPath, "also write the results as JUnit XML")->type_name("FILE.xml");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::CallForVersion&) {
        std::cout << app.version() << "\n";
        return 0;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "zelk-validate: %s (see --help)\n", e.what());
        return 2;
    }
    context.seed = static_cast<uint32_t>(seed);
    if (deadline < 0) deadline = 60.0 * context.level;
    if (!only.empty() && !findCheck(only)) {
        std::fprintf(stderr, "zelk-validate: --only: no check named %s (see --help)\n", only.c_str());
        return 2;
    }
    const std::vector<std::string> skipped = splitNames(skipList);
    for (const std::string& name : skipped)
        if (!findCheck(name)) {
            std::fprintf(stderr, "zelk-validate: --skip: no check named %s (see --help)\n", name.c_str());
            return 2;
        }

    // The module's code first runs in a child: a module that crashes or hangs
    // while loading or declaring its pins fails there, and the run still ends
    // with its summary. (On Windows a child runs the one check it is started
    // for, so there the module is first loaded here.)
#if !defined(_WIN32)
    const Outcome probe = runCheck(Check{"load", "", probeDeclarations, false}, context, checkTimeout);
    if (probe.status == 'f') {
        std::printf("FAIL load: %s\n0 passed, 1 failed, 0 skipped\n", probe.text.c_str());
        std::string ignored;
        if (!junitPath.empty()) writeJUnitReport(junitPath, context.modulePath, {{"load", probe, 0.0}}, ignored);
        return 1;
    }
#endif
    std::string error;
    auto library = zelk::hostlib::ModuleLibrary::load(context.modulePath, error);
    if (!library) {
        std::fprintf(stderr, "zelk-validate: %s\n", error.c_str());
        return 1;
    }
    context.library = library.get();
    installRealtimeGuard(reinterpret_cast<const void*>(library->entryPoints().makeModule));
    context.shape = readShape(library->entryPoints(), error);
    if (!error.empty()) {
        std::fprintf(stderr, "zelk-validate: %s: %s\n", context.modulePath.c_str(), error.c_str());
        return 1;
    }
    std::printf("zelk-validate: %s, level %d, seed %u, %zu pins%s\n", context.modulePath.c_str(), context.level,
                context.seed, context.shape.pins.size(), context.shape.granulator ? ", the granulator" : "");

    const auto start = std::chrono::steady_clock::now();
    std::vector<CheckResult> results;
    int passed = 0, failed = 0, skips = 0;
    for (const Check& check : checks()) {
        if (!only.empty() && only != check.name) continue;
        if (std::find(skipped.begin(), skipped.end(), check.name) != skipped.end()) continue;
        const auto t0 = std::chrono::steady_clock::now();
        const double left = deadline - std::chrono::duration<double>(t0 - start).count();
        Outcome o;
        if (check.granulatorOnly && !context.shape.granulator) o = Outcome{'s', "granulator only"};
        else if (left < kDeadlineMargin) o = Outcome{'s', "deadline"};
        else o = runCheck(check, context, std::min(checkTimeout, left));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        results.push_back({check.name, o, seconds});
        if (o.status == 'f') {
            ++failed;
            std::printf("FAIL %s: %s (reproduce: zelk-validate --level %d --seed %u --only %s %s)\n", check.name,
                        o.text.c_str(), context.level, context.seed, check.name, context.modulePath.c_str());
        } else if (o.status == 's') {
            ++skips;
            std::printf("skip %-21s (%s)\n", check.name, o.text.c_str());
        } else {
            ++passed;
            std::printf("ok   %-21s %s%s (%.2f s)\n", check.name, o.status == 'w' ? "warning: " : "", o.text.c_str(), seconds);
        }
        std::fflush(stdout);
    }
    std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skips);
    if (!junitPath.empty() && !writeJUnitReport(junitPath, context.modulePath, results, error)) {
        std::fprintf(stderr, "zelk-validate: %s\n", error.c_str());
        return 1;
    }
    return failed ? 1 : 0;
}
