// Loads a built module beside the test program and makes hosted instances.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hostlib/hosted_instance.h"
#include "hostlib/module_library.h"

namespace zelk::test {

// The second module file the build produces, beside Zelk_Granulator.sem.
constexpr const char* kMultigrainFileName = "Zelk_Multigrain.sem";

inline std::unique_ptr<hostlib::ModuleLibrary> loadBesideExecutable(const std::string& fileName) {
    std::string error;
    auto loaded = hostlib::ModuleLibrary::load(hostlib::besideExecutable(fileName), error);
    if (!loaded) ADD_FAILURE() << error;
    return loaded;
}

// The granulator's file, or the multigrain's, loaded once per test program
// (static initialisation, so tests may start on several threads at once).
inline const hostlib::ModuleLibrary& builtModule(const std::string& fileName = hostlib::kModuleFileName) {
    const hostlib::ModuleLibrary* library = nullptr;
    if (fileName == kMultigrainFileName) {
        static const auto multigrain = loadBesideExecutable(kMultigrainFileName);
        library = multigrain.get();
    } else {
        static const auto granulator = loadBesideExecutable(hostlib::kModuleFileName);
        library = granulator.get();
    }
    if (!library) std::abort();
    return *library;
}

inline std::unique_ptr<hostlib::HostedInstance> hostedInstance(hostlib::HostedInstance::Options options = {},
                                                               const std::string& fileName = hostlib::kModuleFileName) {
    auto instance = std::make_unique<hostlib::HostedInstance>(builtModule(fileName).entryPoints(), options);
    EXPECT_TRUE(instance->valid()) << instance->error();
    return instance;
}

// An instance of the built module whose every request is logged in `log`.
class LoggedInstance : public hostlib::HostedInstance {
public:
    explicit LoggedInstance(Options options = {}) : HostedInstance(builtModule().entryPoints(), options) {
        EXPECT_TRUE(valid()) << error();
        observe(&log);
    }
    ~LoggedInstance() override { close(); }  // while the log still exists

    hostlib::RequestLog log;
};

}  // namespace zelk::test
