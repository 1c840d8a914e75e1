#!/usr/bin/env python3
"""QXVPlayerW's sound on a desktop's route: ALSA's default device is the pulse
plugin of a PulseAudio server (here a private one whose default sink is a
null sink), and the played sound is recorded from the sink's monitor.

Twin movies of ten seconds with a 50 ms 1 kHz beep at every whole second,
made by ffmpeg (MP4) and by the converter from it (QXV with QX-ADPCM sound):
each plays, offscreen through the script hook, with all ten beeps 1 s apart
(a beep may move by a device buffer when the machine starves the sound
server, and the first by what keeps the sound from starting; nothing goes
missing or comes twice).

Exit codes: 0 passed, 1 failed, 77 skipped (pulseaudio, parec, ffmpeg or
ALSA's pulse plugin missing and QX_REQUIRE_TOOLS not set).
"""
import argparse
import glob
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
import private_pulse  # noqa: E402

RATE = 44100
BEEPS = "aevalsrc='if(lt(mod(t\\,1)\\,0.05)\\,0.5*sin(2*PI*1000*t)\\,0)':s=44100:d=10"
failures = []


def check(ok, message):
    if not ok:
        failures.append(message)
        print("FAIL: " + message)
    return ok


def beep_onsets(raw):
    """Where each beep of 16-bit stereo PCM begins, in seconds: the first
    sample above 3000 after at least 10 ms below it."""
    samples = struct.unpack("<%dh" % (len(raw) // 2), raw[:len(raw) // 4 * 4])[::2]
    onsets, loud, quiet = [], False, 0
    for i, v in enumerate(samples):
        now = abs(v) > 3000
        quiet = 0 if now else quiet + 1
        if now and not loud:
            onsets.append(i / RATE)
            loud = True
        if loud and quiet > RATE // 100:
            loud = False
    return onsets


def run_player(exe, movie, home_root, server, name, timeout, check, enough, display=None):
    """The player on a movie with the route's ALSA configuration, offscreen
    or on the X server `display`, ended by SIGTERM once `enough(seconds
    since its main window showed)` says so (or at the hang bound); its exit
    and its output go through `check`. False when it did not show its
    window."""
    env = dict(os.environ)
    env.update(make_home(home_root))
    # The player reaches the server through ALSA only.
    env.pop("PULSE_SERVER", None)
    env["QT_QPA_PLATFORM"] = "xcb" if display else "offscreen"
    if display:
        env["DISPLAY"] = display
    conf = os.path.join(home_root, "asound.conf")
    private_pulse.alsa_config(conf, server)
    env["ALSA_CONFIG_PATH"] = conf
    ready = os.path.join(home_root, "ready")
    script = os.path.join(home_root, "script.txt")
    with open(script, "w", encoding="utf-8") as f:
        f.write("wait main\ntouch %s\n" % ready)
    env["QX_UI_SCRIPT"] = script
    err = open(os.path.join(home_root, "stderr.txt"), "wb")
    proc = subprocess.Popen([exe, movie], env=env, stdout=subprocess.DEVNULL, stderr=err, cwd=home_root)
    try:
        deadline = time.monotonic() + timeout
        while not os.path.exists(ready):
            if proc.poll() is not None or time.monotonic() > deadline:
                check(False, "%s: the player ended or did not show its window" % name)
                return False
            time.sleep(0.05)
        shown = time.monotonic()
        while time.monotonic() < deadline and proc.poll() is None and not enough(time.monotonic() - shown):
            time.sleep(0.25)
        proc.send_signal(signal.SIGTERM)
        try:
            code = proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, "%s: exit %s after SIGTERM" % (name, code))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        err.close()
    with open(os.path.join(home_root, "stderr.txt"), encoding="utf-8", errors="replace") as f:
        text = f.read()
    for mark in SANITIZER_MARKS:
        check(mark not in text, "%s: sanitizer report (%s)" % (name, mark))
    return True


def play(exe, movie, root, server, name, beeps, timeout):
    """The player on a movie, the sink's monitor recorded from before the
    start until `beeps` beeps and a quiet stretch after them are in (or the
    hang bound). The recorded PCM, or None."""
    home_root = os.path.join(root, name)
    os.makedirs(home_root)
    raw = os.path.join(home_root, "monitor.raw")
    rec = subprocess.Popen(["parec", "--server", server, "-d", "speakers.monitor", "--latency-msec=20",
                            "--format=s16le", "--rate=%d" % RATE, "--channels=2", raw],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # A null sink's monitor hands its first block only after the sink's
        # latency (up to two seconds with nothing playing): the player starts
        # once the recording runs, or its first beeps would fall before it.
        deadline = time.monotonic() + timeout
        while not (os.path.exists(raw) and os.path.getsize(raw) > 0):
            if rec.poll() is not None or time.monotonic() > deadline:
                check(False, "%s: the sink's monitor gave no sound to record" % name)
                return None
            time.sleep(0.02)
        last = [0.0]

        def all_beeps_in(elapsed):
            # Until every beep is in and a quiet stretch after the last: a
            # busy machine may start the sound late, so no fixed time is
            # enough.
            if elapsed - last[0] < 1.0:
                return False
            last[0] = elapsed
            with open(raw, "rb") as f:
                heard = f.read()
            onsets = beep_onsets(heard)
            return len(onsets) >= beeps and len(heard) / 4 / RATE - onsets[-1] >= 1.5

        shown = run_player(exe, movie, home_root, server, name, timeout, check, all_beeps_in)
    finally:
        rec.terminate()
        rec.wait()
    if not shown:
        return None
    with open(raw, "rb") as f:
        return f.read()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--conv", required=True)
    ap.add_argument("--timeout", type=float, default=120)
    opts = ap.parse_args()
    missing = [t for t in private_pulse.TOOLS + ("pacat", "parec", "ffmpeg") if shutil.which(t) is None]
    if not glob.glob("/usr/lib/*/alsa-lib/libasound_module_pcm_pulse.so"):
        missing.append("ALSA's pulse plugin")
    if missing:
        if os.environ.get("QX_REQUIRE_TOOLS"):
            print("FAILED: missing " + ", ".join(missing))
            return 1
        print("skipped: missing " + ", ".join(missing))
        return 77
    root = tempfile.mkdtemp(prefix="qx-player-route-")
    started = keeper = None
    try:
        mp4 = os.path.join(root, "beeps.mp4")
        qxv = os.path.join(root, "beeps.qxv")
        r = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                            "testsrc2=size=1280x720:rate=30:duration=10", "-f", "lavfi", "-i", BEEPS, "-c:v",
                            "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", "-shortest", mp4],
                           capture_output=True, text=True)
        if not check(r.returncode == 0, "ffmpeg: " + r.stderr[-2000:]):
            return 1
        r = subprocess.run([opts.conv, "-y", "-i", mp4, qxv], capture_output=True, text=True)
        if not check(r.returncode == 0 and os.path.exists(qxv), "QXVConv32: " + (r.stdout + r.stderr)[-2000:]):
            return 1
        started = private_pulse.start_pulse(root, "rate=%d sink_properties=device.description=Speakers" % RATE)
        if not check(started is not None, "the private pulseaudio did not answer"):
            return 1
        keeper = private_pulse.keep_sink_playing(started[1], RATE)
        server = started[1]
        for name, movie in (("qxv", qxv), ("mp4", mp4)):
            raw = play(os.path.abspath(opts.exe), movie, root, server, name, 10, opts.timeout)
            if raw is None:
                continue
            onsets = beep_onsets(raw)
            gaps = [b - a for a, b in zip(onsets, onsets[1:])]
            print("%s: %d beeps at %s s (recorded %.2f s)" %
                  (name, len(onsets), " ".join("%.3f" % t for t in onsets), len(raw) / 4 / RATE))
            if check(len(onsets) == 10, "%s: %d beeps of 10" % (name, len(onsets))):
                # The first beep may come late by what a starved machine
                # keeps the sound from starting; the feeder then catches up.
                check(0.5 <= gaps[0] <= 1.5 and all(0.85 <= g <= 1.15 for g in gaps[1:]),
                      "%s: beeps apart by %s s" % (name, " ".join("%.3f" % g for g in gaps)))
    finally:
        if keeper is not None:
            private_pulse.stop_keeping(keeper)
        if started is not None:
            private_pulse.stop_pulse(started)
        if not os.environ.get("QX_KEEP_SMOKE"):
            shutil.rmtree(root, ignore_errors=True)
    if failures:
        print("FAILED: %d failures" % len(failures))
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
