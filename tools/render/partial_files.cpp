#include "tools/render/partial_files.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace zelk::render {

namespace {

// Fixed storage: the handler may only read it and call unlink.
constexpr int kSlots = 16;
constexpr size_t kPathBytes = 4096;
char paths[kSlots][kPathBytes];
std::atomic<bool> used[kSlots];

extern "C" void onSignal(int signalNumber) {
    for (int i = 0; i < kSlots; ++i)
        if (used[i].load()) unlink(paths[i]);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// The signals whose default action ends the process (SIGKILL aside).
constexpr int kEnding[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                           SIGUSR1, SIGSEGV, SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                           SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

// Only where the default is in force: a signal ignored (nohup) or handled
// already (by a sanitizer or a profiler) is left as it is.
void handle(int signalNumber, const struct sigaction& action) {
    struct sigaction before;
    if (sigaction(signalNumber, nullptr, &before) != 0 || (before.sa_flags & SA_SIGINFO) ||
        before.sa_handler != SIG_DFL)
        return;
    sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void removePartialFilesOnSignal() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    action.sa_flags = SA_ONSTACK;
    sigfillset(&action.sa_mask);
    for (int s : kEnding) handle(s, action);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) handle(s, action);
}

bool rememberPartialFile(const std::string& path) {
    if (path.size() >= kPathBytes) return false;
    for (int i = 0; i < kSlots; ++i) {
        if (used[i].load()) continue;
        std::memcpy(paths[i], path.c_str(), path.size() + 1);
        used[i].store(true);
        return true;
    }
    return false;
}

void forgetPartialFile(const std::string& path) {
    for (int i = 0; i < kSlots; ++i)
        if (used[i].load() && path == paths[i]) used[i].store(false);
}

}  // namespace zelk::render
