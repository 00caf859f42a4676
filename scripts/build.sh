#!/usr/bin/env bash
# Configures and builds the project into build/ (or $ZORVA_BUILD_DIR).
# ZORVA_ASAN=1 builds with the address and undefined-behaviour sanitizers; warnings are errors
# unless ZORVA_WERROR=0.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${ZORVA_BUILD_DIR:-"$root/build"}
asan=OFF
[ "${ZORVA_ASAN:-0}" = "1" ] && asan=ON
werror=ON
[ "${ZORVA_WERROR:-1}" = "0" ] && werror=OFF
cmake -S "$root" -B "$build_dir" -G Ninja -DWITH_ASAN="$asan" -DZORVA_WERROR="$werror" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
