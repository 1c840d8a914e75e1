#!/usr/bin/env bash
# The player's re-encode jobs beside ffmpeg on the same file: 1920x1080
# H.264/AAC turned by convert_job_tool into MP4 at height 720 and 30 fps
# (beside libx264 at the preset and bit rate the MP4 writer takes for
# quality 90), into WMV at its own size (beside wmv2 at 2 Mbit/s and wmav2 at
# 160 kbit/s) and into QXV3-DCT at its own size (beside Motion JPEG -q:v 3
# with 16-bit PCM in AVI); and, for the record only, the noise filter at
# radius 2 (QXV at height 720) beside ffmpeg's bilateral filter. Timed in the
# same run with hyperfine; prints hyperfine's tables and the ratios of the
# means.
#
#   bash bench/player/sources/run_reencode_bench.sh [build folder] [seconds] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-60}
runs=${3:-3}
tool="$build/player/sources/convert_job_tool"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "Making $seconds s of 1920x1080 H.264/AAC in $work"
ffmpeg -nostdin -y -loglevel error \
  -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$seconds" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -ac 2 -shortest "$work/in.mp4"
cd "$work"
# The MP4 writer's bit rate for quality 90: (90 x 0.00175 + 0.05) bits a pixel.
rate=$(python3 -c "print(int((90 * 0.00175 + 0.05) * 1280 * 720 * 30))")
ff="ffmpeg -nostdin -y -v error -i in.mp4"
run() {
  hyperfine --runs "$runs" --export-json "$1.json" --export-markdown "$1.md" -n "$2" "$3" -n "$4" "$5" >/dev/null
  cat "$1.md"
  python3 -c "import json; r = json.load(open('$1.json'))['results']; print('$1 ratio: %.2f' % (r[0]['mean'] / r[1]['mean']))"
}
run mp4 "convert_job_tool mp4 height=720 fps=30" "'$tool' mp4 in.mp4 out.mp4 height=720 fps=30" \
  "ffmpeg libx264 720p" "$ff -vf scale=-2:720 -r 30 -c:v libx264 -preset superfast -profile:v baseline -b:v $rate -c:a aac -ar 48000 ff.mp4"
run wmv "convert_job_tool wmv" "'$tool' wmv in.mp4 out.wmv" \
  "ffmpeg wmv2/wmav2" "$ff -c:v wmv2 -b:v 2M -c:a wmav2 -ar 44100 -b:a 160k ff.wmv"
run qxv "convert_job_tool qxv codec=6" "'$tool' qxv in.mp4 out.qxv codec=6" \
  "ffmpeg mjpeg -q:v 3" "$ff -c:v mjpeg -q:v 3 -c:a pcm_s16le ff.avi"
run noise "convert_job_tool qxv height=720 noise=2,75,75" "'$tool' qxv in.mp4 noise.qxv height=720 noise=2,75,75" \
  "ffmpeg bilateral 720p" "$ff -vf scale=-2:720,bilateral=sigmaS=1.51:sigmaR=0.1 -c:v mjpeg -q:v 3 -c:a pcm_s16le ffn.avi"
