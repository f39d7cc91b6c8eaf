// Loads the built module beside the test program and makes hosted instances.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hostlib/hosted_instance.h"
#include "hostlib/module_library.h"

namespace zelk::test {

inline const hostlib::ModuleLibrary& builtModule() {
    static std::unique_ptr<hostlib::ModuleLibrary> library = [] {
        std::string error;
        auto loaded = hostlib::ModuleLibrary::load(hostlib::besideExecutable(hostlib::kModuleFileName), error);
        if (!loaded) ADD_FAILURE() << error;
        return loaded;
    }();
    if (!library) std::abort();
    return *library;
}

inline std::unique_ptr<hostlib::HostedInstance> hostedInstance(hostlib::HostedInstance::Options options = {}) {
    auto instance = std::make_unique<hostlib::HostedInstance>(builtModule().entryPoints(), options);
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
