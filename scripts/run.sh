#!/usr/bin/env bash
# Installs what is needed, builds, and starts the application.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
build_dir=${ZORVA_BUILD_DIR:-"$root/build"}
exec "$build_dir/app/zorva_juvane"
