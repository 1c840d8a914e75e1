#!/usr/bin/env python3
"""QXVPlayerW's picture and sound through a restart, on a desktop's route:
the player on an X server of its own (Xvfb), its sound through ALSA's
default device (the pulse plugin) or through the sound server's client
library, to a private PulseAudio whose null sink runs as deep as a
desktop's does (tests/player/ui/route_plays.py; --shallow keeps it
short). What the sink plays is recorded from its monitor, and the frame
numbers drawn in the movie are read from the screen
(tests/player/ui/route_picture.py): at every moment, the media time heard
against the frame shown.

The movie: 20 s of 1280x720 H.264 at 30 frames a second, a key frame a
second, AAC at 48 kHz with a 50 ms beep at each whole second (1 kHz, 2 kHz
from 10 s on), made by ffmpeg; and its QXV made by the converter.

--check seek: the key 5 (50 %) typed 4.5 s after the first beep, MP4 and
QXV on both routes: the seek heard within 0.8 s of the key, the beeps
before it and the ten after it each 1 s after the one before (within
20 ms) to the end, no old beep among them, and the picture's place
against the sound in each second after the seek that of before within
20 ms (tests/player/ui/route_checks.py).

--check open: a 1080p MP4 plays and the movie is opened by File > Open
(the script hook's command 57601, its chooser answered), on both routes:
from a second after the open on, the frame shown advances 27 to 33 frames
a second to the movie's end, and its twenty beeps are 1 s apart.

--check speed: the QXV movie at the speed the user left the player at
(x0.5, x1.5 and x2 from the settings file) through ALSA, and at x1 changed
while playing by the keys (Shift+. twice to x1.5, then Shift+, four times
to x0.5) on both routes: beeps 1/speed s apart, and the picture against
the sound at each speed that at x1 (from the settings) within 40 ms.

The tolerances are what mpv holds on this route (bench/player/ui/
restart_route_bench.py runs it beside the player).

Exit codes: 0 passed, 1 failed, 77 skipped (pulseaudio, parec, ffmpeg with
x11grab, Xvfb, xdotool or ALSA's pulse plugin missing and QX_REQUIRE_TOOLS
not set).
"""
import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import route_checks  # noqa: E402
import route_picture  # noqa: E402
import route_plays  # noqa: E402

failures = []


def check(ok, message):
    if not ok:
        failures.append(message)
        print("FAIL: " + message)
    return ok


def report(tag, result, c):
    """Prints a play's figures and fails on its faults."""
    print("%s: %s" % (tag, c.describe()), flush=True)
    for fault in result.problems + c.faults:
        check(False, "%s: %s" % (tag, fault))


def movies(root, conv, check_name):
    """The movies a check plays, by name, or None (said)."""
    found = {"mp4": os.path.join(root, "movie.mp4"), "qxv": os.path.join(root, "movie.qxv")}
    problem = route_picture.make_coded_movie(found["mp4"])
    if not check(problem is None, "ffmpeg: %s" % problem):
        return None
    problem = route_plays.make_qxv(conv, found["mp4"], found["qxv"])
    if not check(problem is None, "QXVConv32: %s" % problem):
        return None
    if check_name == "open":
        found["first"] = os.path.join(root, "first.mp4")
        problem = route_picture.make_coded_movie(found["first"], seconds=30, size="1920x1080", high_from=0,
                                                 base=route_checks.OTHER_BASE)
        if not check(problem is None, "ffmpeg (1080p): %s" % problem):
            return None
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--conv", required=True)
    ap.add_argument("--check", required=True, choices=("seek", "open", "speed"))
    ap.add_argument("--shallow", action="store_true", help="the sink at a short latency")
    ap.add_argument("--timeout", type=float, default=120)
    opts = ap.parse_args()
    code = route_plays.tools_or_exit(grab=True)
    if code is not None:
        return code
    routes = (route_checks.Program(os.path.abspath(opts.exe)),
              route_checks.Program(os.path.abspath(opts.exe), direct=True))
    root = tempfile.mkdtemp(prefix="qx-player-restart-")
    route = xserver = None
    try:
        found = movies(root, opts.conv, opts.check)
        if found is None:
            return 1
        route = route_plays.Route(root, shallow=opts.shallow)
        if not check(route.started is not None, "the private pulseaudio did not answer"):
            return 1
        xserver = route_plays.Xserver()
        if not check(xserver.display is not None, "Xvfb did not start"):
            return 1
        # ALSA takes its configuration's path up to a space: none in a home.
        home = lambda tag: os.path.join(root, tag.replace(" ", "-"))  # noqa: E731
        if opts.check == "seek":
            for kind in ("mp4", "qxv"):
                for program in routes:
                    tag = "seek %s %s" % (kind, program.name())
                    result = route_checks.seek_play(program, route, home(tag), found[kind], opts.timeout,
                                                    xserver.display)
                    report(tag, result, route_checks.seek_check(result, route_checks.KEY_AT))
        elif opts.check == "open":
            for program in routes:
                tag = "open %s" % program.name()
                result = route_checks.open_play(program, route, home(tag), found["first"], found["mp4"],
                                                opts.timeout, xserver.display)
                report(tag, result, route_checks.open_check(result))
        else:
            base = home("settings")
            offsets = []
            for speed in (1.0, 0.5, 1.5, 2.0):
                tag = "speed x%g %s" % (speed, routes[0].name())
                os.makedirs(home(tag))
                if not check(route_checks.speed_home(routes[0], route, base, home(tag), speed, opts.timeout),
                             "%s: no settings file after a first start" % tag):
                    return 1
                result = route_checks.speed_play(routes[0], route, home(tag), found["qxv"], opts.timeout,
                                                 xserver.display, speed)
                c = route_checks.speed_check(result, (speed,))
                report(tag, result, c)
                offsets.append((speed, c.figures["offsets"][0]))
            for fault in route_checks.speed_faults(offsets[0][1], offsets[1:]):
                check(False, fault)
            speeds = (1.0,) + tuple(to for _, to in route_checks.CHANGES)
            for program in routes:
                tag = "speed keys %s" % program.name()
                result = route_checks.speed_play(program, route, home(tag), found["qxv"], opts.timeout,
                                                 xserver.display, changes=route_checks.CHANGES)
                c = route_checks.speed_check(result, speeds, ["speed%d" % (i + 1) for i in range(len(speeds) - 1)])
                report(tag, result, c)
                # Against the play at x1 above: this play's own x1 stretch
                # is its first seconds, where the start's placement settles.
                at = list(zip(speeds, c.figures.get("offsets", [])))
                for fault in route_checks.speed_faults(offsets[0][1], at[1:]):
                    check(False, "%s: %s" % (tag, fault))
    finally:
        route_plays.close_all(xserver, route, root)
    if failures:
        print("FAILED: %d failures" % len(failures))
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
