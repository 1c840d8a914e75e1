#!/usr/bin/env bash
# The audio track mixer beside sox in one run: four 60 s tracks (two of
# 48 kHz, two of 44.1 kHz) mixed to 44.1 kHz stereo 16-bit, by
# CAudioTrackMixer (bench_qx_cutter_export --benchmark_filter=BM_TrackMix, one
# mix a process) and by `sox -m` (each track at volume 1, no dither), timed
# with hyperfine on the same cores. sox takes the 48 kHz files to 44.1 kHz
# with its own `rate` (piped into the mix). The bench program's start-up
# alone (it links the whole engine) is timed beside them.
#
#   bash bench/cutter/export/run_track_mix_bench.sh [build folder] [cores] [runs]
#
# Defaults: build, cores 6-7 (taskset), 5 runs; hyperfine's table is printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cores=${2:-6-7}
runs=${3:-5}
export QX_BENCH_DIR=${QX_BENCH_DIR:-$(mktemp -d)}
bench="$build/cutter/export/bench_qx_cutter_export"
mkdir -p "$QX_BENCH_DIR"
cd "$QX_BENCH_DIR"
make_track() {  # name rate frequency
  [ -f "$1" ] || sox -D -r "$2" -c 2 -n -b 16 -t wav "$1" synth 60 sine "$3" sine "$(($3 * 3 / 2))" vol 0.2
}
make_track track1.wav 48000 440
make_track track2.wav 48000 550
make_track track3.wav 44100 660
make_track track4.wav 44100 770
taskset -c "$cores" hyperfine --runs "$runs" --warmup 1 --export-markdown track_mix.md \
  -n "CAudioTrackMixer" "$bench --benchmark_filter=BM_TrackMix" \
  -n "bench program start-up alone" "$bench --benchmark_filter=NONE" \
  -n "sox -m" "sox -D -m -v 1 '|sox -D track1.wav -t wav - rate 44100' -v 1 '|sox -D track2.wav -t wav - rate 44100' \
    -v 1 track3.wav -v 1 track4.wav -r 44100 -c 2 -b 16 -t raw sox.raw"
cat track_mix.md
# The mix alone, inside the process (real time of the one iteration).
taskset -c "$cores" "$bench" --benchmark_filter=BM_TrackMix | grep BM_TrackMix
