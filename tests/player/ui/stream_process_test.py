#!/usr/bin/env python3
"""QXVPlayerW watches the stream QXVidlog publishes, as a user would.

QXVidlog runs with a synthetic camera and 1 kHz tone (QX_SYNTHETIC_DEVICES)
and its script hook starts the monitor output; QXVPlayerW, in a HOME of its
own, picks the stream in "ストリームの選択" (32908, dialog 344) with the sound
on and shows it. Both share a private name prefix for their shared objects
(QX_IPC_NAME_PREFIX), so other runs' streams stay apart. The player's
screenshots must show the dialog's preview and, after OK, the camera's
picture in the video window and the control bar's title in (240, 240, 0).
Both programs end by SIGTERM with exit code 0 and no sanitizer report.

Exit codes: 0 passed, 1 failed, 77 skipped (ImageMagick's convert missing and
QX_REQUIRE_TOOLS not set).
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "support"))
from smoke_run import SANITIZER_MARKS, make_home  # noqa: E402

DEVICES = "video:Camera:testsrc2=s=320x240:r=30;audio:Tone:sine=f=1000:r=48000"
RECORDER = """wait dialog 141
click 1
wait main
pause 800
set 1079 Tone
select 1083 4
click 1003
pause 500
touch {ready}
"""
PLAYER = """wait main
pause 500
command 32908
wait dialog 344
check 1089 1
pause 1500
screenshot {artifacts}/process-stream-344.png
click 1
wait main
pause 3000
screenshot {artifacts}/process-stream-player.png
touch {ready}
"""

failures = []


def check(ok, message):
    if not ok:
        failures.append(message)
        print("FAIL: " + message)
    return ok


class Program:
    def __init__(self, exe, root, tag, script, env_extra):
        self.home_root = os.path.join(root, tag)
        os.makedirs(self.home_root)
        self.ready = os.path.join(self.home_root, "ready")
        env = dict(os.environ)
        env.update(make_home(self.home_root))
        env.update(env_extra)
        path = os.path.join(self.home_root, "script.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write(script.replace("{ready}", self.ready))
        env["QX_UI_SCRIPT"] = path
        self.err_path = os.path.join(self.home_root, "stderr.txt")
        self.err = open(self.err_path, "wb")
        self.tag = tag
        self.proc = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=self.err, cwd=self.home_root)

    def wait_ready(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and not os.path.exists(self.ready):
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        return os.path.exists(self.ready)

    def end(self, timeout):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            code = -9
        self.err.close()
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        check(code == 0, "%s: exit code %d\n%s" % (self.tag, code, text[-2000:]))
        for mark in SANITIZER_MARKS:
            check(mark not in text, "%s: sanitizer report (%s)" % (self.tag, mark))


def colours(png, x0, y0, x1, y1):
    """The distinct colours of a rectangle of a PNG, as 'RRGGBB' strings."""
    out = subprocess.run(["convert", png, "-crop", "%dx%d+%d+%d" % (x1 - x0, y1 - y0, x0, y0), "+repage",
                          "-depth", "8", "txt:-"], capture_output=True, text=True).stdout
    found = set()
    for line in out.splitlines()[1:]:
        i = line.find("#")
        if i >= 0:
            found.add(line[i + 1:i + 7].upper())
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--player", required=True)
    ap.add_argument("--recorder", required=True)
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("--timeout", type=float, default=120)
    opts = ap.parse_args()
    if shutil.which("convert") is None or shutil.which("identify") is None:
        if os.environ.get("QX_REQUIRE_TOOLS"):
            print("FAILED: ImageMagick missing")
            return 1
        print("skipped: ImageMagick missing")
        return 77
    artifacts = os.path.abspath(opts.artifacts)
    os.makedirs(artifacts, exist_ok=True)
    root = tempfile.mkdtemp(prefix="qx-player-stream-")
    shared = {"QT_QPA_PLATFORM": "offscreen", "QX_IPC_NAME_PREFIX": "qxps%d-" % os.getpid()}
    recorder = player = None
    try:
        recorder = Program(os.path.abspath(opts.recorder), root, "recorder", RECORDER,
                           dict(shared, QX_SYNTHETIC_DEVICES=DEVICES))
        if not check(recorder.wait_ready(opts.timeout), "recorder: the monitor output did not start"):
            return 1
        player = Program(os.path.abspath(opts.player), root, "player",
                         PLAYER.replace("{artifacts}", artifacts), shared)
        if not check(player.wait_ready(opts.timeout), "player: the script did not finish"):
            return 1
        dialog = os.path.join(artifacts, "process-stream-344.png")
        shot = os.path.join(artifacts, "process-stream-player.png")
        for png in (dialog, shot):
            check(subprocess.run(["identify", png], capture_output=True).returncode == 0, "unreadable " + png)
        size = subprocess.run(["identify", "-format", "%w %h", shot], capture_output=True, text=True).stdout.split()
        w, h = int(size[0]), int(size[1])
        # The preview shows the camera: more than a handful of colours.
        dsize = subprocess.run(["identify", "-format", "%w %h", dialog], capture_output=True, text=True).stdout.split()
        dw, dh = int(dsize[0]), int(dsize[1])
        check(len(colours(dialog, 0, dh // 4, dw, dh * 2 // 3)) > 20, "344: no preview of the camera")
        # The video window shows the camera's picture (the test source's
        # many colours); the bar's title is drawn in (240, 240, 0).
        check(len(colours(shot, 0, 0, w, h * 2 // 3)) > 20, "player: no picture of the camera")
        check("F0F000" in colours(shot, 0, 0, w, h), "player: no title in (240, 240, 0)")
    finally:
        if player:
            player.end(60)
        if recorder:
            recorder.end(60)
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        print("FAILED: %d" % len(failures))
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
