#!/usr/bin/env bash
# The loudness scan of the QXV export's 60 s 1080p cut (two 40 s items of
# 1920x1080 30 fps H.264 + AAC, marks at 10 s and 70 s) beside ffmpeg's
# volumedetect of the same two 30 s ranges (summed in one command), and the
# reverse-playback export of a 10 s 1280x720 QXV movie beside ffmpeg's
# `-vf reverse -af areverse` of the same movie as MP4 into MJPEG / PCM;
# timed with hyperfine on the same cores in the same run. The bench
# program's start-up alone is timed beside them.
#
#   bash bench/cutter/export/run_loudness_bench.sh [build folder] [cores] [runs]
#
# Defaults: build, cores 6-7 (taskset), 5 runs; hyperfine's tables are printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cores=${2:-6-7}
runs=${3:-5}
export QX_BENCH_DIR=${QX_BENCH_DIR:-$(mktemp -d)}
bench="$build/cutter/export/bench_qx_cutter_export"
mkdir -p "$QX_BENCH_DIR"
cd "$QX_BENCH_DIR"
make_item() {  # name size seconds frequency
  [ -f "$1" ] || ffmpeg -nostdin -y -v error -f lavfi -i "testsrc2=size=$2:rate=30:duration=$3" \
    -f lavfi -i "sine=frequency=$4:sample_rate=48000:duration=$3" -c:v libx264 -preset veryfast -pix_fmt yuv420p \
    -c:a aac -ac 2 -shortest "$1.part.mp4"
  [ -f "$1" ] || mv "$1.part.mp4" "$1"
}
make_item a.mp4 1920x1080 40 440
make_item b.mp4 1920x1080 40 660
make_item rev.mp4 1280x720 10 550
# The reverse item is written once, outside the timing.
"$bench" --benchmark_filter=BM_ReverseExport > /dev/null
taskset -c "$cores" hyperfine --runs "$runs" --warmup 1 --export-markdown loudness.md \
  -n "loudness scan" "$bench --benchmark_filter=BM_LoudnessScan" \
  -n "bench program start-up alone" "$bench --benchmark_filter=NONE" \
  -n "ffmpeg volumedetect a + b" "ffmpeg -nostdin -v error -ss 10 -t 30 -i a.mp4 -vn -af volumedetect -f null - && \
    ffmpeg -nostdin -v error -ss 10 -t 30 -i b.mp4 -vn -af volumedetect -f null -"
cat loudness.md
taskset -c "$cores" hyperfine --runs "$runs" --warmup 1 --export-markdown reverse.md \
  -n "reverse export (QXV)" "$bench --benchmark_filter=BM_ReverseExport" \
  -n "ffmpeg reverse / areverse" "ffmpeg -nostdin -y -v error -i rev.mp4 -vf reverse -af areverse -c:v mjpeg -q:v 3 \
    -c:a pcm_s16le -f avi reversed.avi"
cat reverse.md
