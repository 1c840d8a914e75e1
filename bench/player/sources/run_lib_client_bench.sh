#!/usr/bin/env bash
# A peer's movie copied through the library client beside TCP: a 1080p
# QXV movie of the YV12 coding (QXVConv32 from ffmpeg's testsrc2) published by `share_tool
# serve` on 127.0.0.2 and copied by `share_tool get` on 127.0.0.3 (1 MiB
# reads), and the same file through `socat -u` over TCP between the same
# addresses, in the same run, each timed by hyperfine. Beside them the copy
# through 256 KB reads at their offsets that ask 2 MB ahead (the movie
# reader's road), with the window and the resends of the client.
#
#   bash bench/player/sources/run_lib_client_bench.sh [build folder] [megabytes] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
mb=${2:-1024}
runs=${3:-3}
tool="$build/player/sources/share_tool"
conv="$build/converter/QXVConv32"
work=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/pub"

# The coding packs testsrc2's frames: a sample of 30 tells how many frames
# make the size.
make_movie() {
  ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=s=1920x1080:r=30" -frames:v "$1" -c:v libx264 -preset ultrafast \
    -qp 0 -pix_fmt yuv420p "$work/src.mp4"
  "$conv" -y -i "$work/src.mp4" -vcodec QXV2-YV12 "$work/pub/movie.qxv" > /dev/null
  rm -f "$work/src.mp4"
}
make_movie 30
frames=$(( mb * 1048576 * 30 / $(stat -c %s "$work/pub/movie.qxv") + 1 ))
make_movie "$frames"
bytes=$(stat -c %s "$work/pub/movie.qxv")

"$tool" serve "$work/pub" 127.0.0.2 0 > "$work/serve.log" &
server=$!
until [ -s "$work/serve.log" ]; do sleep 0.05; done
port=$(awk '/serving/{print $2}' "$work/serve.log")
tcpport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.3",0)); print(s.getsockname()[1])')

hyperfine --runs "$runs" --export-json "$work/get.json" -n get \
  "'$tool' get 127.0.0.2 $port /movie.qxv '$work/got.qxv' bind=127.0.0.3" > /dev/null
cmp -s "$work/pub/movie.qxv" "$work/got.qxv" || { echo "library client copy differs"; exit 1; }
hyperfine --runs "$runs" --export-json "$work/readat.json" -n readat \
  "'$tool' get 127.0.0.2 $port /movie.qxv '$work/readat.qxv' bind=127.0.0.3 readat=1" > /dev/null
cmp -s "$work/pub/movie.qxv" "$work/readat.qxv" || { echo "read-ahead copy differs"; exit 1; }
report=$("$tool" get 127.0.0.2 "$port" /movie.qxv "$work/readat.qxv" bind=127.0.0.3 readat=1)
hyperfine --runs "$runs" --export-json "$work/tcp.json" -n socat \
  --prepare "setsid socat -u TCP-LISTEN:$tcpport,bind=127.0.0.3,reuseaddr OPEN:'$work/tcp.bin',creat,trunc \
    > /dev/null 2>&1 < /dev/null & sleep 0.3" \
  "socat -u OPEN:'$work/pub/movie.qxv' TCP:127.0.0.3:$tcpport,bind=127.0.0.2" > /dev/null
sleep 0.3
cmp -s "$work/pub/movie.qxv" "$work/tcp.bin" || { echo "tcp copy differs"; exit 1; }

python3 - "$bytes" "$work/get.json" "$work/readat.json" "$work/tcp.json" "$report" <<'PY'
import json, sys
b = int(sys.argv[1])
def rate(path):
    return b / 1e6 / json.load(open(path))["results"][0]["mean"]
get, readat, tcp = rate(sys.argv[2]), rate(sys.argv[3]), rate(sys.argv[4])
print(f"movie: {b / 1e6:.0f} MB")
print(f"share_tool get:          {get:8.1f} MB/s")
print(f"socat over TCP:          {tcp:8.1f} MB/s")
print(f"get / socat: {get / tcp:.3f} (target at least 0.1)")
print(f"read-ahead (readat=1):   {readat:8.1f} MB/s  ({sys.argv[5]})")
PY
