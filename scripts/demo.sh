#!/usr/bin/env bash
# Installs what is missing, builds the native preset and renders a demo
# through the built module from a built-in test signal.
# Usage: scripts/demo.sh [FOLDER]   (default: demo)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake --preset native >/dev/null
cmake --build --preset native --target zelk-render >/dev/null

out="${1:-demo}"
mkdir -p "$out"
# A rising sweep, granulated an octave up with a slight pitch drift: two
# streams of 36 ms grains every 40 ms, half a period apart. Each grain ends
# before the next of its stream starts (36 ms x 1.1 for the size variation is
# under 40 ms), so none is cut short and nothing clicks.
settings=(--pitch 6 --pitch-var 0.05 --grain-size 36 --grain-rate 40 --grain-size-var 1
          --envelope sine --voices 2)
build/native/bin/zelk-render sweep:110:1760 "$out/granulated.wav" --length 3 "${settings[@]}" \
  --latency "$out/latency.wav" --plot "$out/render.svg" --envelopes "$out/envelopes.svg"
# A fifth of a second of it, to see single grains.
build/native/bin/zelk-render sweep:110:1760 "$out/granulated.wav" --length 3 "${settings[@]}" \
  --plot "$out/grains.svg" --plot-range 1:1.2
