// What a module library's two exports do for the module class it offers: the
// descriptor at index 0, and new instances of the class or of the companion.
#pragma once

#include <cstdint>
#include <new>

#include "abi/zelk_module_abi.h"
#include "module/entry_points.h"
#include "module/gui_companion.h"

namespace zelk {

// The descriptor's three texts: static, for as long as the library is loaded.
struct ModuleTexts {
    const char* name;
    const char* identifier;
    const char* about;
};

// getModuleProperties: the flags word whatever the index, the three texts for
// index 0; 1 for index 0, else 0. Called by the host on any thread.
inline int32_t describeModuleWith(const ModuleTexts& texts, int32_t index, ModuleProperties* properties) noexcept {
    if (!properties) return 0;
    properties->moduleFlags = kModuleFlags;
    if (index != 0) return 0;
    properties->moduleName = texts.name;
    properties->moduleIdentifier = texts.identifier;
    properties->aboutText = texts.about;
    return 1;
}

// makeModule: a Module for type 1, a GuiCompanion for type 2; the new object's
// record address, or null for another index or type or when memory runs out.
// The object belongs to the host until its opcode 1.
template <class Module>
void* createModuleOf(int32_t index, int32_t type, HostCallback callback, void* hostHandle) noexcept {
    if (index != 0) return nullptr;
    switch (type) {
        case ZELK_MODULE_TYPE_AUDIO:
            if (auto* module = new (std::nothrow) Module(callback, hostHandle)) return module->moduleRecord();
            return nullptr;
        case ZELK_MODULE_TYPE_GUI_COMPANION:
            if (auto* companion = new (std::nothrow) GuiCompanion(hostHandle)) return companion->companionRecord();
            return nullptr;
        default:
            return nullptr;
    }
}

}  // namespace zelk
