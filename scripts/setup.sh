#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds, tests and runs with.
# Does nothing when they are all present already.
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config libsqlite3-dev libcfitsio-dev libpng-dev
          libgtest-dev libgmock-dev libbenchmark-dev libindi-dev indi-bin iproute2 util-linux
          libcli11-dev nlohmann-json3-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
