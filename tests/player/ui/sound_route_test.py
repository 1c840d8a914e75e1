#!/usr/bin/env python3
"""QXVPlayerW's sound on a desktop's route, from its first sample: ALSA's
default device is the pulse plugin of a private PulseAudio server (its
default sink a null sink kept playing), and the played sound is recorded
from the sink's monitor (tests/player/ui/route_plays.py).

Movies with a 50 ms beep at each whole second, made by ffmpeg: H.264 1080p
in MP4, VP9 720p in WebM, and QXV 720p made by the converter. Each plays
PLAYS times, offscreen through the script hook; every beep must be heard
once, each 1 s after the one before from the first (within TOLERANCE, what
the anchor, mpv, holds on this route with room to spare): a start that
repeats the first moments of the sound, loses some of it or stalls is heard
as a beep twice, one missing or one out of step.

Then a seek while playing, as a user types it: the player on an X server
of its own (Xvfb), a 12 s H.264 movie whose beeps are 2 kHz from 6 s on,
the key 5 (50 %) typed SEEK_AT seconds after the first beep was heard: the
1 kHz beeps before it and the 2 kHz ones after it each 1 s after the one
before, all six of the second half heard once.

Exit codes: 0 passed, 1 failed, 77 skipped (pulseaudio, parec, ffmpeg,
ALSA's pulse plugin, Xvfb or xdotool missing and QX_REQUIRE_TOOLS not set).
"""
import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import route_plays  # noqa: E402

PLAYS = 5
SECONDS = 4  # beeps at 0, 1, 2 and 3 s
TOLERANCE = 0.020
SEEK_SECONDS = 12
SEEK_AT = 2.5
# The quiet after the last beep that ends a play: more than the beeps'
# spacing, so that a beep heard twice does not end it before the last one.
QUIET = 1.2
failures = []


def check(ok, message):
    if not ok:
        failures.append(message)
        print("FAIL: " + message)
    return ok


def make_movies(root, conv):
    """The three movies by name, or None (the failure reported)."""
    movies = {}
    for name, kind in (("mp4", "mp4"), ("vp9", "vp9"), ("source", "mp4-720")):
        path = os.path.join(root, "beeps-%s.%s" % (name, route_plays.KINDS[kind][3]))
        problem = route_plays.make_movie(path, kind, SECONDS)
        if not check(problem is None, "ffmpeg (%s): %s" % (kind, problem)):
            return None
        movies[name] = path
    movies["qxv"] = os.path.join(root, "beeps.qxv")
    problem = route_plays.make_qxv(conv, movies.pop("source"), movies["qxv"])
    if not check(problem is None, "QXVConv32: %s" % problem):
        return None
    return movies


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--conv", required=True)
    ap.add_argument("--plays", type=int, default=PLAYS)
    ap.add_argument("--timeout", type=float, default=120)
    opts = ap.parse_args()
    missing = route_plays.missing_tools(display=True)
    if missing:
        if os.environ.get("QX_REQUIRE_TOOLS"):
            print("FAILED: missing " + ", ".join(missing))
            return 1
        print("skipped: missing " + ", ".join(missing))
        return 77
    exe = os.path.abspath(opts.exe)
    root = tempfile.mkdtemp(prefix="qx-player-route-")
    route = xserver = None
    try:
        movies = make_movies(root, opts.conv)
        seek_movie = os.path.join(root, "seek.mp4")
        problem = route_plays.make_movie(seek_movie, "mp4-720", SEEK_SECONDS, high_from=SEEK_SECONDS / 2)
        if movies is None or not check(problem is None, "ffmpeg (seek): %s" % problem):
            return 1
        route = route_plays.Route(root)
        if not check(route.started is not None, "the private pulseaudio did not answer"):
            return 1
        for i in range(opts.plays):
            for name in ("qxv", "mp4", "vp9"):
                tag = "%s-%d" % (name, i)
                beeps, _, problems = route_plays.play_player(exe, movies[name], route, os.path.join(root, tag),
                                                             SECONDS, opts.timeout, quiet=QUIET)
                times = [t for t, _ in beeps]
                print("%s: beeps at %s s" % (tag, " ".join("%.3f" % t for t in times)))
                for p in problems + route_plays.spacing_faults(times, SECONDS, TOLERANCE):
                    check(False, "%s: %s" % (tag, p))
        xserver = route_plays.Xserver()
        if check(xserver.display is not None, "Xvfb did not start"):
            after = SEEK_SECONDS - SEEK_SECONDS // 2
            beeps, keyed, problems = route_plays.play_player(exe, seek_movie, route, os.path.join(root, "seek"),
                                                             int(SEEK_AT) + 1 + after, opts.timeout,
                                                             display=xserver.display, key_at=SEEK_AT, quiet=QUIET)
            print("seek: key 5 at %s s; beeps at %s" % ("%.3f" % keyed if keyed is not None else "-",
                                                       " ".join("%.3f/%s" % (t, tone) for t, tone in beeps)))
            for p in problems + route_plays.seek_faults(beeps, keyed, int(SEEK_AT), after, TOLERANCE):
                check(False, "seek: %s" % p)
    finally:
        route_plays.close_all(xserver, route, root)
    if failures:
        print("FAILED: %d failures" % len(failures))
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
