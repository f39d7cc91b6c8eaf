// The pins that the grain checks drive, by role, for each module whose pin
// table the validator knows: the granulator and the multigrain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostlib/hosted_instance.h"

namespace zelk::validate {

struct GranularRoles {
    const char* const* names;  // the declared pin names, in order
    int32_t pinCount;
    int32_t secondInput;  // a second signal input fed beside the first; -1: none
    int32_t pitch, grainRate, pitchVar, grainSizeVar, grainRateVar, envelope, gliss, grainPitch;
    std::vector<int32_t> outputs;  // the audio outputs, Latency last
    int32_t lastHostile;  // the hostile values of recovery go to pins 0 to this one
    int32_t seed;         // Float pin of an instance-owned generator; -1: the thread's generator
};

extern const GranularRoles kGranulatorRoles;
extern const GranularRoles kMultigrainRoles;

// The roles of the module that declares exactly these pins, or null.
const GranularRoles* granularRolesOf(const std::vector<hostlib::PinDeclaration>& pins);

}  // namespace zelk::validate
