#!/usr/bin/env bash
# The peer transport beside TCP: 1 GB from `peer_tool send` on 127.0.0.2 to
# `peer_tool recv` on 127.0.0.3 (acknowledged 256 KB messages), and the same
# file through `socat -u` over TCP between the same addresses, in the same
# run. Prints MB/s of each, their ratio, the window reached and the resends.
#
#   bash bench/player/sources/run_peer_bench.sh [build folder] [megabytes]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
mb=${2:-1024}
tool="$build/player/sources/peer_tool"
work=$(mktemp -d)
trap 'rm -rf "$work"; kill $(jobs -p) 2>/dev/null || true' EXIT
head -c $((mb * 1048576)) /dev/urandom > "$work/in.bin"
bytes=$(stat -c %s "$work/in.bin")

now() { date +%s.%N; }

# The transport: the receiver prints the port it listens on.
"$tool" recv 127.0.0.3 0 "$work/peer.bin" "$bytes" > "$work/port" &
recv=$!
until [ -s "$work/port" ]; do sleep 0.05; done
port=$(awk '{print $2}' "$work/port")
t0=$(now)
report=$("$tool" send 127.0.0.2 127.0.0.3 "$port" "$work/in.bin")
wait "$recv"
t1=$(now)

# TCP through socat between the same addresses.
socat -u TCP-LISTEN:0,bind=127.0.0.3,reuseaddr OPEN:"$work/tcp.bin",creat,trunc > /dev/null 2>&1 &
listener=$!
tcpport=""
until [ -n "$tcpport" ]; do
  sleep 0.05
  tcpport=$(ss -Hltnp 2>/dev/null | awk -v pid="pid=$listener," '$0 ~ pid {split($4, a, ":"); print a[2]}')
done
t2=$(now)
socat -u OPEN:"$work/in.bin" TCP:127.0.0.3:"$tcpport",bind=127.0.0.2
wait "$listener"
t3=$(now)

cmp -s "$work/in.bin" "$work/peer.bin" || { echo "peer transfer differs"; exit 1; }
cmp -s "$work/in.bin" "$work/tcp.bin" || { echo "tcp transfer differs"; exit 1; }
python3 - "$bytes" "$t0" "$t1" "$t2" "$t3" "$report" <<'PY'
import sys
b, t0, t1, t2, t3 = int(sys.argv[1]), *map(float, sys.argv[2:6])
peer = b / 1e6 / (t1 - t0)
tcp = b / 1e6 / (t3 - t2)
print(f"peer transport: {peer:8.1f} MB/s  ({sys.argv[6]})")
print(f"socat over TCP: {tcp:8.1f} MB/s")
print(f"peer / tcp: {peer / tcp:.2f}")
PY
