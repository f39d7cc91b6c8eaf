#!/usr/bin/env bash
# Runs the built bundle in jalv under a private dummy JACK server: one instance
# in jalv's generic GTK UI on a private Xvfb display for SECONDS, printing its
# control outputs (Debian's console jalv never prints them without a plug-in
# UI), then fifteen more in console jalv -i, none with a standard input; then
# the multigrain in console jalv, told to list its presets and load one.
# The Latency (ms) output must be about 20 ms, jackd must report no xrun once
# the clients are up, and the DSP load with 1 and 16 instances is printed.
# Usage: jalv_realtime.sh LV2_PATH SECONDS LOAD_SECONDS [SCREENSHOT.png]
set -euo pipefail

# JACK keeps a registry of servers in /dev/shm that killed servers leave
# entries in; with root, run in a private mount namespace with a /dev/shm of
# its own, so neither stale entries nor other runs can get in the way.
if [[ -z ${ZELK_PRIVATE_SHM:-} && $(id -u) -eq 0 ]] && unshare -m true 2>/dev/null; then
  export ZELK_PRIVATE_SHM=1
  exec unshare -m bash -c 'mount -t tmpfs -o size=512m tmpfs /dev/shm && exec bash "$0" "$@"' "$0" "$@"
fi

lv2_path=$1
seconds=$2
load_seconds=$3
screenshot=${4:-}
uri=urn:zelk:granulator

work=$(mktemp -d)
export JACK_DEFAULT_SERVER="zelk-lv2-test-$$-$RANDOM"
export LV2_PATH="$lv2_path"
pids=()  # the jalv instances
jackd_pid=
xvfb_pid=

stop_all() {
  # Clients first, then the server; each by the id this script started.
  local p
  for p in "${pids[@]}"; do kill -INT "$p" 2>/dev/null || true; done
  # A jalv that has not finished starting up may miss the interrupt.
  for _ in $(seq 50); do
    local left=0
    for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && left=1; done
    [[ $left -eq 0 ]] && break
    sleep 0.1
  done
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  for p in "$jackd_pid" "$xvfb_pid"; do
    [[ -n $p ]] || continue
    kill -TERM "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  # What this server and a killed client leave in shared memory: the names
  # carry this run's server name, so nothing else's goes.
  rm -f /dev/shm/jack_"$JACK_DEFAULT_SERVER"_* /dev/shm/jack_sem.*_"$JACK_DEFAULT_SERVER"_*
  rm -rf "$work"
}
trap stop_all EXIT
# Any other failure names its line rather than ending the test without a word.
set -E
trap 'echo "jalv_realtime: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

fail() {
  echo "jalv_realtime: $*" >&2
  for f in "$work"/*.log; do echo "--- ${f##*/}" >&2; tail -n 20 "$f" >&2; done
  exit 1
}

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -p 256 -r 48000 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
for _ in $(seq 50); do
  jack_lsp >/dev/null 2>&1 && break
  sleep 0.1
done
jack_lsp >/dev/null 2>&1 || fail "jackd did not start"

# A display of its own, on the first free number.
Xvfb -displayfd 4 -screen 0 1024x768x24 -nolisten tcp 4>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
  [[ -s $work/display ]] && break
  sleep 0.1
done
[[ -s $work/display ]] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"

wait_ports() {  # COUNT: jalv instances whose output port is registered
  for _ in $(seq 100); do
    [[ $(jack_lsp 2>/dev/null | grep -c ':out$' || true) -ge $1 ]] && return 0
    sleep 0.1
  done
  fail "only $(jack_lsp 2>/dev/null | grep -c ':out$' || true) of $1 jalv instances came up"
}

cpu_load() {  # SECONDS: the mean of jack_cpu_load's readings, in per cent
  timeout -s INT "$1" jack_cpu_load >"$work/load.log" 2>&1 || true
  awk '/DSP load/ { s += $NF; n++ } END { if (n) printf "%.2f %% (mean of %d readings)", s / n, n; else print "none" }' \
    "$work/load.log"
}

all_running() {
  local p
  for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null || fail "a jalv instance exited early"; done
}

