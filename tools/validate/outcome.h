// What one check found, however it was run.
#pragma once

#include <string>

#include "tools/validate/validator.h"

namespace zelk::validate {

struct Outcome {
    char status = 'f';  // 'o' passed, 'w' passed with a warning, 's' skipped, 'f' failed
    std::string text;
};

using RunHere = Outcome (*)(const Check& check, Context& context);

#if defined(_WIN32)
// Runs `check` in a child process of this validator (the same options with
// `--only`), so that a crash, a hang past `timeoutSeconds` or a thread state
// left changed fails that check alone. Inside that child it runs the check
// with `runHere` and reports to the parent instead.
Outcome runInChildProcess(const Check& check, Context& context, int timeoutSeconds, RunHere runHere);
#endif

}  // namespace zelk::validate
