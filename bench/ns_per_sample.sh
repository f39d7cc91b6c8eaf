# Sourced by the benchmark scripts: ns_per_sample CPU BINARY FILTER MIN_TIME
# runs one repetition of the engine benchmarks that FILTER selects, pinned to
# CPU, and prints one line "block ns" per benchmark, from Google Benchmark's
# CSV column of that name.
ns_per_sample() {
  taskset -c "$1" "$2" --benchmark_filter="$3" --benchmark_min_time="$4" --benchmark_format=csv 2>/dev/null |
    awk -F, '
      NR == 1 { for (i = 1; i <= NF; ++i) if ($i == "\"ns_per_sample\"" || $i == "ns_per_sample") col = i; next }
      { split($1, parts, "block:"); print parts[2] + 0, $col * 1e9 }'
}
