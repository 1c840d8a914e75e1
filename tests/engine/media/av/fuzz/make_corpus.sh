#!/bin/bash
# Makes the seed corpus of the av_source fuzz target with ffmpeg: tiny files
# of the kinds users open (a few frames at 64x48, 0.2 s), and damaged copies
# of some (cut short, bytes flipped). Inputs that found a fault are kept
# beside them: odd-turned-yuy2.mp4 is 33x17 H.264 4:4:4 turned by 180
# degrees, with four bytes added so that the target asks for YUY2; the
# fuzz-<sha1> files, libFuzzer's, are MPEG-2 whose colour matrix is no
# known one (255, 33). Run from anywhere; writes corpus/av_source/.
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/corpus/av_source"
mkdir -p "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
v="testsrc2=size=64x48:rate=25:duration=0.2"
a="sine=frequency=440:sample_rate=48000:duration=0.2"
cd "$out"
ff -f lavfi -i "$v" -f lavfi -i "$a" -c:v libx264 -preset ultrafast -g 3 -bf 2 -pix_fmt yuv420p \
  -c:a aac -b:a 32k seed-h264-aac.mkv
ff -f lavfi -i "$v" -f lavfi -i "$a" -c:v libvpx-vp9 -deadline realtime -b:v 50k -c:a libopus -b:a 16k \
  seed-vp9-opus.webm
# 5.1 AC-3 beside MPEG-2 in a transport stream, the video tagged BT.709.
ff -f lavfi -i "$v" -f lavfi -i "$a" -c:v mpeg2video -g 3 -colorspace bt709 -color_primaries bt709 \
  -color_trc bt709 -af "aformat=channel_layouts=5.1" -c:a ac3 -b:a 96k seed-mpeg2-ac3-51.ts
# A phone's movie: stored 64x48, shown turned by 90 degrees (the display
# matrix is written when the stream is copied).
ff -f lavfi -i "$v" -c:v libx264 -preset ultrafast -pix_fmt yuv420p upright.mp4
ff -i upright.mp4 -c copy -metadata:s:v:0 rotate=90 seed-rotated.mp4
rm upright.mp4
# Anamorphic: 48x48 stored pixels shown 16:9 wide (sample aspect 4:3 x ...).
ff -f lavfi -i "testsrc2=size=48x48:rate=25:duration=0.2" -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
  -vf setsar=16/9 seed-anamorphic.mp4
# Variable frame rate: the pictures' times jump.
ff -f lavfi -i "$v" -vf "setpts='if(lt(N,2),N,N*2)/25/TB'" -fps_mode vfr -c:v libx264 -preset ultrafast \
  -pix_fmt yuv420p seed-vfr.mp4
ff -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=0.05" -c:a pcm_s24le seed-24bit.wav
ff -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=0.2" -c:a libmp3lame -b:a 32k seed.mp3
# Sound that begins 0.1 s after the pictures.
ff -f lavfi -i "$v" -itsoffset 0.12 -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=0.08" \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 32k -map 0:v -map 1:a seed-late-stream.mp4
# Full-range JPEG pictures in an AVI with 8-bit sound, and uncompressed
# bottom-up rows of an odd size.
ff -f lavfi -i "testsrc2=size=64x48:rate=10:duration=0.2" -f lavfi -i "sine=sample_rate=8000:duration=0.2" \
  -c:v mjpeg -pix_fmt yuvj422p -c:a pcm_u8 seed-mjpeg.avi
ff -f lavfi -i "testsrc=size=33x17:rate=10:duration=0.2" -c:v rawvideo -pix_fmt bgr24 seed-bgr24-odd.avi
# Pictures in the formats the conversion takes apart: tiny, grey, palette,
# 10-bit 4:2:2, 16-bit RGB, NV12, packed 4:2:2 of an odd width, BT.709 of an
# odd size turned, full-range JPEG YUV turned, pixels 200 times as wide as
# high, and a stream whose size changes on the way.
t="rate=10:duration=0.2"
ff -f lavfi -i "testsrc=size=1x1:$t" -c:v ffv1 -pix_fmt yuv444p seed-1x1.mkv
ff -f lavfi -i "testsrc=size=7x3:$t" -c:v ffv1 -pix_fmt gray seed-grey.mkv
ff -f lavfi -i "testsrc=size=9x5:$t" -c:v rawvideo -pix_fmt pal8 seed-pal8.avi
ff -f lavfi -i "testsrc=size=11x7:$t" -c:v ffv1 -pix_fmt yuv422p10le seed-10bit.mkv
ff -f lavfi -i "testsrc=size=13x9:$t" -c:v rawvideo -pix_fmt rgb48le seed-rgb48.nut
ff -f lavfi -i "testsrc=size=15x9:$t" -c:v rawvideo -pix_fmt nv12 seed-nv12.nut
ff -f lavfi -i "testsrc=size=17x9:$t" -c:v rawvideo -pix_fmt yuyv422 seed-yuyv-odd.avi
ff -f lavfi -i "testsrc=size=33x17:$t" -c:v libx264 -preset ultrafast -pix_fmt yuv444p -colorspace bt709 bt709.mp4
ff -i bt709.mp4 -c copy -metadata:s:v:0 rotate=90 seed-bt709-odd-turned.mp4
ff -f lavfi -i "testsrc=size=64x48:$t" -c:v libx264 -preset ultrafast -pix_fmt yuvj420p full.mp4
ff -i full.mp4 -c copy -metadata:s:v:0 rotate=270 seed-full-range-turned.mp4
rm bt709.mp4 full.mp4
ff -f lavfi -i "testsrc=size=20x6:$t" -c:v ffv1 -pix_fmt yuv420p -vf setsar=200/1 seed-sar-wide.mkv
ff -f lavfi -i "testsrc=size=32x24:$t" -c:v mpeg2video small.ts
ff -f lavfi -i "testsrc=size=48x32:$t" -c:v mpeg2video large.ts
cat small.ts large.ts > seed-size-change.ts
rm small.ts large.ts
# Sound: float 7.1, FLAC octagonal, big-endian AIFF, and a stream whose
# channel count changes on the way.
ff -f lavfi -i "sine=sample_rate=11025:duration=0.05" -af "aformat=channel_layouts=7.1" -c:a pcm_f32le seed-float-71.wav
ff -f lavfi -i "sine=sample_rate=44100:duration=0.05" -af "aformat=channel_layouts=octagonal" -c:a flac seed-octagonal.flac
ff -f lavfi -i "sine=sample_rate=8000:duration=0.1" -c:a pcm_s16be seed.aiff
ff -f lavfi -i "sine=sample_rate=48000:duration=0.1" -ac 1 -c:a mp2 mono.ts
ff -f lavfi -i "sine=sample_rate=48000:duration=0.1" -ac 2 -c:a mp2 stereo.ts
cat mono.ts stereo.ts > seed-channels-change.ts
rm mono.ts stereo.ts
# Damaged copies: cut in the middle, and every 97th byte flipped after the
# first 64 (the headers mostly stand, the data does not).
for f in seed-h264-aac.mkv seed-vp9-opus.webm seed-mpeg2-ac3-51.ts seed-rotated.mp4 seed-late-stream.mp4; do
  n=$(stat -c %s "$f")
  head -c $((n / 2)) "$f" > "cut-$f"
  python3 - "$f" "flip-$f" <<'PY'
import sys
b = bytearray(open(sys.argv[1], "rb").read())
for i in range(64, len(b), 97):
    b[i] ^= 0xFF
open(sys.argv[2], "wb").write(b)
PY
done
