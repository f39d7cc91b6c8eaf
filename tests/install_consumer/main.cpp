// Loads module files through the installed host library and runs an instance
// of each, counting the allocations made on the host's side of the audio
// calls: blocks, state changes and the answers to the module's requests.
// Prints each module's name, its pins and that count; fails on any allocation.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "abi/zelk_module_abi.h"
#include "hostlib/hosted_instance.h"
#include "hostlib/module_library.h"

namespace {

std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};

void* allocate(std::size_t size) noexcept {
    if (gCounting.load()) ++gAllocations;
    return std::malloc(size ? size : 1);
}

void* allocateOrThrow(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}

// Runs one instance of the library's module 0 for a second of blocks; false
// with the reason written when it cannot.
bool host(const char* path) {
    std::string error;
    auto library = zelk::hostlib::ModuleLibrary::load(path, error);
    if (!library) {
        std::fprintf(stderr, "consumer: %s\n", error.c_str());
        return false;
    }
    ModuleProperties properties = {};
    if (library->entryPoints().getModuleProperties(0, &properties) != 1 || !properties.moduleName) {
        std::fprintf(stderr, "consumer: %s offers nothing at index 0\n", path);
        return false;
    }
    zelk::hostlib::HostedInstance instance(library->entryPoints(), {});
    if (!instance.valid()) {
        std::fprintf(stderr, "consumer: %s: %s\n", path, instance.error().c_str());
        return false;
    }
    instance.setUp();
    instance.open();
    int audio = 0;
    const int32_t n = instance.options().blockSize;
    gAllocations = 0;
    gCounting = true;
    for (int32_t block = 0; block < 44; ++block) {
        for (int32_t i = 0; i < instance.declaredPins(); ++i) {
            if (instance.pin(i).datatype != ZELK_PIN_DATATYPE_AUDIO) continue;
            audio += block == 0;
            if (instance.pin(i).direction != ZELK_PIN_DIRECTION_IN) continue;
            if (block % 8 == 0) instance.sendPinState(i, ZELK_PIN_STATE_STREAMING);
            float* in = instance.block(i);
            for (int32_t k = 0; k < n; ++k) in[k] = 0.001f * static_cast<float>((k + block) % 100);
        }
        instance.process(0, n / 2);
        instance.process(n / 2, n - n / 2);
    }
    gCounting = false;
    instance.close();
    std::printf("%s: %d pins, %d audio, %ld allocations in audio calls\n", properties.moduleName,
                static_cast<int>(instance.declaredPins()), audio, gAllocations.load());
    return gAllocations.load() == 0;
}

}  // namespace

// Every allocation of the program comes here, the host library's included.
// Every form is replaced, so that none reaches another allocator.
void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: consumer MODULE...\n");
        return 2;
    }
    bool ok = true;
    for (int k = 1; k < argc; ++k) ok = host(argv[k]) && ok;
    return ok ? 0 : 1;
}
