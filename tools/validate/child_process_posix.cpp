// One check in a forked child process, on Linux: the child writes its outcome
// to a pipe and exits, so that its exit handlers (a leak checker) run; a child
// still running after the time given is killed.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/validate/outcome.h"

namespace zelk::validate {

namespace {

using Clock = std::chrono::steady_clock;
// A moment in fractions of the clock's ticks, as a timeout in seconds gives it.
using Deadline = decltype(Clock::now() + std::chrono::duration<double>(0.0));

[[noreturn]] void reportToParent(int channel, const Check& check, Context& context) {
    const Outcome o = runHere(check, context);
    const std::string message = std::string(1, o.status) + o.text;
    ssize_t ignored = ::write(channel, message.data(), message.size());
    (void)ignored;
    close(channel);
    std::exit(0);  // exit handlers run: leak checkers report here
}

// Reads the child's message until it closes its end; false when `until`
// passes first.
bool readMessage(int channel, Deadline until, std::string& message) {
    for (;;) {
        const double left = std::chrono::duration<double>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{channel, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::min(left * 1000.0 + 1.0, 1000.0)));
        if (ready < 0 && errno != EINTR) return true;
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(channel, buffer, sizeof buffer);
        if (n <= 0) return true;  // the child closed its end
        message.append(buffer, static_cast<size_t>(n));
    }
}

// Waits for the child's exit, which may come after its result (a leak check
// in its exit handlers); false when `until` passes first.
bool awaitExit(pid_t child, Deadline until, int& status) {
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (Clock::now() >= until) return false;
        usleep(2000);
    }
    return true;
}

// The check's own outcome, unless the child crashed, failed or said nothing.
Outcome outcomeOfChild(const std::string& message, int status) {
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

Outcome hung(pid_t child, double timeoutSeconds) {
    int status = 0;
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    char text[64];
    std::snprintf(text, sizeof text, "hung: no result after %.0f s", timeoutSeconds);
    return Outcome{'f', text};
}

}  // namespace

Outcome runInChildProcess(const Check& check, Context& context, double timeoutSeconds) {
    int channel[2];
    if (pipe(channel) != 0) return runHere(check, context);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        return runHere(check, context);
    }
    if (child == 0) {
        close(channel[0]);
        reportToParent(channel[1], check, context);
    }
    close(channel[1]);
    const Deadline until = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
    std::string message;
    const bool answered = readMessage(channel[0], until, message);
    close(channel[0]);
    int status = 0;
    if (!answered || !awaitExit(child, until, status)) return hung(child, timeoutSeconds);
    return outcomeOfChild(message, status);
}

}  // namespace zelk::validate
