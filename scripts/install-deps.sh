#!/usr/bin/env bash
# Installs the Debian 12 packages that the build and the tests need, where they
# are missing. Runs apt-get as root, or through sudo.
set -euo pipefail

packages=(
  cmake make g++ g++-multilib googletest libbenchmark-dev valgrind
  pkg-config libsndfile1-dev libcli11-dev clang-14 libclang-rt-14-dev libfuzzer-14-dev
  g++-mingw-w64-i686 wine help2man
  lv2-dev lilv-utils sordi jalv jackd2 xvfb ardour ecasound
)
foreign=(wine32:i386)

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
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
