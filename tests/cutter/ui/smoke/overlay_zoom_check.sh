#!/bin/sh
# What the overlay and zoom script left in folder $1: the .qxol list line by
# line with CR LF, the PNG's opaque pixels at (40, 30) of the first still
# within one level (ImageMagick), and the zoomed still against ffmpeg's crop
# of the middle quarter of the same frame (cut from its RGB picture, as the
# cutter cuts), at least 25 dB.
set -e
list="$1/overlay.qxol"
test "$(sed -n 1p "$list")" = "$(printf -- '- QX-ムービーカッター Video Composition List Ver1.00 -\r')"
test "$(sed -n 2p "$list")" = "$(printf '1\r')"
test "$(sed -n 3p "$list")" = "#$1/logo.png$(printf '\r')"
test "$(sed -n 4p "$list")" = "$(printf '>0:0.000:99999.000:0.000:0.000:40:30:\r')"
test "$(wc -l < "$list")" -eq 4
test "$(sed -n 4p "$1/zoom.qxzl")" = "$(printf '>0.000:10.000:0.500:0.500:2.000:50.000:50.000:2.000:50.000:50.000:\r')"
convert "$1/overlay_still.png" -crop 32x16+40+30 +repage "$1/placed.png"
diff=$(compare -metric AE -fuzz 0.4% "$1/placed.png" "$1/logo.png" null: 2>&1 || true)
test "$diff" = "0"
w=$(identify -format %w "$1/zoom_still.png")
h=$(identify -format %h "$1/zoom_still.png")
ffmpeg -v error -nostdin -y -i "$1/clip.mp4" -vf "select=eq(n\,25),format=rgb24,crop=$((w / 2)):$((h / 2)):$((w / 4)):$((h / 4)),scale=$w:$h" \
  -frames:v 1 "$1/zoom_ref.png"
psnr=$(compare -metric PSNR "$1/zoom_still.png" "$1/zoom_ref.png" null: 2>&1 || true)
echo "zoomed still against ffmpeg: $psnr dB"
python3 -c "import sys; v=float(sys.argv[1].split()[0]); sys.exit(0 if v >= 25 else 1)" "$psnr"
