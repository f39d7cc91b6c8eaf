// The checks that hold a module to this granulator's own contract.
#pragma once

#include "tools/validate/validator.h"

namespace zelk::validate {

void checkSplitInvariance(Context& c);
// Identical instances on two threads, and one among many others at mixed
// settings, give identical output (part of the isolation check).
void checkGranulatorIsolation(Context& c);
void checkGrainGeometry(Context& c);
void checkRecovery(Context& c);

}  // namespace zelk::validate
