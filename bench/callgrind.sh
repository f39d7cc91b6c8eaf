#!/usr/bin/env bash
# Instructions per sample of the grain routines, of the bare loop (the
# floor, fixed pitch) and of the instrument engine (one stream on one or two
# channels, 4 and 16 streams) for the ordinary case, counted
# by callgrind (exact and repeatable, unlike times).
# Usage: bench/callgrind.sh [BUILD_DIR]   (default build/native)
set -euo pipefail
build="${1:-build/native}"
exe="$build/bin/instruction_count"
[[ -x "$exe" ]] || { echo "callgrind.sh: $exe not found; build the native preset first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "callgrind.sh: valgrind is not installed" >&2; exit 1; }
blocks=25
samples=$((blocks * 4096))
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
printf '%-9s %6s %14s\n' routine block instr/sample
for routine in fixed variable bare mono stereo streams4 streams16; do
  symbol='*zelk::processFixedPitch<*'
  [[ $routine == mono || $routine == stereo || $routine == streams* ]] && symbol='*zelk::InstrumentEngine::process*'
  [[ $routine == variable ]] && symbol='*zelk::processVariablePitch<*'
  [[ $routine == bare ]] && symbol='*zelk::bench::bareLoop<*'
  for block in 1024 64 1; do
    valgrind --tool=callgrind --callgrind-out-file="$out/cg" --collect-atstart=no \
      --toggle-collect="$symbol" "$exe" "$routine" "$block" "$blocks" >/dev/null 2>"$out/log"
    total=$(grep -E '^(summary|totals):' "$out/cg" | head -1 | awk '{print $2}')
    awk -v t="$total" -v s="$samples" -v r="$routine" -v b="$block" \
      'BEGIN { printf "%-9s %6d %14.1f\n", r, b, t / s }'
  done
done
