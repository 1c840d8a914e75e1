#!/usr/bin/env python3
"""QXVPlayerW's network settings (313) driven by QX_UI_SCRIPT, as a user would.

In a temporary HOME (tests/ui/support/smoke_run.py's layout) the script
sets the library folder (310), goes to the library view through the video
window's menu, and opens "ネットワーク設定" (32787): port 0 is refused with
the range message, then a free port is typed, the library published under a
public name with a 70-character community, 127.0.0.1 added by hand (315),
the transcode format changed in 314, OK. While the program runs it must
hold a UDP socket on that port (/proc/net/udp); after SIGTERM
QXVPlayerNet.bin holds the port, both flags, the one address, format 2, the
public name and the community cut to 63 characters, and
QXVPlayerServer.bin one entry for 127.0.0.1 with the port.
A nested dialog's OK is followed by a pause, so that its modal loop ends
(and its opener's handler goes on) before the next step acts.
Exit codes: 0 passed, 1 failed.
"""
import argparse
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "support"))
from smoke_run import SANITIZER_MARKS, make_home  # noqa: E402

COMMUNITY = "c" * 70
PUBLIC = "公開ネーム"
SCRIPT = """wait main
command 32785
wait dialog 310
set 1000 {library}
click 1
wait main
answer menu 32793
mouse rclick 200 150
pause 300
command 32787
wait dialog 313
set 1028 0
click 1
set 1028 {port}
set 1027 {community}
check 1022 1
set 1026 {public}
check 1024 1
click 1030
wait dialog 315
set 1042 127.0.0.1
click 1
pause 50
wait dialog 313
click 1032
wait dialog 314
select 1018 2
click 1
pause 50
wait dialog 313
screenshot {artifacts}/process-dialog-313.png
click 1
wait main
touch {ready}
"""

failures = []


def check(ok, message):
    if not ok:
        failures.append(message)
        print("FAIL: " + message)
    return ok


def free_udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("0.0.0.0", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def udp_ports():
    ports = set()
    with open("/proc/net/udp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if len(fields) > 1:
                ports.add(int(fields[1].split(":")[1], 16))
    return ports


def utf16_field(data, at, units):
    raw = data[at:at + units * 2]
    text = raw.decode("utf-16-le")
    return text.split("\0", 1)[0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("--timeout", type=float, default=120)
    opts = ap.parse_args()
    exe = os.path.abspath(opts.exe)
    artifacts = os.path.abspath(opts.artifacts)
    os.makedirs(artifacts, exist_ok=True)
    root = tempfile.mkdtemp(prefix="qx-player-net-")
    try:
        env = dict(os.environ)
        env.update(make_home(root))
        env["QT_QPA_PLATFORM"] = "offscreen"
        library = os.path.join(root, "ライブラリ")
        os.makedirs(library)
        ready = os.path.join(root, "ready")
        port = free_udp_port()
        script = os.path.join(root, "script.txt")
        with open(script, "w", encoding="utf-8") as f:
            f.write(SCRIPT.format(library=library, port=port, community=COMMUNITY, public=PUBLIC,
                                  artifacts=artifacts, ready=ready))
        env["QX_UI_SCRIPT"] = script
        err_path = os.path.join(root, "stderr.txt")
        with open(err_path, "wb") as err:
            proc = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=err, cwd=root)
            deadline = time.monotonic() + opts.timeout
            while not os.path.exists(ready) and proc.poll() is None and time.monotonic() < deadline:
                time.sleep(0.05)
            check(os.path.exists(ready), "the script did not finish")
            check(port in udp_ports(), "no UDP socket on port %d" % port)
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
            try:
                code = proc.wait(timeout=max(1.0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                code = -9
        with open(err_path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        check(code == 0, "exit code %d\n%s" % (code, text[-3000:]))
        for mark in SANITIZER_MARKS:
            check(mark not in text, "sanitizer report (%s)" % mark)
        folder = os.path.join(root, "home", "Documents", "Dreampaintbox", "QXVPlayer")
        with open(os.path.join(folder, "QXVPlayerNet.bin"), "rb") as f:
            net = f.read()
        check(len(net) == 800, "QXVPlayerNet.bin: %d bytes" % len(net))
        fport, mount, publish, count, fmt = struct.unpack_from("<5I", net, 0)
        first, second = struct.unpack_from("<2I", net, 32)
        community = utf16_field(net, 544, 64)
        public = utf16_field(net, 672, 64)
        print("port %d mount %d publish %d count %d format %d first %08X community %d chars public %s"
              % (fport, mount, publish, count, fmt, first, len(community), public))
        check((fport, mount, publish, count, fmt) == (port, 1, 1, 1, 2), "net settings fields")
        check(first == struct.unpack("<I", socket.inet_aton("127.0.0.1"))[0] and second == 0, "the one address")
        check(community == COMMUNITY[:63], "community cut to 63: %d" % len(community))
        check(public == PUBLIC, "public name %r" % public)
        with open(os.path.join(folder, "QXVPlayerServer.bin"), "rb") as f:
            servers = f.read()
        (entries,) = struct.unpack_from("<I", servers, 0)
        check(entries == 1 and len(servers) >= 4 + 80, "server list: %d entries, %d bytes" % (entries, len(servers)))
        if entries == 1 and len(servers) >= 84:
            sport, saddr = struct.unpack_from("<2I", servers, 4)
            check(sport == port and saddr == first, "server entry port %d address %08X" % (sport, saddr))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        print("FAILED: %d check(s)" % len(failures))
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
