/*
 * Opens a module library, looks up its two exports and hands back an owner that unloads it on
 * destruction; it also finds the folder of the running program. Windows and the dlopen systems
 * each have their own version of every step, with the same results: load() gives either a library
 * with both entry points set, or null and a reason.
 */
#include "hostlib/module_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace zelk::hostlib {

namespace {
// "makeModule", or both names when neither was found.
std::string missingExports(const ModuleEntryPoints& e) {
    // Called only when at least one export is missing, so having the first means the second is the
    // one lacking.
    if (!e.getModuleProperties && !e.makeModule) return "getModuleProperties or makeModule";
    return e.getModuleProperties ? "makeModule" : "getModuleProperties";
}
}  // namespace

#if defined(_WIN32)

namespace {
std::string lastErrorText() {
    // Zeroed, with one byte held back from the call below, so the text is terminated even if no
    // message is written.
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(), 0, text,
                   sizeof text - 1, nullptr);
    std::string s(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s.empty() ? "error " + std::to_string(GetLastError()) : s;
}
}  // namespace

std::unique_ptr<ModuleLibrary> ModuleLibrary::load(const std::string& path, std::string& error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) {
        error = "cannot load " + path + ": " + lastErrorText();
        return nullptr;
    }
    // The constructor is private, which rules out std::make_unique. From here on the object owns
    // the module, so the early return below also unloads it.
    std::unique_ptr<ModuleLibrary> library(new ModuleLibrary);
    library->handle = module;
    library->file = path;
    library->entries.getModuleProperties =
        reinterpret_cast<GetModulePropertiesFunction>(reinterpret_cast<void*>(GetProcAddress(module, "getModuleProperties")));
    library->entries.makeModule =
        reinterpret_cast<MakeModuleFunction>(reinterpret_cast<void*>(GetProcAddress(module, "makeModule")));
    if (!library->entries.getModuleProperties || !library->entries.makeModule) {
        error = path + " does not export " + missingExports(library->entries);
        return nullptr;
    }
    return library;
}

ModuleLibrary::~ModuleLibrary() {
    if (handle) FreeLibrary(static_cast<HMODULE>(handle));
}

std::string executableDirectory() {
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // On failure n is 0, the string is empty and the result is the current folder, ".".
    std::string s(path, n);
    const size_t slash = s.find_last_of("\\/");
    return slash == std::string::npos ? "." : s.substr(0, slash);
}

std::string besideExecutable(const std::string& fileName) { return executableDirectory() + "\\" + fileName; }

#else

std::unique_ptr<ModuleLibrary> ModuleLibrary::load(const std::string& path, std::string& error) {
    // A path without a slash would make dlopen search the library path.
    const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes unresolved symbols fail here instead of at a first call later on; RTLD_LOCAL
    // keeps this module's symbols from being used to resolve those of libraries loaded after it.
    void* module = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // dlerror clears its message when read, so it is called once and the result kept.
        const char* reason = dlerror();
        error = "cannot load " + path + ": " + (reason ? reason : "unknown error");
        return nullptr;
    }
    std::unique_ptr<ModuleLibrary> library(new ModuleLibrary);
    library->handle = module;
    // The path as the caller gave it, without the "./" that may have been added for dlopen.
    library->file = path;
    library->entries.getModuleProperties = reinterpret_cast<GetModulePropertiesFunction>(dlsym(module, "getModuleProperties"));
    library->entries.makeModule = reinterpret_cast<MakeModuleFunction>(dlsym(module, "makeModule"));
    if (!library->entries.getModuleProperties || !library->entries.makeModule) {
        error = path + " does not export " + missingExports(library->entries);
        return nullptr;
    }
    return library;
}

ModuleLibrary::~ModuleLibrary() {
    // This may unmap the module's code, after which the entry points must not be called.
    if (handle) dlclose(handle);
}

std::string executableDirectory() {
    char path[PATH_MAX] = {};
    // readlink adds no terminator; the returned length marks the end of the path.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    // Without a readable link, as where /proc is not mounted, the current folder stands in.
    if (n <= 0) return ".";
    std::string s(path, static_cast<size_t>(n));
    const size_t slash = s.find_last_of('/');
    return slash == std::string::npos ? "." : s.substr(0, slash);
}

std::string besideExecutable(const std::string& fileName) { return executableDirectory() + "/" + fileName; }

#endif

}  // namespace zelk::hostlib
