#!/usr/bin/env python3
"""Two QXVPlayerW in two network namespaces, sharing a library as users do.

Two namespaces joined by a veth pair (named with --prefix and the process
id, so that runs at once stay apart): in the first, a player publishes its
library (310 and 313 through QX_UI_SCRIPT, offscreen); in the second, another
player mounts it.

  upload    the library client (share_tool put) sends a large file into the
            server's library and is killed (SIGKILL) once the server holds
            40 MiB of it: the server's library must list nothing of it, at
            once and after the server's idle limit, and hold no file of it;
  snapshot  the second player opens the peer's frame-numbered movie
            (eight bars telling the frame number) from its library by
            double clicks, and while it plays the
            script takes a screenshot of the window, saves スナップショット
            (32783) and takes another: the saved frame's number must lie
            between the two shown.

Needs root (ip netns), ffmpeg; prints the figures. Exit codes: 0 passed,
1 failed, 77 skipped (no privileges or a tool missing).
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "support"))
from smoke_run import make_home  # noqa: E402

HANG_S = 300
PORT = 20480
SERVER_IP, CLIENT_IP = "10.231.7.1", "10.231.7.2"
MOVIE_SECONDS = 20


class Failure(Exception):
    pass


def run(args, check=True, **kw):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=HANG_S, **kw)
    if check and r.returncode != 0:
        raise Failure("%s: %s" % (" ".join(args), r.stderr.decode(errors="replace")[-2000:]))
    return r


def wait_until(what, check, poll=0.1, limit=HANG_S):
    deadline = time.monotonic() + limit
    while True:
        r = check()
        if r:
            return r
        if time.monotonic() > deadline:
            raise Failure("no %s within %d s" % (what, limit))
        time.sleep(poll)


class Namespaces:
    """The two namespaces and their veth pair, named after this run's process
    (<prefix>-<pid>-a and -b, qx<pid>-va and -vb: an interface name holds 15
    bytes), so that runs side by side, of one tree or of two, never meet.
    What a run that was killed left behind goes with the next run's start."""

    def __init__(self, prefix):
        self.prefix, pid = prefix, os.getpid()
        self.a, self.b = "%s-%d-a" % (prefix, pid), "%s-%d-b" % (prefix, pid)
        self.va, self.vb = "qx%d-va" % pid, "qx%d-vb" % pid

    @staticmethod
    def running(pid):
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return False
        except PermissionError:
            pass
        return True

    def remove_leftovers(self):
        names = run(["ip", "netns", "list"], check=False).stdout.decode(errors="replace").split()
        for name in names:
            m = re.fullmatch(re.escape(self.prefix) + r"-(\d+)-[ab]", name)
            if m and not self.running(int(m.group(1))):
                run(["ip", "netns", "del", name], check=False)
        # A pair made but not yet moved into its namespaces.
        links = run(["ip", "-o", "link", "show", "type", "veth"], check=False).stdout.decode(errors="replace")
        for m in re.finditer(r"^\d+: (qx(\d+)-v[ab])[@:]", links, re.M):
            if not self.running(int(m.group(2))):
                run(["ip", "link", "del", m.group(1)], check=False)

    def up(self):
        self.remove_leftovers()
        run(["ip", "netns", "add", self.a])
        run(["ip", "netns", "add", self.b])
        run(["ip", "link", "add", self.va, "type", "veth", "peer", "name", self.vb])
        run(["ip", "link", "set", self.va, "netns", self.a])
        run(["ip", "link", "set", self.vb, "netns", self.b])
        for ns, dev, ip in ((self.a, self.va, SERVER_IP), (self.b, self.vb, CLIENT_IP)):
            run(["ip", "-n", ns, "addr", "add", ip + "/24", "dev", dev])
            run(["ip", "-n", ns, "link", "set", dev, "up"])
            run(["ip", "-n", ns, "link", "set", "lo", "up"])

    def down(self):
        for ns in (self.a, self.b):
            run(["ip", "netns", "del", ns], check=False)
        run(["ip", "link", "del", self.va], check=False)

    def cmd(self, ns, args):
        return ["ip", "netns", "exec", ns] + args


def player_env(root, name):
    env = dict(os.environ)
    env.update(make_home(os.path.join(root, name)))
    env["QT_QPA_PLATFORM"] = "offscreen"
    with open(os.path.join(env["HOME"], ".asoundrc"), "w", encoding="utf-8") as f:
        f.write('pcm.!default {\n  type null\n}\n')
    return env


# The library (310), the library view (32793 from the video window's
# menu), then the network (313): port, publish (1024) or mount (1022) with
# the server's address (315).
SETUP = """wait main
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
set 1028 {port}
check {switch} 1
{name}{address}click 1
wait main
touch {ready}
"""
ADDRESS = """click 1030
wait dialog 315
set 1042 {ip}
click 1
pause 50
wait dialog 313
"""


