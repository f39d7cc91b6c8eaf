#include "tools/render/partial_files.h"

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

}  // namespace

void removePartialFilesOnSignal() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, s);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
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
