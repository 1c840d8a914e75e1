#!/usr/bin/env python3
"""QXVPlayerW at double speed on a desktop's route: ALSA's default device is
the pulse plugin of a private PulseAudio server whose default sink is a null
sink, and the played sound is recorded from the sink's monitor.

A QXV movie of four seconds holding a 660 Hz tone at half scale (made by
ffmpeg and the converter, 16-bit sound) plays at the speed the user left the
player at (the settings' speed index, x2.0): the tone sounds no longer than
two seconds and keeps its pitch within 5 cents and its level within 0.2 dB,
read from the recording with numpy (a long Hann window, the peak fitted
between bins).

Exit codes: 0 passed, 1 failed, 77 skipped (pulseaudio, parec, ffmpeg,
numpy or ALSA's pulse plugin missing and QX_REQUIRE_TOOLS not set).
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

try:
    import numpy  # noqa: F401
except ImportError:
    # An interpreter of its own (a version manager's) may lack the system's
    # numpy: the system's interpreter has it.
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "support"))
from smoke_run import SANITIZER_MARKS, make_home  # noqa: E402
import private_pulse  # noqa: E402

RATE = 44100
SECONDS = 4
SPEED_INDEX, SPEED = 7, 2.0  # the speed table's x2.0
SPEED_INDEX_OFFSET = 0x650   # SpeedIndex in QXVPlayerConf.bin
failures = []


def check(ok, message):
    if not ok:
        failures.append(message)
        print("FAIL: " + message)
    return ok


def run_player(exe, args, home, server, timeout, enough, close=False):
    """The player offscreen on the route's ALSA configuration until
    `enough()` (or the hang bound), then SIGTERM; with `close`, until it
    closes its main window itself (the script's close, as the close box
    does). False when its main window did not show."""
    env = dict(os.environ)
    env.update(make_home(home))
    env.pop("PULSE_SERVER", None)
    env["QT_QPA_PLATFORM"] = "offscreen"
    conf = os.path.join(home, "asound.conf")
    private_pulse.alsa_config(conf, server)
    env["ALSA_CONFIG_PATH"] = conf
    ready = os.path.join(home, "ready")
    if os.path.exists(ready):
        os.remove(ready)
    script = os.path.join(home, "script.txt")
    with open(script, "w", encoding="utf-8") as f:
        f.write("wait main\ntouch %s\n%s" % (ready, "close\n" if close else ""))
    env["QX_UI_SCRIPT"] = script
    err_path = os.path.join(home, "stderr.txt")
    with open(err_path, "ab") as err:
        proc = subprocess.Popen([exe] + args, env=env, stdout=subprocess.DEVNULL, stderr=err, cwd=home)
        try:
            deadline = time.monotonic() + timeout
            while not os.path.exists(ready):
                if proc.poll() is not None or time.monotonic() > deadline:
                    return check(False, "the player ended or did not show its window")
                time.sleep(0.05)
            while time.monotonic() < deadline and proc.poll() is None and not enough():
                time.sleep(0.25)
            if not close:
                proc.send_signal(signal.SIGTERM)
            try:
                code = proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                code = None
            check(code == 0, "exit %s after %s" % (code, "closing" if close else "SIGTERM"))
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    with open(err_path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    for mark in SANITIZER_MARKS:
        check(mark not in text, "sanitizer report (%s)" % mark)
    return True


def settings_file(home):
    for folder, _, files in os.walk(home):
        if "QXVPlayerConf.bin" in files:
            return os.path.join(folder, "QXVPlayerConf.bin")
    return None


def tone_span(np, x):
    """The stretch where the 10 ms envelope is above a tenth of its top."""
    env = np.sqrt(np.convolve(x ** 2, np.ones(RATE // 100) / (RATE // 100), mode="same"))
    on = np.where(env > env.max() * 0.1)[0]
    return x[on[0]:on[-1] + 1] if len(on) else x[:0]


def sounding_seconds(np, span):
    """How long the tone sounds: its 5 ms windows at half its median level
    or more (a starved sound server pauses the sink without losing sound)."""
    w = RATE // 200
    n = len(span) // w
    level = np.sqrt(np.mean(span[:n * w].reshape(n, w) ** 2, axis=1))
    return float(np.sum(level >= np.median(level) * 0.5)) * w / RATE


def steady_part(np, span):
    """The longest stretch of the tone without a dip (a 5 ms window below
    half the median level): a machine that starves the sound server leaves
    gaps in what the sink plays, which are not the player's sound."""
    w = RATE // 200
    n = len(span) // w
    level = np.sqrt(np.mean(span[:n * w].reshape(n, w) ** 2, axis=1))
    good = level > np.median(level) * 0.5
    best, start = (0, 0), None
    for i, g in enumerate(list(good) + [False]):
        if g and start is None:
            start = i
        elif not g and start is not None:
            best = max(best, (i - start, start))
            start = None
    return span[best[1] * w:(best[1] + best[0]) * w]


