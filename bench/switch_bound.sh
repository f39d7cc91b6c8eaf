#!/usr/bin/env bash
# The one-sample call of the bare loop, of the bare loop between the two SSE
# control loads alone, of the bare loop inside the engine's switch, and of
# the engine, against each other: medians over fresh copies of block_sweep
# (each copy a new file, so its code sits in other pages), taken in turn so
# that load elsewhere falls on all alike.
# Usage: bench/switch_bound.sh [BUILD_DIR] [ROUNDS] [CPU]
#   (defaults: build/native, 30 rounds, CPU 2)
set -euo pipefail
build="${1:-build/native}"
rounds="${2:-30}"
cpu="${3:-2}"
exe="$build/bin/block_sweep"
[[ -x "$exe" ]] || { echo "switch_bound.sh: $exe not found; build the native preset first" >&2; exit 1; }
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
routines=(bare bare-loads bare-switched fixed)
for ((r = 0; r < rounds; ++r)); do
  for routine in "${routines[@]}"; do
    cp "$exe" "$dir/copy"
    # block_sweep prints ns per sample at blocks 1, 2, 4 ...: keep 1 and 64.
    taskset -c "$cpu" "$dir/copy" "$routine" 5 | tail -1 | awk -v r="$routine" '{print r, $2, $8}' >>"$dir/times"
  done
done
printf '%-14s %9s %9s %14s\n' routine block-1 block-64 'block-1 / bare'
awk '
  { one[$1] = one[$1] " " $2; sixtyfour[$1] = sixtyfour[$1] " " $3 }
  function median(list,   v, n, i, j, t) {
    n = split(list, v, " ")
    for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
    return v[int((n + 1) / 2)]
  }
  END {
    bare = median(one["bare"])
    split("bare bare-loads bare-switched fixed", order, " ")
    for (k = 1; k <= 4; ++k) {
      m = median(one[order[k]])
      printf "%-14s %9.2f %9.2f %14.2f\n", order[k], m, median(sixtyfour[order[k]]), m / bare
    }
  }' "$dir/times"
