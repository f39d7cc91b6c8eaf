// Loads a module file through the installed host library, runs one instance
// for a block and prints the module's name and pins.
#include <cstdio>
#include <string>

#include "abi/zelk_module_abi.h"
#include "hostlib/hosted_instance.h"
#include "hostlib/module_library.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer MODULE\n");
        return 2;
    }
    std::string error;
    auto library = zelk::hostlib::ModuleLibrary::load(argv[1], error);
    if (!library) {
        std::fprintf(stderr, "consumer: %s\n", error.c_str());
        return 1;
    }
    ModuleProperties properties = {};
    if (library->entryPoints().getModuleProperties(0, &properties) != 1 || !properties.moduleName) {
        std::fprintf(stderr, "consumer: the module offers nothing at index 0\n");
        return 1;
    }
    zelk::hostlib::HostedInstance instance(library->entryPoints(), {});
    if (!instance.valid()) {
        std::fprintf(stderr, "consumer: makeModule returned null\n");
        return 1;
    }
    instance.setUp();
    instance.open();
    int audio = 0;
    for (int32_t i = 0; i < instance.declaredPins(); ++i) {
        if (instance.pin(i).datatype != ZELK_PIN_DATATYPE_AUDIO) continue;
        ++audio;
        if (instance.pin(i).direction == ZELK_PIN_DIRECTION_IN) instance.sendPinState(i, ZELK_PIN_STATE_STREAMING);
    }
    instance.process(0, instance.options().blockSize);
    instance.close();
    std::printf("%s: %d pins, %d audio\n", properties.moduleName, static_cast<int>(instance.declaredPins()), audio);
    return 0;
}
