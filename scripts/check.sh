#!/usr/bin/env bash
# The one command that passes every test: installs what is missing, then
# configures, builds and tests each preset in turn.
# Usage: scripts/check.sh [PRESET ...]   (default: every preset)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
export WINEDEBUG=-all

presets=("$@")
[[ ${#presets[@]} -gt 0 ]] || presets=(native native32 sanitize tsan win32 fuzz)

for preset in "${presets[@]}"; do
  if [[ $preset == win32 ]]; then
    # Create the Wine prefix once, before tests start Wine in parallel.
    wineboot -i >/dev/null 2>&1 || true
  fi
  echo "== $preset" >&2
  cmake --workflow --preset "$preset"
done
echo "all presets passed: ${presets[*]}" >&2
