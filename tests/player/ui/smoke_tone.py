#!/usr/bin/env python3
"""Smoke run of QXVPlayerW on a movie with a 440 Hz tone.

A temporary HOME whose .asoundrc sends ALSA's "default" device to a WAV file
over the "null" device; the player starts offscreen on the movie, and once
the file holds a second of sound and the settings folder exists the run ends
with SIGTERM. Passes when the exit code is 0, no sanitizer reported, and the
file's tone measures 440 Hz (zero crossings, within 2 %).

Exit codes: 0 passed, 1 failed, 77 skipped (ffmpeg is missing and
QX_REQUIRE_TOOLS is not set).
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


def fail(message, root=None):
    print("smoke: FAILED: " + message)
    if root:
        for name in ("stderr.txt", "stdout.txt"):
            path = os.path.join(root, name)
            if os.path.exists(path):
                with open(path, encoding="utf-8", errors="replace") as f:
                    print("---- %s ----\n%s" % (name, f.read()[-4000:]))
    sys.exit(1)


BLOCK = 4096
# ALSA's "null" device takes sound as fast as it comes, so the player's
# output writes silence between the movie's blocks; the file is cut off here.
FILE_CAP = 256 << 20


def wav_format(data):
    """Rate, channels, bits and the data offset of a WAV file whose header
    sizes may still be unwritten; None when it is not (yet) one."""
    if len(data) < 44 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        return None
    pos, fmt = 12, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        if tag == b"fmt ":
            _, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", data, pos + 8)
            fmt = (rate, channels, bits)
        elif tag == b"data":
            return fmt + (pos + 8,) if fmt else None
        pos += 8 + size
    return None


def sounding_runs(path):
    """The format and the runs of blocks that are not silent, each as the
    first channel's 16-bit samples."""
    with open(path, "rb") as f:
        head = f.read(4096)
        fmt = wav_format(head)
        if not fmt:
            return None, []
        rate, channels, bits, offset = fmt
        f.seek(offset)
        runs, current = [], bytearray()
        while True:
            block = f.read(BLOCK)
            if not block:
                break
            if block.count(0) == len(block):
                if current:
                    runs.append(bytes(current))
                    current = bytearray()
            else:
                current += block
        if current:
            runs.append(bytes(current))
    frame = channels * bits // 8
    out = []
    for r in runs:
        n = len(r) // frame
        out.append(struct.unpack_from("<%dh" % (n * channels), r)[::channels])
    return fmt, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("--timeout", type=float, default=60)
    opts = ap.parse_args()
    opts.exe = os.path.abspath(opts.exe)
    opts.artifacts = os.path.abspath(opts.artifacts)
    if shutil.which("ffmpeg") is None:
        if os.environ.get("QX_REQUIRE_TOOLS"):
            fail("ffmpeg is missing; QX_REQUIRE_TOOLS asks for every tool")
        print("smoke: skipped: missing tool ffmpeg")
        sys.exit(77)
    os.makedirs(opts.artifacts, exist_ok=True)
    root = tempfile.mkdtemp(prefix="qx-smoke-player-")
    try:
        env = dict(os.environ)
        env.update(make_home(root))
        env["QT_QPA_PLATFORM"] = "offscreen"
        movie = os.path.join(root, "tone.mp4")
        r = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                            "testsrc2=size=320x240:rate=25:duration=20", "-f", "lavfi", "-i",
                            "sine=frequency=440:duration=20", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                            "-c:a", "aac", "-shortest", movie], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if r.returncode != 0:
            fail("the fixture could not be made: " + r.stderr.decode(errors="replace")[-2000:])
        out_wav = os.path.join(root, "played.wav")
        with open(os.path.join(env["HOME"], ".asoundrc"), "w", encoding="utf-8") as f:
            f.write('pcm.!default {\n  type file\n  slave.pcm "null"\n  file "%s"\n  format "wav"\n}\n' % out_wav)
        ready = os.path.join(root, "ready")
        script = os.path.join(root, "script.txt")
        with open(script, "w", encoding="utf-8") as f:
            f.write("wait main\nscreenshot %s/smoke-playing.png\ntouch %s\n" % (opts.artifacts, ready))
        env["QX_UI_SCRIPT"] = script
        settings = os.path.join(env["HOME"], "Documents", "Dreampaintbox", "QXVPlayer", "QXVPlayerConf.bin")
        with open(os.path.join(root, "stdout.txt"), "wb") as out, open(os.path.join(root, "stderr.txt"), "wb") as err:
            proc = subprocess.Popen([opts.exe, movie], env=env, stdout=out, stderr=err, cwd=root)
            deadline = time.monotonic() + opts.timeout

            started = None

            def played_enough():
                nonlocal started
                if not os.path.exists(out_wav):
                    return False
                if started is None:
                    started = time.monotonic()
                return os.path.getsize(out_wav) >= FILE_CAP or time.monotonic() - started >= 3.0

            while not (os.path.exists(ready) and os.path.exists(settings) and played_enough()):
                if proc.poll() is not None:
                    fail("the program ended (code %d) before it played" % proc.returncode, root)
                if time.monotonic() > deadline:
                    proc.kill()
                    proc.wait()
                    fail("no sound within %g s (settings %s)" % (opts.timeout, os.path.exists(settings)), root)
                time.sleep(0.05)
            proc.send_signal(signal.SIGTERM)
            try:
                code = proc.wait(timeout=opts.timeout)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                fail("no exit within %g s of SIGTERM" % opts.timeout, root)
        with open(os.path.join(root, "stderr.txt"), encoding="utf-8", errors="replace") as f:
            stderr = f.read()
        if code != 0:
            fail("exit code %d after SIGTERM" % code, root)
        for mark in SANITIZER_MARKS:
            if mark in stderr:
                fail("sanitizer report (%s)" % mark, root)
        fmt, runs = sounding_runs(out_wav)
        if not fmt or not runs:
            fail("the file received no sound", root)
        rate, channels = fmt[0], fmt[1]
        # The tone of each long sounding run (its rising zero crossings over
        # its time); the median of the runs.
        freqs, frames, peak = [], 0, 0
        for body in runs:
            peak = max(peak, max(abs(v) for v in body))
            frames += len(body)
            if len(body) < rate // 20:
                continue
            ups = [i for i in range(1, len(body)) if body[i - 1] < 0 <= body[i]]
            if len(ups) >= 2:
                freqs.append((len(ups) - 1) * rate / (ups[-1] - ups[0]))
        freqs.sort()
        freq = freqs[len(freqs) // 2] if freqs else 0
        seconds = frames / rate
        if peak < 1000 or abs(freq - 440) > 440 * 0.02:
            fail("the played sound measures %.1f Hz (peak %d, %.2f s at %d Hz, %d channels)" %
                 (freq, peak, seconds, rate, channels), root)
        print("runs: %d, tones %s" % (len(runs), ["%.1f" % f for f in freqs[:20]]))
        print("smoke: passed (%.1f Hz over %.2f s at %d Hz, %d channels; exit 0 after SIGTERM)" %
              (freq, seconds, rate, channels))
    finally:
        if not os.environ.get("QX_KEEP_SMOKE"):
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
