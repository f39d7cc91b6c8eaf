#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing, as root or through sudo.
# Usage: scripts/install-deps.sh [demo|all]
#   demo: what a native build of zelk-render and the demo need
#   all (the default): everything every preset and its tests need
set -euo pipefail

demo=(cmake make g++ pkg-config libsndfile1-dev libcli11-dev)
packages=("${demo[@]}"
  g++-multilib googletest libgtest-dev libbenchmark-dev valgrind
  clang-14 libclang-rt-14-dev libfuzzer-14-dev
  g++-mingw-w64-i686 wine help2man
  lv2-dev lilv-utils sordi jalv jackd2 xvfb ardour ecasound
)
foreign=(wine32:i386)

case "${1:-all}" in
  demo) packages=("${demo[@]}") foreign=() ;;
  all) ;;
  *) echo "install-deps: unknown set '$1' (demo or all)" >&2; exit 2 ;;
esac

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing=()
for p in "${packages[@]}" "${foreign[@]}"; do installed "$p" || missing+=("$p"); done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "install-deps: missing packages (${missing[*]}) and no root or sudo to install them" >&2; exit 1; }
  sudo=(sudo)
fi
echo "install-deps: installing ${missing[*]}" >&2
if [[ ${#foreign[@]} -gt 0 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
