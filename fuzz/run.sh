#!/usr/bin/env bash
# Runs one fuzz target for a set time, starting from its checked-in corpus (which holds every
# crash found so far), and says how many inputs it ran. What the run adds to the corpus stays in
# the build directory; an input that breaks an oracle is written there and fails the run.
#   fuzz/run.sh BUILD_DIR TARGET SECONDS [libFuzzer options...]
set -euo pipefail
build=$1 target=$2 seconds=$3
shift 3
cd "$(dirname "$0")/.."
work=$build/fuzz-work/$target
mkdir -p "$work/corpus" "$work/crashes"
log=$work/log.txt
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/crashes/" "$@" "$work/corpus" "fuzz/corpus/$target" >"$log" 2>&1; then
  # One process reports its count; with -fork= the last progress line holds the total.
  runs=$(sed -n 's/^stat::number_of_executed_units: //p' "$log" | tail -n 1)
  [ -n "$runs" ] || runs=$(sed -n 's/^#\([0-9]*\).*/\1/p' "$log" | tail -n 1)
  echo "fuzz $target: ${runs:-?} inputs in $seconds s, every oracle held"
else
  tail -n 40 "$log"
  echo "fuzz $target: FAILED (log $log, inputs in $work/crashes/)" >&2
  exit 1
fi
