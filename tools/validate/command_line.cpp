/*
 * Fills a Context and an Options from the arguments and decides whether the run goes on.
 * parseCommandLine binds variables to CLI11 options, lets the parser write them, then settles what
 * depends on parsed values: the narrowed seed, a deadline that grows with the level, and the names
 * in --only and --skip, which are looked up in checks(). Wrong input gives status 2 and a line on
 * stderr, while help and version text goes to stdout. selected applies the two name filters to a
 * single check.
 */
#include "tools/validate/command_line.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <CLI/CLI.hpp>

#include "tools/help_formatter.h"
#include "zelk_version.h"

namespace zelk::validate {

namespace {

const Check* findCheck(const std::string& name) {
    for (const Check& c : checks())
        if (name == c.name) return &c;
    return nullptr;
}

// Empty pieces are dropped, so "a,,b" gives a and b, and an empty list gives no names.
std::vector<std::string> splitNames(const std::string& list) {
    std::vector<std::string> names;
    size_t at = 0;
    while (at <= list.size()) {
        // With no comma left, find returns npos and min turns it into the list's end; at then
        // becomes size + 1, which ends the loop.
        const size_t comma = std::min(list.find(',', at), list.size());
        if (comma > at) names.push_back(list.substr(at, comma - at));
        at = comma + 1;
    }
    return names;
}

// How long one check may run in its child: 60 s, or
// ZELK_VALIDATE_CHECK_TIMEOUT seconds where that is set.
double defaultCheckTimeout() {
    const char* given = std::getenv("ZELK_VALIDATE_CHECK_TIMEOUT");
    char* end = nullptr;
    const long seconds = given ? std::strtol(given, &end, 10) : 0;
    // The whole text must be a number from 1 to 86400: "90" gives 90 s, while "90s", "0" and an
    // empty value give 60 s. Testing given first keeps the null end from being read.
    return given && *end == 0 && seconds >= 1 && seconds <= 86400 ? static_cast<double>(seconds) : 60.0;
}

// The help's closing list: every check with its one-line description.
std::string checkList() {
    std::string list;
    for (const Check& c : checks()) {
        char line[200];
        std::snprintf(line, sizeof line, "\n  %-21s %s", c.name, c.description);
        list += line;
    }
    return list;
}

// The parser holds references to these variables and writes them during parse, so they must
// outlive it. capture_default_str records the value held at this moment as the help's default, so
// defaults must be set before this call.
void declareOptions(CLI::App& app, Context& context, uint64_t& seed, std::string& skipList, Options& options) {
    useHelpFormatter(app);
    app.footer("checks:" + checkList());
    // A MODULE path may start with a slash (Wine passes Unix paths).
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("zelk-validate ") + ZELK_VERSION);
    app.add_option("MODULE", context.modulePath, "the module library to validate")->required();
    app.add_option("--level", context.level, "depth of every check, 1 to 10")->type_name("N")->capture_default_str()->check(CLI::Range(1, 10));
    app.add_option("--seed", seed, "seed of the random choices, 0 to 4294967295")->type_name("N")->capture_default_str()
        ->check(CLI::Range(uint64_t{0}, uint64_t{0xFFFFFFFFu}));
    app.add_option("--only", options.only, "run this check alone")->type_name("NAME");
    app.add_option("--skip", skipList, "leave these checks out")->type_name("NAME,...");
    app.add_option("--deadline", options.deadline, "time for the whole run (default: 60 s per level)")->type_name("SECONDS")
        ->check(CLI::PositiveNumber);
    app.add_option("--check-timeout", options.checkTimeout, "a check running longer fails as hung (default: 60 s, or ZELK_VALIDATE_CHECK_TIMEOUT)")->type_name("SECONDS")
        ->capture_default_str()->check(CLI::PositiveNumber);
    app.add_option("--junit", options.junitPath, "also write the results as JUnit XML")->type_name("FILE.xml");
}

// False, with the message written, when --only or --skip names no check.
bool namesKnownChecks(const Options& options) {
    if (!options.only.empty() && !findCheck(options.only)) {
        std::fprintf(stderr, "zelk-validate: --only: no check named %s (see --help)\n", options.only.c_str());
        return false;
    }
    for (const std::string& name : options.skipped)
        if (!findCheck(name)) {
            std::fprintf(stderr, "zelk-validate: --skip: no check named %s (see --help)\n", name.c_str());
            return false;
        }
    return true;
}

}  // namespace

std::optional<int> parseCommandLine(int argc, char** argv, Context& context, Options& options) {
    CLI::App app{"Loads MODULE through its two exports and runs every check on it, deeper with the level;\n"
                 "prints one line per check and a closing summary, and exits 1 on any failure.",
                 "zelk-validate"};
    uint64_t seed = 1;
    std::string skipList;
    options.checkTimeout = defaultCheckTimeout();
    declareOptions(app, context, seed, skipList, options);
    try {
        // CLI11 throws help and version as subclasses of ParseError, so their handlers must come
        // before its own, or --help would end with status 2.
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
    // The option's range check has kept seed within 32 bits, so the cast loses nothing.
    context.seed = static_cast<uint32_t>(seed);
    // A negative value here means --deadline was not given, as the option accepts only positive
    // numbers; level 3 then gets 180 s.
    if (options.deadline < 0) options.deadline = 60.0 * context.level;
    options.skipped = splitNames(skipList);
    if (!namesKnownChecks(options)) return 2;
    return std::nullopt;
}

// A check named in both --only and --skip does not run.
bool selected(const Options& options, const Check& check) {
    if (!options.only.empty() && options.only != check.name) return false;
    return std::find(options.skipped.begin(), options.skipped.end(), check.name) == options.skipped.end();
}

}  // namespace zelk::validate
