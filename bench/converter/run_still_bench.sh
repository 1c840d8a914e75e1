#!/usr/bin/env bash
# One still picture at -ss from a 1080p H.264 movie: QXVConv32 beside
# `ffmpeg -ss T -i in.mp4 -frames:v 1 out.png`, the two run in turn (A B A B
# ...) on the same pinned cores, so that a busy machine slows both alike.
# Prints each side's median wall and CPU time and ours / ffmpeg's ratios.
#
#   bash bench/converter/run_still_bench.sh [build folder] [runs] [seconds in] [cores] [earlier QXVConv32]
#
# Defaults: build, 15 runs, -ss 30, cores 4-7. An earlier build's QXVConv32
# as the fifth argument is timed in the same turns ("before").
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-15}
at=${3:-30}
cores=${4:-4-7}
before=${5:-}
conv="$build/converter/QXVConv32"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ffmpeg -nostdin -y -loglevel error \
  -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=60" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=60" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -ac 2 -shortest in.mp4

names=(ours ffmpeg)
cmds=("'$conv' -y -ss $at -i in.mp4 ours.png"
      "ffmpeg -nostdin -y -v error -ss $at -i in.mp4 -frames:v 1 ff.png")
if [ -n "$before" ]; then
  names+=(before)
  cmds+=("'$before' -y -ss $at -i in.mp4 before.png")
fi
for c in "${cmds[@]}"; do taskset -c "$cores" bash -c "$c" >/dev/null; done  # warm the page cache
for ((r = 0; r < runs; ++r)); do
  for i in "${!cmds[@]}"; do
    /usr/bin/time -f "${names[$i]} %e %U %S" -a -o times.txt taskset -c "$cores" bash -c "${cmds[$i]}" >/dev/null
  done
done
python3 - times.txt <<'PY'
import statistics, sys
wall, cpu = {}, {}
for line in open(sys.argv[1]):
    name, e, u, s = line.split()
    wall.setdefault(name, []).append(float(e))
    cpu.setdefault(name, []).append(float(u) + float(s))
med = lambda v: statistics.median(v)
for name in wall:
    print(f"{name:<8} wall {med(wall[name]):6.3f} s  cpu {med(cpu[name]):6.3f} s  ({len(wall[name])} runs)")
for name in wall:
    if name == "ffmpeg": continue
    print(f"{name} / ffmpeg: wall {med(wall[name]) / med(wall['ffmpeg']):.3f}  cpu {med(cpu[name]) / med(cpu['ffmpeg']):.3f}")
PY
