// What a loaded module says about itself through its exports: its about text
// and the pins an instance declares.
#pragma once

#include <string>
#include <vector>

#include "hostlib/hosted_instance.h"
#include "hostlib/module_library.h"

namespace zelk::render {

struct ModuleDescription {
    std::string aboutText;
    std::vector<hostlib::PinDeclaration> pins;  // in the module's order
};

// True when a host may call the instance: it was made, and its record
// carries the audio module's magic number; false with the reason.
bool usableInstance(const hostlib::HostedInstance& instance, std::string& error);

// Asks getModuleProperties for module 0 and one instance for its pin
// declarations; false with the reason when the module offers neither.
bool describeModule(const hostlib::ModuleEntryPoints& module, ModuleDescription& description, std::string& error);

}  // namespace zelk::render
