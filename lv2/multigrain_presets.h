// The multigrain plug-in's presets: each a name for what it does and the
// controls it sets, by port symbol; every other control takes its default
// when a preset is loaded, but Max Buffer and Seed, which stay as they are.
#pragma once

#include <cstdint>

namespace zelk::lv2 {

struct PresetSetting {
    const char* symbol;
    float value;
};

struct Preset {
    const char* id;       // the last part of its URI
    const char* label;
    const char* comment;
    PresetSetting settings[16];
};

// Volts on the volt ports, ms on Grain Size and Grain Rate, stored values
// on the choices (Envelope Type: 1 Sine, 2 Gaussian, 6 Trapezoid; Sync:
// 5 = 1/16).
inline constexpr Preset kMultigrainPresets[] = {
    {"frozen-pad", "Frozen Pad",
     "Long, slow, overlapping grains from eight streams: a soft pad of the last two seconds. Raise Freeze to hold it.",
     {{"grain_size", 400}, {"grain_rate", 150}, {"grain_size_var", 2}, {"grain_rate_var", 3}, {"pitch_var", 0.2f},
      {"streams", 8}, {"spread", 6}, {"envelope", 2}, {"mix", 8}}},
    {"octave-shimmer", "Octave Shimmer",
     "Grains an octave up from six streams, spread wide and mixed under the dry signal.",
     {{"pitch", 6}, {"grain_size", 120}, {"grain_rate", 40}, {"grain_size_var", 1.5f}, {"pitch_var", 0.1f},
      {"streams", 6}, {"spread", 7}, {"envelope", 1}, {"mix", 4}}},
    {"reversed-scatter", "Reversed Scatter",
     "Every grain backwards, at scattered times and lengths, across the stereo field.",
     {{"reverse", 10}, {"grain_size", 150}, {"grain_rate", 90}, {"grain_size_var", 4}, {"grain_rate_var", 6},
      {"streams", 4}, {"spread", 8}, {"envelope", 1}, {"mix", 7}}},
    {"tempo-stutter", "Tempo Stutter",
     "One stream of short, hard-edged grains restarted on every 1/16 of the host's bar: a stutter in time.",
     {{"sync", 5}, {"grain_size", 90}, {"grain_rate", 125}, {"streams", 1}, {"envelope", 6}, {"mix", 10}}},
    {"wide-cloud", "Wide Stereo Cloud",
     "Sixteen streams of randomly varied grains spread from left to right: a dense, wide cloud.",
     {{"grain_size", 200}, {"grain_rate", 100}, {"grain_size_var", 5}, {"grain_rate_var", 8}, {"pitch_var", 0.5f},
      {"streams", 16}, {"spread", 10}, {"envelope", 2}, {"mix", 8}}},
    {"subtle-thickener", "Subtle Thickener",
     "Three slightly detuned streams under the dry signal: a fuller, wider sound that keeps its shape.",
     {{"grain_size", 80}, {"grain_rate", 40}, {"pitch_var", 0.05f}, {"grain_size_var", 1}, {"streams", 3},
      {"spread", 4}, {"envelope", 1}, {"mix", 3}}},
};

}  // namespace zelk::lv2
