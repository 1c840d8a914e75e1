#!/usr/bin/env bash
# The picture program's first picture as a whole process: a 24-megapixel
# JPEG (6000 x 4000, 4:2:0, camera-like grain, made by ffmpeg) loaded into a
# list item by picture_load_run (decode, Exif turn, the picture's pixels)
# beside djpeg decoding the same file to nothing, interleaved, on the same
# cores, timed with hyperfine; then one run of each under /usr/bin/time for
# the CPU seconds and the page faults.
#
#   bash bench/picture/core/codec/run_load_bench.sh [build folder] [cores] [runs]
#
# Defaults: build, cores 6-7 (taskset), 10 runs. The build must be configured
# with QX_BENCH=ON (picture_load_run).
set -euo pipefail
root=$(cd "$(dirname "$0")/../../../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cores=${2:-6-7}
runs=${3:-10}
load="$build/picture/core/codec/picture_load_run"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
photo="$work/photo.jpg"
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=s=6000x4000,noise=alls=12:allf=t" -frames:v 1 \
  -pix_fmt yuvj420p -q:v 3 "$photo"
taskset -c "$cores" hyperfine --runs "$runs" --warmup 2 --export-markdown "$work/load.md" \
  -n "djpeg" "djpeg -outfile /dev/null '$photo'" \
  -n "picture_load_run" "'$load' '$photo'"
cat "$work/load.md"
for command in "djpeg -outfile /dev/null $photo" "$load $photo"; do
  taskset -c "$cores" /usr/bin/time -f "%U s user, %S s system, %R minor faults: ${command%% *}" $command >/dev/null
done
