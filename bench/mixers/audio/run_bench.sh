#!/usr/bin/env bash
# The audio mixer's stages and pass for eight inputs (pitch 75, echo 50,
# low-pass 50: a factor of 1.5, 200 ms at 50 % feedback, 201 taps at
# 2.5 kHz) beside sox applying the same three effects to eight files and
# mixing them with sox -m, in the same run. Prints the CPU seconds per
# second of sound of each and their ratio.
#
#   bash bench/mixers/audio/run_bench.sh [build folder] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for k in 0 1 2 3 4 5 6 7; do
  sox -D -r 44100 -c 2 -n -b 16 "$work/in$k.wav" synth "$seconds" sine $((300 + 70 * k)) vol -20dB
done

ours=$("$build/mixers/audio/core/bench_qx_amixer_core" --benchmark_format=json --benchmark_min_time=2 2>/dev/null |
  python3 -c '
import json, sys
b = json.load(sys.stdin)["benchmarks"][0]
# cpu_time is per iteration, in ms; each iteration is 4096 frames of sound.
print(b["cpu_time"] / 1000 / (4096 / 44100))')

start=$(python3 - "$work" <<'PY'
import resource, subprocess, sys
work = sys.argv[1]
cmds = [f"sox {work}/in{k}.wav {work}/out{k}.wav pitch 702 echos 0.5 0.5 200 0.5 sinc -n 201 -2500" for k in range(8)]
cmds.append(f"sox -m {' '.join(f'{work}/out{k}.wav' for k in range(8))} {work}/mix.wav")
for c in cmds:
    subprocess.run(c, shell=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(r.ru_utime + r.ru_stime)
PY
)
theirs=$(python3 -c "print($start / $seconds)")
python3 - "$ours" "$theirs" <<'PY'
import sys
ours, theirs = float(sys.argv[1]), float(sys.argv[2])
print(f"QXVAMixer stages + pass, 8 inputs: {ours:.4f} CPU s per s of sound")
print(f"sox pitch/echos/sinc x 8 + sox -m:  {theirs:.4f} CPU s per s of sound")
print(f"ratio (ours / sox): {ours / theirs:.2f}")
PY
