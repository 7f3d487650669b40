#!/usr/bin/env bash
# vantry-host's bash completion as a user meets it at the prompt: commands,
# options, option values, plan files, ProgIDs and a driver's setting names.
#
# Usage: completion_test.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
host=$build/bin/vantry-host
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export PLATFORM_REGISTRY=$scratch/registry.sqlite3
"$build/bin/regsvr" "$build/bin/libVantrySimulator.so" >/dev/null || exit 1
cd "$scratch" && touch night.toml notes.txt

# shellcheck disable=SC1091
source "$build/share/bash-completion/completions/vantry-host" || exit 1

failures=0
# expect "WORDS ON THE LINE" "EXPECTED COMPLETIONS": the last word is the
# one being completed.
expect() {
  read -r -a COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_WORDS[0]=$host
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _vantry_host
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
  if [[ $got != "$2" ]]; then
    echo "FAIL: \"$1\" completes to \"$got\", not \"$2\"" >&2
    failures=$((failures + 1))
  fi
}

expect "vantry-host ex" "expose"
expect "vantry-host --yes st" "status"
expect "vantry-host expose --ty" "--type"
expect "vantry-host expose --type d" "dark"
expect "vantry-host expose --slot " "guider imager"
expect "vantry-host expose --time " ""
expect "vantry-host status --" "--help --json --no --slot --yes"
expect "vantry-host run " "night.toml"
expect "vantry-host profile Vant" "VantrySim.Camera"
expect "vantry-host profile VantrySim.Camera HasS" "HasShutter="
expect "vantry-host profile VantrySim.Camera MaxBinX=2 MaxBin" "MaxBinX= MaxBinY="
exit $((failures > 0))
