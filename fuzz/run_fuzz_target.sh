#!/bin/sh
# Runs a libFuzzer target for a bounded number of runs from the seeds, new inputs going to a
# temporary folder; exits 77 (skipped) when the target was not built (no libFuzzer here).
# usage: run_fuzz_target.sh TARGET SEEDS_DIR RUNS
target="$1" seeds="$2" runs="$3"
[ -x "$target" ] || { echo "fuzz target not built: $target"; exit 77; }
corpus=$(mktemp -d) || exit 1
trap 'rm -rf "$corpus"' EXIT
"$target" -runs="$runs" -max_len=4096 -seed=1 "$corpus" "$seeds"
