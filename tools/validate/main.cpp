// zelk-validate: loads a module file through its two exports and shows that
// it survives whatever a host or a patch can send.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tools/validate/outcome.h"
#include "tools/validate/realtime_guard.h"
#include "tools/validate/validator.h"

namespace {

using namespace zelk::validate;

int usage(const std::string& message) {
    std::fprintf(stderr, "zelk-validate: %s\nusage: zelk-validate [--level 1..10] [--seed N] [--only NAME] [--skip NAME,...] MODULE\n",
                 message.c_str());
    return 2;
}

Outcome runHere(const Check& check, Context& context) {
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
            o.text = "real-time violation: " + std::to_string(v.total()) + " calls inside process calls (first: " +
                     v.firstCall + ")";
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
// report fails that check alone.
Outcome runIsolated(const Check& check, Context& context, int timeoutSeconds) {
    int channel[2];
    if (pipe(channel) != 0) return runHere(check, context);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return runHere(check, context);
    if (child == 0) {
        close(channel[0]);
        alarm(static_cast<unsigned>(timeoutSeconds));
        const Outcome o = runHere(check, context);
        const std::string message = std::string(1, o.status) + o.text;
        ssize_t ignored = ::write(channel[1], message.data(), message.size());
        (void)ignored;
        close(channel[1]);
        std::exit(0);  // exit handlers run: leak checkers report here
    }
    close(channel[1]);
    std::string message;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0) message.append(buffer, static_cast<size_t>(n));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    Outcome o;
    if (!message.empty()) {
        o.status = message[0];
        o.text = message.substr(1);
    }
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        o.status = 'f';
        o.text = signal == SIGALRM ? "hung: no result after " + std::to_string(timeoutSeconds) + " s"
                                   : "crashed (signal " + std::to_string(signal) + ")" + (o.text.empty() ? "" : " after: " + o.text);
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

// How long one check may run in its child; ZELK_VALIDATE_CHECK_TIMEOUT (in
// seconds) shortens or lengthens it.
int checkTimeoutSeconds(int level) {
    const char* given = std::getenv("ZELK_VALIDATE_CHECK_TIMEOUT");
    char* end = nullptr;
    const long seconds = given ? std::strtol(given, &end, 10) : 0;
    if (given && *end == 0 && seconds >= 1 && seconds <= 86400) return static_cast<int>(seconds);
    return 120 + 60 * level;
}

}  // namespace

int main(int argc, char** argv) {
    Context context;
    std::string only;
    std::string skip;  // comma-separated check names
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--help" || arg == "-h") {
            std::printf(
                "Usage: zelk-validate [--level 1..10] [--seed N] [--only NAME] [--skip NAME,...] MODULE\n\n"
                "Loads MODULE through its two exports and checks it as a host would use it, one line per check.\n"
                "Exit status: 0 when every check passes, 1 when one fails, 2 for bad usage.\n\n"
                "Options:\n"
                "  -h, --help        print this help and exit\n"
                "  --level N         depth of every check, 1 to 10 (default 5)\n"
                "  --seed N          seed of the random settings (default 1); a failure prints the command that repeats it\n"
                "  --only NAME       run one check\n"
                "  --skip NAME,...   leave out these checks\n\n"
                "Checks:\n");
            for (const Check& c : checks()) std::printf("  %-17s %s\n", c.name, c.description);
            return 0;
        } else if (arg == "--level") {
            const char* v = value();
            char* end = nullptr;
            const long level = v ? std::strtol(v, &end, 10) : 0;
            if (!v || *end || level < 1 || level > 10) return usage("--level: expected 1 to 10");
            context.level = static_cast<int>(level);
        } else if (arg == "--seed") {
            const char* v = value();
            char* end = nullptr;
            const unsigned long seed = v ? std::strtoul(v, &end, 10) : 0;
            if (!v || *end || *v == '-') return usage("--seed: expected a whole number");
            context.seed = static_cast<uint32_t>(seed);
        } else if (arg == "--only") {
            const char* v = value();
            if (!v) return usage("--only: expected a check name");
            only = v;
        } else if (arg == "--skip") {
            const char* v = value();
            if (!v) return usage("--skip: expected check names, separated by commas");
            skip = std::string(",") + v + ",";
        } else if (!arg.empty() && arg[0] == '-') {
            return usage("unknown option " + arg);
        } else if (context.modulePath.empty()) {
            context.modulePath = arg;
        } else {
            return usage("one MODULE only");
        }
    }
    if (context.modulePath.empty()) return usage("MODULE is required");
    bool known = only.empty();
    for (const Check& c : checks()) known = known || only == c.name;
    if (!known) return usage("--only: no check named " + only + " (see --help)");

    std::string error;
    auto library = zelk::hostlib::ModuleLibrary::load(context.modulePath, error);
    if (!library) {
        std::fprintf(stderr, "zelk-validate: %s\n", error.c_str());
        return 1;
    }
    context.library = library.get();
    installRealtimeGuard(reinterpret_cast<const void*>(library->entryPoints().makeModule));
    std::printf("zelk-validate: %s, level %d, seed %u\n", context.modulePath.c_str(), context.level, context.seed);

    int passed = 0, failed = 0, skipped = 0;
    const int timeoutSeconds = checkTimeoutSeconds(context.level);
    for (const Check& check : checks()) {
        if (!only.empty() && only != check.name) continue;
        if (skip.find(std::string(",") + check.name + ",") != std::string::npos) continue;
        const auto t0 = std::chrono::steady_clock::now();
#if defined(_WIN32)
        const Outcome o = runInChildProcess(check, context, timeoutSeconds, runHere);
#else
        const Outcome o = runIsolated(check, context, timeoutSeconds);
#endif
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (o.status == 'f') {
            ++failed;
            std::printf("FAIL %s: %s (reproduce: zelk-validate --level %d --seed %u --only %s %s)\n", check.name,
                        o.text.c_str(), context.level, context.seed, check.name, context.modulePath.c_str());
        } else if (o.status == 's') {
            ++skipped;
            std::printf("skip %-17s %s\n", check.name, o.text.c_str());
        } else {
            ++passed;
            std::printf("ok   %-17s %s%s (%.2f s)\n", check.name, o.status == 'w' ? "warning: " : "", o.text.c_str(), seconds);
        }
        std::fflush(stdout);
    }
    std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
    return failed ? 1 : 0;
}
