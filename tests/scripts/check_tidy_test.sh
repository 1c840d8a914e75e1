#!/usr/bin/env bash
# The static analysis itself: a planted finding (a string read after it was
# moved from) fails the check and is named; the same file without it passes.
set -euo pipefail
check=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat > "$tmp/planted.cpp" <<'CPP'
#include <string>
#include <utility>
std::string Keep(std::string& kept, std::string s) {
  kept = std::move(s);
  return s;
}
CPP
set +e
bash "$check" "$tmp/planted.cpp" > "$tmp/out" 2>&1
rc=$?
set -e
if [ "$rc" -eq 77 ]; then cat "$tmp/out"; exit 77; fi
if [ "$rc" -eq 0 ]; then echo "planted finding not caught"; cat "$tmp/out"; exit 1; fi
grep -q "planted.cpp:5:.*bugprone-use-after-move" "$tmp/out" || { echo "wrong report"; cat "$tmp/out"; exit 1; }
sed -i 's/  return s;/  return kept;/' "$tmp/planted.cpp"
bash "$check" "$tmp/planted.cpp" > "$tmp/out" 2>&1 || { echo "clean file refused"; cat "$tmp/out"; exit 1; }
echo "tidy check ok"
