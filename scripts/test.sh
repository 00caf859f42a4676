#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
build_dir=${ZORVA_BUILD_DIR:-"$root/build"}
cd "$build_dir"
ctest --output-on-failure -j "$(nproc)" "$@"
