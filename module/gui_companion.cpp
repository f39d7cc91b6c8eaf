/*
 * Fills in the companion's record and answers the host's calls through it. The constructor stores
 * the entry routine and the object's own address; the routine uses that address to reach dispatch.
 */
#include "module/gui_companion.h"

#include <cstring>

namespace zelk {

namespace {

// The companion's host routine: finds the object through the record and forwards.
intptr_t ZELK_CALL guiDispatchEntry(GuiCompanionRecord* record, int32_t opcode, int32_t index, int32_t value,
                                    void* pointer, float floatArgument) noexcept {
    if (!record || !record->object) return 0;
    return static_cast<GuiCompanion*>(record->object)->dispatch(opcode, index, value, pointer, floatArgument);
}

}  // namespace

GuiCompanion::GuiCompanion(void* hostHandle) noexcept {
    // Clearing comes first, so that fields not assigned below are zero.
    std::memset(&record, 0, sizeof record);
    record.magic = ZELK_GUI_COMPANION_MAGIC;
    record.version = ZELK_RECORD_VERSION;
    record.dispatcher = guiDispatchEntry;
    record.hostHandle = hostHandle;
    record.object = this;
}

intptr_t GuiCompanion::dispatch(int32_t opcode, int32_t, int32_t, void*, float) noexcept {
    switch (static_cast<uint32_t>(opcode)) {
        case ZELK_GUI_OPCODE_CLOSE:
            // This requires an object made with new, as the factory does. No member may be touched
            // afterwards.
            delete this;
            return 1;
        default:
            return 0;
    }
}

}  // namespace zelk
