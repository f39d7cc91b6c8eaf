// Loads a module library by path and finds its two exports.
//
// Threads: load and the destructor run on the host's set-up thread (the
// system loader may run the library's start-up code there, and both allocate).
// The entry points may be called from any thread as the boundary header
// allows, for as long as the ModuleLibrary lives; every instance made through
// them must be closed before it goes.
#pragma once

#include <memory>
#include <string>

#include "abi/zelk_module_abi.h"

namespace zelk::hostlib {

struct ModuleEntryPoints {
    GetModulePropertiesFunction getModuleProperties = nullptr;
    MakeModuleFunction makeModule = nullptr;
};

class ModuleLibrary {
public:
    // The library at `path`, or null with the reason in `error`.
    static std::unique_ptr<ModuleLibrary> load(const std::string& path, std::string& error);
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    const ModuleEntryPoints& entryPoints() const { return entries; }
    const std::string& path() const { return file; }

private:
    ModuleLibrary() = default;
    void* handle = nullptr;
    ModuleEntryPoints entries;
    std::string file;
};

// The folder of the running program, and a file name in it (set-up thread).
std::string executableDirectory();
std::string besideExecutable(const std::string& fileName);

// The module file name the build produces.
constexpr const char* kModuleFileName = "Zelk_Granulator.sem";

}  // namespace zelk::hostlib
