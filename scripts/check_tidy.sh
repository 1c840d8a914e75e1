#!/usr/bin/env bash
# Static analysis with the checks of .clang-tidy: check_tidy.sh [file...]
# analyses the given files, or those that scripts/tidy_files.txt names, and
# fails on any finding. The files are compiled as C++20 with the source root
# on the include path. Exit code 77 when clang-tidy is missing (a skip for
# ctest), 1 under QX_REQUIRE_TOOLS.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tidy=${CLANG_TIDY:-clang-tidy}
if ! command -v "$tidy" >/dev/null; then
  echo "check_tidy: $tidy is missing (scripts/deps.sh installs it)" >&2
  if [ -n "${QX_REQUIRE_TOOLS:-}" ]; then exit 1; fi
  exit 77
fi
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  cd "$root"
  shopt -s nullglob
  while read -r pattern; do
    pattern=${pattern%%#*}
    pattern=${pattern//[[:space:]]/}
    [ -n "$pattern" ] || continue
    matched=($pattern)
    if [ ${#matched[@]} -eq 0 ]; then
      echo "check_tidy: scripts/tidy_files.txt: $pattern names no file" >&2
      exit 1
    fi
    files+=("${matched[@]}")
  done < "$root/scripts/tidy_files.txt"
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# One file per run, as many runs as processors; a run that finds something
# exits non-zero (.clang-tidy makes every finding an error).
status=0
printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "$(nproc)" sh -c '"$0" --quiet --config-file="$1" "$3" -- -std=c++20 -I"$2"' \
    "$tidy" "$root/.clang-tidy" "$root" >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  grep -E 'error:|warning:' "$log" >&2 || cat "$log" >&2
  echo "check_tidy: findings in the files above (${#files[@]} files analysed)" >&2
  exit 1
fi
echo "check_tidy: ${#files[@]} files without findings"
