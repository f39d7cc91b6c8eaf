/*
 * Tells the host what module 0 of the library is and creates objects of the type it asks for.
 * describeModule hands out pointers to the static texts below. createModule allocates either the
 * granulator or its companion and returns the address of the record inside it, not that of the
 * object. The host's later calls go through that record, and the object lives until the close
 * opcode deletes it.
 */
#include "host/entry_points.h"

#include <new>

#include "host/granulator_module.h"

namespace zelk {

// These arrays have static storage, so the pointers placed in a descriptor stay valid after
// describeModule returns.
const char kModuleName[] = "Zelk_Granulator";
const char kModuleIdentifier[] = "orvanne ZelkGranulator module";
const char kAboutText[] =
    "Zelk_Granulator module V1.0.1\n"
    "\n"
    "Quick Help:\n"
    "Summary:\n"
    "\tA single-stream, quasi-synchronous granulator. It buffers its input audio\n"
    "\tcontinuously and releases it in discrete grains of a set duration at a set\n"
    "\trate. The grains may be pitch-shifted and shaped by a choice of envelopes.\n"
    "\n"
    "Inputs:\n"
    "\tInput - The audio to process.\n"
    "\n"
    "\tPitch - Pitch shift of the grains, 1 volt per octave; 5 volts means no\n"
    "\t\tchange.\n"
    "\n"
    "\tGrain Size (ms) - Duration of each grain in milliseconds.\n"
    "\n"
    "\tGrain Rate (ms) - Interval in milliseconds between the starts of\n"
    "\t\tsuccessive grains. It should be at least the grain size.\n"
    "\n"
    "\tPitch Var - Amount of random variation of each grain's pitch.\n"
    "\n"
    "\tGrain Size Var - Amount of random variation of each grain's size.\n"
    "\n"
    "\tGrain Rate Var - Amount of random variation of the grain rate.\n"
    "\n"
    "\tPhase Shift - Shifts the phase of the oscillator that starts the grains,\n"
    "\t\tfrom 0 for 0 degrees to 10 for 180 degrees.\n"
    "\n"
    "\tOff/On - Switches the module off completely.\n"
    "\n"
    "\tEnvelope Type - The envelope that shapes each grain:\n"
    "\t\tNone | Sine | Gaussian | quasi-Gaussian | Rectified Sine | Triangle | Trapezoid\n"
    "\n"
    "\tGliss Allowance - Used only with variable-pitch grains. Starts each grain\n"
    "\t\tfurther back in the buffer so that the pitch can rise within the\n"
    "\t\tgrain; the settings correspond roughly to the number of octaves of\n"
    "\t\trise allowed. It adds latency, so use the lowest setting that is free\n"
    "\t\tof glitches, and check the Latency output against the Max Buffer size.\n"
    "\n"
    "Outputs:\n"
    "\tLatency (ms) - The time between recording a sample and playing it.\n"
    "\n"
    "\tOutput - The audio out.\n"
    "\n"
    "Parameters:\n"
    "\tMax Buffer (ms) - Size of the continuously recorded buffer, in\n"
    "\t\tmilliseconds of audio.\n"
    "\n"
    "\tGrain Pitch - Fixed-pitch grains keep the pitch they start with;\n"
    "\t\tvariable-pitch grains follow pitch changes within the grain.\n";

int32_t describeModule(int32_t index, ModuleProperties* properties) noexcept {
    if (!properties) return 0;
    // The flags are written before the index is checked, so a call with index 1 changes
    // moduleFlags although it returns 0; the three text pointers are left alone in that case.
    properties->moduleFlags = kModuleFlags;
    if (index != 0) return 0;
    properties->moduleName = kModuleName;
    properties->moduleIdentifier = kModuleIdentifier;
    properties->aboutText = kAboutText;
    return 1;
}

void* createModule(int32_t index, int32_t type, HostCallback callback, void* hostHandle) noexcept {
    if (index != 0) return nullptr;
    switch (type) {
        case ZELK_MODULE_TYPE_AUDIO:
            // With nothrow a failed allocation yields null, which becomes a null answer to the
            // host; an exception could not leave this noexcept function. No pointer to the object
            // is kept here, so the record address is the only handle through which it can be
            // closed.
            if (auto* module = new (std::nothrow) Granulator(callback, hostHandle)) return module->moduleRecord();
            return nullptr;
        case ZELK_MODULE_TYPE_GUI_COMPANION:
            if (auto* companion = new (std::nothrow) GuiCompanion(hostHandle))
                return companion->companionRecord();
            return nullptr;
        default:
            return nullptr;
    }
}

}  // namespace zelk
