// What one check found, and the two ways of running a check: here, or in a
// child process of its own.
#pragma once

#include <string>

#include "tools/validate/validator.h"

namespace zelk::validate {

struct Outcome {
    char status = 'f';  // 'o' passed, 'w' passed with a warning, 's' skipped, 'f' failed
    std::string text;
};

// Runs `check` in this process, from the floating-point control the
// validator started with and the context's seed; a real-time violation in any
// of its process calls fails it.
Outcome runHere(const Check& check, Context& context);

// Runs `check` in a child process, so that a crash, a hang past
// `timeoutSeconds`, a sanitizer or leak report or a thread state left changed
// fails that check alone. On Linux the child is a fork; on Windows this
// validator started again with the same options and `--only`: inside that
// child this runs the check with runHere and reports to the parent instead.
Outcome runInChildProcess(const Check& check, Context& context, double timeoutSeconds);

}  // namespace zelk::validate
