#!/usr/bin/env bash
# ns per sample of the ordinary case at every block size, for the engine's
# code at each placement that bench/CMakeLists.txt builds: medians of pinned
# repetitions, one row per placement.
# Usage: bench/placement.sh [BUILD_DIR] [CPU] [REPETITIONS] [FILTER]
#   (defaults: build/native, CPU 2, 15 repetitions, fixed/ordinary)
set -euo pipefail
build="${1:-build/native}"
cpu="${2:-2}"
reps="${3:-15}"
filter="${4:-fixed/ordinary}"
bin="$build/bin"
[[ -x "$bin/engine_bench" ]] || { echo "placement.sh: $bin/engine_bench not found; build the native preset first" >&2; exit 1; }

run() {  # placement name, executable
  taskset -c "$cpu" "$2" --benchmark_filter="^$filter/" --benchmark_repetitions="$reps" \
    --benchmark_min_time=0.05 --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, -v row="$1" '
      NR == 1 { for (i = 1; i <= NF; ++i) if ($i == "\"ns_per_sample\"" || $i == "ns_per_sample") col = i; next }
      $1 ~ /_median"?$/ { split($1, parts, "block:"); sub(/_median"?$/, "", parts[2]); v[parts[2] + 0] = $col * 1e9 }
      END {
        printf "%-10s", row
        for (b = 1; b <= 4096; b *= 2) printf " %6.2f", v[b]
        printf "\n"
      }'
}

printf '%-10s' "placement"
for ((b = 1; b <= 4096; b *= 2)); do printf ' %6d' "$b"; done
printf '\n'
run "as built" "$bin/engine_bench"
for exe in $(ls "$bin"/engine_bench_at_* | sort -t_ -k4 -n); do
  run "+${exe##*_at_}" "$exe"
done