def strongest_hz(np, x, low, high):
    """The strongest frequency between low and high in the middle 3/5 (at
    most 32768 samples) of x: a Hann window, zero-padded, the peak fitted by
    a parabola through the log magnitudes of its bin and the two beside."""
    count = min(32768, len(x) * 3 // 5)
    first = (len(x) - count) // 2
    size = 1 << 22
    spectrum = np.abs(np.fft.rfft(x[first:first + count] * np.hanning(count), size))
    hz = np.arange(len(spectrum)) * RATE / size
    k = int(np.argmax(np.where((hz >= low) & (hz <= high), spectrum, 0)))
    a, b, c = np.log(spectrum[k - 1:k + 2])
    return (k + 0.5 * (a - c) / (a - 2 * b + c)) * RATE / size


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--conv", required=True)
    ap.add_argument("--timeout", type=float, default=120)
    opts = ap.parse_args()
    missing = [t for t in private_pulse.TOOLS + ("pacat", "parec", "ffmpeg") if shutil.which(t) is None]
    if not glob.glob("/usr/lib/*/alsa-lib/libasound_module_pcm_pulse.so"):
        missing.append("ALSA's pulse plugin")
    try:
        import numpy as np
    except ImportError:
        missing.append("numpy")
    if missing:
        if os.environ.get("QX_REQUIRE_TOOLS"):
            print("FAILED: missing " + ", ".join(missing))
            return 1
        print("skipped: missing " + ", ".join(missing))
        return 77
    root = tempfile.mkdtemp(prefix="qx-player-speed-")
    started = keeper = None
    try:
        mp4 = os.path.join(root, "tone.mp4")
        qxv = os.path.join(root, "tone.qxv")
        tone = "0.5*sin(2*PI*660*t)"
        r = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                            "testsrc2=size=320x240:rate=25:duration=%d" % SECONDS, "-f", "lavfi", "-i",
                            "aevalsrc=%s|%s:s=%d:d=%d" % (tone, tone, RATE, SECONDS), "-c:v", "libx264", "-pix_fmt",
                            "yuv420p", "-c:a", "aac", "-b:a", "256k", "-shortest", mp4], capture_output=True, text=True)
        if not check(r.returncode == 0, "ffmpeg: " + r.stderr[-2000:]):
            return 1
        r = subprocess.run([opts.conv, "-y", "-i", mp4, "-ar", str(RATE), "-ac", "2", "-as", "16", qxv],
                           capture_output=True, text=True)
        if not check(r.returncode == 0 and os.path.exists(qxv), "QXVConv32: " + (r.stdout + r.stderr)[-2000:]):
            return 1
        source = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", mp4, "-f", "s16le", "-ac", "1", "-"],
                                capture_output=True).stdout
        source = np.frombuffer(source, dtype="<i2").astype(float)
        source_rms = float(np.sqrt(np.mean(source[RATE:3 * RATE] ** 2)))

        started = private_pulse.start_pulse(root, "rate=%d sink_properties=device.description=Speakers" % RATE)
        if not check(started is not None, "the private pulseaudio did not answer"):
            return 1
        server = started[1]
        keeper = private_pulse.keep_sink_playing(server, RATE)

        # The speed the user left the player at: a first start, closed as
        # the user closes it, writes the settings, which then hold x2.0.
        home = os.path.join(root, "player")
        os.makedirs(home)
        if not run_player(os.path.abspath(opts.exe), [], home, server, opts.timeout, lambda: False, close=True):
            return 1
        conf = settings_file(home)
        if not check(conf is not None, "no QXVPlayerConf.bin after the first start"):
            return 1
        with open(conf, "r+b") as f:
            f.seek(SPEED_INDEX_OFFSET)
            f.write(struct.pack("<i", SPEED_INDEX))

        raw = os.path.join(root, "monitor.raw")
        rec = subprocess.Popen(["parec", "--server", server, "-d", "speakers.monitor", "--latency-msec=20",
                                "--format=s16le", "--rate=%d" % RATE, "--channels=2", raw],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + opts.timeout
            while not (os.path.exists(raw) and os.path.getsize(raw) > 0):
                if rec.poll() is not None or time.monotonic() > deadline:
                    check(False, "the sink's monitor gave no sound to record")
                    return 1
                time.sleep(0.02)
            last = [0.0]

            def tone_over():
                # The tone in and a second of quiet after it: a busy machine
                # may start the sound late, so no fixed time is enough.
                if time.monotonic() - last[0] < 1.0:
                    return False
                last[0] = time.monotonic()
                with open(raw, "rb") as f:
                    heard = np.frombuffer(f.read(), dtype="<i2")
                left = heard[:len(heard) // 2 * 2:2].astype(float)
                loud = np.where(np.abs(left) > 3000)[0]
                return len(loud) > 0 and len(left) - loud[-1] > RATE and loud[-1] - loud[0] > RATE

            if not run_player(os.path.abspath(opts.exe), [qxv], home, server, opts.timeout, tone_over):
                return 1
        finally:
            rec.terminate()
            rec.wait()
        with open(raw, "rb") as f:
            heard = np.frombuffer(f.read(), dtype="<i2")
        span = tone_span(np, heard[:len(heard) // 2 * 2:2].astype(float))
        seconds = sounding_seconds(np, span)
        if not check(seconds > 1.0, "no tone recorded (%.3f s)" % seconds):
            return 1
        steady = steady_part(np, span)
        if not check(len(steady) >= RATE // 2, "no half second of the tone without a dip (%.3f s)" %
                     (len(steady) / RATE)):
            return 1
        hz = strongest_hz(np, steady, 640, 680)
        cents = 1200 * np.log2(hz / 660)
        core = steady[len(steady) // 10:len(steady) * 9 // 10]
        level = 20 * np.log10(float(np.sqrt(np.mean(core ** 2))) / source_rms)
        print("x%.1f: the tone sounds %.3f s of %.3f s recorded (%.3f s at the speed; %.3f s without a dip), "
              "%.3f Hz (%+.2f cents), level %+.3f dB" %
              (SPEED, seconds, len(span) / RATE, SECONDS / SPEED, len(steady) / RATE, hz, cents, level))
        check(abs(cents) <= 5, "the tone at %.3f Hz, %+.2f cents off 660 Hz" % (hz, cents))
        check(abs(level) <= 0.2, "the level %+.3f dB off the source's" % level)
        # The tone never sounds longer than the movie at the speed (and the
        # stretch's last window): a speed not applied would. A sound that
        # starts late loses its first part (the picture leads; on a starved
        # machine up to half a second), so the lower bound is loose.
        check(SECONDS / SPEED / 2 <= seconds <= SECONDS / SPEED + 0.05,
              "the tone sounds %.3f s, not %.3f s" % (seconds, SECONDS / SPEED))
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
