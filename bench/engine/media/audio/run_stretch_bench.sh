#!/usr/bin/env bash
# The time stretch beside sox's tempo and ffmpeg's atempo
# (stretch_anchor_bench.cpp): ours and both anchors pinned to the same core,
# repeated with the runs interleaved at random, then each side's median
# x_realtime at speeds 0.5, 1.5 and 2 and ours over each anchor's.
#
#   bash bench/engine/media/audio/run_stretch_bench.sh [build folder] [core] [repetitions]
#
# Defaults: build, core 7, 10 repetitions. Pick an idle core: the load
# average is printed before and after.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
core=${2:-7}
reps=${3:-10}
bench="$build/engine/media/audio/bench_qx_audio"
json=$(mktemp)
log=$(mktemp)
trap 'rm -f "$json" "$log"' EXIT
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); core $core"
taskset -c "$core" "$bench" --benchmark_filter='^Stretch/' --benchmark_repetitions="$reps" \
  --benchmark_enable_random_interleaving=true --benchmark_min_time=0.5 \
  --benchmark_out="$json" --benchmark_out_format=json >/dev/null 2>"$log" || { cat "$log"; exit 1; }
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$json" <<'EOF'
import json, statistics, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"]
for b in runs:
    if b.get("error_occurred"):
        sys.exit(f"{b['run_name']}: {b.get('error_message')}")
speeds = {}
for b in runs:
    side, speed = b["run_name"].split("/")[1], int(b["run_name"].split("speed_pct:")[1].split("/")[0])
    speeds.setdefault(speed, {}).setdefault(side, []).append(b["x_realtime"])
print(f"{'speed':>5} {'ours':>8} {'sox':>8} {'ffmpeg':>8}  {'ours/sox':>8} {'ours/ffmpeg':>11}  (median x real time of {len(speeds[min(speeds)]['Ours'])} runs)")
for speed in sorted(speeds):
    m = {side: statistics.median(v) for side, v in speeds[speed].items()}
    ours, sox, ff = m["Ours"], m["SoxTempo"], m["FfmpegAtempo"]
    print(f"{speed / 100:>5} {ours:>8.1f} {sox:>8.1f} {ff:>8.1f}  {ours / sox:>8.2f} {ours / ff:>11.2f}")
EOF
