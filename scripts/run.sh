#!/usr/bin/env bash
# The suite's main job: install what is missing, build everything, and run
# what the suite can do so far (the engine benchmarks, briefly).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
for b in build/engine/media/queue/bench_qx_queue build/engine/pixel/bench_qx_pixel; do
  if [ -x "$b" ]; then "$b" --benchmark_min_time=0.05; fi
done
