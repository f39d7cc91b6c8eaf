// The library's exports: plain functions that forward to the descriptor and
// the factory.
#include "module/entry_points.h"

extern "C" {

ZELK_EXPORT int32_t ZELK_CALL getModuleProperties(int32_t index, ModuleProperties* properties) noexcept {
    return zelk::describeModule(index, properties);
}

ZELK_EXPORT void* ZELK_CALL makeModule(int32_t index, int32_t type, HostCallback hostCallback,
                                       void* hostHandle) noexcept {
    return zelk::createModule(index, type, hostCallback, hostHandle);
}

}  // extern "C"

#if defined(_WIN32)
#include <windows.h>

// Loading and unloading do no module work: the engine's constants are set by
// static initialisation before either export can be called.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
