#!/usr/bin/env bash
# Builds the fuzzers with clang and runs each from its corpus in the tree.
# Usage: scripts/fuzz.sh [--seconds N] [--build-dir DIR]   (default: 60 s each)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=60
build=""
while (($#)); do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    -h|--help) sed -n '2,3p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
"$root/scripts/setup.sh" --fuzz
build=${build:-$root/build-fuzz}
cmake -S "$root/tests/fuzz" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVANTRY_FUZZ_SECONDS="$seconds" >/dev/null
cmake --build "$build" -j "$(nproc)"
cd "$build"
status=0
output=$(ctest -V -L fuzz 2>&1) || status=$?
# Each fuzzer's counts; the whole log only when one failed.
grep -E '^[0-9]+: fuzz ' <<<"$output" || true
if [ "$status" -ne 0 ]; then
  tail -n 80 <<<"$output"
  exit "$status"
fi
