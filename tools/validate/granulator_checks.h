// The checks that hold a module to this granulator's own contract.
#pragma once

#include "tools/validate/validator.h"

namespace zelk::validate {

void checkSplitInvariance(Context& c);
void checkIsolation(Context& c);
void checkGrainGeometry(Context& c);
void checkRecovery(Context& c);

}  // namespace zelk::validate
