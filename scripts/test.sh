#!/usr/bin/env bash
# Installs what is needed, builds, and runs the whole test suite. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
build_dir=${ZORVA_BUILD_DIR:-"$root/build"}
if [ "${ZORVA_ASAN:-0}" = "1" ]; then
  # Leaks inside Qt's and the system's own libraries are left out (each entry says why); any
  # undefined behaviour stops the program with its stack, so that the suite fails.
  export LSAN_OPTIONS="suppressions=$root/tests/sanitizer/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
fi
cd "$build_dir"
ctest --output-on-failure -j "$(nproc)" "$@"
