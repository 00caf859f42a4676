#!/usr/bin/env bash
# Runs one test program in a fresh home of its own, with its own temporary folder inside it (suites
# that check their temporary area is left clean never see another run's files), and removes it
# afterwards.
set -u
home=$(mktemp -d "${TMPDIR:-/tmp}/zorva-test.XXXXXX")
trap 'rm -rf "$home"' EXIT
export HOME="$home"
export XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"
export XDG_RUNTIME_DIR="$home/.runtime"
export TMPDIR="$home/tmp"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"
# Suites that run a helper as an unprivileged user reach their temporary folders through the home.
chmod 711 "$home"
export QT_QPA_PLATFORM="${ZORVA_TEST_QPA_PLATFORM:-offscreen}"
unset ZORVA_DIAGNOSTIC APPDATA LOCALAPPDATA BREVALIS_BASE BREVALIS_CONFIG GMAIL_CREDENTIALS_PATH \
      PROTON_BRIDGE_USER PROTON_BRIDGE_PASS MS_CLIENT_ID ZORVA_PDF_ENGINE TESSERACT_CMD TESSERACT_PATH \
      TESSDATA_PREFIX ZORVA_SKIP_DOWNLOAD_DIAG
cd "$home"
"$@"
