#!/usr/bin/env bash
# Configures and builds the project into build/ (or $ZORVA_BUILD_DIR).
# ZORVA_ASAN=1 builds with the address and undefined-behaviour sanitizers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${ZORVA_BUILD_DIR:-"$root/build"}
asan=OFF
[ "${ZORVA_ASAN:-0}" = "1" ] && asan=ON
cmake -S "$root" -B "$build_dir" -G Ninja -DWITH_ASAN="$asan" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
