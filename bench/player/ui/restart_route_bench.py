#!/usr/bin/env python3
"""QXVPlayerW's picture and sound through a restart on a desktop's route,
beside mpv: the plays and checks of tests/player/ui/restart_route_test.py
(tests/player/ui/route_checks.py), in the counts a release is judged by.

The route of tests/player/ui/route_plays.py: a private PulseAudio whose null
sink runs as deep as a desktop's (`--shallow`: at a short latency), its
monitor recorded; the programs on Xvfb, their frame numbers read from the
screen. The player reaches the server through ALSA's default device
(`--route alsa`) or its client library (`--route direct`); mpv plays beside
it with its ALSA output, or its PulseAudio output on the direct route.
mpv plays the MP4 where the player plays the QXV conversion.

  seek   `--seeks` seeks in the MP4 and `--qxv-seeks` in the QXV: the key 5
         4.5 s after the first beep (mpv: its seek command). Prints the
         seek heard after the key, the worst beep step from 1 s, the
         picture's offset against the heard sound before and after, and
         the worst second after it against before.
  open   `--opens` opens of the movie while a 1080p MP4 plays: the frames
         shown 1, 2, 3, 5 and 8 s after the open, the fewest and most a
         second, its first beep after the open, the worst step, its offset.
  speed  `--speed-plays` plays at each of x1, x0.5, x1.5 and x2 (the
         player's from its settings, mpv's --speed), and `--speed-plays`
         plays changed while playing (x1, then x1.5, then x0.5: the keys,
         or mpv's speed property): the offset at each speed against x1.

  method `--method` plays of the movie and of a twin whose sound stream
         starts SHIFT later (ffmpeg's -itsoffset) by each program: the
         measure must find the twin's picture SHIFT further ahead of its
         sound than the movie's (checked on mpv; prints both offsets and
         their difference).

`--load N` runs N busy loops beside the plays; with `--cpus` (a taskset
list such as 0-3) the programs run on those cores and the loops are spread
over them (two a core: --load 8 --cpus 0-3). The machine's load average is
printed at the start and the end.

    python3 bench/player/ui/restart_route_bench.py --exe build/player/ui/QXVPlayerW \\
        --conv build/converter/QXVConv32 [--route direct] [--load 8 --cpus 0-3]
"""
import argparse
import os
import statistics
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "tests", "player", "ui"))
import route_checks  # noqa: E402
import route_picture  # noqa: E402
import route_plays  # noqa: E402

ms = route_checks.ms
SHIFT = 0.100


def line(tag, result, c):
    faults = result.problems + c.faults
    print("%-28s %s  %s" % (tag, c.describe(), "clean" if not faults else "; ".join(faults)), flush=True)
    return not faults


