/*
 * Gives the library its module: the names, the about text and the two functions that the exports
 * forward to. The compiler composes the about text from a fixed summary and the pin table, so it
 * follows the table without work at load time. Both functions pass these texts or the Granulator
 * class to the shared factory templates.
 */
#include "module/entry_points.h"

#include "module/granulator_module.h"
#include "module/granulator_pins.h"
#include "module/module_factory.h"
#include "module/pin_texts.h"
#include "zelk_version.h"

namespace zelk {

// The header's extern declarations give these const arrays external linkage.
const char kModuleName[] = "Zelk_Granulator";
const char kModuleIdentifier[] = "orvanne ZelkGranulator module";

namespace {

// The about text: a summary, then an entry for every pin, made from the pin table.
constexpr void writeAboutText(TextWriter& w) {
    w.put("Zelk_Granulator module V" ZELK_VERSION "\n"
          "\n"
          "Quick Help:\n"
          "Summary:\n"
          "\tA single-stream, quasi-synchronous granulator. It buffers its input audio\n"
          "\tcontinuously and releases it in discrete grains of a set duration at a set\n"
          "\trate. The grains may be pitch-shifted and shaped by a choice of envelopes.\n"
          "\n");
    writeAboutPinSections<kGranulatorPins>(w);
}

// This needs static storage, because kAboutText points into it.
constexpr auto kAbout = composedText<writeAboutText>();

}  // namespace

const char* const kAboutText = kAbout.data();

int32_t describeModule(int32_t index, ModuleProperties* properties) noexcept {
    return describeModuleWith({kModuleName, kModuleIdentifier, kAboutText}, index, properties);
}

void* createModule(int32_t index, int32_t type, HostCallback callback, void* hostHandle) noexcept {
    return createModuleOf<Granulator>(index, type, callback, hostHandle);
}

}  // namespace zelk
