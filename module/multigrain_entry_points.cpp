// The multigrain library's descriptor and factory, behind the same two exports
// as the granulator's.
#include <new>

#include "module/entry_points.h"
#include "module/gui_companion.h"
#include "module/multigrain_module.h"
#include "module/pin_texts.h"

namespace zelk {

namespace {

constexpr char kName[] = "Zelk_Multigrain";
constexpr char kIdentifier[] = "orvanne ZelkMultigrain module";

// The about text: a summary, then an entry for every pin, made from the pin table.
constexpr void writeAboutText(TextWriter& w) {
    w.put("Zelk_Multigrain module V1.0.0\n"
          "\n"
          "Quick Help:\n"
          "Summary:\n"
          "\tA stereo granulator of up to sixteen grain streams. It buffers its two\n"
          "\tinputs continuously and releases them in grains of a set duration at a set\n"
          "\trate, the streams spread evenly over each interval and, with Spread, across\n"
          "\tthe stereo field. The grains may be pitch-shifted, held to a scale, played\n"
          "\tbackwards and shaped by a choice of envelopes. The buffer can be frozen,\n"
          "\tthe grain clocks synced, and the grains mixed with the dry input. Grains\n"
          "\tare never cut short. A Seed other than 0 repeats a render exactly.\n"
          "\n");
    writeAboutPinSections<kMultigrainPins>(w);
}

constexpr auto kAbout = composedText<writeAboutText>();

}  // namespace

int32_t describeModule(int32_t index, ModuleProperties* properties) noexcept {
    if (!properties) return 0;
    properties->moduleFlags = kModuleFlags;
    if (index != 0) return 0;
    properties->moduleName = kName;
    properties->moduleIdentifier = kIdentifier;
    properties->aboutText = kAbout.data();
    return 1;
}

void* createModule(int32_t index, int32_t type, HostCallback callback, void* hostHandle) noexcept {
    if (index != 0) return nullptr;
    switch (type) {
        case ZELK_MODULE_TYPE_AUDIO:
            if (auto* module = new (std::nothrow) Multigrain(callback, hostHandle)) return module->moduleRecord();
            return nullptr;
        case ZELK_MODULE_TYPE_GUI_COMPANION:
            if (auto* companion = new (std::nothrow) GuiCompanion(hostHandle)) return companion->companionRecord();
            return nullptr;
        default:
            return nullptr;
    }
}

}  // namespace zelk
