#!/usr/bin/env bash
# Runs every benchmark and regenerates docs/performance.md and docs/performance-chart.svg from
# their output. The operation benchmarks run twice: with saves behind the caller off
# (VARNOTH_SAVE_DELAY_MS=off: each figure is its operation alone) and with the delay at its
# default (what a program feels, the library's thread saving beside it). VARNOTH_BENCH_CPU names
# the core they are pinned to (default 2); the multi-threaded programs are not pinned.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --tests
if ! dpkg-query -W -f='${Status}' python3-matplotlib 2>/dev/null | grep -q 'install ok installed'; then
  echo "perf-report: installing python3-matplotlib" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends python3-matplotlib </dev/null >/dev/null
fi
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc)"
out=$root/build/bench-results
bench=$root/build/bench
mkdir -p "$out"
export MESKAR_LOG_LEVEL=off
pin=(taskset -c "${VARNOTH_BENCH_CPU:-2}")

# google_benchmark NAME PROGRAM [ARGS...]: median of 3 interleaved repetitions into NAME.json.
google_benchmark() {
  local name=$1
  shift
  "$@" --benchmark_format=json --benchmark_out="$out/$name.json" --benchmark_out_format=json \
    --benchmark_min_time=0.2 --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true >/dev/null
}

for layer in stores keys api; do
  echo "perf-report: bench_$layer, saves off and at the default delay" >&2
  VARNOTH_SAVE_DELAY_MS=off google_benchmark "$layer" "${pin[@]}" "$bench/bench_$layer"
  (unset VARNOTH_SAVE_DELAY_MS; google_benchmark "$layer-default" "${pin[@]}" "$bench/bench_$layer")
done

echo "perf-report: memory, sustained sets, the empty flush, import, the editor, the journal" >&2
"$bench/bench_hive_memory" make "$out/memory.plist"
"$bench/bench_hive_memory" api "$out/memory.plist" >"$out/memory-api.json"
"$bench/bench_hive_memory" raw "$out/memory.plist" >"$out/memory-raw.json"
for n in 10000 100000; do
  (unset VARNOTH_SAVE_DELAY_MS; "$bench/bench_saves" sustained "$n") >"$out/sustained-$n.txt"
  "$bench/bench_saves" sustained "$n" off >"$out/sustained-$n-off.txt"
done
(unset VARNOTH_SAVE_DELAY_MS; "$bench/bench_saves" emptyflush) >"$out/emptyflush.txt"
(unset VARNOTH_SAVE_DELAY_MS; "$bench/bench_import" --benchmark_format=json --benchmark_out="$out/import.json" \
  --benchmark_out_format=json --benchmark_repetitions=3 --benchmark_report_aggregates_only=true >/dev/null)
VARNOTH_SAVE_DELAY_MS=off "$bench/bench_import" --benchmark_format=json --benchmark_out="$out/import-off.json" \
  --benchmark_out_format=json --benchmark_repetitions=3 --benchmark_report_aggregates_only=true >/dev/null
# The editor's cold paint happens once a process: three processes, each a sample.
for run in 1 2 3; do
  "$bench/bench_vregedit" --benchmark_format=json --benchmark_out="$out/vregedit-$run.json" \
    --benchmark_out_format=json >/dev/null
done
"$bench/bench_journal" --benchmark_format=json --benchmark_out="$out/journal.json" --benchmark_out_format=json \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true >/dev/null

echo "$(nproc) cores, operation benchmarks pinned to one (median of 3 runs), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(date -u +%Y-%m-%d)" >"$out/machine.txt"
/usr/bin/python3 "$root/bench/report.py" "$out" "$root/docs"
echo "wrote docs/performance.md and docs/performance-chart.svg"
