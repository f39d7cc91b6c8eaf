// A command line for one of Debian's LV2 host programs, run with the build's
// bundles (and the system's specifications) on its LV2_PATH; on a sanitizer
// build with the sanitizer runtime loaded first, leak detection off for the
// host's own allocations. ZELK_LV2_PATH names the build's bundle folder.
#pragma once

#include <string>

#include "tests/run_command.h"

namespace zelk::test {

inline std::string lv2Host(const std::string& command, const std::string& lv2Path = ZELK_LV2_PATH) {
    std::string env = "LV2_PATH=" + shellQuoted(lv2Path) + " ";
#ifdef ZELK_SANITIZER_PRELOAD
    env += "LD_PRELOAD=" + shellQuoted(ZELK_SANITIZER_PRELOAD) +
           " ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ";
#endif
    return env + command;
}

}  // namespace zelk::test
