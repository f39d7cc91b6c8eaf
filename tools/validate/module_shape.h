// What a module declares about itself, read once through opcode 6: which pins
// carry audio in and out, which are choices (with their values) and floats,
// and whether the module is this granulator, whose own contract the
// granulator-only checks hold it to, or another module of known pins that
// the grain checks also apply to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostlib/hosted_instance.h"
#include "hostlib/module_library.h"
#include "tools/validate/granular_roles.h"

namespace zelk::validate {

struct ModuleShape {
    std::vector<hostlib::PinDeclaration> pins;
    std::vector<int32_t> audioInputs;   // In pins of datatype Audio
    std::vector<int32_t> audioOutputs;  // Out pins of datatype Audio
    std::vector<int32_t> enums;         // Enum pins, any direction
    std::vector<int32_t> floats;        // Float pins, any direction
    std::vector<std::vector<int16_t>> choices;  // per pin: the values its choice list stores
    int32_t signalInput = -1;           // the first Audio input: where the test signal goes
    bool granulator = false;
    const GranularRoles* granular = nullptr;  // the granulator's or the multigrain's pin roles
};

// The declarations of a fresh instance; empty pins when the module makes none.
ModuleShape readShape(const hostlib::ModuleEntryPoints& entryPoints, std::string& error);

}  // namespace zelk::validate
