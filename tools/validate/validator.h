// The checks of zelk-validate and what they share.
#pragma once

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostlib/module_library.h"
#include "tools/validate/module_shape.h"

namespace zelk::validate {

struct Context {
    std::string modulePath;
    const hostlib::ModuleLibrary* library = nullptr;
    ModuleShape shape;
    int level = 5;
    uint32_t seed = 1;
    std::mt19937 random;
    std::string warning;  // set by a check that passes with a warning
    std::string summary;  // what a passing check measured
};

// Thrown by a check whose condition does not hold.
struct CheckFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Thrown by a check that cannot run on this platform or build: it is reported
// as skipped, never as passed.
struct CheckSkipped : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& reason);
[[noreturn]] void skip(const std::string& reason);

// Which modules a check applies to.
enum class CheckScope {
    AnyModule,
    Granulator,  // this granulator's own contract
    Granular,    // the grain checks that every module of known grain pins shares
};

struct Check {
    const char* name;
    const char* description;
    void (*run)(Context&);
    CheckScope scope;
};

const std::vector<Check>& checks();

}  // namespace zelk::validate
