#!/usr/bin/env bash
# The format check: every C and C++ file of the tree as .clang-format lays it
# out. Lists the files that differ and fails; `scripts/check_format.sh --fix`
# rewrites them in place instead. Runs on the tracked files of a git checkout,
# else on every source file below the root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
fix=0
if [ "${1:-}" = "--fix" ]; then fix=1; fi
cf=${CLANG_FORMAT:-clang-format}
if ! command -v "$cf" >/dev/null; then
  echo "check_format: $cf is missing (scripts/deps.sh installs it)" >&2
  exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list() { git ls-files -z -- '*.c' '*.cpp' '*.h' '*.inc'; }
else
  list() { find . -path ./build -prune -o -path './build-*' -prune -o \
             \( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.inc' \) -type f -print0; }
fi
jobs=$(nproc)
if [ "$fix" = 1 ]; then
  list | xargs -0 -r -n 50 -P "$jobs" "$cf" -i --style=file
  exit 0
fi
# --dry-run names each place that differs; -ferror-limit keeps that to one
# per file.
out=$(list | xargs -0 -r -n 50 -P "$jobs" "$cf" --dry-run --style=file -ferror-limit=1 2>&1 || true)
files=$(printf '%s\n' "$out" | sed -n 's/^\(.*\):[0-9]*:[0-9]*: \(warning\|error\):.*/\1/p' | sort -u)
if [ -n "$files" ]; then
  printf '%s\n' "$files"
  echo "check_format: $(printf '%s\n' "$files" | wc -l) files differ from .clang-format" \
       "(scripts/check_format.sh --fix rewrites them)" >&2
  exit 1
fi
if [ -n "$out" ]; then
  printf '%s\n' "$out" >&2
  exit 1
fi
echo "check_format: every file as .clang-format lays it out"
