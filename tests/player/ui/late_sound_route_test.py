#!/usr/bin/env python3
"""QXVPlayerW keeps a late-starting sound with its picture on a desktop's
route: the player runs on an X server of its own (Xvfb), its sound goes
through ALSA's pulse plugin to a private PulseAudio server's null sink, and
both what the screen shows and what the sink plays are timed on one clock
(the system's wall clock) by outside tools.

Twin ten-second movies made by ffmpeg: the picture is dark with a bright
flash of three frames at each of EVENTS, the sound a 50 ms 1 kHz beep at
each of them. In one the sound starts with the picture; in the other its
stream starts LATE seconds after it (-itsoffset), the beeps still on the
flashes. Each twin as MP4 and, made from it by QXVConv32, as QXV (where the
converter gives the late sound its silence).

The picture: ffmpeg grabs a small square in the middle of the screen
(x11grab stamps every grab with the wall clock when it was taken) at
GRAB_FPS; a flash is the first grab whose brightness rises through half
the range. The sound: parec records the sink's monitor with a short
latency into a pipe read here, every read stamped with the wall clock when
it came back; the null sink plays on the system's clock, so the monitor's
sample k lies at start + k / RATE, and `start` is the earliest that any
read puts it at (a read never comes before its sound was played). The
events are unevenly spaced, so a beep a second late is not taken for one
on the next flash: the shift that lines up most beeps with flashes (within
30 ms) is found first, and the median of (beep - flash) over those pairs is
a run's offset.

The route's own delay is the same for both twins; what differs is the
player's. Every beep must be heard once, on its flash, and every run of a
late twin must lie within BOUND of the median of its on-time twin's runs.

Exit codes: 0 passed, 1 failed, 77 skipped (Xvfb, pulseaudio, parec, ffmpeg
with x11grab, or ALSA's pulse plugin missing and QX_REQUIRE_TOOLS not set).
"""
import argparse
import glob
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import private_pulse  # noqa: E402
from route_plays import RATE, beep_onsets, run_player  # noqa: E402

LATE = 0.978
EVENTS = (1.0, 2.3, 3.1, 4.6, 5.2, 6.9, 7.4, 8.8)
SCREEN = (640, 480)
GRAB = 64
GRAB_FPS = 200
BOUND = 0.040
failures = []


def check(ok, message):
    if not ok:
        failures.append(message)
        print("FAIL: " + message)
    return ok


def make_movie(path, late):
    """The flashing picture and, `late` seconds after it, the beeping sound
    whose beeps fall on the flashes."""
    # By frame number (30 per second): three frames from each event's.
    flash = "+".join("between(N\\,%d\\,%d)" % (round(e * 30), round(e * 30) + 2) for e in EVENTS)
    picture = "color=c=0x202020:s=640x360:r=30:d=10,geq=lum='if(%s\\,235\\,16)':cb=128:cr=128" % flash
    beep = "+".join("between(t+%.3f\\,%.3f\\,%.3f)" % (late, e, e + 0.05) for e in EVENTS)
    sound = "aevalsrc='if(%s\\,0.5*sin(2*PI*1000*t)\\,0)':s=%d:d=%.3f" % (beep, RATE, 10 - late)
    cmd = ["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", picture]
    if late:
        cmd += ["-itsoffset", "%.3f" % late]
    cmd += ["-f", "lavfi", "-i", sound, "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast",
            "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", path]
    return subprocess.run(cmd, capture_output=True, text=True)


