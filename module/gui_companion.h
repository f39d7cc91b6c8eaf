// The inert companion object a module library makes beside each module.
#pragma once

#include <cstdint>

#include "abi/zelk_module_abi.h"

namespace zelk {

// The object makeModule creates for type 2: a record and a dispatcher that
// does nothing but destroy it (opcode 1). It never calls the host.
class GuiCompanion final {
public:
    explicit GuiCompanion(void* hostHandle) noexcept;
    GuiCompanion(const GuiCompanion&) = delete;
    GuiCompanion& operator=(const GuiCompanion&) = delete;

    // Answers 1 for opcode 1, which destroys the companion, and 0 otherwise.
    intptr_t dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer, float floatArgument) noexcept;

    GuiCompanionRecord* companionRecord() noexcept { return &record; }

private:
    GuiCompanionRecord record;
};

}  // namespace zelk
