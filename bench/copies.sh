#!/usr/bin/env bash
# How often byte-identical copies of one benchmark binary run slow at
# one-sample blocks: each copy is a new file, so its code sits in other
# physical pages, and on some machines the speed of small blocks depends on
# them (docs/benchmarks.md). This counts the slow copies apart from the
# host's noise.
# Usage: bench/copies.sh [BINARY] [COPIES] [CPU] [FILTER] [SLOW_NS]
#   (defaults: build/native/bin/engine_bench, 32 copies, CPU 2,
#    fixed/ordinary, slow above 55 ns)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/ns_per_sample.sh"
binary="${1:-build/native/bin/engine_bench}"
copies="${2:-32}"
cpu="${3:-2}"
filter="${4:-fixed/ordinary}"
slow_ns="${5:-55}"
[[ -x "$binary" ]] || { echo "copies.sh: $binary not found; build the native preset first" >&2; exit 1; }
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
# All copies exist before the first runs, so that none reuses another's pages.
for ((i = 1; i <= copies; ++i)); do cp "$binary" "$dir/copy_$i"; done
times=()
for ((i = 1; i <= copies; ++i)); do
  times+=("$(ns_per_sample "$cpu" "$dir/copy_$i" "^$filter/block:1\$" 0.02 | awk '{ printf "%.1f", $2 }')")
done
printf '%s\n' "${times[@]}" | awk -v slow="$slow_ns" -v name="$(basename "$binary") $filter" '
  { n++; if ($1 > slow) s++; v[n] = $1 }
  END { printf "%s: %d of %d copies slow (over %s ns at block 1):", name, s, n, slow
        for (i = 1; i <= n; ++i) printf " %s", v[i]; printf "\n" }'
