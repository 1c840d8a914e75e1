#!/usr/bin/env bash
# CPU seconds (user + system, GNU time) per second of video of the
# recorder's capture session, against ffmpeg recording the same synthetic
# camera and tone: 1920x1080 testsrc2 at 30 fps with a 48 kHz 1 kHz tone.
# The session records to QXV (its defaults: codec 6, quality 90) and to MP4
# (libx264 with the writer's preset, superfast by default), once with the
# preview and the time overlay on and once with both off. The anchors are
# ffmpeg's MJPEG in AVI (-q:v 3) and libx264 in MP4 at the same preset.
#
#   bash bench/recorder/session/run_bench.sh [build folder] [seconds] [runs]
#
# Prints one line per case: the median over the runs of CPU seconds per
# second of video, and the frames written.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-30}
runs=${3:-3}
run="$build/recorder/core/recorder_capture_run"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
preset=superfast

cpu() {  # command... -> CPU seconds of one run
  /usr/bin/time -f "%U %S" -o "$work/time" "$@" >"$work/out" 2>/dev/null
  awk '{ printf "%.2f", $1 + $2 }' "$work/time"
}

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

measure() {  # name, command...
  local name=$1
  shift
  local all=()
  for ((i = 0; i < runs; i++)); do all+=("$(cpu "$@")"); done
  local m
  m=$(printf '%s\n' "${all[@]}" | median)
  printf '%-42s %6.3f CPU s per s  (runs: %s)  %s\n' "$name" "$(echo "$m / $seconds" | bc -l)" "${all[*]}" \
    "$(grep -o 'frames [0-9]* repeats [0-9]*' "$work/out" || true)"
}

echo "$seconds s of 1920x1080 at 30 fps with a 48 kHz tone, median of $runs runs"
measure "session QXV, preview and overlay on" "$run" qxv "$seconds" 1 1 "$work/a.qxv"
measure "session QXV, preview and overlay off" "$run" qxv "$seconds" 0 0 "$work/b.qxv"
measure "ffmpeg mjpeg -q:v 3 + pcm_s16le AVI" ffmpeg -nostdin -y -v error -re -f lavfi -i testsrc2=s=1920x1080:r=30 \
  -f lavfi -i sine=f=1000:r=48000 -t "$seconds" -c:v mjpeg -q:v 3 -c:a pcm_s16le "$work/out.avi"
measure "session MP4, preview and overlay on" "$run" mp4 "$seconds" 1 1 "$work/a.mp4"
measure "session MP4, preview and overlay off" "$run" mp4 "$seconds" 0 0 "$work/b.mp4"
measure "ffmpeg libx264 -preset $preset + aac MP4" ffmpeg -nostdin -y -v error -re -f lavfi \
  -i testsrc2=s=1920x1080:r=30 -f lavfi -i sine=f=1000:r=48000 -t "$seconds" -c:v libx264 -preset "$preset" \
  -c:a aac "$work/out.mp4"
