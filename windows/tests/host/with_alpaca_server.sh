#!/usr/bin/env bash
# Runs a command while vantry-alpaca, from a Linux build, serves the
# simulated camera on a free port of this machine's loopback, in a registry
# of its own; every "@PORT@" in the command's arguments becomes that port,
# and ALPACA_PORT holds it too. The server is stopped by its process id
# however the command ends; the command's exit status is the script's.
# Usage: with_alpaca_server.sh LINUX_BIN_DIR COMMAND [ARG]...
#   LINUX_BIN_DIR holds vantry-alpaca, regsvr and libVantrySimulator.so.
set -euo pipefail
bin=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/vantry-alpaca-server.XXXXXX")
server_pid=""
finish() {
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT
export PLATFORM_REGISTRY=$work/registry.sqlite3
"$bin/regsvr" "$bin/libVantrySimulator.so" >/dev/null
mkfifo "$work/out"
# No discovery: the test names the server, and another run's server may
# hold the discovery port.
"$bin/vantry-alpaca" --listen 127.0.0.1:0 --no-discovery >"$work/out" 2>"$work/err" &
server_pid=$!
exec 3<"$work/out"
line=""
read -r -t 60 line <&3 || true
if [[ ! $line =~ http://127\.0\.0\.1:([0-9]+)/ ]]; then
  echo "with_alpaca_server.sh: vantry-alpaca did not start: $line $(cat "$work/err")" >&2
  exit 1
fi
export ALPACA_PORT=${BASH_REMATCH[1]}
# Keep reading the server's output so that it never blocks on a full pipe.
cat <&3 >/dev/null &
exec 3<&-
echo "vantry-alpaca serves the simulated camera on 127.0.0.1:$ALPACA_PORT" >&2
args=()
for a in "$@"; do args+=("${a//@PORT@/$ALPACA_PORT}"); done
status=0
"${args[@]}" || status=$?
exit $status
