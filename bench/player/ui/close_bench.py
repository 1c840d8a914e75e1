#!/usr/bin/env python3
"""How long QXVPlayerW takes to close while it plays, beside ffmpeg.

The player plays a movie (offscreen, through the script hook) on ALSA's
default device made the pulse plugin of a private PulseAudio server (tests/
ui/support/private_pulse.py); after `--play` seconds it gets SIGTERM, as
the desktop's close does, and the time until its process has ended is
taken. The anchor, in the same rounds: ffmpeg playing the same MP4 in real
time to the same ALSA device, ended the same way. Prints each run and the
medians, in seconds.

    python3 bench/player/ui/close_bench.py --exe build/player/ui/QXVPlayerW \
        --conv build/converter/QXVConv32 [--runs 5] [--play 4]
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "tests", "ui", "support"))
from smoke_run import make_home  # noqa: E402
import private_pulse  # noqa: E402


def timed_close(cmd, env, cwd, ready, play):
    """Starts cmd, waits for `ready` (a file, or None: at once), lets it run
    `play` seconds, sends SIGTERM and returns the seconds until it ended."""
    proc = subprocess.Popen(cmd, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 120
    while ready and not os.path.exists(ready):
        if proc.poll() is not None or time.monotonic() > deadline:
            proc.kill()
            proc.wait()
            return None
        time.sleep(0.02)
    time.sleep(play)
    t0 = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    proc.wait()
    return time.monotonic() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--conv", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--play", type=float, default=4.0)
    opts = ap.parse_args()
    opts.exe = os.path.abspath(opts.exe)
    root = tempfile.mkdtemp(prefix="qx-close-bench-")
    started = None
    try:
        mp4 = os.path.join(root, "f.mp4")
        qxv = os.path.join(root, "f.qxv")
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=1280x720:rate=30:duration=20", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=44100:duration=20", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                        "-c:a", "aac", "-ac", "2", "-shortest", mp4], check=True)
        subprocess.run([opts.conv, "-y", "-i", mp4, qxv], check=True, stdout=subprocess.DEVNULL)
        started = private_pulse.start_pulse(root, "rate=44100 sink_properties=device.description=Speakers")
        if started is None:
            print("the private pulseaudio did not answer")
            return 1
        env = dict(os.environ)
        env.update(make_home(root))
        env.pop("PULSE_SERVER", None)
        env["QT_QPA_PLATFORM"] = "offscreen"
        conf = os.path.join(root, "asound.conf")
        private_pulse.alsa_config(conf, started[1])
        env["ALSA_CONFIG_PATH"] = conf
        ready = os.path.join(root, "ready")
        script = os.path.join(root, "script.txt")
        with open(script, "w", encoding="utf-8") as f:
            f.write("wait main\ntouch %s\n" % ready)
        env["QX_UI_SCRIPT"] = script
        results = {"QXVPlayerW f.qxv": [], "QXVPlayerW f.mp4": [], "ffmpeg -re f.mp4 -f alsa": []}
        for run in range(opts.runs):
            for movie in (qxv, mp4):
                if os.path.exists(ready):
                    os.remove(ready)
                t = timed_close([opts.exe, movie], env, root, ready, opts.play)
                results["QXVPlayerW " + os.path.basename(movie)].append(t)
            t = timed_close(["ffmpeg", "-v", "quiet", "-nostdin", "-re", "-i", mp4, "-vn", "-f", "alsa", "default"],
                            env, root, None, opts.play)
            results["ffmpeg -re f.mp4 -f alsa"].append(t)
            print("round %d: %s" % (run + 1, "  ".join("%s %.3f s" % (k, v[-1] if v[-1] is not None else -1)
                                                   for k, v in results.items())))
        for k, v in results.items():
            ok = [x for x in v if x is not None]
            print("%-26s median %.3f s, max %.3f s over %d runs" % (k, statistics.median(ok), max(ok), len(ok)))
    finally:
        if started is not None:
            private_pulse.stop_pulse(started)
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
