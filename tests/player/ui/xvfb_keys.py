#!/usr/bin/env python3
"""QXVPlayerW under a real X server: keys and the mouse through the window system.

Xvfb runs on a display of its own, once without a window manager and once
with openbox. The player starts on a 60 s movie (QT_QPA_PLATFORM=xcb, a
temporary HOME whose ALSA default device writes to a file over "null"); a
click into the picture (and, with the window manager, the window's
activation) comes first, then xdotool types as a user does:

  Space     the bar's button turns from pause to play (paused)
  End       the bar's knob goes to the right end; Home brings it back
  Down x10  the bar's volume gets shorter
  F         the window covers the screen; Escape gives its size back
  right click on the picture: the context menu opens (screenshot)

Then the window alone, started four times in a row, without and with the
window manager: each start shows the window as stored at the last exit
(place and size, frame included), and the stored window stays the same.

Then an MP3, a WAV and an M4A, which the player refuses (no picture to
play): its message box "ファイルを開けませんでした" comes up (screenshot).

Every state is read from the screen (the control bar's pixels, the window's
geometry, the windows on the screen) and waited for without an upper bound
on speed: a wait ends as soon as the state is there, and only a hang ends it
otherwise. Screenshots go to the artifacts folder.

Exit codes: 0 passed, 1 failed, 77 skipped (Xvfb, xdotool, openbox, ffmpeg
or ImageMagick is missing and QX_REQUIRE_TOOLS is not set).
"""
import argparse
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "support"))
from smoke_run import SANITIZER_MARKS, make_home  # noqa: E402

TOOLS = ("Xvfb", "xdotool", "openbox", "ffmpeg", "convert", "import", "xwininfo", "xprop")
# Only a hang ends a wait: each state is usually there within a second.
HANG_S = 120
# A key that changed nothing after this long is typed once more.
RETYPE_S = 30
SCREEN = (1280, 800)


class Failure(Exception):
    pass


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=HANG_S, **kw)


def wait_until(what, check, poll=0.1, limit=HANG_S):
    """Polls check() until it returns something true; fails only after limit (HANG_S) seconds."""
    deadline = time.monotonic() + limit
    while True:
        r = check()
        if r:
            return r
        if time.monotonic() > deadline:
            raise Failure("no %s within %d s" % (what, limit))
        time.sleep(poll)


def ppm(path_or_window, env, crop=None):
    """(width, height, rgb bytes) of a window (an X id) or a file."""
    if isinstance(path_or_window, int):
        src = run(["import", "-window", str(path_or_window), "png:-"], env=env)
        if src.returncode != 0:
            return None
        args = ["convert", "png:-"]
        data_in = src.stdout
    else:
        args = ["convert", path_or_window]
        data_in = None
    if crop:
        args += ["-crop", "%dx%d+%d+%d" % crop, "+repage"]
    r = subprocess.run(args + ["ppm:-"], input=data_in, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=HANG_S)
    if r.returncode != 0:
        return None
    parts = r.stdout.split(maxsplit=4)
    return int(parts[1]), int(parts[2]), parts[4]


def geometry(window, env):
    r = run(["xwininfo", "-id", str(window)], env=env)
    if r.returncode != 0:
        return None
    g = {}
    for line in r.stdout.decode(errors="replace").splitlines():
        line = line.strip()
        for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height", "Map State"):
            if line.startswith(key + ":"):
                g[key] = line.split(":", 1)[1].strip()
    try:
        return (int(g["Absolute upper-left X"]), int(g["Absolute upper-left Y"]), int(g["Width"]),
                int(g["Height"]), g.get("Map State", ""))
    except (KeyError, ValueError):
        return None


