// Every plug-in this project builds, as hosts list them.
#pragma once

#include "lv2/lv2_ports.h"
#include "lv2/multigrain_ports.h"

namespace zelk::lv2 {

inline constexpr const PluginInfo* kPlugins[] = {&kGranulator, &kMultigrain};

}  // namespace zelk::lv2
