// One check in a child process on Windows: the validator starts itself with
// `--only`, and the child writes its outcome to a pipe named in its
// environment.
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/validate/outcome.h"

namespace zelk::validate {
namespace {

constexpr const char* kResultHandle = "ZELK_VALIDATE_RESULT_HANDLE";
constexpr size_t kMessageLimit = 16384;

// One argument quoted as the C runtime splits a command line.
std::string quoted(const std::string& argument) {
    std::string q = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        q.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        q += c;
    }
    q.append(2 * backslashes, '\\');
    return q + "\"";
}

[[noreturn]] void reportToParent(const char* handleText, const Check& check, Context& context) {
    const Outcome o = runHere(check, context);
    std::string message = std::string(1, o.status) + o.text;
    if (message.size() > kMessageLimit) message.resize(kMessageLimit);
    const HANDLE channel = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(handleText, nullptr, 10)));
    DWORD written = 0;
    WriteFile(channel, message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
    CloseHandle(channel);
    std::fflush(nullptr);
    std::exit(0);
}

HANDLE inheritable(HANDLE h) {
    HANDLE copy = nullptr;
    if (h == nullptr || h == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

void drain(HANDLE pipe, std::string& message) {
    DWORD available = 0;
    char buffer[4096];
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        DWORD n = 0;
        if (!ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) || n == 0) return;
        if (message.size() < kMessageLimit) message.append(buffer, n);
    }
}

// A job whose processes end when its last handle closes, or null.
HANDLE jobKilledOnClose() {
    const HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (!job) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

std::string hex(DWORD v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(v));
    return text;
}

// This program again, with the check's options; empty when it cannot be named.
std::string commandForCheck(const Check& check, const Context& context) {
    char self[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    if (length == 0 || length >= sizeof self) return {};
    return quoted(self) + " --level " + std::to_string(context.level) + " --seed " + std::to_string(context.seed) +
           " --only " + check.name + " " + quoted(context.modulePath);
}

// A started child, its thread resumed inside a job that ends it with us.
struct Child {
    HANDLE process = nullptr;
    HANDLE job = nullptr;
};

// Starts `command` suspended with `resultWrite` named in its environment,
// its standard input and output on NUL and its error output ours; false with
// the system's error code when it cannot start.
bool startChild(std::string& command, HANDLE resultWrite, SECURITY_ATTRIBUTES& inherit, Child& child,
                DWORD& startError) {
    // The child's own lines go nowhere; its error output is ours.
    const HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                   OPEN_EXISTING, 0, nullptr);
    HANDLE errors = inheritable(GetStdHandle(STD_ERROR_HANDLE));
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = nul;
    startup.hStdError = errors ? errors : nul;
    PROCESS_INFORMATION started = {};
    // A crash ends the child with its exception code, with no dialog or
    // debugger; the child inherits this mode.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetEnvironmentVariableA(kResultHandle, std::to_string(reinterpret_cast<uintptr_t>(resultWrite)).c_str());
    std::fflush(nullptr);
    const BOOL ok = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                                   nullptr, &startup, &started);
    startError = GetLastError();
    SetEnvironmentVariableA(kResultHandle, nullptr);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (errors) CloseHandle(errors);
    if (!ok) return false;
    // Should this validator be killed, its job takes the child with it.
    child.process = started.hProcess;
    child.job = jobKilledOnClose();
    if (child.job) AssignProcessToJobObject(child.job, child.process);
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    return true;
}

// Collects the child's message until it ends, draining the pipe meanwhile so
// that it never blocks on a full one; false (the child ended by force) when
// `timeoutSeconds` pass first.
bool awaitChild(HANDLE process, HANDLE resultRead, int timeoutSeconds, std::string& message) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutSeconds) * 1000u;
    while (WaitForSingleObject(process, 50) == WAIT_TIMEOUT) {
        drain(resultRead, message);
        if (GetTickCount64() >= deadline) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, 10000);
            drain(resultRead, message);
            return false;
        }
    }
    drain(resultRead, message);
    return true;
}

// The check's own outcome, unless the child hung, crashed, failed or said nothing.
Outcome outcomeOfChild(const std::string& message, DWORD code, bool finished, int timeoutSeconds) {
    Outcome o;
    if (!message.empty()) {
        o.status = message[0];
        o.text = message.substr(1);
    }
    if (!finished) {
        o = {'f', "hung: no result after " + std::to_string(timeoutSeconds) + " s"};
    } else if (code >= 0xC0000000u) {
        o.status = 'f';
        o.text = "crashed (exception " + hex(code) + ")" + (o.text.empty() ? "" : " after: " + o.text);
    } else if (code != 0) {
        o.status = 'f';
        o.text = "exit status " + std::to_string(code) + (message.empty() ? "" : ", check said: " + o.text);
    } else if (message.empty()) {
        o = {'f', "ended without a result"};
    }
    return o;
}

}  // namespace

Outcome runInChildProcess(const Check& check, Context& context, double timeoutSeconds) {
    if (const char* handle = std::getenv(kResultHandle)) reportToParent(handle, check, context);
    const int seconds = static_cast<int>(std::ceil(timeoutSeconds));
    std::string command = commandForCheck(check, context);
    if (command.empty()) return {'f', "cannot name this program to start a check in a child"};
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE resultRead = nullptr, resultWrite = nullptr;
    if (!CreatePipe(&resultRead, &resultWrite, &inherit, 1 << 16))
        return {'f', "cannot make a pipe for a child (error " + std::to_string(GetLastError()) + ")"};
    SetHandleInformation(resultRead, HANDLE_FLAG_INHERIT, 0);
    Child child;
    DWORD startError = 0;
    const bool started = startChild(command, resultWrite, inherit, child, startError);
    CloseHandle(resultWrite);
    if (!started) {
        CloseHandle(resultRead);
        return {'f', "cannot start a child process (error " + std::to_string(startError) + ")"};
    }
    std::string message;
    const bool finished = awaitChild(child.process, resultRead, seconds, message);
    DWORD code = 0;
    GetExitCodeProcess(child.process, &code);
    CloseHandle(child.process);
    CloseHandle(resultRead);
    if (child.job) CloseHandle(child.job);
    return outcomeOfChild(message, code, finished, seconds);
}

}  // namespace zelk::validate
