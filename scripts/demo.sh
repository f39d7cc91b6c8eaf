#!/usr/bin/env bash
# Installs what a native build of zelk-render needs, builds it in build/demo
# and renders a demo through each built module from a built-in test signal.
# Usage: scripts/demo.sh [FOLDER]   (default: demo)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh demo
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
# Only the renderer and the modules: no tests, manual pages, validator or LV2
# bundle, so that nothing beyond the demo's packages is needed.
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DZELK_BUILD_TESTS=OFF -DZELK_BUILD_MAN_PAGES=OFF \
  -DZELK_BUILD_VALIDATOR=OFF -DZELK_BUILD_LV2=OFF >/dev/null
cmake --build build/demo --target zelk-render zelk_multigrain >/dev/null

out="${1:-demo}"
mkdir -p "$out"
# A rising sweep (faded in and out over 5 ms, as the test signals are),
# granulated an octave up with a slight pitch drift: two streams of 36 ms
# grains every 40 ms, half a period apart. Each grain ends before the next of
# its stream starts (36 ms x 1.1 for the size variation is under 40 ms), so
# none is cut short. tests/render_extras_test.cpp renders these settings and
# checks both ends of the render for steps.
signal=sweep:110:1760
length=3
settings=(--pitch 6 --pitch-var 0.05 --grain-size 36 --grain-rate 40 --grain-size-var 1
          --envelope sine --voices 2)
build/demo/bin/zelk-render "$signal" "$out/granulated.wav" --length "$length" "${settings[@]}" \
  --latency "$out/latency.wav" --plot "$out/render.svg" --envelopes "$out/envelopes.svg"
# A fifth of a second of it, to see single grains.
build/demo/bin/zelk-render "$signal" "$out/granulated.wav" --length "$length" "${settings[@]}" \
  --plot "$out/grains.svg" --plot-range 1:1.2

# Zelk_Multigrain spreads a 220 Hz sine into a wide cloud: eight streams of
# 80 ms grains every 100 ms, their pitches varied from an octave below to a
# fifth above and held to the major pentatonic scale, panned across the
# stereo field over 40 % of the dry note. The fixed Seed makes the same file
# on every run. tests/render_extras_test.cpp renders these settings too and
# checks the whole render for steps.
mg_signal=sine:220
mg_length=3
mg_settings=(--streams 8 --spread 10 --grain-size 80 --grain-rate 100 --pitch-var 5
             --pitch-quantise pentatonic --mix 6 --seed 7)
build/demo/bin/zelk-render "$mg_signal" "$out/multigrain.wav" --length "$mg_length" "${mg_settings[@]}" \
  --module build/demo/bin/Zelk_Multigrain.sem --plot "$out/multigrain.svg"
