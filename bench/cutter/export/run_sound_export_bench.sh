#!/usr/bin/env bash
# The sound-only export of the QXV export's 60 s cut (two 40 s items of
# 1920x1080 30 fps H.264 + AAC, marks at 10 s and 70 s) as WAV, M4A and WMA
# (one pass) beside ffmpeg's extraction of the same two 30 s ranges (two
# commands, summed in one run) into the same format; timed with hyperfine on
# the same cores in the same run. The bench program's start-up alone is
# timed beside them.
#
#   bash bench/cutter/export/run_sound_export_bench.sh [build folder] [cores] [runs]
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
anchor() {  # codec options and extension
  echo "ffmpeg -nostdin -y -v error -ss 10 -t 30 -i a.mp4 -vn $1 -ac 2 -ar 44100 a_part.$2 && \
    ffmpeg -nostdin -y -v error -t 30 -i b.mp4 -vn $1 -ac 2 -ar 44100 b_part.$2"
}
taskset -c "$cores" hyperfine --runs "$runs" --warmup 1 --export-markdown sound.md \
  -n "WAV export" "$bench --benchmark_filter=BM_SoundExport/1/" \
  -n "ffmpeg pcm_s16le" "$(anchor '-c:a pcm_s16le' wav)" \
  -n "M4A export" "$bench --benchmark_filter=BM_SoundExport/2/" \
  -n "ffmpeg aac 192k" "$(anchor '-c:a aac -b:a 192k' m4a)" \
  -n "WMA export (one pass)" "$bench --benchmark_filter=BM_SoundExport/0/" \
  -n "ffmpeg wmav2 160k" "$(anchor '-c:a wmav2 -b:a 160k' wma)" \
  -n "bench program start-up alone" "$bench --benchmark_filter=NONE"
cat sound.md
