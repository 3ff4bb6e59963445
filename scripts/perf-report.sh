#!/usr/bin/env bash
# Runs every benchmark and regenerates docs/performance.md and docs/performance-chart.svg from
# their JSON output.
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
mkdir -p "$out"
# Each operation is measured alone: saves behind the caller would land in the middle of other
# benchmarks. Their cost is measured by bench_live.
for layer in stores keys api; do
  VARNOTH_SAVE_DELAY_MS=off MESKAR_LOG_LEVEL=off "$root/build/bench/bench_$layer" --benchmark_format=json --benchmark_out="$out/$layer.json" \
    --benchmark_out_format=json --benchmark_min_time=0.2 \
    --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true >/dev/null
done
"$root/build/bench/bench_hive_memory" make "$out/memory.plist"
"$root/build/bench/bench_hive_memory" api "$out/memory.plist" >"$out/memory-api.json"
"$root/build/bench/bench_hive_memory" raw "$out/memory.plist" >"$out/memory-raw.json"
echo "$(nproc) cores (median of 3 runs), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(date -u +%Y-%m-%d)" >"$out/machine.txt"
/usr/bin/python3 "$root/bench/report.py" "$out" "$root/docs"
echo "wrote docs/performance.md and docs/performance-chart.svg"
