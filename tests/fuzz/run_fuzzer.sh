#!/usr/bin/env bash
# Runs one fuzzer for a while from its corpus and prints its counts.
# Usage: run_fuzzer.sh FUZZER SECONDS FOUND_DIR CORPUS_DIR
# New inputs go to FOUND_DIR; a crashing input is saved beside it.
set -uo pipefail
fuzzer=$1 seconds=$2 found=$3 corpus=$4
name=$(basename "$fuzzer")
log=$(mktemp)
trap 'rm -f "$log"' EXIT
mkdir -p "$found"
"$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$found/../$name-" \
  "$found" "$corpus" >"$log" 2>&1
status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
runs=${runs:-$(sed -n 's/^#\([0-9]*\).*/\1/p' "$log" | tail -n1)}
runs=${runs:-0}
if [ "$status" -eq 0 ]; then
  echo "fuzz $name: cases tried $runs, held $runs, failed 0"
else
  tail -n 40 "$log"
  echo "fuzz $name: cases tried $runs, held $((runs > 0 ? runs - 1 : 0)), failed 1"
fi
exit "$status"
