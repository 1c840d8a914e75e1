#!/usr/bin/env bash
# The cutter's QXV export on one segment of two 20 s items of 1920x1080 30 fps
# H.264 + AAC joined by a 2 s cross dissolve (and the same cut without it),
# and in the same run ffmpeg's xfade and acrossfade of the same two files to
# MJPEG and PCM, timed with hyperfine. Both run on the same cores.
#
#   bash bench/cutter/export/run_transition_bench.sh [build folder] [cores] [runs]
#
# Defaults: build, cores 6-7 (taskset), 3 runs; the medians are reported.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cores=${2:-6-7}
runs=${3:-3}
export QX_BENCH_DIR=${QX_BENCH_DIR:-$(mktemp -d)}
bench="$build/cutter/export/bench_qx_cutter_export"

# The bench program makes the items when they are missing.
taskset -c "$cores" "$bench" --benchmark_filter=BM_TransitionExport --benchmark_repetitions="$runs" \
  --benchmark_report_aggregates_only=true --benchmark_counters_tabular=true
cd "$QX_BENCH_DIR"
taskset -c "$cores" hyperfine --runs "$runs" --export-json xfade.json -n "ffmpeg xfade + acrossfade" \
  'ffmpeg -nostdin -y -v error -i a.mp4 -i b.mp4 -filter_complex "[0:v][1:v]xfade=fade:duration=2:offset=18[v];[0:a][1:a]acrossfade=d=2[a]" -map [v] -map [a] -c:v mjpeg -q:v 3 -c:a pcm_s16le xfade.avi' \
  > /dev/null
python3 - <<'PY'
import json
r = json.load(open("xfade.json"))["results"][0]
print(f"ffmpeg xfade + acrossfade: median {r['median']:.2f} s, {1140 / r['median']:.1f} frames/s")
PY