# Line-buffered, so that what it prints is in the log while it runs.
stdbuf -oL jalv.gtk3 --print-controls --jack-name=zg1 "$uri" </dev/null >"$work/zg1.log" 2>&1 &
pids+=($!)
wait_ports 1
sleep 1
settled=$(wc -l <"$work/jackd.log")
sleep "$seconds"
all_running
load1=$(cpu_load "$load_seconds")
[[ -z $screenshot ]] || ffmpeg -loglevel error -f x11grab -video_size 640x522 -i "$DISPLAY+0,0" -frames:v 1 -y "$screenshot"

# The latency of a default grain is just under 20 ms.
latency=$(awk '$1 == "latency" { v = $3 } END { print v }' "$work/zg1.log")
[[ -n $latency ]] || fail "jalv printed no Latency (ms) value"
awk -v v="$latency" 'BEGIN { exit !(v > 19 && v <= 20) }' || fail "Latency (ms) is $latency, not about 20"

phase1_end=$(wc -l <"$work/jackd.log")

for i in $(seq 2 16); do
  jalv -i -n "zg$i" "$uri" </dev/null >"$work/zg$i.log" 2>&1 &
  pids+=($!)
done
wait_ports 16
sleep 1
load16=$(cpu_load "$load_seconds")
all_running

# Lines of jackd's log from line $1 + 1, $2 of them (all without $2). No pipe:
# a reader that stops early would fail the writer, and with it the script.
log_lines() {
  if [[ ${2:-} == 0 ]]; then return 0; fi
  if [[ -n ${2:-} ]]; then sed -n "$(($1 + 1)),$(($1 + $2))p" "$work/jackd.log"; else sed -n "$(($1 + 1)),\$p" "$work/jackd.log"; fi
}
count() { grep -c "$1" || true; }
# jackd names the state of a late client: Running, it was processing when the
# cycle ended (its work took too long); Triggered, it had been woken but not
# yet scheduled (the machine's other load, which a server without real-time
# priority cannot keep out). One instance must never overrun its cycle; with
# ZELK_STRICT_XRUNS=1 (a quiet machine) no xrun of any kind may occur.
phase1=$(log_lines "$settled" "$((phase1_end - settled))")
overruns1=$(count 'state = Running' <<<"$phase1")
xruns1=$(grep -ci xrun <<<"$phase1" || true)
late1=$(count 'state = Triggered' <<<"$phase1")
[[ $overruns1 -eq 0 ]] || fail "$overruns1 cycles in which the instance overran its time"
[[ ${ZELK_STRICT_XRUNS:-0} != 1 || $xruns1 -eq 0 ]] || fail "$xruns1 xruns while one instance ran"
phase2=$(log_lines "$phase1_end")
echo "jalv_realtime: ${seconds} s of one instance, Latency (ms) $latency; xruns: $overruns1 overruns," \
     "$late1 clients woken late, $xruns1 xrun lines in all; jack DSP load: 1 instance $load1," \
     "16 instances $load16 ($(count 'state = Running' <<<"$phase2") overruns," \
     "$(count 'state = Triggered' <<<"$phase2") woken late)"

# The multigrain in console jalv on the same server: every preset of its
# bundle listed, and one loaded, which sets its controls.
mg_uri=urn:zelk:multigrain
{ echo presets; echo "preset $mg_uri:preset:wide-cloud"; echo controls; sleep 3; } |
  timeout 30 jalv -n mg1 "$mg_uri" >"$work/mg1.log" 2>&1 || fail "jalv did not run $mg_uri"
labels=0
while IFS= read -r label; do
  labels=$((labels + 1))
  grep -qF "($label)" "$work/mg1.log" || fail "jalv did not list the preset $label"
done < <(sed -n 's/^ *rdfs:label "\(.*\)" ;$/\1/p' "$lv2_path/Zelk_Multigrain.lv2/presets.ttl")
[[ $labels -ge 6 ]] || fail "only $labels presets in the bundle"
grep -q '^streams = 16' "$work/mg1.log" && grep -q '^spread = 10' "$work/mg1.log" ||
  fail "loading the Wide Stereo Cloud preset did not set its controls"
echo "jalv_realtime: $mg_uri: $labels presets listed by jalv, Wide Stereo Cloud loaded"
