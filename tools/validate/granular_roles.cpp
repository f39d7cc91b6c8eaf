/*
 * Ties the roles that the grain checks use to the pin numbers of two modules, and recognises a
 * module by its pin count and names in order.
 */
#include "tools/validate/granular_roles.h"

#include "tools/validate/granulator_pins.h"
#include "tools/validate/multigrain_pins.h"

namespace zelk::validate {

namespace gr = granulator;
namespace mg = multigrain;

// The values follow the fields of GranularRoles by position; many neighbours are plain int32_t, so
// a swapped pair would still compile.
const GranularRoles kGranulatorRoles = {
    gr::kPinNames,     gr::kPinCount,   -1,           gr::kPitch,      gr::kGrainRate, gr::kPitchVar,
    gr::kGrainSizeVar, gr::kGrainRateVar, gr::kEnvelope, gr::kGliss,   gr::kGrainPitch, {gr::kOutput, gr::kLatency},
    gr::kGliss,        -1};

const GranularRoles kMultigrainRoles = {
    mg::kPinNames,     mg::kPinCount,     mg::kInputR,   mg::kPitch, mg::kGrainRate,  mg::kPitchVar,
    mg::kGrainSizeVar, mg::kGrainRateVar, mg::kEnvelope, mg::kGliss, mg::kGrainPitch, {mg::kOutputL, mg::kOutputR, mg::kLatency},
    mg::kPitchQuantise, mg::kSeed};

const GranularRoles* granularRolesOf(const std::vector<hostlib::PinDeclaration>& pins) {
    for (const GranularRoles* roles : {&kGranulatorRoles, &kMultigrainRoles}) {
        // A differing count leaves same false and the loop unentered, so the index below stays
        // within pins.
        bool same = static_cast<int32_t>(pins.size()) == roles->pinCount;
        for (int32_t i = 0; same && i < roles->pinCount; ++i) same = pins[static_cast<size_t>(i)].name == roles->names[i];
        if (same) return roles;
    }
    return nullptr;
}

}  // namespace zelk::validate
