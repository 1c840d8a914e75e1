#!/usr/bin/env bash
# The converter beside ffmpeg on one input: 60 s of 1920x1080 H.264 with AAC
# converted to QXV3-DCT+ and to QXV2-DCT, a QXV converted back to MP4, and
# ffmpeg's MJPEG-in-AVI and libx264 conversions of the same input, timed in
# the same run with hyperfine. Prints hyperfine's table and the frames per
# second of each conversion.
#
#   bash bench/converter/run_bench.sh [build folder] [seconds] [runs] [earlier QXVConv32]
#
# With an earlier build's QXVConv32 as the fourth argument its three
# conversions are timed in the same run too ("before" rows), on the same QXV.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-60}
runs=${3:-3}
conv="$build/converter/QXVConv32"
before=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
frames=$((seconds * 30))

echo "Making $seconds s of 1920x1080 H.264 + AAC in $work"
ffmpeg -nostdin -y -loglevel error \
  -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$seconds" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -ac 2 -shortest "$work/in.mp4"
"$conv" -y -i "$work/in.mp4" "$work/in.qxv" >/dev/null

cd "$work"
earlier=()
if [ -n "$before" ]; then
  earlier=(-n "before: MP4 -> QXV3-DCT+" "'$before' -y -i in.mp4 before7.qxv"
           -n "before: MP4 -> QXV2-DCT" "'$before' -y -i in.mp4 -vcodec QXV2-DCT before2.qxv"
           -n "before: QXV -> MP4" "'$before' -y -i in.qxv before.mp4")
fi
hyperfine --runs "$runs" --export-json bench.json --export-markdown bench.md \
  "${earlier[@]}" \
  -n "QXVConv32 MP4 -> QXV3-DCT+" "'$conv' -y -i in.mp4 out7.qxv" \
  -n "QXVConv32 MP4 -> QXV2-DCT" "'$conv' -y -i in.mp4 -vcodec QXV2-DCT out2.qxv" \
  -n "QXVConv32 QXV -> MP4" "'$conv' -y -i in.qxv back.mp4" \
  -n "ffmpeg MP4 -> MJPEG AVI" "ffmpeg -nostdin -y -v error -i in.mp4 -c:v mjpeg -q:v 3 out.avi" \
  -n "ffmpeg MP4 -> libx264 MP4" "ffmpeg -nostdin -y -v error -i in.mp4 -c:v libx264 out.mp4"
cat bench.md
python3 - "$frames" <<'PY'
import json, sys
frames = int(sys.argv[1])
for r in json.load(open("bench.json"))["results"]:
    print(f"{r['command']:<30} {r['mean']:8.2f} s  {frames / r['mean']:8.1f} frames/s")
PY