def flash_onsets(stats):
    """Wall-clock times at which the grabbed square's mean brightness rises
    through half its range, from the grabber's per-frame statistics."""
    frames, t = [], None
    with open(stats, encoding="utf-8") as f:
        for line in f:
            if line.startswith("frame:"):
                # x11grab counts in microseconds (the printed seconds are
                # rounded to six digits).
                t = int(line.split("pts:")[1].split()[0]) * 1e-6
            elif line.startswith("lavfi.signalstats.YAVG=") and t is not None:
                frames.append((t, float(line.split("=")[1])))
    if not frames:
        return []
    low, high = min(y for _, y in frames), max(y for _, y in frames)
    if high - low < 5:
        return []
    mid = (low + high) / 2
    onsets, bright = [], False
    for t, y in frames:
        if y > mid and not bright:
            onsets.append(t)
        bright = y > mid
    return onsets


class MonitorRecorder:
    """parec on the sink's monitor into a pipe; each read is kept with the
    wall-clock time it came back."""

    def __init__(self, server):
        self.proc = subprocess.Popen(["parec", "--server", server, "-d", "speakers.monitor", "--latency-msec=10",
                                      "--format=s16le", "--rate=%d" % RATE, "--channels=2", "--raw"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)
        self.reads = []  # (wall-clock time, bytes so far)
        self.data = bytearray()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        fd = self.proc.stdout.fileno()
        while True:
            chunk = os.read(fd, 65536)
            now = time.time()
            if not chunk:
                break
            self.data += chunk
            self.reads.append((now, len(self.data)))

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.thread.join()

    def beeps(self):
        """Wall-clock times of the beeps' onsets on the sink's timeline."""
        if not self.reads:
            return []
        start = min(t - n / 4 / RATE for t, n in self.reads)
        return [start + t for t in beep_onsets(bytes(self.data))]


def play(exe, movie, root, server, display, name, timeout, runner=None):
    """The player on the movie with the screen and the sink's monitor
    recorded: (the grab's statistics file, beep times), or None. `runner`,
    if given, plays the movie in its place: runner(movie, home_root,
    server, display, timeout) -> whether it played."""
    home_root = os.path.join(root, name)
    os.makedirs(home_root)
    stats = os.path.join(home_root, "luma.txt")
    x, y = (SCREEN[0] - GRAB) // 2, (SCREEN[1] - GRAB) // 2 - 40
    grab_err = open(os.path.join(home_root, "grab-stderr.txt"), "wb")
    grabber = subprocess.Popen(["ffmpeg", "-v", "error", "-nostdin", "-y", "-thread_queue_size", "4096", "-f",
                                "x11grab", "-framerate", str(GRAB_FPS), "-video_size", "%dx%d" % (GRAB, GRAB), "-i",
                                "%s+%d,%d" % (display, x, y), "-copyts", "-vf",
                                "signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=" + stats, "-f", "null",
                                "-"],
                               stdout=subprocess.DEVNULL, stderr=grab_err)
    grab_err.close()
    monitor = MonitorRecorder(server)
    try:
        time.sleep(0.5)
        if runner is None:
            shown = run_player(exe, movie, home_root, server, name, timeout, check, lambda s: s >= 11.5, display)
        else:
            shown = runner(movie, home_root, server, display, timeout)
    finally:
        monitor.stop()
        grabber.send_signal(signal.SIGINT)
        try:
            grabber.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            grabber.kill()
            grabber.wait()
    print("%s: %.2f s of the monitor recorded in %d reads" % (name, len(monitor.data) / 4 / RATE, len(monitor.reads)))
    return (stats, monitor.beeps()) if shown and os.path.exists(stats) else None


def offsets(flashes, beeps):
    """beep - flash for the beeps that the best shift (the one lining up
    most beeps with flashes within 30 ms) pairs with a flash."""
    best = []
    for shift in set(b - f for b in beeps for f in flashes):
        pairs = [b - f for b in beeps for f in flashes if abs(b - f - shift) <= 0.03]
        if len(pairs) > len(best):
            best = pairs
    return best


def measure(exe, movie, root, server, display, name, timeout, runner=None):
    """A run's median offset (s), or None (runner: as play's)."""
    played = play(exe, movie, root, server, display, name, timeout, runner)
    if not check(played is not None, "%s: nothing recorded" % name):
        return None
    stats, beeps = played
    flashes = flash_onsets(stats)
    pairs = offsets(flashes, beeps)
    print("%s: %d flashes, %d beeps, offsets %s" % (name, len(flashes), len(beeps),
                                                    " ".join("%+.3f" % d for d in pairs)))
    # Every beep heard once, each on its flash.
    if not check(len(beeps) == len(EVENTS) and len(pairs) == len(EVENTS),
                 "%s: %d beeps heard, %d on flashes, of %d" % (name, len(beeps), len(pairs), len(EVENTS))):
        return None
    return statistics.median(pairs)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--conv", help="QXVConv32: the twins as QXV movies too")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--timeout", type=float, default=120)
    opts = ap.parse_args()
    missing = [t for t in private_pulse.TOOLS + ("pacat", "Xvfb", "parec", "ffmpeg") if shutil.which(t) is None]
    if not glob.glob("/usr/lib/*/alsa-lib/libasound_module_pcm_pulse.so"):
        missing.append("ALSA's pulse plugin")
    if not missing:
        devices = subprocess.run(["ffmpeg", "-hide_banner", "-devices"], capture_output=True, text=True).stdout
        missing += [d for d in ("x11grab",) if " %s " % d not in devices]
    if missing:
        if os.environ.get("QX_REQUIRE_TOOLS"):
            print("FAILED: missing " + ", ".join(missing))
            return 1
        print("skipped: missing " + ", ".join(missing))
        return 77
    root = tempfile.mkdtemp(prefix="qx-player-late-")
    started = keeper = xvfb = None
    try:
        movies = {}
        for twin, late in (("ontime", 0.0), ("late", LATE)):
            movies[("mp4", twin)] = os.path.join(root, twin + ".mp4")
            r = make_movie(movies[("mp4", twin)], late)
            if not check(r.returncode == 0, "ffmpeg: " + r.stderr[-2000:]):
                return 1
            if opts.conv:
                movies[("qxv", twin)] = os.path.join(root, twin + ".qxv")
                r = subprocess.run([opts.conv, "-y", "-i", movies[("mp4", twin)], movies[("qxv", twin)]],
                                   capture_output=True, text=True)
                if not check(r.returncode == 0, "QXVConv32: " + (r.stdout + r.stderr)[-2000:]):
                    return 1
        started = private_pulse.start_pulse(root, "rate=%d sink_properties=device.description=Speakers" % RATE)
        if not check(started is not None, "the private pulseaudio did not answer"):
            return 1
        keeper = private_pulse.keep_sink_playing(started[1], RATE)
        rfd, wfd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten",
                                 "tcp"], pass_fds=(wfd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(wfd)
        with os.fdopen(rfd) as f:
            number = f.readline().strip()
        if not check(number != "", "Xvfb did not start"):
            return 1
        display = ":" + number
        kinds = sorted(set(kind for kind, _ in movies))
        results = {key: [] for key in movies}
        for i in range(opts.runs):
            for kind in kinds:
                for twin in ("ontime", "late"):
                    d = measure(os.path.abspath(opts.exe), movies[(kind, twin)], root, started[1], display,
                                "%s-%s%d" % (kind, twin, i), opts.timeout)
                    if d is not None:
                        results[(kind, twin)].append(d)
        for kind in kinds:
            ontime, late = results[(kind, "ontime")], results[(kind, "late")]
            print("%s median offsets: on time %s; late %s" % (kind, " ".join("%+.3f" % d for d in ontime),
                                                              " ".join("%+.3f" % d for d in late)))
            if check(ontime and len(late) == opts.runs, "%s: runs missing" % kind):
                base = statistics.median(ontime)
                for i, d in enumerate(late):
                    check(abs(d - base) <= BOUND,
                          "%s late run %d: %+.3f s against the on-time twin's %+.3f s" % (kind, i, d, base))
    finally:
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait()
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
