#!/usr/bin/env bash
# Builds the Windows DLLs for 32- and 64-bit Windows with mingw-w64 and runs
# their tests under Wine, headless, in a Wine prefix of their own.
# Usage: scripts/windows.sh [--arch i686|x86_64]... [--keep-prefix]
#   build-win32/ and build-win64/ in the clone hold the builds; bin/ in each
#   holds Vantry.dll, Tincture.dll, VantrySimulator.dll and VantryAlpaca.dll.
#   The Alpaca camera's test talks to vantry-alpaca on this machine, built
#   in the Linux build (build/).
#
# Tests that run Windows code need a machine that can run that architecture's
# Wine. Where the kernel (or a sandbox) refuses 32-bit programs, the 32-bit
# tests run in a virtual machine instead (scripts/win32-vm.sh), all of them
# in one boot; the static checks run here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arches=()
keep_prefix=0
while (($#)); do
  case "$1" in
    --arch) arches+=("$2"); shift 2 ;;
    --keep-prefix) keep_prefix=1; shift ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) echo "windows.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
done
((${#arches[@]})) || arches=(i686 x86_64)
"$root/scripts/setup.sh" --windows
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

# The server the Alpaca camera's test talks to, from the Linux build: only
# what it runs (vantry-alpaca, regsvr and the simulated camera it serves).
linux_build=$root/build
[ -f "$linux_build/build.ninja" ] || cmake -S "$root" -B "$linux_build" -G Ninja -DVANTRY_WERROR=$werror >/dev/null
cmake --build "$linux_build" -j "$(nproc)" --target vantry-alpaca regsvr VantrySimulator

# One private prefix for the run, so that no user's Wine settings or
# registry are read or changed; its wineserver is ended at exit.
prefix=$(mktemp -d "${TMPDIR:-/tmp}/vantry-wine.XXXXXX")
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
finish() {
  WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
  ((keep_prefix)) || rm -rf "$prefix"
}
trap finish EXIT

# Whether this machine runs the architecture's programs at all.
can_run() {
  case "$1" in
    i686) /usr/lib/wine/wine --version >/dev/null 2>&1 ;;
    x86_64) /usr/lib/wine/wine64 --version >/dev/null 2>&1 ;;
  esac
}

# Every test that runs Windows code, as CTest would run it, in one boot of
# the 32-bit machine: the build folder is the guest's /progs.
run_in_vm() {
  local build=$1 manifest names results
  manifest=$(mktemp) names=$(mktemp) results=$(mktemp -d)
  (cd "$build" && ctest --show-only=json-v1) | python3 "$root/windows/vm_manifest.py" "$build" "$manifest" "$names"
  local vm_status=0
  if grep -q '@SERVER_PORT@' "$manifest"; then
    # The guest is built (packages fetched) first, outside the namespace.
    "$root/scripts/win32-vm.sh" --prepare
    # A test talks to a server on this machine: it runs for the whole boot,
    # its port written into the manifest, and the guest gets a network card.
    # Server and machine run in a network namespace of their own, which has
    # only loopback: qemu's user networking can reach the server and nothing
    # else (root here and in CI, as for the INDI tests).
    unshare --net -- bash -c 'ip link set lo up && exec "$@"' _ \
      "$root/windows/tests/host/with_alpaca_server.sh" "$linux_build/bin" bash -c \
      'sed -i "s/@SERVER_PORT@/$ALPACA_PORT/g" "$1" && shift && exec "$@"' _ "$manifest" \
      "$root/scripts/win32-vm.sh" --net --timeout 900 --out "$results" --manifest "$manifest" "$build" || vm_status=$?
  else
    "$root/scripts/win32-vm.sh" --timeout 900 --out "$results" --manifest "$manifest" "$build" || vm_status=$?
  fi
  local n=0 passed=0 failed=0 name result
  while read -r name; do
    n=$((n + 1))
    result=$(cat "$results/$n.status" 2>/dev/null || echo "not run")
    if [ "$result" = 0 ]; then
      passed=$((passed + 1)); echo "   passed: $name"
    else
      failed=$((failed + 1)); echo "   FAILED: $name (exit status $result)"
    fi
  done <"$names"
  rm -rf "$manifest" "$names" "$results"
  echo "i686 in the virtual machine: $passed passed, $failed failed"
  ((failed == 0 && vm_status == 0))
}

status=0
for arch in "${arches[@]}"; do
  case "$arch" in
    i686) build=$root/build-win32 ;;
    x86_64) build=$root/build-win64 ;;
    *) echo "windows.sh: unknown architecture $arch" >&2; exit 2 ;;
  esac
  echo "== $arch: building in $build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/windows/toolchains/$arch-w64-mingw32.cmake" \
    -DVANTRY_WERROR=$werror -DVANTRY_LINUX_BIN_DIR="$linux_build/bin" >/dev/null
  cmake --build "$build" -j "$(nproc)"
  if can_run "$arch"; then
    (cd "$build" && ctest --output-on-failure -j "$(nproc)") || status=1
  elif [ "$arch" = i686 ]; then
    echo "== $arch: this machine cannot run $arch programs ($(/usr/lib/wine/wine --version 2>&1 | tail -1));"
    echo "   the static checks run here, every other test in a virtual machine"
    (cd "$build" && ctest --output-on-failure -L static) || status=1
    run_in_vm "$build" || status=1
  else
    echo "== $arch: this machine cannot run $arch programs" >&2
    status=1
  fi
done
exit $status
