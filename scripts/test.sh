#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then builds
# the thread tests with ThreadSanitizer and the fuzz corpus replays with
# AddressSanitizer and runs them again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
# CPU seconds (user + system) of the commands this script has waited for,
# their children included: the phases' cost on a loaded machine, whose wall
# clock depends on what else runs.
cpu() { awk -v tck="$(getconf CLK_TCK)" '{ printf "%d", ($16 + $17) / tck }' /proc/$$/stat; }
# Each phase's figures as it ends, so that a run a test stops still shows
# those of the phases before.
phase() { echo "phase $1: $(($2 - $3)) s, cpu $(($4 - $5)) s"; }
t0=$(date +%s) c0=$(cpu)
bash scripts/deps.sh
t1=$(date +%s) c1=$(cpu)

# Modules not marked QT include no Qt and nothing of ui/.
python3 scripts/check_fence.py
# No class over 60 public members but the listed ones, and the list only
# shrinks; no part that only passes calls on to the object holding it.
python3 scripts/check_class_size.py
# The documents name only paths that exist, and the map stays short.
python3 scripts/check_docs.py
# Every C and C++ file as .clang-format lays it out.
bash scripts/check_format.sh
# Every outside tool a test needs is installed above: a missing one fails its
# test instead of skipping it.
export QX_REQUIRE_TOOLS=1

# Optimised, assertions kept, no debug information: the test build is about
# compile time, and CI has two cores. -Og compiles the libraries a quarter
# faster than -O2, and the tests run as fast: their time goes to the outside
# tools and to waiting, not to the code under test. The benchmarks are
# compiled here, so that none rots unseen, but never run: measure with the
# default configuration (CONTRIBUTING.md). The target `benchmarks` exists only
# when they are configured, so a missing Google Benchmark fails the build.
# The thread tests run once, in the ThreadSanitizer pass below, and the fuzz
# corpus replays once, in the AddressSanitizer pass.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-Og -DCMAKE_C_FLAGS_RELEASE=-Og \
  -DQX_WERROR=ON -DQX_BENCH=ON -DQX_THREAD_TESTS_IN_TSAN=ON -DQX_REPLAYS_IN_ASAN=ON
cmake --build build -j "$jobs" --target all benchmarks
t2=$(date +%s) c2=$(cpu)
phase "build" "$t2" "$t1" "$c2" "$c1"
# Twice as many tests as cores: many wait on the outside tools they start.
(cd build && ctest -j "$((2 * jobs))" --output-on-failure --timeout 600)
# ctest counts a suite with some cases run as passed: the skipped cases are
# listed here, with their reasons.
bash scripts/list_skipped.sh build
t3=$(date +%s) c3=$(cpu)
phase "tests" "$t3" "$t2" "$c3" "$c2"

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -g1" \
  -DCMAKE_C_FLAGS_RELEASE="-O1 -g1" -DQX_SANITIZE=thread -DQX_BENCH=OFF -DQX_TSAN_ONLY=ON
cmake --build build-tsan -j "$jobs" --target tsan_tests
t4=$(date +%s) c4=$(cpu)
phase "tsan build" "$t4" "$t3" "$c4" "$c3"
# The fixture files the plain pass made (outside tools' output, the same
# recipes) serve this pass too.
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp" \
   QX_FIXTURE_DIR="$root/build/scratch" ctest -j "$((2 * jobs))" --output-on-failure --timeout 600)
bash scripts/list_skipped.sh build-tsan
t5=$(date +%s) c5=$(cpu)
phase "tsan tests" "$t5" "$t4" "$c5" "$c4"

# The fuzz corpora (damaged and hostile files) again under AddressSanitizer
# and UndefinedBehaviorSanitizer, unoptimised: the replays take seconds, and
# the build a third less time than at -O1. Unoptimised, the compiler's time
# goes to reading headers: 64 files to a unit read them less often.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O0 -g1" \
  -DCMAKE_C_FLAGS_RELEASE="-O0 -g1" -DQX_SANITIZE=address -DQX_BENCH=OFF -DQX_REPLAY_ONLY=ON -DQX_UNITY_BATCH=64
cmake --build build-asan -j "$jobs" --target replay_tests
t6=$(date +%s) c6=$(cpu)
phase "asan build" "$t6" "$t5" "$c6" "$c5"
(cd build-asan && ASAN_OPTIONS="detect_leaks=1" ctest -j "$jobs" --output-on-failure --timeout 600)
t7=$(date +%s) c7=$(cpu)
phase "asan replays" "$t7" "$t6" "$c7" "$c6"

echo
echo "install: $((t1 - t0)) s, build: $((t2 - t1)) s, tests: $((t3 - t2)) s," \
     "tsan build: $((t4 - t3)) s, tsan tests: $((t5 - t4)) s," \
     "asan build: $((t6 - t5)) s, asan replays: $((t7 - t6)) s, total: $((t7 - t0)) s"
echo "cpu: install: $((c1 - c0)) s, build: $((c2 - c1)) s, tests: $((c3 - c2)) s," \
     "tsan build: $((c4 - c3)) s, tsan tests: $((c5 - c4)) s," \
     "asan build: $((c6 - c5)) s, asan replays: $((c7 - c6)) s, total: $((c7 - c0)) s"
