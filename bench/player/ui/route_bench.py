#!/usr/bin/env python3
"""QXVPlayerW's sound from its first sample on a desktop's route, beside mpv.

The route of tests/player/ui/route_plays.py: a private PulseAudio whose null
sink runs as deep as a desktop's (`--shallow`: at a short latency), its
monitor recorded, which is what a listener hears. The player reaches it
through ALSA's default device (`--route alsa`) or through the server's
client library (`--route direct`); mpv plays beside it with its ALSA
output, or its PulseAudio output on the direct route. Movies of ten 50 ms
beeps, one at each whole second, made by ffmpeg: H.264 1080p in MP4, VP9
720p in WebM, and QXV 720p made by the converter from a 720p MP4 (mpv plays
that MP4 in its place). Each plays `--plays` times, the player offscreen
and mpv with its pictures decoded but not drawn; every play's heard beeps
are printed as seconds after the first, and a play counts as clean when all
ten are heard, once each, each 1 s after the one before (within
`--tolerance`). Seeks, opens and speed changes, with the picture read
against the sound, are bench/player/ui/restart_route_bench.py's.

`--load N` runs N busy loops beside the plays; with `--cpus` (a taskset
list such as 0-3) the programs run on those cores and the loops are spread
over them (two a core: --load 8 --cpus 0-3). The anchor needs mpv
(apt-get install mpv); without it only the player plays. Prints each play
and, per movie, the clean plays of each player and the worst step away
from 1 s.

    python3 bench/player/ui/route_bench.py --exe build/player/ui/QXVPlayerW \\
        --conv build/converter/QXVConv32 [--plays 10] [--route direct] [--load 8 --cpus 0-3]
"""
import argparse
import os
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "tests", "player", "ui"))
import route_plays  # noqa: E402

SECONDS = 10


def worst_step(times):
    gaps = [b - a for a, b in zip(times, times[1:])]
    return max((abs(g - 1.0) for g in gaps), default=0.0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--conv", required=True)
    ap.add_argument("--plays", type=int, default=10)
    ap.add_argument("--kinds", default="qxv,mp4,vp9")
    ap.add_argument("--tolerance", type=float, default=0.020)
    route_plays.bench_options(ap)
    opts = ap.parse_args()
    anchor = route_plays.bench_anchor(opts.no_anchor)
    if anchor is None:
        return 1
    exe = os.path.abspath(opts.exe)
    direct = opts.route == "direct"
    ao = "pulse" if direct else "alsa"
    route_plays.bench_heading(opts)
    root = tempfile.mkdtemp(prefix="qx-route-bench-")
    route = None
    load = []
    results = {}  # (player, movie) -> [(clean, worst step, first step)]
    try:
        movies, anchors = {}, {}
        for name, kind in (("mp4", "mp4"), ("vp9", "vp9"), ("mp4-720", "mp4-720")):
            path = os.path.join(root, "%s.%s" % (name, route_plays.KINDS[kind][3]))
            problem = route_plays.make_movie(path, kind, SECONDS)
            if problem:
                print("ffmpeg (%s): %s" % (kind, problem))
                return 1
            movies[name] = path
        movies["qxv"] = os.path.join(root, "qxv.qxv")
        problem = route_plays.make_qxv(opts.conv, movies["mp4-720"], movies["qxv"])
        if problem:
            print("QXVConv32: " + problem)
            return 1
        anchors = {"qxv": movies["mp4-720"], "mp4": movies["mp4"], "vp9": movies["vp9"]}
        route = route_plays.Route(root, shallow=opts.shallow)
        if route.started is None:
            print("the private pulseaudio did not answer")
            return 1
        load = route_plays.busy_loops(opts.load, opts.cpus)
        kinds = [k for k in opts.kinds.split(",") if k]
        for i in range(opts.plays):
            for kind in kinds:
                players = [("QXVPlayerW", movies[kind])] + ([("mpv", anchors[kind])] if anchor else [])
                for who, movie in players:
                    home = os.path.join(root, "%s-%s-%d" % (who, kind, i))
                    if who == "mpv":
                        beeps, _, problems = route_plays.play_mpv(movie, route, home, SECONDS, opts.timeout, ao=ao,
                                                                  cpus=opts.cpus)
                    else:
                        beeps, _, problems = route_plays.play_player(exe, movie, route, home, SECONDS, opts.timeout,
                                                                     direct=direct, cpus=opts.cpus)
                    times = [t for t, _ in beeps]
                    faults = problems + route_plays.spacing_faults(times, SECONDS, opts.tolerance)
                    gaps = [b - a for a, b in zip(times, times[1:])]
                    results.setdefault((who, kind), []).append(
                        (not faults, worst_step(times), gaps[0] if gaps else float("nan")))
                    print("%-10s %-3s %2d: %s  %s" % (who, kind, i, " ".join("%.3f" % t for t in times),
                                                      "clean" if not faults else "; ".join(faults)), flush=True)
    finally:
        route_plays.end_loops(load)
        route_plays.close_all(None, route, root)
    print("\nload average at the end: %s" % route_plays.machine_load())
    print("clean plays (beeps 1 s apart within %.0f ms, none missing or repeated); worst step from 1 s; "
          "first step, median:" % (opts.tolerance * 1000))
    for (who, kind), runs in sorted(results.items(), key=lambda r: (r[0][1], r[0][0])):
        firsts = sorted(f for _, _, f in runs)
        print("  %-4s %-10s %2d/%-2d clean, worst %.3f s, first %.3f s" % (
            kind, who, sum(1 for c, _, _ in runs if c), len(runs), max(w for _, w, _ in runs),
            firsts[len(firsts) // 2]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