def start_player(ns, exe, env, root, name, script_text, args=()):
    script = os.path.join(root, name + "-script.txt")
    with open(script, "w", encoding="utf-8") as f:
        f.write(script_text)
    env = dict(env)
    env["QX_UI_SCRIPT"] = script
    err = open(os.path.join(root, name + "-stderr.txt"), "wb")
    return subprocess.Popen(ns + [exe] + list(args), env=env, stdout=subprocess.DEVNULL, stderr=err, cwd=root)


def stop(proc):
    if proc and proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def listing(nets, tool):
    r = run(nets.cmd(nets.b, [tool, "list", SERVER_IP, str(PORT), "\\", "bind=" + CLIENT_IP]), check=False)
    return [line.split("\t") for line in r.stdout.decode(errors="replace").splitlines() if line]


def held_upload(pid, library):
    """The size of the largest file the server holds open for writing in
    its library folder (by name or with none), or 0."""
    best = 0
    fd_dir = "/proc/%d/fd" % pid
    try:
        fds = os.listdir(fd_dir)
    except OSError:
        return 0
    for fd in fds:
        try:
            target = os.readlink(os.path.join(fd_dir, fd))
            if not target.startswith(library):
                continue
            with open("/proc/%d/fdinfo/%s" % (pid, fd)) as f:
                flags = int([line for line in f.read().splitlines() if line.startswith("flags:")][0].split()[1], 8)
            if flags & 3 == 0:
                continue
            best = max(best, os.stat(os.path.join(fd_dir, fd)).st_size)
        except (OSError, IndexError, ValueError):
            continue
    return best


