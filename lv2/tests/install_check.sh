#!/usr/bin/env bash
# Installs the bundle from a build into a fresh prefix and finds it there.
# Usage: install_check.sh BUILD_DIR
set -euo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --component lv2 --prefix "$prefix" >/dev/null
bundle="$prefix/lib/lv2/Zelk_Granulator.lv2"
for f in manifest.ttl Zelk_Granulator.ttl Zelk_Granulator.so; do
  [[ -s $bundle/$f ]] || { echo "install_check: $bundle/$f missing" >&2; exit 1; }
done
LV2_PATH="$prefix/lib/lv2" lv2ls | grep -qx urn:zelk:granulator ||
  { echo "install_check: lv2ls does not find the installed plug-in" >&2; exit 1; }
echo "install_check: bundle installed and found in $prefix/lib/lv2"
