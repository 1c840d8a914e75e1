#!/usr/bin/env bash
# The cutter's lossless cut of 60 s of 1920x1080 30 fps (two 40 s items,
# marks at 10 s and 70 s) for QXV, AVI and WMV, and in the same run ffmpeg's
# stream copies of the same two ranges (times summed), timed with hyperfine.
#
#   bash bench/cutter/export/run_lossless_bench.sh [build folder] [cores] [runs]
QX_BENCH_PART=lossless exec bash "$(dirname "$0")/run_bench.sh" "$@"
