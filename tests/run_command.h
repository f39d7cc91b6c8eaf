// Runs a command and collects what it prints (standard output and error
// together) and its exit status: through the shell on Linux, as a command line
// for CreateProcess on Windows.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace zelk::test {

struct CommandRun {
    int status;  // -1 when the command did not exit normally
    std::string output;
};

#if defined(_WIN32)

// Quoted for the command-line splitting of the C runtime (paths hold no quotes).
inline std::string shellQuoted(const std::string& s) { return "\"" + s + "\""; }

inline CommandRun runCommand(const std::string& command) {
    CommandRun run{-1, {}};
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return run;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    const HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                   nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION child = {};
    std::string line = command;
    const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
    CloseHandle(writeEnd);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (started) {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) run.output.append(buffer, n);
        WaitForSingleObject(child.hProcess, INFINITE);
        DWORD code = 0;
        if (GetExitCodeProcess(child.hProcess, &code) && code < 0xC0000000u) run.status = static_cast<int>(code);
        CloseHandle(child.hProcess);
        CloseHandle(child.hThread);
    }
    CloseHandle(readEnd);
    return run;
}

#else

inline std::string shellQuoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline CommandRun runCommand(const std::string& command) {
    CommandRun run{-1, {}};
    FILE* pipe = popen((command + " 2>&1 </dev/null").c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    const int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

#endif

// The command run with environment variables set (and unset afterwards).
struct Variable {
    const char* name;
    std::string value;
};

inline CommandRun runCommandWith(std::initializer_list<Variable> variables, const std::string& command) {
    for (const Variable& v : variables) {
#if defined(_WIN32)
        SetEnvironmentVariableA(v.name, v.value.c_str());
#else
        setenv(v.name, v.value.c_str(), 1);
#endif
    }
    CommandRun run = runCommand(command);
    for (const Variable& v : variables) {
#if defined(_WIN32)
        SetEnvironmentVariableA(v.name, nullptr);
#else
        unsetenv(v.name);
#endif
    }
    return run;
}

}  // namespace zelk::test
