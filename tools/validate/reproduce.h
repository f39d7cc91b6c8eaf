// The command a FAIL line offers to run the failed check again: every ZELK_
// variable of the environment in force (a fixture's fault among them), then
// the validator with the run's level, seed and module.
#pragma once

#include <string>

#include "tools/validate/validator.h"

namespace zelk::validate {

std::string reproduceCommand(const Check& check, const Context& context);

// `word` as one word of a POSIX shell command: as it is when it holds only
// characters a shell leaves alone, else in single quotes.
std::string shellWord(const std::string& word);

}  // namespace zelk::validate
