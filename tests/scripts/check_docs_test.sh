#!/usr/bin/env bash
# The docs check itself: a tree whose documents name only what exists passes;
# a missing path in a link, in the text or beside a module README fails and
# is named, and so do a backticked code name that no source file holds, a
# qualified name whose class (nor a base of it) has no such member, a
# "may use" cell of the map that names no module (or one module two ways, or
# not the row's DEPS), a module README that does not link a module inside its
# folder, and a map of 400 lines.
set -euo pipefail
check=$1
python=${2:-python3}  # the interpreter (the build passes its own)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

mkdir -p "$tmp/docs" "$tmp/platform" "$tmp/engine/pixel/dct" "$tmp/engine/queue" "$tmp/scripts" "$tmp/tests/engine/pixel/fuzz/corpus/rows"
touch "$tmp/scripts/test.sh" "$tmp/platform/README.md" "$tmp/engine/pixel/dct/README.md" "$tmp/engine/queue/README.md" "$tmp/CONTRIBUTING.md" \
  "$tmp/tests/engine/pixel/fuzz/pixel_rows.cpp"
printf 'set(QX_MODULE_DIRS\n  platform\n  engine/queue\n  engine/pixel\n  engine/pixel/dct\n)\n' > "$tmp/CMakeLists.txt"
echo 'qx_module(qx_platform)' > "$tmp/platform/CMakeLists.txt"
echo 'qx_module(qx_queue DEPS qx_platform TSAN)' > "$tmp/engine/queue/CMakeLists.txt"
echo 'qx_module(qx_pixel DEPS qx_queue qx_platform)  # a comment: qx_dct' > "$tmp/engine/pixel/CMakeLists.txt"
echo 'qx_module(qx_dct DEPS qx_pixel qx_queue qx_platform PkgConfig::QX_FFMPEG)' > "$tmp/engine/pixel/dct/CMakeLists.txt"
cat > "$tmp/engine/pixel/band_pool.h" << 'CPP'
class BandPool {
 public:
  void RunBands(int count);
};
BandPool& GlobalBandPool();
constexpr int kBandLimit = 8;
CPP
# A class with a base and a part, a base from outside the tree, an
# enumeration: what qualified names are held to.
cat > "$tmp/engine/queue/movie_file.h" << 'CPP'
namespace qx {
enum class MovieOpenResult : int { kMovieOpenOk = 0, kMovieOpenBadHeader = -1 };
class Closable {
 public:
  int Close();
};
class MovieFileWriter {
 public:
  int InitEncoder(int quality);
};
class CMovieFile : public Closable {
 public:
  class Part;
  int OpenRead(const char* path);
  MovieFileWriter& Writer();
 private:
  static constexpr int kChunkLimit = 4;
};
class CMovieView : public QWidget {
  void Title() { setWindowTitle("movie"); }
};
class Sample {
  void NoSuchMember();
};
}  // namespace qx
CPP
cat > "$tmp/README.md" << 'MD'
Run `bash scripts/test.sh`; the map is [docs/architecture.md](docs/architecture.md).
The pool is engine/pixel/band_pool.h; modules are engine/<module>/README.md files.
Installed as bin/QXVConv32 under ~/.local, with the MIME type video/x-qxv.
`GlobalBandPool()` hands out `BandPool::RunBands` up to `kBandLimit`
(`BandPool*`, `GlobalBandPool().RunBands`, `QX_FFMPEG=ON`, `replay_pixel_rows`),
not in `band_pool.h`, `hello world`, `value`, `ウィンドウ`, `42` or `-Og`.
`CMovieFile::OpenRead`, `CMovieFile::Close` (its base's), `CMovieFile::Writer().InitEncoder`,
`qx::CMovieFile::Part`, `CMovieFile::kChunkLimit`, `CMovieFile::~CMovieFile`,
`MovieOpenResult::kMovieOpenOk`, `CMovieView::setWindowTitle` (Qt's).

    `IndentedCodeName` is code

```
`FencedCodeName` too
```
MD
printf '# engine/pixel\nThe codec lives in dct/ ([its README](dct/README.md)).\n' > "$tmp/engine/pixel/README.md"
cat > "$tmp/docs/architecture.md" << 'MD'
# Architecture
See [the README](../README.md).

| folder | what it is | may use |
|---|---|---|
| [platform](../platform/README.md) | threads | POSIX |
| [engine/queue](../engine/queue/README.md) | queues | platform |
| [engine/pixel](../engine/pixel/README.md) | pixels | queue |
| [engine/pixel/dct](../engine/pixel/dct/README.md) | the codec | pixel, engine/queue, FFmpeg |
MD
"$python" "$check" "$tmp" > "$tmp/out" || { echo "clean tree refused"; cat "$tmp/out"; exit 1; }

expect_caught() {  # file, line added, what the report names
  cp "$1" "$tmp/saved"
  echo "$2" >> "$1"
  if "$python" "$check" "$tmp" > "$tmp/out"; then
    echo "not caught: $2 in $1"; exit 1
  fi
  grep -qF "$3" "$tmp/out" || { echo "wrong report for $2"; cat "$tmp/out"; exit 1; }
  cp "$tmp/saved" "$1"
}
expect_changed() {  # file, sed expression, what the report names
  cp "$1" "$tmp/saved"
  sed -i "$2" "$1"
  if "$python" "$check" "$tmp" > "$tmp/out"; then
    echo "not caught: $2 in $1"; exit 1
  fi
  grep -qF "$3" "$tmp/out" || { echo "wrong report for $2"; cat "$tmp/out"; exit 1; }
  cp "$tmp/saved" "$1"
}
expect_caught "$tmp/README.md" 'See [the guide](docs/guide.md).' 'README.md:16: names docs/guide.md'
expect_caught "$tmp/README.md" 'The pool is engine/pixel/band_pools.h.' 'names engine/pixel/band_pools.h'
expect_caught "$tmp/README.md" 'Run `bash scripts/tests.sh`.' 'names scripts/tests.sh'
expect_caught "$tmp/README.md" 'The engine/<module>/TODO.md files.' 'names engine/<module>/TODO.md'
expect_caught "$tmp/engine/pixel/README.md" 'Its kernels are dct/kernels.h.' 'engine/pixel/README.md:3: names dct/kernels.h'
expect_caught "$tmp/docs/architecture.md" 'See [CONTRIBUTING](../CONTRIBUTIN.md).' 'names ../CONTRIBUTIN.md'
# Code names that no source file holds, in every form a name takes (made up
# here, so that this file does not hold them either).
z=Gone$((40 + 2))
expect_caught "$tmp/engine/pixel/README.md" "The pool is \`StaleRow$z\`." \
  "engine/pixel/README.md:3: names \`StaleRow$z\`, which no source file holds"
expect_caught "$tmp/README.md" "It runs \`BandPool::RunRows$z\`." "names \`BandPool::RunRows$z\`"
expect_caught "$tmp/README.md" "It runs \`GlobalBandPool().Rows$z()\`." "names \`GlobalBandPool().Rows$z()\`"
expect_caught "$tmp/README.md" "Set \`QX_$z=ON\`." "names \`QX_$z=ON\`"
expect_caught "$tmp/README.md" "All \`CPool$z*\` classes." "names \`CPool$z*\`"
expect_caught "$tmp/README.md" "Up to \`kRows$z\`" "names \`kRows$z\`"
expect_caught "$tmp/README.md" "It calls \`run_$z(... 4)\`" "names \`run_$z(... 4)\`"
expect_caught "$tmp/README.md" "The test \`test_qx_$z\`" "names \`test_qx_$z\`"
expect_caught "$tmp/docs/architecture.md" "Who calls \`RunBands\` and
\`Sleep$z\`?" "docs/architecture.md:11: names \`Sleep$z\`"
# A qualified name is held to its class's members and its bases': each word
# below is some source's, but not a member of the class named.
expect_caught "$tmp/engine/pixel/README.md" 'Planted: `CMovieFile::NoSuchMember`.' \
  'engine/pixel/README.md:3: names `CMovieFile::NoSuchMember`, but CMovieFile has no member NoSuchMember'
expect_caught "$tmp/README.md" 'The part: `CMovieFile::InitEncoder`.' 'CMovieFile has no member InitEncoder'
expect_caught "$tmp/README.md" 'At last `qx::MovieOpenResult::kChunkLimit`.' \
  'qx::MovieOpenResult has no member kChunkLimit'
# A word that only a fuzz corpus holds is no source's.
echo "Corpus$z" > "$tmp/tests/engine/pixel/fuzz/corpus/rows/seed"
expect_caught "$tmp/README.md" "See \`Corpus$z\`." "names \`Corpus$z\`"
# The map's "may use" cells: modules (by folder, library or last part) or
# outside libraries, one name a module, exactly the row's DEPS.
expect_changed "$tmp/docs/architecture.md" 's/| pixel, engine\/queue, FFmpeg |/| pixel, queue\/core, FFmpeg |/' \
  'docs/architecture.md:9: its "may use" cell names queue/core, which is no module'
expect_changed "$tmp/docs/architecture.md" 's/| pixel, engine\/queue, FFmpeg |/| qx_pixel, engine\/queue, libfoo |/' \
  'its "may use" cell names libfoo, which is no module'
expect_changed "$tmp/docs/architecture.md" 's/| pixel, engine\/queue, FFmpeg |/| pixel, FFmpeg |/' \
  'its "may use" cell leaves out engine/queue, which engine/pixel/dct'"'"'s DEPS hold'
expect_changed "$tmp/docs/architecture.md" 's/| queue |/| queue, dct |/' \
  'its "may use" cell names engine/pixel/dct, which engine/pixel'"'"'s DEPS do not hold'
expect_changed "$tmp/docs/architecture.md" 's/| pixel, engine\/queue, FFmpeg |/| pixel, qx_queue |/' \
  'names engine/queue as queue (line 8) and qx_queue (line 9); a module has one name'
expect_changed "$tmp/docs/architecture.md" '/(..\/engine\/queue\/README.md)/d' 'the module table has no row for engine/queue'
# A module README links every module inside its folder.
expect_changed "$tmp/engine/pixel/README.md" 's/(\[its README\](dct\/README.md))//' \
  'engine/pixel/README.md: does not link its sub-module engine/pixel/dct'
# The map's length.
cp "$tmp/docs/architecture.md" "$tmp/saved"
for i in $(seq 390); do echo "line $i" >> "$tmp/docs/architecture.md"; done
"$python" "$check" "$tmp" > "$tmp/out" || { echo "a map of 399 lines refused"; cat "$tmp/out"; exit 1; }
echo "line 391" >> "$tmp/docs/architecture.md"
if "$python" "$check" "$tmp" > "$tmp/out"; then echo "a map of 400 lines passed"; exit 1; fi
grep -q "docs/architecture.md: 400 lines" "$tmp/out" || { echo "wrong report for the map"; cat "$tmp/out"; exit 1; }
echo "ok"
