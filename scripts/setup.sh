#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds, tests and runs with.
# Does nothing when they are all present already.
# Usage: scripts/setup.sh [--fuzz] [--windows] [--vm]
#   --fuzz:    also clang and its libFuzzer
#   --windows: also the mingw-w64 cross compilers and widl, Wine (32- and 64-bit; the
#              32-bit half needs the i386 architecture) and clang with the LLVM
#              tools, which check the DLLs' exports against the host compiler's
#              decorated names
#   --vm:      also qemu, which runs 32-bit Windows programs in a virtual
#              machine where this machine cannot (scripts/win32-vm.sh)
# Waits for another apt or dpkg that holds the package lock, up to ten
# minutes, instead of failing at once.
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config libsqlite3-dev libcfitsio-dev libpng-dev
          libgtest-dev libgmock-dev libbenchmark-dev libindi-dev indi-bin iproute2 util-linux
          libcli11-dev nlohmann-json3-dev libtomlplusplus-dev man-db groff-base
          libcpp-httplib-dev
          # the Alpaca tests: the protocol's Python client and the schema check
          python3 python3-requests python3-ifaddr python3-typing-extensions python3-dateutil
          python3-yaml python3-jsonschema)
# Debian 12's clang (14) finds libFuzzer and the sanitizers in libclang-rt-14-dev.
windows=0
for arg in "$@"; do
  case "$arg" in
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;
    --windows) windows=1
      packages+=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686
                 binutils-mingw-w64-x86-64 mingw-w64-tools wine wine64 wine32:i386 clang llvm python3) ;;
    --vm) packages+=(qemu-system-x86 cpio gzip) ;;
    *) echo "setup.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
if ((windows)) && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo_cmd dpkg --add-architecture i386
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  lock_wait=(-o DPkg::Lock::Timeout=600)
  $sudo_cmd apt-get "${lock_wait[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
