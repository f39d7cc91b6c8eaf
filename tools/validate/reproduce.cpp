/*
 * Builds a shell command line from the process environment and the run's context. The variables
 * come first, as assignments that the shell applies to this one command. They are read at each
 * call, so the command reflects the environment of that moment.
 */
#include "tools/validate/reproduce.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
extern char** environ;
#endif

namespace zelk::validate {

namespace {

// "NAME=value" for every variable whose name starts with ZELK_, sorted.
std::vector<std::string> zelkVariables() {
    std::vector<std::string> found;
    auto take = [&](const char* entry) {
        if (std::strncmp(entry, "ZELK_", 5) == 0 && std::strchr(entry, '=')) found.emplace_back(entry);
    };
#if defined(_WIN32)
    if (char* block = GetEnvironmentStringsA()) {
        // The block is a run of NUL-terminated strings, closed by an empty one.
        for (const char* entry = block; *entry; entry += std::strlen(entry) + 1) take(entry);
        FreeEnvironmentStringsA(block);
    }
#else
    for (char** entry = environ; entry && *entry; ++entry) take(*entry);
#endif
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

std::string shellWord(const std::string& word) {
    // An empty word needs quotes, or the shell would drop it.
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
               std::strchr("_-+./:=,@%", ch) != nullptr;
    });
    if (plain) return word;
    std::string quoted = "'";
    // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote
    // and reopens them: it's becomes 'it'\''s'.
    for (char ch : word) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return quoted + "'";
}

std::string reproduceCommand(const Check& check, const Context& context) {
    std::string command;
    for (const std::string& variable : zelkVariables()) {
        // zelkVariables() keeps only entries with '=', so find succeeds. The name stays outside
        // the quotes, or the shell would see no assignment.
        const size_t equals = variable.find('=');
        command += variable.substr(0, equals + 1) + shellWord(variable.substr(equals + 1)) + " ";
    }
    return command + "zelk-validate --level " + std::to_string(context.level) + " --seed " +
           std::to_string(context.seed) + " --only " + check.name + " " + shellWord(context.modulePath);
}

}  // namespace zelk::validate
