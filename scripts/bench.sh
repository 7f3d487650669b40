#!/usr/bin/env bash
# Builds the benchmarks, runs them, and writes their figures into
# bench/README.md (between the "figures" markers), with the machine and its
# load at the time: every figure is a median with its spread, and every goal
# a ratio of variants taken in the same run.
# Usage: scripts/bench.sh [--build-dir DIR] [--rounds N] [--no-build]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
rounds=7
compile=1
while (($#)); do
  case "$1" in
    --build-dir) build=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --no-build) compile=0; shift ;;
    -h|--help) sed -n '2,6p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
build=$(realpath -m "$build")   # the benchmarks run from inside it
if ((compile)); then
  "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --target bench_readout_kernels bench_simulator_readout bench_automation bench_readout \
    bench_simulator bench_host VantrySimulator bench_commands bench_host_frames bench_alpaca_server bench_alpaca
fi
bin=$build/bin
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# Runs one benchmark; a failure is written down, not fatal.
run() {
  local title=$1; shift
  echo "running $title" >&2
  {
    echo "### $title"
    echo
    echo "\`$(basename "$1") ${*:2}\`"
    echo
    if ! (cd "$bin" && VANTRY_BIN_DIR="$bin" "$@") 2>&1; then echo; echo "(did not complete)"; fi
    echo
  } >>"$out"
}
# The same for Google Benchmark programs, whose output is a console table.
run_gbench() {
  local title=$1; shift
  echo "running $title" >&2
  {
    echo "### $title"
    echo
    echo '```'
    echo "$(basename "$1") ${*:2}"
    if ! (cd "$bin" && VANTRY_BIN_DIR="$bin" "$@") 2>&1; then echo "(did not complete)"; fi
    echo '```'
    echo
  } >>"$out"
}

{
  echo "Taken $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)),"
  echo "load average before the run: $(cut -d' ' -f1-3 /proc/loadavg)."
  echo
} >>"$out"
run "Readout conversion against the best kernel and a read-only pass" "$bin/bench_readout_kernels" "$rounds"
run "Simulated camera: ReadImage against the bare conversion" "$bin/bench_simulator_readout" "$rounds"
run "Host commands against an empty C++ program" "$bin/bench_commands" $((rounds * 3))
run "Host: the exposure wait, and the first read-out of a 61 MP chip against a later one" "$bin/bench_host_frames" "$rounds" 2
run "Alpaca server: a 16 MP frame as imagebytes and as JSON against a plain loopback socket" "$bin/bench_alpaca_server" "$rounds"
run "Alpaca camera driver: a 16 MP read-out against a plain loopback socket plus the bare conversion" "$bin/bench_alpaca" "$rounds"
{
  echo "### Peak memory of taking and reading frames, each size in a process of its own (MB)"
  echo
  echo "| size | peak RSS | frame + host buffer + process | peak / minimum |"
  echo "|---|---|---|---|"
  for size in 0 1; do (cd "$bin" && VANTRY_BIN_DIR="$bin" ./bench_simulator_readout memory $size) || echo "| (size $size did not complete) |"; done
  echo
} >>"$out"
repetitions="--benchmark_repetitions=5 --benchmark_color=false"
run_gbench "Typed property read against a bare Invoke" "$bin/bench_automation" $repetitions --benchmark_report_aggregates_only=true
run_gbench "Readout (Google Benchmark)" "$bin/bench_readout" $repetitions --benchmark_report_aggregates_only=true
run_gbench "Frame synthesis" "$bin/bench_simulator" --benchmark_color=false
run_gbench "Host: FITS writing and a real frame through the plug-in" "$bin/bench_host" $repetitions --benchmark_report_aggregates_only=true

readme=$root/bench/README.md
begin='<!-- figures: written by scripts/bench.sh -->'
end='<!-- end of figures -->'
if ! grep -qF "$begin" "$readme" 2>/dev/null; then
  printf '%s\n\n%s\n%s\n' "$(cat "$readme" 2>/dev/null || true)" "$begin" "$end" >"$readme"
fi
python3 - "$readme" "$out" "$begin" "$end" <<'PY'
import sys
readme, figures, begin, end = sys.argv[1:]
text = open(readme).read()
head, rest = text.split(begin, 1)
_, tail = rest.split(end, 1)
open(readme, "w").write(head + begin + "\n\n" + open(figures).read() + end + tail)
PY
echo "figures written into $readme" >&2
