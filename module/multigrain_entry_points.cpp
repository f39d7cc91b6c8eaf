// The multigrain library's descriptor and factory, behind the same two exports
// as the granulator's.
#include "module/module_factory.h"
#include "module/multigrain_module.h"
#include "module/pin_texts.h"
#include "zelk_version.h"

namespace zelk {

namespace {

constexpr char kName[] = "Zelk_Multigrain";
constexpr char kIdentifier[] = "orvanne ZelkMultigrain module";

// The about text: a summary, then an entry for every pin, made from the pin table.
constexpr void writeAboutText(TextWriter& w) {
    // ZELK_VERSION is joined to the literals around it at compile time, so it must itself be a
    // string literal. The figures in this text are typed by hand: sixteen is the last entry of
    // kStreamChoices, and the settings listed for the Zelk_Granulator sound are the ones
    // neutralOver tests, so a change to either has to be repeated here.
    w.put("Zelk_Multigrain module V" ZELK_VERSION "\n"
          "\n"
          "Quick Help:\n"
          "Summary:\n"
          "\tA stereo granulator of up to sixteen grain streams. It buffers its two\n"
          "\tinputs continuously and releases them in grains of a set duration at a set\n"
          "\trate, the streams spread evenly over each interval and, with Spread, across\n"
          "\tthe stereo field. The grains may be pitch-shifted, held to a scale, played\n"
          "\tbackwards and shaped by a choice of envelopes. The buffer can be frozen,\n"
          "\tthe grain clocks synced, and the grains mixed with the dry input. Grains\n"
          "\tare never cut short, except where the module plays as Zelk_Granulator\n"
          "\tdoes: one stream, Spread, Reverse, Freeze and Sync at 0, Mix at 10 and\n"
          "\tPitch Quantise off. A Seed other than 0 repeats a render exactly.\n"
          "\n");
    writeAboutPinSections<kMultigrainPins>(w);
}

// composedText runs writeAboutText twice, first with a null writer that only counts, then into an
// array one character longer, whose last element stays zero. As a namespace constant the array has
// static storage, so the pointer that describeModule passes on stays valid after the call.
constexpr auto kAbout = composedText<writeAboutText>();

}  // namespace

int32_t describeModule(int32_t index, ModuleProperties* properties) noexcept {
    return describeModuleWith({kName, kIdentifier, kAbout.data()}, index, properties);
}

void* createModule(int32_t index, int32_t type, HostCallback callback, void* hostHandle) noexcept {
    return createModuleOf<Multigrain>(index, type, callback, hostHandle);
}

}  // namespace zelk
