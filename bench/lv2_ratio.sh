#!/usr/bin/env bash
# The LV2 plug-in's cost per sample over the engine's, 20 ms grains, at each
# run length: engine_bench's lv2/ordinary and fixed/ordinary rows, run in
# fresh copies of the benchmark and of the plug-in (a copy's code sits in
# other physical pages, and a few copies run slow at one-sample calls), the
# median of each side over the copies.
# Usage: bench/lv2_ratio.sh [BUILD_DIR] [COPIES] [CPU]   (defaults: build/native, 9, 2)
set -euo pipefail
build="${1:-build/native}"
copies="${2:-9}"
cpu="${3:-2}"
bench="$build/bin/engine_bench"
plugin="$build/bin/lv2/Zelk_Granulator.lv2/Zelk_Granulator.so"
[[ -x $bench && -f $plugin ]] || { echo "lv2_ratio.sh: build the native preset first" >&2; exit 1; }
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
for ((i = 1; i <= copies; ++i)); do cp "$bench" "$dir/bench_$i"; cp "$plugin" "$dir/plugin_$i.so"; done
for ((i = 1; i <= copies; ++i)); do
  ZELK_LV2_BINARY="$dir/plugin_$i.so" taskset -c "$cpu" "$dir/bench_$i" --benchmark_min_time="${ZELK_BENCH_MIN_TIME:-0.1}" \
    --benchmark_filter='^(fixed|lv2)/ordinary/block:(1|4|16|64|256|1024)$' \
    --benchmark_format=csv 2>/dev/null |
    awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) if ($i == "ns_per_sample" || $i == "\"ns_per_sample\"") col = i; next }
             { gsub(/"/, "", $1); split($1, p, "/"); split(p[3], f, ":"); print p[1], f[2], $col * 1e9 }'
done | sort -k1,1 -k2,2n -k3,3g | awk '
  { key = $1 " " $2; v[key, ++n[key]] = $3; lengths[$2] = 1 }
  END {
    printf "| run length (frames) | engine (ns/sample) | LV2 plug-in (ns/sample) | plug-in / engine |\n|---|---|---|---|\n"
    for (len in lengths) order[++m] = len + 0
    for (i = 1; i <= m; ++i) for (j = i + 1; j <= m; ++j) if (order[j] < order[i]) { t = order[i]; order[i] = order[j]; order[j] = t }
    for (i = 1; i <= m; ++i) {
      e = "fixed " order[i]; l = "lv2 " order[i]
      me = v[e, int((n[e] + 1) / 2)]; ml = v[l, int((n[l] + 1) / 2)]
      printf "| %d | %.2f | %.2f | %.2fx |\n", order[i], me, ml, ml / me
    }
  }'
