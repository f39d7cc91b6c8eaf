// The checks of what a host may share between blocks and instances: one block
// handed to an input and an output (processing in place), and instances that
// run side by side, on one thread or on two.
#pragma once

#include "tools/validate/validator.h"

namespace zelk::validate {

void checkAliasing(Context& c);
void checkIsolation(Context& c);

}  // namespace zelk::validate
