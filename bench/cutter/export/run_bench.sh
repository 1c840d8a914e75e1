#!/usr/bin/env bash
# The cutter's QXV export of a 60 s cut (two 40 s items of 1920x1080 30 fps
# H.264 + AAC, marks at 10 s and 70 s) on 1, 4 and 8 segments (and on 1 and
# 8 from items with a key frame every second), and in the same run ffmpeg's
# MJPEG exports of the same two ranges (times summed),
# timed with hyperfine. Both run on the same cores.
#
#   bash bench/cutter/export/run_bench.sh [build folder] [cores] [runs]
#
# Defaults: build, cores 6-7 (taskset), 3 runs; the medians are reported.
# With QX_BENCH_PART=lossless (run_lossless_bench.sh) the lossless cuts run
# instead; with QX_BENCH_PART=formats the WMV, AVI and MP4 exports, each
# beside ffmpeg's export of the same ranges with the same codecs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cores=${2:-6-7}
runs=${3:-3}
export QX_BENCH_DIR=${QX_BENCH_DIR:-$(mktemp -d)}
bench="$build/cutter/export/bench_qx_cutter_export"

if [ "${QX_BENCH_PART:-encode}" = lossless ]; then
  # The bench program makes the items when they are missing.
  taskset -c "$cores" "$bench" --benchmark_filter=BM_LosslessCut --benchmark_repetitions="$runs" \
    --benchmark_report_aggregates_only=true --benchmark_counters_tabular=true
  cd "$QX_BENCH_DIR"
  for x in qxv avi wmv; do
    f=avi
    [ "$x" = wmv ] && f=asf
    taskset -c "$cores" hyperfine --runs "$runs" --export-json "ffmpeg-$x.json" -n "ffmpeg copy $x" \
      "ffmpeg -nostdin -y -v error -ss 10 -t 30 -i ll.$x -c copy -f $f c1.$x && ffmpeg -nostdin -y -v error -t 30 -i ll.$x -c copy -f $f c2.$x" \
      > /dev/null
    python3 - "$x" <<'PY'
import json, sys
r = json.load(open(f"ffmpeg-{sys.argv[1]}.json"))["results"][0]
print(f"ffmpeg stream copy {sys.argv[1]}, both ranges: median {r['median']:.3f} s")
PY
  done
  exit 0
fi

if [ "${QX_BENCH_PART:-encode}" = formats ]; then
  taskset -c "$cores" "$bench" --benchmark_filter=BM_FormatExport --benchmark_repetitions="$runs" \
    --benchmark_report_aggregates_only=true --benchmark_counters_tabular=true
  cd "$QX_BENCH_DIR"
  # The MP4 writer's preset and the bit rate of its default quality (90):
  # (90 x 0.00175 + 0.05) x 1920 x 1080 x 30.
  rate=$(python3 -c 'print(int((90 * 0.00175 + 0.05) * 1920 * 1080 * 30))')
  both() { echo "ffmpeg -nostdin -y -v error -ss 10 -t 30 -i a.mp4 $1 out-a.$2 && ffmpeg -nostdin -y -v error -t 30 -i b.mp4 $1 out-b.$2"; }
  taskset -c "$cores" hyperfine --runs "$runs" --export-json ffmpeg-formats.json \
    -n "ffmpeg wmv" "$(both '-c:v wmv2 -b:v 2M -c:a wmav2 -b:a 160k -ar 44100' wmv)" \
    -n "ffmpeg avi" "$(both '-c:v mjpeg -q:v 3 -c:a pcm_s16le -ar 44100' avi)" \
    -n "ffmpeg mp4" "$(both "-c:v libx264 -preset superfast -profile:v baseline -b:v $rate -c:a aac -b:a 192k" mp4)" \
    > /dev/null
  python3 - <<'PY'
import json
for r in json.load(open("ffmpeg-formats.json"))["results"]:
    print(f"{r['command']}: median {r['median']:.2f} s, {1800 / r['median']:.1f} frames/s")
PY
  exit 0
fi

# The bench program makes the items when they are missing.
taskset -c "$cores" "$bench" --benchmark_filter=BM_QxvExport --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=false \
  --benchmark_counters_tabular=true
cd "$QX_BENCH_DIR"
taskset -c "$cores" hyperfine --runs "$runs" --export-json ffmpeg.json \
  -n "ffmpeg MJPEG of both ranges" \
  "ffmpeg -nostdin -y -v error -ss 10 -t 30 -i a.mp4 -c:v mjpeg -q:v 3 -c:a pcm_s16le a.avi && ffmpeg -nostdin -y -v error -t 30 -i b.mp4 -c:v mjpeg -q:v 3 -c:a pcm_s16le b.avi"
python3 - <<'PY'
import json
r = json.load(open("ffmpeg.json"))["results"][0]
print(f"ffmpeg MJPEG, both ranges: median {r['median']:.2f} s, {1800 / r['median']:.1f} frames/s")
PY
