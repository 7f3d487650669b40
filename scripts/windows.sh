#!/usr/bin/env bash
# Builds the Windows DLLs for 32- and 64-bit Windows with mingw-w64 and runs
# their tests under Wine, headless, in a Wine prefix of their own.
# Usage: scripts/windows.sh [--arch i686|x86_64]... [--keep-prefix]
#   build-win32/ and build-win64/ in the clone hold the builds; bin/ in each
#   holds Vantry.dll, Tincture.dll and VantrySimulator.dll.
#
# Tests that run Windows code need a machine that can run that architecture's
# Wine: a kernel (or sandbox) that refuses 32-bit programs cannot start the
# 32-bit Wine, and then the 32-bit build is built and its exports checked,
# and its programs are reported as not run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arches=()
keep_prefix=0
while (($#)); do
  case "$1" in
    --arch) arches+=("$2"); shift 2 ;;
    --keep-prefix) keep_prefix=1; shift ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) echo "windows.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
done
((${#arches[@]})) || arches=(i686 x86_64)
"$root/scripts/setup.sh" --windows
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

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
    -DVANTRY_WERROR=$werror >/dev/null
  cmake --build "$build"
  if can_run "$arch"; then
    (cd "$build" && ctest --output-on-failure -j "$(nproc)") || status=1
  else
    echo "== $arch: this machine cannot run $arch programs ($(/usr/lib/wine/wine --version 2>&1 | tail -1));"
    echo "   checking the exports only, the tests that run Windows code are not run here"
    (cd "$build" && ctest --output-on-failure -L static) || status=1
  fi
done
exit $status
