#!/usr/bin/env bash
# The program as it is installed: `cmake --install` into a temporary prefix, the program's own
# lookups run from the installed folder (through the helper copied there) find the data laid out
# beside it, then the installed program starts offscreen, runs its start-up check and shows its
# first window, and is stopped.
#   test_installed_program.sh BUILD_FOLDER HELPER
set -eu
build=$1
helper=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/zorva-install.XXXXXX")
pid=
trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi; rm -rf "$prefix"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >"$prefix/install.log" || { cat "$prefix/install.log"; fail "install"; }
program=$(readlink -f "$prefix/bin/zorva_juvane")
[ -x "$program" ] || fail "no program behind $prefix/bin/zorva_juvane"
folder=$(dirname "$program")

# What the program's lookups find, from its own folder.
cp "$helper" "$folder/"
found=$("$folder/$(basename "$helper")")
rm "$folder/$(basename "$helper")"
echo "$found"
expect() {
  local line
  line=$(grep "^$1=" <<<"$found") || fail "no line $1"
  [ "${line#*=}" = "$2" ] || fail "$1 is '${line#*=}', expected '$2'"
}
expect ocr_runtime_manifest "$folder/resources/ocr_runtime_manifest.json"
expect qtbase_fr_qm "$folder/resources/qt/translations/qtbase_fr.qm"
expect google_client "$folder/assets/google_credentials_editor.json"
# Not on Linux: the macOS manifest, and a CA bundle that would hide the system store.
expect libreoffice_manifest ""
expect ca_bundle ""
[ ! -e "$folder/certificates" ] || fail "a certificates folder was installed"

# The installed program, until Qt's painting log shows its first window flushed to the screen.
log="$HOME/program.log"
# Made before the start: the background job opens it only once forked, maybe after tail looks.
: >"$log"
QT_LOGGING_RULES='qt.widgets.painting=true' "$prefix/bin/zorva_juvane" >"$HOME/program.out" 2>"$log" &
pid=$!
if ! grep -q -m1 'Flushing QRegion' < <(timeout 120 tail -n +1 -f --pid="$pid" "$log"); then
  grep -v '^qt\.widgets\.painting' "$log" >&2 || true
  fail "no window was shown"
fi
kill -TERM "$pid"
wait "$pid" || true
pid=
grep -v '^qt\.widgets\.painting' "$log"
grep -m1 'Flushing QRegion' "$log" | sed 's/.* of /first window: /'
grep -q '^\[STARTUP\] action=application_started' "$log" || fail "no start-up line"
grep -q '^\[UI\] action=qt_french_translator_loaded' "$log" || fail "the French Qt catalogue was not loaded"
echo "PASS"
