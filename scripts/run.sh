#!/usr/bin/env bash
# The suite's main job: install what is missing, build everything, run the
# console converter on a sample movie it makes itself, and install the suite
# (as root into /usr/local, else into ~/.local) with its desktop entries,
# icons and file types.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

# The converter: a sample of five seconds (a test pattern with a 440 Hz
# tone), converted to QXV, listed, and converted back to MP4.
conv=build/converter/QXVConv32
sample_dir="$root/build/sample"
mkdir -p "$sample_dir"
ffmpeg -nostdin -y -loglevel error \
  -f lavfi -i testsrc2=size=640x360:rate=30:duration=5 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=5 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2 -shortest "$sample_dir/sample.mp4"
"$conv" -y -v -i "$sample_dir/sample.mp4" "$sample_dir/sample.qxv" | tail -n 2
"$conv" -i "$sample_dir/sample.qxv"
"$conv" -y -i "$sample_dir/sample.qxv" "$sample_dir/sample_back.mp4"
echo "Sample movie:      $sample_dir/sample.mp4"
echo "Converted to QXV:  $sample_dir/sample.qxv"
echo "And back to MP4:   $sample_dir/sample_back.mp4"

# The installation: the programs alone in <prefix>/bin, their guides in
# <prefix>/share/<program>, the virtual camera's module in
# <prefix>/lib/qxsuite, a desktop entry and an icon for each window program,
# and the suite's file types (.qxv, .qxl, .mvl).
if [ "$(id -u)" -eq 0 ]; then prefix=/usr/local; else prefix="$HOME/.local"; fi
cmake --install build --prefix "$prefix" >/dev/null
echo
echo "Installed into $prefix. The window programs are in the desktop's menu too:"
echo "  $prefix/bin/Dreampaintbox [picture, folder or .qxl list]"
echo "  $prefix/bin/QXVPlayerW [movie]"
echo "  $prefix/bin/QXVCut [movie or .mvl list]"
echo "  $prefix/bin/QXVidlog"
echo "  $prefix/bin/QXVVMixer, $prefix/bin/QXVAMixer   (the mixers' settings)"
echo "  $prefix/bin/QXVConv32 -i <input> <output>   (console converter)"
echo "The virtual camera ($prefix/lib/qxsuite/qxvvmixer64.ax) is listed by the"
echo "suite's programs once registered: $prefix/bin/QXVVMixer /I (/U removes it)."
echo "Guides: $prefix/share/Dreampaintbox/dreampaintbox.html, $prefix/share/QXVPlayerW/help.html"
