#!/usr/bin/env bash
# The player's view beside ffmpeg: 1920x1080 30 fps H.264 with AAC and its
# QXV3-DCT+ and QXV2-DCT conversions by QXVConv32, each played by
# bench_qx_player_ui into a 1280x720 video window on the manual clock (the
# clock moved one frame per presented frame, sound on the fake device), and
# `ffmpeg -i f.mp4 -f null -` timed as the anchor, alternately in rounds.
# Pinned to cores 6-7 (QX_BENCH_CORES sets others), median of the runs.
# Prints frames per second and CPU seconds (user + system) per second of
# media.
#
#   bash bench/player/ui/run_bench.sh [build folder] [seconds] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-60}
runs=${3:-3}
conv="$build/converter/QXVConv32"
bench="$build/player/ui/bench_qx_player_ui"
cores=${QX_BENCH_CORES:-6-7}
pin=(taskset -c "$cores")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
frames=$((seconds * 30))

echo "Making $seconds s of 1920x1080 30 fps H.264 + AAC in $work"
ffmpeg -nostdin -y -loglevel error \
  -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$seconds" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -ac 2 -shortest "$work/f.mp4"
"$conv" -y -i "$work/f.mp4" "$work/f3.qxv" >/dev/null
"$conv" -y -i "$work/f.mp4" -vcodec QXV2-DCT "$work/f2.qxv" >/dev/null

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# Rounds: ffmpeg's anchor, then the view on each file, so that ours and
# ffmpeg's run alternately under the same load of a shared machine.
: >"$work/ff.txt"
for f in f.mp4 f3.qxv f2.qxv; do : >"$work/runs-$f.txt"; done
for round in $(seq "$runs"); do
  echo "round $round of $runs (pinned to $cores, load average $(cut -d' ' -f1-3 /proc/loadavg))"
  /usr/bin/time -f "%e %U %S" -a -o "$work/ff.txt" "${pin[@]}" ffmpeg -nostdin -v error -i "$work/f.mp4" -f null -
  for f in f.mp4 f3.qxv f2.qxv; do
    QX_BENCH_MOVIE="$work/$f" "${pin[@]}" "$bench" --benchmark_format=json 2>/dev/null |
      python3 -c '
import json, sys
b = json.load(sys.stdin)["benchmarks"][0]
print(b["presented_fps"], b["cpu_per_media_s"], int(b["frames"]), int(b["video_w"]), int(b["video_h"]))
' >>"$work/runs-$f.txt"
  done
done
ff_fps=$(awk -v n="$frames" '{print n / $1}' "$work/ff.txt" | median)
ff_cpu=$(awk -v s="$seconds" '{print ($2 + $3) / s}' "$work/ff.txt" | median)
echo "ffmpeg -i f.mp4 -f null - runs (wall user sys):"
sed 's/^/    run: /' "$work/ff.txt"
printf '%-8s %10s %10s %12s %12s %8s\n' file fps ffmpeg_fps cpu_s/s ffmpeg_cpu frames
for f in f.mp4 f3.qxv f2.qxv; do
  fps=$(awk '{print $1}' "$work/runs-$f.txt" | median)
  cpu=$(awk '{print $2}' "$work/runs-$f.txt" | median)
  shown=$(awk '{print $3}' "$work/runs-$f.txt" | median)
  printf '%-8s %10.1f %10.1f %12.3f %12.3f %4d/%d\n' "$f" "$fps" "$ff_fps" "$cpu" "$ff_cpu" "$shown" "$frames"
  sed 's/^/    run: /' "$work/runs-$f.txt"
done
