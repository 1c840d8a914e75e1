#!/usr/bin/env bash
# QXV3-DCT+ quality per byte beside ffmpeg's MJPEG: three 1280x720 sources
# of 30 pictures (camera-like: a moving scene with sensor noise; screen
# content: text, sharp edges and flat colours; film grain: soft gradients
# under heavy grain), each kept lossless in 32-bit pixels, coded by
# QXVConv32 at several -vq and by `ffmpeg -c:v mjpeg` at several -q:v.
# Every picture of each result is decoded (ours through the converter's
# still at that time) and compared with the source by ffmpeg's psnr and ssim
# filters: a few chosen pictures would weigh the periodic refresh pictures,
# coded finer than the rest, by chance. QX_QUALITY_PICKS="5 15 25" measures
# only those pictures; QX_QUALITY_SOURCES="grain" codes only the sources
# named. Prints, per source and quality, the video bytes,
# PSNR and SSIM, and ours against MJPEG's curve at the same bytes
# (interpolated in log bytes).
#
#   bash bench/converter/run_quality_bench.sh [build folder] [qualities] [earlier QXVConv32]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
qualities=${2:-"70 90"}
before=${3:-}
conv="$build/converter/QXVConv32"
work=${QX_BENCH_DIR:-$(mktemp -d)}
[ -n "${QX_BENCH_DIR:-}" ] || trap 'rm -rf "$work"' EXIT
cd "$work"
ff="ffmpeg -nostdin -y -v error"
size=1280x720
frames=30
picks=${QX_QUALITY_PICKS:-$(seq -s " " 0 $((frames - 1)))}
npicks=$(echo $picks | wc -w)
select=$(for k in $picks; do printf 'eq(n\\,%d)+' "$k"; done)
select=${select%+}

# Pictures $picks of movie $1 as $2/1.png, $2/2.png, ...
decode_picks() {
  mkdir -p "$2"
  $ff -i "$1" -vf "select=$select" -vsync passthrough -pix_fmt rgb24 "$2/%d.png"
}
make_source() {  # name, filter graph
  [ -f "$1.mkv" ] || $ff -f lavfi -i "$2" -frames:v $frames -pix_fmt bgr0 -c:v ffv1 "$1.mkv"
  [ -f "ref-$1/$npicks.png" ] || decode_picks "$1.mkv" "ref-$1"
}
make_source camera "mandelbrot=size=$size:rate=30:end_pts=200,format=yuv444p,noise=c0s=10:c1s=4:c2s=4:allf=t,gblur=sigma=0.6"
make_source screen "testsrc2=size=$size:rate=30,drawgrid=w=64:h=48:t=1:c=white@0.6,drawbox=x=100:y=400:w=500:h=200:c=0x2040a0:t=fill"
make_source grain "gradients=size=$size:rate=30:speed=0.02,format=yuv444p,noise=c0s=28:c1s=6:c2s=6:allf=t"

# Mean PSNR (the psnr filter's average over R, G and B) and SSIM of the
# decoded pictures in folder $2 against source $1's.
measure() {
  ffmpeg -nostdin -i "ref-$1/%d.png" -i "$2/%d.png" -lavfi \
    "[0:v]format=rgb24,split[a][c];[1:v]format=rgb24,split[b][d];[a][b]psnr;[c][d]ssim" -f null - 2>&1 |
    python3 -c "import re,sys; t=sys.stdin.read(); print(re.search(r'PSNR .*average:([0-9.inf]+)', t).group(1), re.search(r'SSIM .*All:([0-9.]+)', t).group(1))"
}
video_bytes() {
  ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 "$1" | awk '{s+=$1} END {print s}'
}

: > results.txt
for src in ${QX_QUALITY_SOURCES:-camera screen grain}; do
  for q in ${MJPEG_Q:-3 5 8 13}; do
    $ff -i "$src.mkv" -an -c:v mjpeg -q:v $q -pix_fmt yuvj420p "mj-$src-$q.avi"
    decode_picks "mj-$src-$q.avi" "dec-mj-$src-$q"
    echo "$src mjpeg $q $(video_bytes "mj-$src-$q.avi") $(measure $src dec-mj-$src-$q)" | tee -a results.txt
  done
  for who in ours ${before:+before}; do
    prog=$conv
    [ "$who" = before ] && prog=$before
    for q in $qualities; do
      "$prog" -y -i "$src.mkv" -an -vq $q "$who-$src-$q.qxv" >/dev/null
      mkdir -p "dec-$who-$src-$q"
      i=1
      for k in $picks; do
        "$prog" -y -i "$who-$src-$q.qxv" -ss "$(python3 -c "print(($k + 0.5) / 30)")" "dec-$who-$src-$q/$i.png" >/dev/null
        i=$((i + 1))
      done
      echo "$src $who $q $(video_bytes "$who-$src-$q.qxv") $(measure $src dec-$who-$src-$q)" | tee -a results.txt
    done
  done
done

python3 - results.txt <<'PY'
import math, sys
rows = [l.split() for l in open(sys.argv[1])]
def curve(src):
    pts = sorted((int(r[3]), float(r[4]), float(r[5])) for r in rows if r[0] == src and r[1] == "mjpeg")
    return pts
def at(pts, b, i):
    lb = math.log(b)
    for (b0, *v0), (b1, *v1) in zip(pts, pts[1:]):
        if b0 <= b <= b1:
            f = (lb - math.log(b0)) / (math.log(b1) - math.log(b0))
            return v0[i] + f * (v1[i] - v0[i])
    return float("nan")
print(f"{'source':<7} {'coder':<7} {'q':>3} {'bytes':>10} {'PSNR':>7} {'SSIM':>7} {'MJPEG PSNR@bytes':>17} {'dPSNR':>6} {'MJPEG SSIM@bytes':>17}")
for r in rows:
    src, who, q, b, p, s = r[0], r[1], r[2], int(r[3]), float(r[4]), float(r[5])
    line = f"{src:<7} {who:<7} {q:>3} {b:>10} {p:7.2f} {s:7.4f}"
    if who != "mjpeg":
        c = curve(src)
        mp, ms = at(c, b, 0), at(c, b, 1)
        line += f" {mp:17.2f} {p - mp:+6.2f} {ms:17.4f}"
    print(line)
PY
