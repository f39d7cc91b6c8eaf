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
# A rising sweep, granulated an octave up with drifting pitch and timing,
# two overlapping grain streams.
build/native/bin/zelk-render sweep:110:1760 "$out/granulated.wav" --length 3 \
  --pitch 6 --pitch-var 0.05 --grain-size 60 --grain-rate 40 --grain-rate-var 2 \
  --grain-size-var 3 --envelope gaussian --voices 2 \
  --latency "$out/latency.wav" --plot "$out/render.svg" --envelopes "$out/envelopes.svg"
