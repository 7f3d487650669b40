#!/usr/bin/env bash
# Runs 32-bit Windows programs on a machine whose kernel refuses 32-bit
# programs: a virtual machine under qemu's software emulation boots Debian's
# own amd64 kernel (which runs them) over a root folder of Debian's 32-bit
# Wine, shared with the guest, and runs the programs there with the 32-bit
# Wine, in one boot.
#
# Usage: scripts/win32-vm.sh [--out DIR] [--timeout SECONDS] [--manifest FILE] FOLDER [COMMAND]...
#        scripts/win32-vm.sh --prepare
#   FOLDER holds the programs (and what they load beside them); each COMMAND
#   is a program's path inside FOLDER and its arguments, separated by
#   spaces, and runs with FOLDER as its working directory:
#       scripts/win32-vm.sh build-win32/bin 'my_test.exe --verbose'
#   --manifest FILE: more commands, one a line: a working directory inside
#     FOLDER (. for FOLDER), a tab, the command.
#   --timeout: each program's limit (300 s unless given); one that passes it
#     is killed and reported with status 124.
#   --out DIR: where each program's output (N.out) and exit status
#     (N.status) are kept; a folder of its own otherwise, removed at exit.
#   --prepare: builds the guest and its Wine prefix only.
#   --net: gives the guest a network card on qemu's user networking, where
#     10.0.2.2 is this machine's loopback (for a server a test runs here);
#     it reaches whatever the calling process reaches, so run it inside a
#     network namespace that has only loopback (scripts/windows.sh does).
# Prints each program's output and status, and exits 1 when one failed.
# Exit statuses come back cut to 8 bits, as a Linux parent sees them (an
# access violation, c0000005, shows as 5).
#
# One machine at a time, with one virtual CPU (faster than two on a loaded
# machine). The guest is built once and kept under ~/.cache/vantry-win32-vm/
# (or $XDG_CACHE_HOME), keyed by the part of this script that builds it and
# the machine's apt sources: the
# .deb closure of wine32:i386, busybox-static and the kernel image, fetched
# with an apt configuration of its own (download only, its own lists,
# status and archives, the machine's own sources), so that the machine's
# dpkg and its architectures are left as they are; and a 32-bit Wine prefix
# made once in the guest, copied for each run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
self="$root/scripts/win32-vm.sh"

out=""
timeout=300
manifest=""
prepare=0
net=0
while (($#)); do
  case "$1" in
    --out) out=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --manifest) manifest=$2; shift 2 ;;
    --prepare) prepare=1; shift ;;
    --net) net=1; shift ;;
    -h|--help) sed -n '2,34p' "$0"; exit 0 ;;
    --) shift; break ;;
    -*) echo "win32-vm.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
