#!/usr/bin/env python3
"""QXVPlayerW keeps a late-starting sound with its picture on a desktop's
route: the player runs on an X server of its own (Xvfb), its sound goes
through ALSA's pulse plugin (or with --direct through the sound server's
client library) to a private PulseAudio server whose null sink runs as deep
as a desktop's (tests/player/ui/route_plays.py; --shallow keeps it short),
and both what the screen shows and what the sink plays are timed on one
clock (the system's monotonic clock) by outside tools.

Twin ten-second movies made by ffmpeg: the picture is dark with a bright
flash of three frames at each of EVENTS, the sound a 50 ms 1 kHz beep at
each of them. In one the sound starts with the picture; in the other its
stream starts LATE seconds after it (-itsoffset), the beeps still on the
flashes. Each twin as MP4 and, made from it by QXVConv32, as QXV (where the
converter gives the late sound its silence).

The picture: ffmpeg grabs a small square in the middle of the screen
(x11grab stamps every grab with the wall clock when it was taken, turned
into the monotonic clock here) at GRAB_FPS; a flash is the first grab whose
brightness rises through half the range. The sound: the sink's monitor
(route_plays.Monitor), whose recording is put on the clock by the markers
of the stream that keeps the sink playing. The events are unevenly
spaced, so a beep a second late is not taken for one on the next flash:
the shift that lines up most beeps with flashes (within 30 ms) is found
first, and the median of (beep - flash) over those pairs is a run's
offset.

The route's own delay is the same for both twins; what differs is the
player's. Every beep must be heard once, on its flash, and every run of a
late twin must lie within BOUND of the median of its on-time twin's runs.

Exit codes: 0 passed, 1 failed, 77 skipped (Xvfb, pulseaudio, parec, ffmpeg
with x11grab, or ALSA's pulse plugin missing and QX_REQUIRE_TOOLS not set).
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import route_picture  # noqa: E402
import route_plays  # noqa: E402
from route_plays import RATE, run_player  # noqa: E402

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


def play(exe, movie, root, route, display, name, timeout, runner=None, direct=False, cpus=None):
    """The player on the movie with the screen and the sink's monitor
    recorded: (the grab's statistics file, the monotonic time of its wall
    clock's 0, beep times), or None. `runner`, if given, plays the movie in
    its place: runner(movie, home_root, server, display, timeout) -> whether
    it played. With `direct` the player reaches the sound server through
    its client library; with `cpus` it runs on those cores."""
    home_root = os.path.join(root, name)
    os.makedirs(home_root)
    stats = os.path.join(home_root, "luma.txt")
    x, y = (SCREEN[0] - GRAB) // 2, (SCREEN[1] - GRAB) // 2 - 40
    shift = route_picture.wall_to_monotonic()
    grab_err = open(os.path.join(home_root, "grab-stderr.txt"), "wb")
    grabber = subprocess.Popen(["ffmpeg", "-v", "error", "-nostdin", "-y", "-thread_queue_size", "4096", "-f",
                                "x11grab", "-framerate", str(GRAB_FPS), "-video_size", "%dx%d" % (GRAB, GRAB), "-i",
                                "%s+%d,%d" % (display, x, y), "-copyts", "-vf",
                                "signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=" + stats, "-f", "null",
                                "-"],
                               stdout=subprocess.DEVNULL, stderr=grab_err)
    grab_err.close()
    monitor = route.monitor()
    try:
        route_plays.wait_for("the sink's monitor", monitor.recording, timeout)
        time.sleep(0.5)
        if runner is None:
            shown = run_player(exe, movie, home_root, route.server, name, timeout, check, lambda s: s >= 11.5,
                               display, direct, cpus)
        else:
            shown = runner(movie, home_root, route.server, display, timeout)
        # What the sink still plays (a deep sink hands it over later).
        played = time.monotonic()
        route_plays.wait_for("the sink's sound", lambda: (monitor.heard_until() or 0) > played, timeout)
    finally:
        monitor.stop()
        grabber.send_signal(signal.SIGINT)
        try:
            grabber.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            grabber.kill()
            grabber.wait()
    print("%s: %.2f s of the monitor recorded" % (name, monitor.seconds()))
    beeps = [t for t, _ in monitor.beeps()]
    return (stats, shift, beeps) if shown and os.path.exists(stats) else None


def offsets(flashes, beeps):
    """beep - flash for the beeps that the best shift (the one lining up
    most beeps with flashes within 30 ms) pairs with a flash."""
    best = []
    for shift in set(b - f for b in beeps for f in flashes):
        pairs = [b - f for b in beeps for f in flashes if abs(b - f - shift) <= 0.03]
        if len(pairs) > len(best):
            best = pairs
    return best


def measure(exe, movie, root, route, display, name, timeout, runner=None, direct=False, cpus=None):
    """A run's median offset (s), or None (runner, direct, cpus: as play's)."""
    played = play(exe, movie, root, route, display, name, timeout, runner, direct, cpus)
    if not check(played is not None, "%s: nothing recorded" % name):
        return None
    stats, shift, beeps = played
    flashes = [t - shift for t in flash_onsets(stats)]
    pairs = offsets(flashes, beeps)
    print("%s: %d flashes, %d beeps, offsets %s" % (name, len(flashes), len(beeps),
                                                    " ".join("%+.3f" % d for d in pairs)))
    # Every beep heard once, each on its flash.
    if not check(len(beeps) == len(EVENTS) and len(pairs) == len(EVENTS),
                 "%s: %d beeps heard, %d on flashes, of %d" % (name, len(beeps), len(pairs), len(EVENTS))):
        # Which ones went astray: both series from the first flash (or beep).
        origin = min(flashes) if flashes else min(beeps, default=0)
        print("%s: flashes at %s; beeps at %s (s from the first flash)" %
              (name, " ".join("%.3f" % (t - origin) for t in sorted(flashes)),
               " ".join("%.3f" % (t - origin) for t in sorted(beeps))))
        return None
    return statistics.median(pairs)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--conv", help="QXVConv32: the twins as QXV movies too")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--direct", action="store_true", help="the player on the sound server's client library")
    ap.add_argument("--shallow", action="store_true", help="the sink at a short latency")
    ap.add_argument("--timeout", type=float, default=120)
    opts = ap.parse_args()
    code = route_plays.tools_or_exit(grab=True)
    if code is not None:
        return code
    root = tempfile.mkdtemp(prefix="qx-player-late-")
    route = xserver = None
    try:
        movies = {}
        for twin, late in (("ontime", 0.0), ("late", LATE)):
            movies[("mp4", twin)] = os.path.join(root, twin + ".mp4")
            r = make_movie(movies[("mp4", twin)], late)
            if not check(r.returncode == 0, "ffmpeg: " + r.stderr[-2000:]):
                return 1
            if opts.conv:
                movies[("qxv", twin)] = os.path.join(root, twin + ".qxv")
                problem = route_plays.make_qxv(opts.conv, movies[("mp4", twin)], movies[("qxv", twin)])
                if not check(problem is None, "QXVConv32: %s" % problem):
                    return 1
        route = route_plays.Route(root, shallow=opts.shallow)
        if not check(route.started is not None, "the private pulseaudio did not answer"):
            return 1
        xserver = route_plays.Xserver(SCREEN)
        if not check(xserver.display is not None, "Xvfb did not start"):
            return 1
        kinds = sorted(set(kind for kind, _ in movies))
        results = {key: [] for key in movies}
        for i in range(opts.runs):
            for kind in kinds:
                for twin in ("ontime", "late"):
                    d = measure(os.path.abspath(opts.exe), movies[(kind, twin)], root, route, xserver.display,
                                "%s-%s%d" % (kind, twin, i), opts.timeout, direct=opts.direct)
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
        route_plays.close_all(xserver, route, root)
    if failures:
        print("FAILED: %d failures" % len(failures))
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
