#!/usr/bin/env bash
# The docs check itself: a tree whose documents name only what exists passes;
# a missing path in a link, in the text or beside a module README fails and
# is named, and so does a map of 400 lines.
set -euo pipefail
check=$1
python=${2:-python3}  # the interpreter (the build passes its own)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

mkdir -p "$tmp/docs" "$tmp/engine/pixel/dct" "$tmp/scripts"
touch "$tmp/scripts/test.sh" "$tmp/engine/pixel/band_pool.h" "$tmp/engine/pixel/dct/README.md" "$tmp/CONTRIBUTING.md"
cat > "$tmp/README.md" << 'MD'
Run `bash scripts/test.sh`; the map is [docs/architecture.md](docs/architecture.md).
The pool is engine/pixel/band_pool.h; modules are engine/<module>/README.md files.
Installed as bin/QXVConv32 under ~/.local, with the MIME type video/x-qxv.
MD
printf '# engine/pixel\nThe codec lives in dct/ ([its README](dct/README.md)).\n' > "$tmp/engine/pixel/README.md"
printf '# Architecture\nSee [the README](../README.md).\n' > "$tmp/docs/architecture.md"
"$python" "$check" "$tmp" > "$tmp/out" || { echo "clean tree refused"; cat "$tmp/out"; exit 1; }

expect_caught() {  # file, line, what the report names
  cp "$1" "$tmp/saved"
  echo "$2" >> "$1"
  if "$python" "$check" "$tmp" > "$tmp/out"; then
    echo "not caught: $2 in $1"; exit 1
  fi
  grep -qF "$3" "$tmp/out" || { echo "wrong report for $2"; cat "$tmp/out"; exit 1; }
  cp "$tmp/saved" "$1"
}
expect_caught "$tmp/README.md" 'See [the guide](docs/guide.md).' 'README.md:4: names docs/guide.md'
expect_caught "$tmp/README.md" 'The pool is engine/pixel/band_pools.h.' 'names engine/pixel/band_pools.h'
expect_caught "$tmp/README.md" 'Run `bash scripts/tests.sh`.' 'names scripts/tests.sh'
expect_caught "$tmp/README.md" 'The engine/<module>/TODO.md files.' 'names engine/<module>/TODO.md'
expect_caught "$tmp/engine/pixel/README.md" 'Its kernels are dct/kernels.h.' 'engine/pixel/README.md:3: names dct/kernels.h'
expect_caught "$tmp/docs/architecture.md" 'See [CONTRIBUTING](../CONTRIBUTIN.md).' 'names ../CONTRIBUTIN.md'
# The map's length.
cp "$tmp/docs/architecture.md" "$tmp/saved"
for i in $(seq 397); do echo "line $i" >> "$tmp/docs/architecture.md"; done
"$python" "$check" "$tmp" > "$tmp/out" || { echo "a map of 399 lines refused"; cat "$tmp/out"; exit 1; }
echo "line 398" >> "$tmp/docs/architecture.md"
if "$python" "$check" "$tmp" > "$tmp/out"; then echo "a map of 400 lines passed"; exit 1; fi
grep -q "docs/architecture.md: 400 lines" "$tmp/out" || { echo "wrong report for the map"; cat "$tmp/out"; exit 1; }
echo "ok"
