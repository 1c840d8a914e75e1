#!/usr/bin/env python3
"""QXVPlayerW's sound on a desktop's route, from its first sample: ALSA's
default device is the pulse plugin of a private PulseAudio server whose
null sink runs as deep as a desktop's (kept playing; --shallow keeps it at a
short latency), and the played sound is recorded from the sink's monitor
(tests/player/ui/route_plays.py).

Movies with a 50 ms beep at each whole second, made by ffmpeg: H.264 1080p
in MP4, VP9 720p in WebM, and QXV 720p made by the converter. Each plays
PLAYS times, offscreen through the script hook; every beep must be heard
once, each 1 s after the one before from the first (within TOLERANCE, what
the anchor, mpv, holds on this route with room to spare): a start that
repeats the first moments of the sound, loses some of it or stalls is heard
as a beep twice, one missing or one out of step. (A seek, an open and a
speed change, with the picture read against the sound, are
restart_route_test.py's.)

Exit codes: 0 passed, 1 failed, 77 skipped (pulseaudio, parec, ffmpeg or
ALSA's pulse plugin missing and QX_REQUIRE_TOOLS not set).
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
    ap.add_argument("--shallow", action="store_true", help="the sink at a short latency")
    ap.add_argument("--timeout", type=float, default=120)
    opts = ap.parse_args()
    code = route_plays.tools_or_exit()
    if code is not None:
        return code
    exe = os.path.abspath(opts.exe)
    root = tempfile.mkdtemp(prefix="qx-player-route-")
    route = None
    try:
        movies = make_movies(root, opts.conv)
        if movies is None:
            return 1
        route = route_plays.Route(root, shallow=opts.shallow)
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
    finally:
        route_plays.close_all(None, route, root)
    if failures:
        print("FAILED: %d failures" % len(failures))
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