folder=""
if ((!prepare)); then
  (($#)) || { echo "win32-vm.sh: no folder of programs given (see --help)" >&2; exit 2; }
  folder=$(cd "$1" && pwd); shift
fi

"$root/scripts/setup.sh" --vm

# The guest's inputs: the part of this script that builds it (from its
# first mark to the next, and the init), and the machine's apt sources it
# fetches from. The runner is handed to each boot afresh.
section() { sed -n "/^# >>> $1\$/,/^# <<< $1\$/p" "$self" | sed '1d;$d'; }
key=$( { section guest; section init; cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
         /etc/apt/sources.list.d/*.sources 2>/dev/null || true; } | sha256sum | cut -c1-16)
cache_top=${XDG_CACHE_HOME:-$HOME/.cache}/vantry-win32-vm
cache=$cache_top/$key
mkdir -p "$cache_top"

log() { echo "win32-vm: $*" >&2; }

# One machine at a time: qemu under emulation takes a whole core.
exec 9>"$cache_top/lock"
flock 9

# >>> guest
# The guest root: Debian's 32-bit Wine, busybox and the kernel.
build_root() {
  local work=$cache.partial
  rm -rf "$work"
  mkdir -p "$work/apt/lists/partial" "$work/apt/archives/partial" "$work/apt/etc/preferences.d" "$work/root"
  : >"$work/apt/status"
  # The machine's sources, its trusted keys; everything else of apt's own.
  local apt_opts=(-o "APT::Architecture=amd64" -o "APT::Architectures::=amd64" -o "APT::Architectures::=i386"
    -o "Dir::State=$work/apt" -o "Dir::State::Lists=$work/apt/lists" -o "Dir::State::status=$work/apt/status"
    -o "Dir::Cache=$work/apt" -o "Dir::Cache::archives=$work/apt/archives"
    -o "Dir::Etc::Preferences=$work/apt/etc/preferences" -o "Dir::Etc::PreferencesParts=$work/apt/etc/preferences.d"
    -o "Debug::NoLocking=1" -o "APT::Install-Recommends=false" -o "APT::Get::Download-Only=true"
    -o "Acquire::Languages=none" -o "APT::Sandbox::User=root")
  log "fetching the package lists (amd64 and i386)"
  apt-get "${apt_opts[@]}" -qq update
  local kernel
  kernel=$(apt-cache "${apt_opts[@]}" depends linux-image-amd64 | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -1)
  [ -n "$kernel" ] || { log "no kernel image found in the package lists"; return 1; }
  log "fetching wine32:i386, busybox-static and $kernel"
  (cd "$work/apt/archives" && apt-get "${apt_opts[@]}" -qq download busybox-static "$kernel:amd64")
  apt-get "${apt_opts[@]}" -qq -y install wine32:i386 >/dev/null
  log "unpacking $(ls "$work/apt/archives"/*.deb | wc -l) packages"
  local deb
  for deb in "$work/apt/archives"/*.deb; do
    dpkg-deb -x "$deb" "$work/root"
  done
  local r=$work/root
  # What libwine's install script does, which unpacking skips: Wine's own
  # zlib1.dll, made from the MinGW build of zlib by marking it a Wine
  # builtin (without it: "could not load kernel32.dll, status c0000135").
  local dlls=$r/usr/lib/i386-linux-gnu/wine/i386-windows zlib
  zlib=$(ls "$r"/usr/i686-w64-mingw32/lib/zlib*.dll | head -1)
  [ -f "$zlib" ] && [ -d "$dlls" ] || { log "no MinGW zlib or no i386-windows folder in the guest root"; return 1; }
  {
    head -c 64 "$zlib"
    printf 'Wine builtin DLL'
    head -c 16 /dev/zero
    tail -c +97 "$zlib"
  } >"$dlls/$(basename "$zlib")"
  mkdir -p "$r/proc" "$r/sys" "$r/dev" "$r/tmp" "$r/share" "$r/progs"
  cp "$r"/boot/vmlinuz-* "$work/vmlinuz"
  build_initramfs "$work"
  rm -rf "$work/apt/archives" "$work/apt/lists"
  rm -rf "$cache"
  mv "$work" "$cache"
  # Guests made from other inputs are of no more use.
  find "$cache_top" -mindepth 1 -maxdepth 1 -type d ! -path "$cache" -exec rm -rf {} +
}

# The modules a 9p root needs, in the order their depends= fields ask.
module_order() {
  local mods=$1 name file deps dep
  local -A seen=()
  visit() {
    local n=${1//-/_}
    [ -n "${seen[$n]:-}" ] && return 0
    seen[$n]=1
    file=$(find "$mods" -name "$n.ko" -o -name "${n//_/-}.ko" | head -1)
    # Not a file: built into the kernel.
    [ -n "$file" ] || return 0
    deps=$(tr '\0' '\n' <"$file" | sed -n 's/^depends=//p' | head -1)
    local d
    for d in ${deps//,/ }; do visit "$d"; done
    file=$(find "$mods" -name "$n.ko" -o -name "${n//_/-}.ko" | head -1)
    echo "$file"
  }
  for name in virtio_pci 9pnet_virtio 9p; do visit "$name"; done
}

build_initramfs() {
  local work=$1 r=$1/root i=$1/initramfs
  rm -rf "$i"
  mkdir -p "$i/bin" "$i/modules" "$i/proc" "$i/sys" "$i/dev" "$i/newroot"
  cp "$r/bin/busybox" "$i/bin/busybox"
  local n=0 file
  for file in $(module_order "$(echo "$r"/lib/modules/*)"); do
    n=$((n + 1))
    cp "$file" "$i/modules/$(printf %02d "$n")-$(basename "$file")"
  done
  section init >"$i/init"
  chmod +x "$i/init"
  (cd "$i" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz"
  rm -rf "$i"
}

# <<< guest

# --- One boot --------------------------------------------------------------
# Boots with the run folder shared as /share (its "commands" and "out/",
# the prefix) and FOLDER as /progs; returns when the guest powers off.
boot() {
  local run=$1 progs=$2 limit=$3
  local status=0 network=()
  # No option ROM: the kernel is booted directly.
  ((net)) && network=(-netdev user,id=net0 -device virtio-net-pci,netdev=net0,romfile=)
  # The whole boot's limit (timeout ends qemu): every program's, and the
  # boot's and prefix's own. Neither holds the cache's lock.
  timeout "$limit" qemu-system-x86_64 -accel tcg -cpu max,-smap -smp 1 -m 3072 -nodefaults -no-reboot \
    -display none -serial "file:$run/console.log" -monitor none \
    -kernel "$cache/vmlinuz" -initrd "$cache/initrd.gz" -append "console=ttyS0 panic=-1 quiet" \
    -virtfs "local,path=$cache/root,mount_tag=root,security_model=none,readonly=on" \
    -virtfs "local,path=$run,mount_tag=share,security_model=none" \
    -virtfs "local,path=$progs,mount_tag=progs,security_model=none" "${network[@]}" 9>&- || status=$?
  return $status
}

[ -f "$cache/initrd.gz" ] || build_root

run=$(mktemp -d "${TMPDIR:-/tmp}/vantry-win32-vm.XXXXXX")
trap 'rm -rf "$run"' EXIT
mkdir -p "$run/out"
echo "$timeout" >"$run/timeout"
section guest-run >"$run/guest-run"

# The 32-bit Wine prefix, made once in a boot of its own (minutes under
# emulation) and kept as the template each run copies.
if [ ! -d "$cache/prefix" ]; then
  log "making the 32-bit Wine prefix (several minutes under emulation)"
  : >"$run/commands"
  : >"$run/make-prefix"
  start=$SECONDS
  boot "$run" "$run" 3600 || true
  if [ ! -f "$run/prefix-made" ]; then
    log "the guest could not make a Wine prefix; its console and Wine's output:"
    tail -20 "$run/console.log" "$run/out/prefix.log" >&2 || true
    exit 1
  fi
  rm -rf "$cache/prefix.partial"
  mv "$run/template" "$cache/prefix.partial"
  mv "$cache/prefix.partial" "$cache/prefix"
  rm -f "$run/make-prefix" "$run/prefix-made"
  log "prefix made in $((SECONDS - start)) s"
fi
if ((prepare)); then
  log "guest ready in $cache"
  exit 0
fi

: >"$run/commands"
((net)) && : >"$run/net"
for c in "$@"; do printf '.\t%s\n' "$c" >>"$run/commands"; done
[ -z "$manifest" ] || cat "$manifest" >>"$run/commands"
count=$(grep -c . "$run/commands" || true)
cp -a "$cache/prefix" "$run/prefix"
log "booting the guest for $count program(s)"
start=$SECONDS
boot "$run" "$folder" $((300 + count * (timeout + 30))) || true
log "guest stopped after $((SECONDS - start)) s"
[ -z "$out" ] || { mkdir -p "$out"; cp -a "$run/out/." "$out/"; }

failed=0
n=0
while IFS=$'\t' read -r dir command; do
  [ -n "$command" ] || continue
  n=$((n + 1))
  echo "== [$n] $command"
  cat "$run/out/$n.out" 2>/dev/null || true
  status=$(cat "$run/out/$n.status" 2>/dev/null || echo "not run")
  echo "== [$n] exit status: $status"
  [ "$status" = 0 ] || failed=1
done <"$run/commands"
if ((n)) && [ ! -f "$run/out/1.status" ]; then
  log "the guest ran nothing; its console:"
  tail -40 "$run/console.log" >&2
fi
exit $failed

# The two scripts the guest runs, busybox sh scripts: the initramfs's init
# (part of the guest's key) and the runner, copied to each boot's share.

# >>> init
#!/bin/busybox sh
# The initramfs: loads the virtio and 9p modules, mounts the root folder and
# the shares, and runs the boot's /share/guest-run in the root; then powers
# the machine off.
/bin/busybox mkdir -p /sbin /usr/bin /usr/sbin
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in /modules/*.ko; do insmod "$m" || echo "init: could not load $m"; done
opts=trans=virtio,version=9p2000.L,msize=512000
# Cached: an uncached root makes Wine's start many times slower.
mount -t 9p -o ro,cache=loose,$opts root /newroot
mount -t 9p -o cache=loose,$opts share /newroot/share
mount -t 9p -o cache=loose,$opts progs /newroot/progs
mount -t proc proc /newroot/proc
mount -t sysfs sys /newroot/sys
mount -t devtmpfs dev /newroot/dev
mount -t tmpfs tmp /newroot/tmp
chroot /newroot /bin/busybox sh /share/guest-run
sync
umount /newroot/share /newroot/progs 2>/dev/null
poweroff -f
# <<< init

# >>> guest-run
#!/bin/busybox sh
# Runs each command of /share/commands with the 32-bit Wine, writing its
# output to /share/out/N.out and its exit status to /share/out/N.status.
bb=/bin/busybox
# The arguments are split on spaces, never expanded as file names.
set -f
export PATH=/usr/lib/wine:/usr/bin:/bin
export LD_LIBRARY_PATH=/lib/i386-linux-gnu:/usr/lib/i386-linux-gnu
export HOME=/tmp WINEARCH=win32 WINESERVER=/usr/lib/wine/wineserver32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
limit=$($bb sed -n 1p /share/timeout 2>/dev/null)
[ -n "$limit" ] || limit=300
stop_wine() {
  WINEPREFIX=$1 $WINESERVER -k 2>/dev/null
  WINEPREFIX=$1 $WINESERVER -w 2>/dev/null
}
if [ -f /share/make-prefix ]; then
  echo "guest: making the 32-bit Wine prefix"
  export WINEPREFIX=/share/template
  $bb timeout 3000 /usr/lib/wine/wine wineboot --init >/share/out/prefix.log 2>&1
  $WINESERVER -w
  [ -f /share/template/system.reg ] && : >/share/prefix-made
  exit 0
fi
export WINEPREFIX=/share/prefix
# The network card, when the boot has one: its modules from the root's
# kernel, the address qemu's user networking hands out.
if [ -f /share/net ]; then
  mods=/lib/modules/$($bb uname -r)/kernel
  for m in net/core/failover drivers/net/net_failover drivers/net/virtio_net; do
    $bb insmod "$mods/$m.ko" 2>/dev/null
  done
  $bb ifconfig lo 127.0.0.1 up
  $bb ifconfig eth0 10.0.2.15 netmask 255.255.255.0 up || echo "guest: no network card"
fi
n=0
while IFS="$($bb printf '\t')" read -r dir command; do
  [ -n "$command" ] || continue
  n=$((n + 1))
  cd "/progs/$dir" || { echo 127 >/share/out/$n.status; continue; }
  program=${command%% *}
  args=
  [ "$program" = "$command" ] || args=${command#* }
  # Busybox's timeout sends SIGTERM, which Wine ignores: KILL, then end
  # the Wine server and what it still runs.
  # shellcheck disable=SC2086
  $bb timeout -s KILL "$limit" /usr/lib/wine/wine "$program" $args >/share/out/$n.out 2>&1 </dev/null
  status=$?
  [ $status -eq 137 ] && { status=124; echo "(killed after $limit s)" >>/share/out/$n.out; stop_wine "$WINEPREFIX"; }
  echo $status >/share/out/$n.status
  cd /
done </share/commands
$WINESERVER -k 2>/dev/null
$WINESERVER -w 2>/dev/null
$bb sync
# <<< guest-run