def frame_number(png, y_frac=0.5):
    """The number the bars of a picture tell: the picture's run of non-black
    pixels on a row, cut into eight bars, white for a 1."""
    r = run(["ffmpeg", "-v", "error", "-nostdin", "-i", png, "-f", "rawvideo", "-pix_fmt", "gray", "-"])
    probe = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of",
                 "csv=p=0", png]).stdout.decode().strip().split(",")
    w, h = int(probe[0]), int(probe[1])
    data = r.stdout
    best = None
    for y in range(h):
        row = data[y * w:(y + 1) * w]
        lit = [x for x in range(w) if row[x] > 40]
        if len(lit) > w // 3:
            best = (y, lit[0], lit[-1])
            if y >= h * y_frac:
                break
    if not best:
        return None
    y, x0, x1 = best
    row = data[y * w:(y + 1) * w]
    n = 0
    for bit in range(8):
        x = x0 + int((2 * bit + 1) * (x1 - x0 + 1) / 16)
        if row[x] > 160:
            n |= 1 << bit
    return n


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True, help="the server's player")
    ap.add_argument("--client-exe", help="the client's player (by default the same)")
    ap.add_argument("--share-tool", required=True)
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("--prefix", default="qxns")
    ap.add_argument("--upload-mb", type=int, default=138)
    ap.add_argument("--parts", default="upload,snapshot")
    opts = ap.parse_args()
    exe = os.path.abspath(opts.exe)
    client_exe = os.path.abspath(opts.client_exe or opts.exe)
    tool = os.path.abspath(opts.share_tool)
    artifacts = os.path.abspath(opts.artifacts)
    for t in ("ip", "ffmpeg", "ffprobe"):
        if shutil.which(t) is None:
            print("netns: skipped: no %s" % t)
            return 77
    if os.geteuid() != 0:
        print("netns: skipped: network namespaces need root")
        return 77
    os.makedirs(artifacts, exist_ok=True)
    root = tempfile.mkdtemp(prefix=opts.prefix + "-")
    os.chmod(root, 0o755)
    nets = Namespaces(opts.prefix)
    procs = []
    failures = []
    try:
        nets.up()
        library = os.path.join(root, "server-library")
        os.makedirs(library)
        os.makedirs(os.path.join(root, "client-library"))
        movie = os.path.join(library, "numbered.mp4")
        run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
             "color=c=black:s=256x64:r=30:d=%d,format=yuv420p,"
             "geq=lum='80+155*mod(floor(N/pow(2\\,floor(X/32)))\\,2)':cb=128:cr=128" % MOVIE_SECONDS,
             "-f", "lavfi", "-i", "sine=frequency=440:duration=%d" % MOVIE_SECONDS, "-c:v", "libx264", "-preset",
             "ultrafast", "-qp", "0", "-g", "15", "-c:a", "aac", "-shortest", movie])
        big = os.path.join(root, "upload.avi")
        with open(big, "wb") as f:
            block = os.urandom(1 << 20)
            for _ in range(opts.upload_mb):
                f.write(block)

        # The server.
        ready = os.path.join(root, "server-ready")
        server_env = player_env(root, "server")
        server = start_player(nets.cmd(nets.a, []), exe, server_env, root, "server",
                              SETUP.format(library=library, port=PORT, name="set 1026 共有サーバー\n", switch=1022, address="",
                                           ready=ready))
        procs.append(server)
        wait_until("server set up", lambda: os.path.exists(ready) or server.poll() is not None)
        if server.poll() is not None:
            raise Failure("the server ended (code %d)" % server.returncode)
        wait_until("server listing", lambda: any(e[0] == "numbered.mp4" for e in listing(nets, tool)))

        # ---- upload, killed at 40 MiB ----
        if "upload" in opts.parts:
            put = subprocess.Popen(nets.cmd(nets.b, [tool, "put", big, SERVER_IP, str(PORT), "\\upload.avi",
                                                     "bind=" + CLIENT_IP]),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            procs.append(put)
            held = wait_until("40 MiB held by the server", lambda: (n := held_upload(server.pid, library)) >= 40 << 20
                              and n, poll=0.01)
            put.send_signal(signal.SIGKILL)
            put.wait()
            held = max(held, held_upload(server.pid, library))
            at_kill = [e for e in listing(nets, tool) if e[0] == "upload.avi"]
            files_at_kill = sorted(os.listdir(library))
            print("upload: killed with %d bytes held by the server; listed to peers: %s; folder: %s" %
                  (held, at_kill or "nothing", files_at_kill))
            time.sleep(32)
            later = [e for e in listing(nets, tool) if e[0] == "upload.avi"]
            files_later = sorted(os.listdir(library))
            still_open = held_upload(server.pid, library)
            print("upload: 32 s later listed: %s; folder: %s; held open: %d bytes" %
                  (later or "nothing", files_later, still_open))
            if at_kill or later:
                failures.append("the broken upload is listed: %s" % (at_kill or later))
            left = [n for n in files_later if n == "upload.avi" or n.startswith(".qxupload-")]
            if left:
                failures.append("the library folder holds %s" % left)
            if still_open:
                failures.append("the server still holds %d bytes of it" % still_open)

        # ---- snapshot of the peer's movie ----
        if "snapshot" in opts.parts:
            client_ready = os.path.join(root, "client-ready")
            shots = {k: os.path.join(artifacts, "netns-%s.png" % k) for k in ("before", "saved", "after")}
            for p in shots.values():
                if os.path.exists(p):
                    os.remove(p)
            script = SETUP.format(library=os.path.join(root, "client-library"), port=PORT, name="",
                                  switch=1024, address=ADDRESS.format(ip=SERVER_IP), ready=client_ready)
            # As a user does: the peer's folder opened in the library, its movie
            # played by a double click, then the snapshot between two looks.
            script = script.replace("touch " + client_ready, "pause 3000\nmouse dblclick 98 95\npause 3000\n"
                                    "mouse dblclick 98 95\npause 4000\nscreenshot %s\nanswer path %s\n"
                                    "command 32783\nscreenshot %s\ntouch %s" %
                                    (shots["before"], shots["saved"], shots["after"], client_ready))
            client = start_player(nets.cmd(nets.b, []), client_exe, player_env(root, "client"), root, "client", script)
            procs.append(client)
            wait_until("client's script", lambda: os.path.exists(client_ready) or client.poll() is not None)
            numbers = {}
            for k, p in shots.items():
                numbers[k] = frame_number(p) if os.path.exists(p) else None
            print("snapshot: on screen %s, saved %s, on screen after %s" %
                  (numbers["before"], numbers["saved"], numbers["after"]))
            if None in numbers.values():
                failures.append("a picture is missing or tells no number: %s" % numbers)
            elif not numbers["before"] <= numbers["saved"] <= numbers["after"]:
                failures.append("the snapshot is frame %d, the screen showed %d then %d" %
                                (numbers["saved"], numbers["before"], numbers["after"]))
            stop(client)
    except Failure as e:
        failures.append(str(e))
    finally:
        for p in reversed(procs):
            stop(p)
        nets.down()
        for name in ("server", "client"):
            path = os.path.join(root, name + "-stderr.txt")
            if failures and os.path.exists(path):
                with open(path, encoding="utf-8", errors="replace") as f:
                    print("---- %s's error output ----\n%s" % (name, f.read()[-3000:]))
        if not os.environ.get("QX_KEEP_SMOKE"):
            shutil.rmtree(root, ignore_errors=True)
    for f in failures:
        print("netns: FAILED: " + f)
    if failures:
        return 1
    print("netns: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
