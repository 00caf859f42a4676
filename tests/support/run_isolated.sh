#!/usr/bin/env bash
# Runs one test program in a fresh home and a temporary area of its own, and removes both
# afterwards: a suite that looks for its leftovers in the temporary area sees only its own,
# whatever else runs on the machine. The area stays traversable, as the system's is, for the
# suites that start a program under another user.
set -u
home=$(mktemp -d "${TMPDIR:-/tmp}/zorva-test.XXXXXX")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zorva-tmp.XXXXXX")
trap 'rm -rf "$home" "$scratch"' EXIT
chmod 755 "$scratch"
export TMPDIR="$scratch"
export HOME="$home" ZORVA_ISOLATED_HOME="$home"
export XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"
export XDG_RUNTIME_DIR="$home/.runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM="${ZORVA_TEST_QPA_PLATFORM:-offscreen}"
unset ZORVA_DIAGNOSTIC APPDATA LOCALAPPDATA BREVALIS_BASE BREVALIS_CONFIG GMAIL_CREDENTIALS_PATH \
      PROTON_BRIDGE_USER PROTON_BRIDGE_PASS MS_CLIENT_ID ZORVA_PDF_ENGINE TESSERACT_CMD TESSERACT_PATH \
      TESSDATA_PREFIX ZORVA_SKIP_DOWNLOAD_DIAG
cd "$home"
"$@"
