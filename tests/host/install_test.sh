#!/usr/bin/env bash
# A fresh installation in a scratch prefix, used as a user and a host
# author would: every file in its place, the simulator registered and a
# frame taken from another folder, the camera interface header compiled
# with pkg-config's flags, the manual page read with man.
#
# Usage: install_test.sh BUILD_DIR [COMPILER_FLAGS]
# (the flags the build used that a program linking its libraries needs too,
# such as its sanitizers)
set -euo pipefail
build=$(cd "$1" && pwd)
flags=${2:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name libVantry.so -print -quit)")
[[ $libdir == "$prefix"/lib* ]] || fail "libVantry.so is not installed in a library folder ($libdir)"
for file in bin/vantry-host bin/vantry-alpaca bin/regsvr include/vantry/cam_api.h include/platform/oleauto.h \
            share/man/man1/vantry-host.1 share/man/man1/vantry-alpaca.1 share/bash-completion/completions/vantry-host; do
  [[ -f $prefix/$file ]] || fail "$file is not installed"
done
for library in libVantry.so libTincture.so libVantrySimulator.so libDriverHelperChooser.so libVantryIndi.so libVantryAlpaca.so \
               libplatform.so pkgconfig/vantry.pc; do
  [[ -e $libdir/$library ]] || fail "$library is not installed in $libdir"
done

# Nothing of the build tree may be used: no library path, another folder.
unset LD_LIBRARY_PATH VANTRY_BIN_DIR
# A sanitizer's run time makes every dlopen its own, so a library loaded by
# bare name is no longer looked for along the loading library's run path:
# only then does the library folder go on the library path.
if [[ $flags == *sanitize* ]]; then export LD_LIBRARY_PATH=$libdir; fi
export PLATFORM_REGISTRY=$scratch/registry.sqlite3
cd "$scratch"
"$prefix/bin/regsvr" "$libdir/libVantrySimulator.so" >/dev/null
"$prefix/bin/regsvr" "$libdir/libDriverHelperChooser.so" >/dev/null
# The network drivers register from the library folder too (each finds the
# platform library beside it).
for driver in libVantryIndi.so libVantryAlpaca.so; do
  "$prefix/bin/regsvr" "$libdir/$driver" >/dev/null || fail "the installed $driver does not register"
done
"$prefix/bin/vantry-host" drivers | grep -qx "  state        loads" || fail "the installed simulator does not load"
"$prefix/bin/vantry-host" settings --driver VantrySim.Camera --color no </dev/null >/dev/null
fits=$("$prefix/bin/vantry-host" expose --time 0.1 --output frames </dev/null)
[[ $fits == "$scratch/frames/light_0001.fits" && -s $fits ]] || fail "no frame taken: $fits"
if ldd "$prefix/bin/vantry-host" "$prefix/bin/vantry-alpaca" "$libdir"/*.so | grep -q "$build"; then
  fail "the installation uses the build tree"
fi
"$prefix/bin/vantry-alpaca" --help | grep -q "no authentication" || fail "the installed Alpaca server does not run"


# A host author's program: the header and the platform library.
export PKG_CONFIG_PATH=$libdir/pkgconfig
cat > author.cpp <<'PROGRAM'
#include <vantry/cam_api.h>
#include "platform/library.h"
int main() {
    // The host loads the plug-in at run time by its bare name.
    HMODULE plugin = LoadLibraryA("Vantry");
    return plugin && VANTRY_ORDINAL_ALLOC_OBJECT > 0 ? 0 : 1;
}
PROGRAM
# shellcheck disable=SC2046,SC2086
g++ -std=c++20 $flags author.cpp $(pkg-config --cflags --libs vantry) -o author || fail "the header does not compile"
./author || fail "the author's program cannot load the plug-in"

MANWIDTH=100 man -l "$prefix/share/man/man1/vantry-host.1" 2>/dev/null | grep -q "vantry-host run PLAN" ||
  fail "the manual page lacks the run command"
warnings=$(groff -man -ww -z "$prefix/share/man/man1/vantry-host.1" "$prefix/share/man/man1/vantry-alpaca.1" 2>&1)
[[ -z $warnings ]] || fail "the manual page has mistakes: $warnings"
echo "installation in $prefix works"
