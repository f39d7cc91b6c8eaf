// zelk-render's pin table of the built module, as the tool reads it: for
// tests of what takes pin names (automation files, timing).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hostlib/module_library.h"
#include "tools/render/module_description.h"
#include "tools/render/pin_options.h"

namespace zelk::test {

inline const render::PinTable& granulatorPins() {
    static const render::PinTable table = [] {
        std::string error;
        const auto library = hostlib::ModuleLibrary::load(hostlib::besideExecutable(hostlib::kModuleFileName), error);
        render::ModuleDescription module;
        if (!library || !render::describeModule(library->entryPoints(), module, error)) ADD_FAILURE() << error;
        return render::pinTableOf(module, {});
    }();
    return table;
}

}  // namespace zelk::test
