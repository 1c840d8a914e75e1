#!/usr/bin/env bash
# Lists the test cases that the last ctest run in a build folder skipped.
# ctest counts a test suite as passed when some of its cases ran, so a case
# that skips (GTEST_SKIP: a missing tool, a missing namespace) shows only in
# the test's output; this reads it from ctest's log and prints each such case
# with the reason it gave, and their number.
set -euo pipefail
build=${1:-build}
log="$build/Testing/Temporary/LastTest.log"
[ -f "$log" ] || { echo "no ctest log in $build"; exit 0; }
awk '
  # GTest: "<file>:<line>: Skipped" then the message, then "[  SKIPPED ] Suite.Case (N ms)".
  / Skipped$/ { want = 1; reason = ""; next }
  want == 1 && !/^\[/ { reason = $0; want = 2; next }
  /^\[  SKIPPED \] [A-Za-z0-9_\/]+\.[^ ]+ \([0-9]+ ms\)$/ {
    if (!($4 in seen)) { seen[$4] = 1; order[++n] = $4; why[$4] = reason }
    want = 0; reason = ""
  }
  END {
    for (i = 1; i <= n; ++i) printf "  skipped: %s%s\n", order[i], (why[order[i]] != "" ? "  (" why[order[i]] ")" : "")
    printf "%d test cases skipped in %s\n", n, FILENAME
  }' "$log"
