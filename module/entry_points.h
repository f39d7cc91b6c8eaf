// The library's two exports and the module descriptor behind them; each
// module library defines describeModule and createModule for its module.
#pragma once

#include <cstdint>

#include "abi/zelk_module_abi.h"

namespace zelk {

constexpr int32_t kModuleFlags = 0x85C;

extern const char kModuleName[];
extern const char kModuleIdentifier[];
extern const char* const kAboutText;

// getModuleProperties: writes the flags word whatever the index, the three
// texts for index 0; returns 1 for index 0, else 0.
int32_t describeModule(int32_t index, ModuleProperties* properties) noexcept;

// makeModule: the library's module for type 1, a GuiCompanion for type 2;
// returns the new object's record address, or null for another index or type
// or when memory runs out. The object belongs to the host until its opcode 1.
void* createModule(int32_t index, int32_t type, HostCallback callback, void* hostHandle) noexcept;

}  // namespace zelk

#if defined(_WIN32)
#define ZELK_EXPORT __declspec(dllexport)
#else
#define ZELK_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
ZELK_EXPORT int32_t ZELK_CALL getModuleProperties(int32_t index, ModuleProperties* properties) noexcept;
ZELK_EXPORT void* ZELK_CALL makeModule(int32_t index, int32_t type, HostCallback hostCallback,
                                       void* hostHandle) noexcept;
}
