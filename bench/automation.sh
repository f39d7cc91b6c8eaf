#!/usr/bin/env bash
# Times zelk-render -q on automation files of growing length, each line a new
# Grain Size (so each raises the timing warnings again): the time should grow
# with the length, not with its square.
# Usage: bench/automation.sh [BUILD_DIR] [LINES...]
#   (defaults: build/native, 40000 80000 160000 1000000 lines)
set -euo pipefail
build="${1:-build/native}"
[[ $# -gt 0 ]] && shift
tool="$build/bin/zelk-render"
[[ -x "$tool" ]] || { echo "automation.sh: $tool not found; build the native preset first" >&2; exit 1; }
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
lines=("$@")
[[ ${#lines[@]} -gt 0 ]] || lines=(40000 80000 160000 1000000)
for n in "${lines[@]}"; do
    awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++) printf "%d grain-size %.1f\n", i, 100 + i * 0.1 }' > "$dir/auto.txt"
    start=$(date +%s%N)
    "$tool" noise "$dir/out.wav" --length 1 --automate "$dir/auto.txt" -q
    end=$(date +%s%N)
    awk -v n="$n" -v ns="$((end - start))" 'BEGIN { printf "%8d lines: %.2f s\n", n, ns / 1e9 }'
done
