#!/usr/bin/env bash
# The main job on a fresh Debian 12 clone: installs what is needed, builds,
# registers the simulated camera and the driver chooser, chooses the
# simulator for the imager slot, takes a 2-second light frame and writes it
# as a FITS file with a PNG preview, then says where they are and how to go
# on with the same settings.
#
# Usage: scripts/demo.sh [OUTPUT_DIR]        (default: ./out)
#
# The demo keeps its settings in build/demo-registry.sqlite3 (or in
# $PLATFORM_REGISTRY when that is set), never in your own registry.
# VANTRY_BUILD_DIR chooses another build folder than build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-./out}
build=${VANTRY_BUILD_DIR:-$root/build}
bin=$build/bin

"$root/scripts/setup.sh"
echo "Building in $build ..."
"$root/scripts/build.sh" "$build" -DVANTRY_BENCH=OFF

export PLATFORM_REGISTRY=${PLATFORM_REGISTRY:-$build/demo-registry.sqlite3}
echo "Registry: $PLATFORM_REGISTRY"

"$bin/regsvr" "$bin/libVantrySimulator.so"
"$bin/regsvr" "$bin/libDriverHelperChooser.so"

# Everything below answers its questions from the command line: the demo
# never waits for input.
"$bin/vantry-host" settings --slot imager --driver VantrySim.Camera --color no </dev/null

# An absolute folder, so that the paths printed below work from anywhere.
mkdir -p "$out"
out=$(cd "$out" && pwd)
files=$("$bin/vantry-host" expose --slot imager --type light --time 2 --bin 1 --png --output "$out" </dev/null)

fits=$(grep '\.fits$' <<<"$files")
png=$(grep '\.png$' <<<"$files")
echo
echo "FITS image:  $fits"
echo "PNG preview: $png"
echo
# Everything the demo set up lives in its own registry: say how to use it,
# with paths that work from any folder.
echo "To go on with the demo's camera and settings, from any folder:"
echo "  export PLATFORM_REGISTRY=$(realpath "$PLATFORM_REGISTRY")"
echo "  $bin/vantry-host status"
echo "  $bin/vantry-host expose --type light --time 5 --count 3 --output $out"
echo "  $bin/vantry-host --help"