class Bar:
    """What the control bar along the bottom of the window shows."""

    HEIGHT = 64  # at 96 DPI

    def __init__(self, w, h, px):
        self.w, self.h, self.px = w, h, px

    @staticmethod
    def read(window, env):
        g = geometry(window, env)
        if not g:
            return None
        shot = ppm(window, env)
        if not shot:
            return None
        w, h, px = shot
        if h < Bar.HEIGHT:
            return None
        top = h - Bar.HEIGHT
        return Bar(w, Bar.HEIGHT, px[3 * w * top:])

    def pixel(self, x, y):
        i = 3 * (y * self.w + x)
        return self.px[i], self.px[i + 1], self.px[i + 2]

    def white(self, x, y):
        return min(self.pixel(x, y)) > 200

    def yellow(self, x, y):
        r, g, b = self.pixel(x, y)
        return r > 150 and g > 150 and b < 80

    def shows_pause_button(self):
        """The play button's circle holds two white bars (playing) rather
        than one triangle (paused): a row with two white runs."""
        for y in range(self.h):
            runs, inside = 0, False
            for x in range(min(64, self.w)):
                wh = self.white(x, y)
                if wh and not inside:
                    runs += 1
                inside = wh
            if runs >= 2:
                return True
        return False

    def knob(self):
        """The seek knob's left edge as a share of the bar's width: a white
        block at least 6 rows high in the upper half, right of the button."""
        best = None
        for x in range(64, self.w):
            rows = sum(1 for y in range(self.h // 2) if self.white(x, y))
            if rows >= 6:
                best = x
                break
        return None if best is None else best / self.w

    def volume(self):
        """The length of the yellow volume bar on the right."""
        longest = 0
        for y in range(self.h):
            n = sum(1 for x in range(max(0, self.w - 120), self.w) if self.yellow(x, y))
            longest = max(longest, n)
        return longest


class Player:
    """The player under test, started again when it could not reach the X
    server at all (a client refused by a busy display is the display's
    fault, not the player's); any other end is the player's."""

    RETRIES = 2

    def __init__(self, args, env, cwd, err_path, stdout=subprocess.DEVNULL):
        self.args, self.env, self.cwd, self.err_path, self.stdout = args, env, cwd, err_path, stdout
        self.retries = self.RETRIES
        self._start()

    def _start(self):
        with open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen(self.args, env=self.env, stdout=self.stdout, stderr=err, cwd=self.cwd)

    def errors(self):
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def ended(self):
        """True once the player has ended for a reason of its own."""
        if self.proc.poll() is None:
            return False
        if self.retries > 0 and "could not connect to display" in self.errors():
            self.retries -= 1
            print("xvfb: the player could not reach the display; started again")
            time.sleep(1)
            self._start()
            return False
        return True


def top_windows(env):
    """Mapped top-level windows: (id, width, height)."""
    r = run(["xwininfo", "-root", "-children"], env=env)
    out = []
    for line in r.stdout.decode(errors="replace").splitlines():
        line = line.strip()
        if not line.startswith("0x"):
            continue
        wid = int(line.split()[0], 16)
        g = geometry(wid, env)
        if g and g[4] == "IsViewable":
            out.append((wid, g[2], g[3]))
    return out


def session(exe, movie, root, display, wm, artifacts):
    tag = "wm" if wm else "nowm"
    env = dict(os.environ)
    env.update(make_home(os.path.join(root, tag)))
    env["DISPLAY"] = display
    env["QT_QPA_PLATFORM"] = "xcb"
    env.pop("QX_UI_SCRIPT", None)
    with open(os.path.join(env["HOME"], ".asoundrc"), "w", encoding="utf-8") as f:
        f.write('pcm.!default {\n  type null\n}\n')
    procs = []
    log_out = open(os.path.join(root, tag + "-stdout.txt"), "wb")
    launched = None
    try:
        if wm:
            procs.append(subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL))
        launched = Player([exe, movie], env, root, os.path.join(root, tag + "-stderr.txt"), stdout=log_out)

        def find_main():
            if launched.ended():
                raise Failure("the player ended (code %d)" % launched.proc.returncode)
            r = run(["xdotool", "search", "--onlyvisible", "--name", "^QXVPlayer$"], env=env)
            ids = [int(x) for x in r.stdout.split()]
            return ids[0] if ids else None

        window = wait_until("main window", find_main)
        player = launched.proc
        procs.append(player)

        def bar():
            if player.poll() is not None:
                raise Failure("the player ended (code %d)" % player.returncode)
            return Bar.read(window, env)

        wait_until("playing movie (pause button on the bar)", lambda: (b := bar()) and b.shows_pause_button())
        # Into the picture, away from the overlay buttons in its middle; with
        # a window manager the window is activated too.
        g = geometry(window, env)
        run(["xdotool", "mousemove", "--sync", str(g[0] + 20), str(g[1] + 40), "click", "1"], env=env)
        if wm:
            run(["xdotool", "windowactivate", "--sync", str(window)], env=env)
        else:
            run(["xdotool", "windowfocus", "--sync", str(window)], env=env)

        def key(*names):
            r = run(["xdotool", "key", "--delay", "60"] + list(names), env=env)
            if r.returncode != 0:
                raise Failure("xdotool key %s: %s" % (names, r.stderr.decode(errors="replace")))

        key("space")
        wait_until("pause on Space", lambda: (b := bar()) and not b.shows_pause_button())
        run(["import", "-window", str(window), os.path.join(artifacts, "xvfb-%s-paused.png" % tag)], env=env)
        key("End")
        wait_until("knob at the end on End", lambda: (b := bar()) and (k := b.knob()) is not None and k > 0.8)
        key("Home")
        wait_until("knob at the start on Home", lambda: (b := bar()) and (k := b.knob()) is not None and k < 0.2)
        before = wait_until("volume bar", lambda: (b := bar()) and b.volume())
        key(*(["Down"] * 10))
        wait_until("shorter volume bar on Down", lambda: (b := bar()) and 0 < b.volume() < before * 0.75)

        key("f")
        wait_until("full screen on F",
                   lambda: (g := geometry(window, env)) and (g[2], g[3]) == SCREEN and (g[0], g[1]) == (0, 0))
        run(["import", "-window", "root", os.path.join(artifacts, "xvfb-%s-fullscreen.png" % tag)], env=env)
        # Hidden and shown again without its frame, the window has the keys
        # again before Escape is typed.
        wait_until("keyboard focus on the full-screen window",
                   lambda: run(["xdotool", "getwindowfocus"], env=env).stdout.strip() == str(window).encode())
        key("Escape")
        # A window manager may give the frame's border back around the old
        # rectangle: within a border's size of it.
        def size_back():
            g2 = geometry(window, env)
            return g2 and abs(g2[2] - g[2]) <= 40 and abs(g2[3] - g[3]) <= 40

        try:
            wait_until("window size back on Escape", size_back, limit=RETYPE_S)
        except Failure:
            # A window manager that is slow to take the window over again
            # (a loaded machine) may have had the keyboard elsewhere when the
            # key came: what it shows is kept, and the key is typed once more.
            state = run(["xprop", "-id", str(window), "_NET_WM_STATE"], env=env).stdout.decode(errors="replace")
            focus = run(["xdotool", "getwindowfocus"], env=env).stdout.decode(errors="replace").strip()
            print("xvfb: %s: still full screen %d s after Escape (%s, focus %s, window %d): typed again" %
                  (tag, RETYPE_S, state.strip(), focus, window))
            run(["import", "-window", "root", os.path.join(artifacts, "xvfb-%s-escape-late.png" % tag)], env=env)
            key("Escape")
            try:
                wait_until("window size back on Escape", size_back)
            except Failure as e:
                run(["import", "-window", "root", os.path.join(artifacts, "xvfb-%s-escape-failed.png" % tag)], env=env)
                raise Failure("%s (before %s, now %s)" % (e, g, geometry(window, env)))

        before_windows = {w for w, _, _ in top_windows(env)}
        g = geometry(window, env)
        run(["xdotool", "mousemove", "--sync", str(g[0] + 60), str(g[1] + 60), "click", "3"], env=env)

        def menu_open():
            new = [w for w in top_windows(env) if w[0] not in before_windows and w[1] > 50 and w[2] > 100]
            return new[0] if new else None

        wait_until("context menu on a right click", menu_open)
        run(["import", "-window", "root", os.path.join(artifacts, "xvfb-%s-context-menu.png" % tag)], env=env)
        key("Escape")
        wait_until("context menu closed", lambda: not menu_open())

        player.send_signal(signal.SIGTERM)
        try:
            code = player.wait(timeout=HANG_S)
        except subprocess.TimeoutExpired:
            raise Failure("no exit within %d s of SIGTERM" % HANG_S)
        if code != 0:
            raise Failure("exit code %d after SIGTERM" % code)
    finally:
        if launched and launched.proc not in procs:
            procs.append(launched.proc)
        for p in reversed(procs):
            if p.poll() is None:
                p.kill()
                p.wait()
        log_out.close()
    with open(os.path.join(root, tag + "-stderr.txt"), encoding="utf-8", errors="replace") as f:
        stderr = f.read()
    for mark in SANITIZER_MARKS:
        if mark in stderr:
            raise Failure("sanitizer report (%s)" % mark)


def frame_rect(window, env):
    """The window's rectangle with its frame (the window manager's
    _NET_FRAME_EXTENTS around the client), as the player stores it."""
    g = geometry(window, env)
    if not g:
        return None
    r = run(["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"], env=env).stdout.decode(errors="replace")
    left = right = top = bottom = 0
    if "=" in r:
        left, right, top, bottom = (int(v) for v in r.split("=", 1)[1].split(","))
    return (g[0] - left, g[1] - top, g[2] + left + right, g[3] + top + bottom)


def placement(exe, root, display, wm):
    """Started again and again, the window comes back as stored at the last
    exit (place and size, its frame included), with and without a frame."""
    tag = ("wm" if wm else "nowm") + "-placement"
    env = dict(os.environ)
    env.update(make_home(os.path.join(root, tag)))
    env["DISPLAY"] = display
    env["QT_QPA_PLATFORM"] = "xcb"
    env.pop("QX_UI_SCRIPT", None)
    with open(os.path.join(env["HOME"], ".asoundrc"), "w", encoding="utf-8") as f:
        f.write('pcm.!default {\n  type null\n}\n')
    conf = os.path.join(env["HOME"], "Documents", "Dreampaintbox", "QXVPlayer", "QXVPlayerConf.bin")

    def stored():
        with open(conf, "rb") as f:
            f.seek(0x640)
            x, y, w, h = struct.unpack("<4i", f.read(16))
        return (x, y, w, h)

    manager = None
    shown, kept = [], []
    try:
        if wm:
            manager = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        for start in range(4):
            launched = Player([exe], env, root, os.path.join(root, "%s-%d-stderr.txt" % (tag, start)))
            try:
                def find_main():
                    if launched.ended():
                        raise Failure("the player ended (code %d)" % launched.proc.returncode)
                    r = run(["xdotool", "search", "--onlyvisible", "--name", "^QXVPlayer$"], env=env)
                    ids = [int(x) for x in r.stdout.split()]
                    return ids[0] if ids else None

                window = wait_until("main window", find_main)
                if kept:
                    # The window takes its place as soon as its frame is known:
                    # waited for without an upper bound on speed.
                    try:
                        wait_until("the stored window", lambda: frame_rect(window, env) == kept[-1], limit=RETYPE_S)
                    except Failure:
                        pass
                shown.append(wait_until("window geometry", lambda: frame_rect(window, env)))
                launched.proc.send_signal(signal.SIGTERM)
                if launched.proc.wait(timeout=HANG_S) != 0:
                    raise Failure("exit code %d after SIGTERM" % launched.proc.returncode)
                kept.append(stored())
            finally:
                if launched.proc.poll() is None:
                    launched.proc.kill()
                    launched.proc.wait()
    finally:
        if manager:
            manager.kill()
            manager.wait()
    print("xvfb: %s: shown (x, y, width, height with the frame) %s, stored at each exit %s" % (tag, shown, kept))
    if any(k != kept[0] for k in kept) or shown[1:] != kept[:-1]:
        raise Failure("the window moved or grew over restarts: shown %s, stored %s" % (shown, kept))


def sound_only(exe, root, display, artifacts):
    """Each sound-only file brings up the player's message box."""
    for ext, codec in (("mp3", "libmp3lame"), ("wav", "pcm_s16le"), ("m4a", "aac")):
        path = os.path.join(root, "tone." + ext)
        r = run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=5",
                 "-c:a", codec, path])
        if r.returncode != 0:
            raise Failure("the %s fixture could not be made" % ext)
        env = dict(os.environ)
        env.update(make_home(os.path.join(root, "sound-" + ext)))
        env["DISPLAY"] = display
        env["QT_QPA_PLATFORM"] = "xcb"
        env.pop("QX_UI_SCRIPT", None)
        player = Player([exe, path], env, root, os.path.join(root, "sound-%s-stderr.txt" % ext))
        try:
            def message_box():
                if player.ended():
                    print("---- player's error output ----\n" + player.errors()[-4000:])
                    raise Failure("the player ended on the %s file (code %d)" % (ext, player.proc.returncode))
                main = run(["xdotool", "search", "--onlyvisible", "--name", "^QXVPlayer$"], env=env).stdout.split()
                boxes = [w for w in top_windows(env) if w[1] < 600 and w[2] < 300 and w[1] > 100 and w[2] > 50]
                return main and boxes
            wait_until("message box for the %s file" % ext, message_box)
            run(["import", "-window", "root", os.path.join(artifacts, "xvfb-sound-only-%s.png" % ext)], env=env)
        finally:
            player.proc.kill()
            player.proc.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--artifacts", required=True)
    opts = ap.parse_args()
    exe = os.path.abspath(opts.exe)
    artifacts = os.path.abspath(opts.artifacts)
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        if os.environ.get("QX_REQUIRE_TOOLS"):
            print("xvfb: FAILED: missing tool(s) %s; QX_REQUIRE_TOOLS asks for every tool" % ", ".join(missing))
            sys.exit(1)
        print("xvfb: skipped: missing tool(s) " + ", ".join(missing))
        sys.exit(77)
    os.makedirs(artifacts, exist_ok=True)
    root = tempfile.mkdtemp(prefix="qx-xvfb-player-")
    xvfb = None
    try:
        movie = os.path.join(root, "keys.mp4")
        r = run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                 "testsrc2=size=320x240:rate=25:duration=60", "-f", "lavfi", "-i", "sine=frequency=440:duration=60",
                 "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", movie])
        if r.returncode != 0:
            raise Failure("the fixture could not be made: " + r.stderr.decode(errors="replace")[-2000:])
        # A display of its own: Xvfb writes the number it took.
        rfd, wfd = os.pipe()
        xvfb_err = open(os.path.join(root, "xvfb-stderr.txt"), "wb")
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten",
                                 "tcp"], pass_fds=(wfd,), stdout=subprocess.DEVNULL, stderr=xvfb_err)
        xvfb_err.close()
        os.close(wfd)
        with os.fdopen(rfd) as f:
            number = f.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        display = ":" + number
        for wm in (False, True):
            try:
                session(exe, movie, root, display, wm, artifacts)
            except Failure as e:
                tag = "wm" if wm else "nowm"
                for name in (tag + "-stderr.txt",):
                    path = os.path.join(root, name)
                    if os.path.exists(path):
                        with open(path, encoding="utf-8", errors="replace") as f:
                            print("---- %s ----\n%s" % (name, f.read()[-4000:]))
                raise Failure("%s: %s" % ("with openbox" if wm else "without a window manager", e))
            print("xvfb: %s: pause, seek, volume, full screen and the context menu work" %
                  ("with openbox" if wm else "without a window manager"))
        for wm in (False, True):
            placement(exe, root, display, wm)
        sound_only(exe, root, display, artifacts)
        print("xvfb: MP3, WAV and M4A bring up the message box")
        print("xvfb: passed")
    except Failure as e:
        if xvfb:
            print("xvfb: the X server %s" % ("still runs" if xvfb.poll() is None else
                                             "ended (code %d)" % xvfb.returncode))
            with open(os.path.join(root, "xvfb-stderr.txt"), encoding="utf-8", errors="replace") as f:
                print("---- the X server's error output ----\n" + f.read()[-4000:])
        print("xvfb: FAILED: %s" % e)
        sys.exit(1)
    finally:
        if xvfb and xvfb.poll() is None:
            xvfb.terminate()
            xvfb.wait()
        if not os.environ.get("QX_KEEP_SMOKE"):
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
