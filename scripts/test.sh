#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test.
# Usage: scripts/test.sh [--sanitize address|thread] [--build-dir DIR]
#   --sanitize address  AddressSanitizer + UndefinedBehaviorSanitizer, all tests
#   --sanitize thread   ThreadSanitizer, the concurrency tests
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sanitize=""
build=""
while (($#)); do
  case "$1" in
    --sanitize) sanitize=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    -h|--help) sed -n '2,6p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
"$root/scripts/setup.sh"
build=${build:-$root/build${sanitize:+-$sanitize}}
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
# Sanitizer builds compile lighter (-O1, line tables only): they run the same
# tests, and CI builds the tree three times.
extra=()
[ -n "$sanitize" ] && extra=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1")
"$root/scripts/build.sh" "$build" -DVANTRY_SANITIZE="$sanitize" -DVANTRY_WERROR=$werror "${extra[@]}"
labels=()
[ "$sanitize" = "thread" ] && labels=(-L concurrency)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
cd "$build"
ctest --output-on-failure -j "$(nproc)" "${labels[@]}"
