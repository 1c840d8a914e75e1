#!/usr/bin/env bash
# The player's QXV cut job beside ffmpeg's stream copy: [10 s, 40 s] of a
# 1920x1080 QXV3-DCT+ movie (a key frame every 90) cut by convert_job_tool
# (the head up to the next key frame encoded anew, the rest copied) and by
# `ffmpeg -ss 10 -to 40 -c copy` into AVI, timed in the same run with
# hyperfine. Prints hyperfine's table and the ratio of the two means.
#
#   bash bench/player/sources/run_cut_bench.sh [build folder] [seconds] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-60}
runs=${3:-5}
conv="$build/converter/QXVConv32"
tool="$build/player/sources/convert_job_tool"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "Making $seconds s of 1920x1080 QXV3-DCT+ with 16-bit PCM in $work"
ffmpeg -nostdin -y -loglevel error \
  -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$seconds" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$seconds" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -ac 2 -shortest "$work/in.mp4"
"$conv" -y -i "$work/in.mp4" -vk 90 -as 16 "$work/in.qxv" >/dev/null

cd "$work"
hyperfine --runs "$runs" --export-json bench.json --export-markdown bench.md \
  -n "convert_job_tool cut [10, 40]" "'$tool' cut in.qxv cut.qxv start=10 end=40" \
  -n "ffmpeg -c copy [10, 40]" "ffmpeg -nostdin -y -v error -ss 10 -to 40 -i in.qxv -c copy -f avi out.avi"
cat bench.md
python3 - <<'PY'
import json
r = json.load(open("bench.json"))["results"]
print(f"cut / ffmpeg: {r[0]['mean'] / r[1]['mean']:.2f}")
PY
