#!/usr/bin/env python3
"""Dreampaintbox's desktop capture under a real X server.

Xvfb runs on a display of its own (1280 x 800, 24 bits, no window manager);
a picture made by ImageMagick is set on the root window (display -window
root). The program starts there (QT_QPA_PLATFORM=xcb) with a QX_UI_SCRIPT
that opens the desktop capture tool (33018), sets the region (950, 560, 320,
240), turns the cursor off and the highlight and hide-from-taskbar on, and
presses "待機(&X)". xdotool then types F12 until the one frame is written:
the tool's temporary BMP must equal ImageMagick's crop of the root picture
(AE 0) and ffmpeg's x11grab of the region (-draw_mouse 0), so neither the
highlight nor the program's windows are in it. Exactly one BMP is written.

Exit codes: 0 passed, 1 failed, 77 skipped (a tool is missing and
QX_REQUIRE_TOOLS is not set).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "support"))
from smoke_run import SANITIZER_MARKS, make_home, start_xvfb  # noqa: E402

TOOLS = ("Xvfb", "xdotool", "display", "convert", "compare", "ffmpeg")
HANG_S = 120  # only a hang ends a wait
SCREEN = (1280, 800)
REGION = (950, 560, 320, 240)  # away from the dialog, which stays on the screen without a window manager
BMP_BYTES = 54 + ((REGION[2] * 3 + 3) & ~3) * REGION[3]

SCRIPT = """wait main
command 33018
wait dialog 175
set 1151 {x}
set 1153 {y}
set 1104 {w}
set 1107 {h}
check 1152 0
check 1148 1
check 1145 1
screenshot {artifacts}/dialog175_xvfb.png
click 1147
touch {ready}
"""


class Failure(Exception):
    pass


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=HANG_S, **kw)


def wait_until(what, check, poll=0.1):
    deadline = time.monotonic() + HANG_S
    while True:
        r = check()
        if r:
            return r
        if time.monotonic() > deadline:
            raise Failure("no %s within %d s" % (what, HANG_S))
        time.sleep(poll)


def temp_bmps(home):
    found = []
    for root, _dirs, files in os.walk(home):
        for name in files:
            if re.fullmatch(r"Tmp\d+\.bmp", name):
                found.append(os.path.join(root, name))
    return found


def ae(a, b):
    r = run(["compare", "-metric", "AE", a, b, "null:"])
    text = r.stderr.decode(errors="replace").strip()
    try:
        return float(text.split()[0])
    except (ValueError, IndexError):
        raise Failure("compare %s %s: %s" % (a, b, text))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    missing = [t for t in TOOLS if not shutil.which(t)]
    if missing:
        print("xvfb: missing " + ", ".join(missing))
        return 1 if os.environ.get("QX_REQUIRE_TOOLS") else 77
    os.makedirs(args.artifacts, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="qx_desktop_capture_")
    server = program = None
    try:
        with open(os.path.join(tmp, "xvfb.log"), "wb") as log:
            server, display = start_xvfb(log, SCREEN)
        if not server:
            raise Failure("Xvfb did not start")
        env = dict(os.environ)
        env.pop("XDG_SESSION_TYPE", None)
        env.pop("WAYLAND_DISPLAY", None)
        env.update(make_home(tmp))
        env["DISPLAY"] = display
        env["QT_QPA_PLATFORM"] = "xcb"
        root_png = os.path.join(tmp, "root.png")
        r = run(["convert", "-seed", "7", "-size", "%dx%d" % SCREEN, "plasma:fractal", "-depth", "8", root_png])
        if r.returncode != 0:
            raise Failure("convert: " + r.stderr.decode(errors="replace"))
        run(["display", "-window", "root", root_png], env=env)  # sets the root's picture and ends
        ready = os.path.join(tmp, "ready")
        script = os.path.join(tmp, "script.txt")
        x, y, w, h = REGION
        with open(script, "w", encoding="utf-8") as f:
            f.write(SCRIPT.format(x=x, y=y, w=w, h=h, ready=ready, artifacts=args.artifacts))
        env["QX_UI_SCRIPT"] = script
        err_path = os.path.join(tmp, "stderr.txt")
        with open(err_path, "wb") as err:
            program = subprocess.Popen([args.exe], env=env, stdout=subprocess.DEVNULL, stderr=err, cwd=tmp)

        def ready_or_ended():
            if program.poll() is not None:
                raise Failure("the program ended (%d)" % program.returncode)
            return os.path.exists(ready)

        wait_until("standby", ready_or_ended)
        # ffmpeg's view of the region during the standby (afterwards the main
        # window comes back, over it).
        x, y, w, h = REGION
        grab = os.path.join(tmp, "x11grab.png")
        r = run(["ffmpeg", "-v", "error", "-f", "x11grab", "-draw_mouse", "0", "-video_size", "%dx%d" % (w, h),
                 "-i", "%s+%d,%d" % (display, x, y), "-frames:v", "1", "-y", grab], env=env)
        if r.returncode != 0:
            raise Failure("x11grab: " + r.stderr.decode(errors="replace"))
        # The key grab follows the standby a moment later: F12 until the
        # frame is there (after it the standby has ended and F12 is nobody's).
        home = env["HOME"]

        def frame_written():
            run(["xdotool", "key", "F12"], env=env)
            deadline = time.monotonic() + 1
            while time.monotonic() < deadline:
                files = [p for p in temp_bmps(home) if os.path.getsize(p) == BMP_BYTES]
                if files:
                    return files
                time.sleep(0.05)
            return None

        bmp = wait_until("captured frame", frame_written)[0]
        got = os.path.join(args.artifacts, "desktop_capture_xvfb.png")
        run(["convert", bmp, got])
        crop = os.path.join(tmp, "crop.png")
        run(["convert", root_png, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", crop])
        diff = ae(got, crop)
        if diff != 0:
            raise Failure("the frame differs from the root picture's crop in %d pixels" % diff)
        diff = ae(got, grab)
        if diff != 0:
            raise Failure("the frame differs from x11grab's in %d pixels" % diff)
        time.sleep(0.5)  # a second frame would be there by now
        count = len(temp_bmps(home))
        if count != 1:
            raise Failure("%d frames written, one expected" % count)
        # The tool's modal dialog is still open: the program is ended here.
        program.kill()
        program.wait()
        with open(err_path, encoding="utf-8", errors="replace") as f:
            errors = f.read()
        if any(m in errors for m in SANITIZER_MARKS):
            raise Failure("sanitizer report:\n" + errors[-4000:])
        print("xvfb: the frame equals the root picture's crop and x11grab's (AE 0)")
        return 0
    except Failure as e:
        print("xvfb: FAILED: %s" % e)
        err_path = os.path.join(tmp, "stderr.txt")
        if os.path.exists(err_path):
            with open(err_path, encoding="utf-8", errors="replace") as f:
                print(f.read()[-4000:])
        return 1
    finally:
        if program and program.poll() is None:
            program.kill()
            program.wait()
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