def spread(values, scale=1000, unit="ms"):
    values = [v for v in values if v is not None and v == v]
    if not values:
        return "-"
    return "median %+.0f, %+.0f .. %+.0f %s" % (statistics.median(values) * scale, min(values) * scale,
                                                max(values) * scale, unit)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--conv", required=True)
    ap.add_argument("--checks", default="seek,open,speed")
    ap.add_argument("--seeks", type=int, default=10)
    ap.add_argument("--qxv-seeks", type=int, default=5)
    ap.add_argument("--opens", type=int, default=5)
    ap.add_argument("--speed-plays", type=int, default=2)
    ap.add_argument("--method", type=int, default=3)
    route_plays.bench_options(ap)
    opts = ap.parse_args()
    anchor = route_plays.bench_anchor(opts.no_anchor, grab=True)
    if anchor is None:
        return 1
    direct = opts.route == "direct"
    programs = [route_checks.Program(os.path.abspath(opts.exe), direct=direct)]
    if anchor:
        programs.append(route_checks.Program(None, ao="pulse" if direct else "alsa"))
    checks = [c for c in opts.checks.split(",") if c]
    route_plays.bench_heading(opts)
    root = tempfile.mkdtemp(prefix="qx-restart-bench-")
    route = xserver = None
    loops = []
    runs = {}  # (check, program name) -> [(clean, figures)]
    try:
        movies = {"mp4": os.path.join(root, "movie.mp4"), "qxv": os.path.join(root, "movie.qxv"),
                  "first": os.path.join(root, "first.mp4"), "shifted": os.path.join(root, "shifted.mp4")}
        problem = route_picture.make_coded_movie(movies["mp4"]) or \
            ("method" in checks and route_picture.make_coded_movie(movies["shifted"], sound_late=SHIFT)) or \
            route_plays.make_qxv(opts.conv, movies["mp4"], movies["qxv"]) or \
            ("open" in checks and route_picture.make_coded_movie(movies["first"], seconds=30, size="1920x1080",
                                                                 high_from=0, base=route_checks.OTHER_BASE))
        if problem:
            print("making the movies: " + problem)
            return 1
        route = route_plays.Route(root, shallow=opts.shallow)
        if route.started is None:
            print("the private pulseaudio did not answer")
            return 1
        xserver = route_plays.Xserver()
        loops = route_plays.busy_loops(opts.load, opts.cpus)
        n = [0]

        def home(tag):
            n[0] += 1
            path = os.path.join(root, "%03d-%s" % (n[0], tag.replace(" ", "-")))
            os.makedirs(path)
            return path

        def movie_for(program, kind):
            return movies[kind] if program.player else movies["mp4"]

        if "method" in checks:
            for i in range(opts.method):
                for program in programs:
                    found = []
                    for kind in ("mp4", "shifted"):
                        tag = "method %s %s %d" % (kind, program.name(), i)
                        result = route_checks.speed_play(program, route, home(tag), movies[kind], opts.timeout,
                                                         xserver.display, cpus=opts.cpus)
                        c = route_checks.speed_check(result, (1.0,))
                        line(tag, result, c)
                        found.append(c.figures["offsets"][0])
                    runs.setdefault(("method", program.name()), []).append((True, {"shift": found[1] - found[0]}))
                    print("%-28s the twin's offset less the movie's: %s (its sound %s later)" % (
                        "method %s %d" % (program.name(), i), ms(found[1] - found[0]), ms(SHIFT)), flush=True)
        if "seek" in checks:
            for kind, count in (("mp4", opts.seeks), ("qxv", opts.qxv_seeks)):
                for i in range(count):
                    for program in programs:
                        tag = "seek %s %s %d" % (kind, program.name(), i)
                        result = route_checks.seek_play(program, route, home(tag), movie_for(program, kind),
                                                        opts.timeout, xserver.display, opts.cpus)
                        c = route_checks.seek_check(result, route_checks.KEY_AT)
                        runs.setdefault(("seek " + kind, program.name()), []).append((line(tag, result, c),
                                                                                      c.figures))
        if "open" in checks:
            for i in range(opts.opens):
                for program in programs:
                    tag = "open %s %d" % (program.name(), i)
                    result = route_checks.open_play(program, route, home(tag), movies["first"], movies["mp4"],
                                                    opts.timeout, xserver.display, opts.cpus)
                    c = route_checks.open_check(result)
                    runs.setdefault(("open", program.name()), []).append((line(tag, result, c), c.figures))
        if "speed" in checks:
            base = os.path.join(root, "settings")
            changed = (1.0,) + tuple(to for _, to in route_checks.CHANGES)
            labels = ["speed%d" % (i + 1) for i in range(len(changed) - 1)]
            for i in range(opts.speed_plays):
                for program in programs:
                    for speed in (1.0, 0.5, 1.5, 2.0):
                        tag = "speed x%g %s %d" % (speed, program.name(), i)
                        h = home(tag)
                        if program.player and not route_checks.speed_home(program, route, base, h, speed,
                                                                          opts.timeout):
                            print("%s: no settings file after a first start" % tag)
                            return 1
                        result = route_checks.speed_play(program, route, h, movie_for(program, "qxv"), opts.timeout,
                                                         xserver.display, speed, cpus=opts.cpus)
                        c = route_checks.speed_check(result, (speed,))
                        runs.setdefault(("speed x%g" % speed, program.name()), []).append((line(tag, result, c),
                                                                                           c.figures))
                    tag = "speed keys %s %d" % (program.name(), i)
                    result = route_checks.speed_play(program, route, home(tag), movie_for(program, "qxv"),
                                                     opts.timeout, xserver.display, changes=route_checks.CHANGES,
                                                     cpus=opts.cpus)
                    c = route_checks.speed_check(result, changed, labels)
                    runs.setdefault(("speed keys", program.name()), []).append((line(tag, result, c), c.figures))
    finally:
        route_plays.end_loops(loops)
        route_plays.close_all(xserver, route, root)
    print("\nload average at the end: %s" % route_plays.machine_load())
    print("clean plays; figures over the plays (median, least .. most):")
    for (check, who), plays in sorted(runs.items()):
        clean = sum(1 for ok, _ in plays if ok)
        figs = [f for _, f in plays]
        text = "  %-12s %-18s %2d/%-2d clean" % (check, who, clean, len(plays))
        if check == "method":
            text += "; the twin's offset less the movie's %s (due %s)" % (spread([f["shift"] for f in figs]),
                                                                         ms(SHIFT))
        elif check.startswith("seek"):
            text += "; heard after the key %s; worst step %s; offset before %s, after %s; worst second %s" % (
                spread([f.get("heard") for f in figs]), spread([f.get("step") for f in figs]),
                spread([f.get("before") for f in figs]), spread([f.get("after") for f in figs]),
                spread([f.get("second") for f in figs]))
        elif check == "open":
            text += "; frames a second %s; heard after the open %s; worst step %s; offset %s" % (
                spread([a for f in figs for a in f.get("advance", ())], 1, "frames"),
                spread([f.get("heard") for f in figs]), spread([f.get("step") for f in figs]),
                spread([f.get("offset") for f in figs]))
        elif check == "speed keys":
            for k, speed in enumerate((1.0,) + tuple(to for _, to in route_checks.CHANGES)):
                text += "; x%g %s" % (speed, spread([f["offsets"][k] for f in figs if len(f.get("offsets", ())) > k]))
            text += "; worst step %s" % spread([f.get("step") for f in figs])
        else:
            text += "; offset %s; worst step %s" % (spread([f["offsets"][0] for f in figs if f.get("offsets")]),
                                                    spread([f.get("step") for f in figs]))
        print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
