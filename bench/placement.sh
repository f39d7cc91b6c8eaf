#!/usr/bin/env bash
# ns per sample of the ordinary case at every block size, for the engine's
# code at each placement that bench/CMakeLists.txt builds: medians of pinned
# repetitions, one row per placement, then the worst and best placement of
# each block size. The repetitions take the placements in turn, so that a
# burst of load from elsewhere on the machine spreads over all of them
# instead of passing for the cost of one placement.
# Each run is of a fresh copy of the binary: on some machines the speed of
# one-sample blocks also depends on the physical memory that the code was
# loaded into (docs/benchmarks.md), and a fresh copy per repetition (kept
# until the end, so that its pages are not reused by the next) keeps that
# apart from the placement of the code. The placements other than 0 are
# built with -DZELK_BENCH_PLACEMENTS=ON.
# Usage: bench/placement.sh [BUILD_DIR] [CPU] [REPETITIONS] [FILTER]
#   (defaults: build/native, CPU 2, 15 repetitions, fixed/ordinary)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/ns_per_sample.sh"
build="${1:-build/native}"
cpu="${2:-2}"
reps="${3:-15}"
filter="${4:-fixed/ordinary}"
bin="$build/bin"
[[ -x "$bin/engine_bench" ]] || { echo "placement.sh: $bin/engine_bench not found; build the native preset first" >&2; exit 1; }

pads="0 $(ls "$bin" | sed -n 's/^engine_bench_at_\([0-9]*\)$/\1/p' | sort -n | tr '\n' ' ')"
[[ $pads != "0 " ]] || echo "placement.sh: only the ordinary placement is built; configure with -DZELK_BENCH_PLACEMENTS=ON for the others" >&2
times="$(mktemp)"
copies="$(mktemp -d)"
trap 'rm -rf "$times" "$copies"' EXIT

for ((r = 0; r < reps; ++r)); do
  for pad in $pads; do
    exe="$bin/engine_bench_at_$pad"
    [[ $pad == 0 ]] && exe="$bin/engine_bench"
    copy="$copies/run_${r}_$pad"
    cp "$exe" "$copy"
    # One repetition of every block size: lines "placement block ns".
    ns_per_sample "$cpu" "$copy" "^$filter/" 0.05 | awk -v pad="$pad" '{ print pad, $1, $2 }' >>"$times"
  done
done

printf '%-10s' "placement"
for ((b = 1; b <= 4096; b *= 2)); do printf ' %6d' "$b"; done
printf '\n'
sort -k1,1n -k2,2n -k3,3g "$times" | awk -v reps="$reps" '
  { key = $1 " " $2; n[key]++; if (n[key] == int((reps + 1) / 2)) median[key] = $3; seen[$1] = 1 }
  END {
    for (pad in seen) order[++count] = pad + 0
    for (i = 1; i <= count; ++i) for (j = i + 1; j <= count; ++j) if (order[j] < order[i]) { t = order[i]; order[i] = order[j]; order[j] = t }
    for (i = 1; i <= count; ++i) {
      printf "%-10s", "+" order[i]
      for (b = 1; b <= 4096; b *= 2) {
        v = median[order[i] " " b]; printf " %6.2f", v
        if (i == 1 || v > hi[b]) hi[b] = v
        if (i == 1 || v < lo[b]) lo[b] = v
      }
      printf "\n"
    }
    printf "%-10s", "worst"; for (b = 1; b <= 4096; b *= 2) printf " %6.2f", hi[b]; printf "\n"
    printf "%-10s", "best";  for (b = 1; b <= 4096; b *= 2) printf " %6.2f", lo[b]; printf "\n"
  }'
