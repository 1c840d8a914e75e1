#!/usr/bin/env python3
"""QXVPlayerW's sound from its first sample on a desktop's route, beside mpv.

The route of tests/player/ui/route_plays.py: ALSA's default device is the
pulse plugin of a private PulseAudio server whose null sink is kept playing;
the sink's monitor is recorded, which is what a listener hears. Movies of
ten 50 ms beeps, one at each whole second, made by ffmpeg: H.264 1080p in
MP4, VP9 720p in WebM, and QXV 720p made by the converter from a 720p MP4
(mpv plays that MP4 in its place). Each plays `--plays` times, the player
offscreen and mpv with its pictures decoded but not drawn; every play's
heard beeps are printed as seconds after the first, and a play counts as
clean when all ten are heard, once each, each 1 s after the one before
(within `--tolerance`).

Then `--seeks` seeks while playing into a 20 s 720p H.264 movie whose beeps
are 2 kHz from 10 s on: the player on Xvfb gets the key 5 (50 %) from
xdotool, mpv the same seek through its input socket, 4.5 s after the first
beep was heard; clean when the 1 kHz beeps before the seek and the ten
2 kHz beeps after it are each 1 s after the one before, none repeated.

`--load N` runs N busy loops beside the plays (one a core: a loaded desktop).
`--direct` has the player reach the sound server through its client library
instead of ALSA, as on a desktop whose server it finds (mpv stays on ALSA).
The anchor needs mpv (apt-get install mpv); without it only the player
plays. Prints each play and, per movie, the clean plays of each player and
the worst step away from 1 s.

    python3 bench/player/ui/route_bench.py --exe build/player/ui/QXVPlayerW \\
        --conv build/converter/QXVConv32 [--plays 10] [--seeks 5] [--load 8]
"""
import argparse
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "tests", "player", "ui"))
import route_plays  # noqa: E402

SECONDS = 10
SEEK_SECONDS = 20
SEEK_AT = 4.5


def worst_step(times):
    gaps = [b - a for a, b in zip(times, times[1:])]
    return max((abs(g - 1.0) for g in gaps), default=0.0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--conv", required=True)
    ap.add_argument("--plays", type=int, default=10)
    ap.add_argument("--seeks", type=int, default=5)
    ap.add_argument("--kinds", default="qxv,mp4,vp9")
    ap.add_argument("--load", type=int, default=0, help="busy loops beside the plays")
    ap.add_argument("--tolerance", type=float, default=0.020)
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("--no-anchor", action="store_true")
    ap.add_argument("--direct", action="store_true", help="the player on the server's own client library")
    opts = ap.parse_args()
    anchor = route_plays.bench_anchor(opts.no_anchor, display=opts.seeks > 0)
    if anchor is None:
        return 1
    exe = os.path.abspath(opts.exe)
    root = tempfile.mkdtemp(prefix="qx-route-bench-")
    route = xserver = None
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
        seek_movie = os.path.join(root, "seek.mp4")
        problem = route_plays.make_movie(seek_movie, "mp4-720", SEEK_SECONDS, high_from=SEEK_SECONDS / 2)
        if problem:
            print("ffmpeg (seek): " + problem)
            return 1
        route = route_plays.Route(root)
        if route.started is None:
            print("the private pulseaudio did not answer")
            return 1
        load = [subprocess.Popen(["yes"], stdout=subprocess.DEVNULL) for _ in range(opts.load)]
        kinds = [k for k in opts.kinds.split(",") if k]
        for i in range(opts.plays):
            for kind in kinds:
                players = [("QXVPlayerW", movies[kind])] + ([("mpv", anchors[kind])] if anchor else [])
                for who, movie in players:
                    home = os.path.join(root, "%s-%s-%d" % (who, kind, i))
                    if who == "mpv":
                        beeps, _, problems = route_plays.play_mpv(movie, route, home, SECONDS, opts.timeout)
                    else:
                        beeps, _, problems = route_plays.play_player(exe, movie, route, home, SECONDS, opts.timeout,
                                                                     direct=opts.direct)
                    times = [t for t, _ in beeps]
                    faults = problems + route_plays.spacing_faults(times, SECONDS, opts.tolerance)
                    gaps = [b - a for a, b in zip(times, times[1:])]
                    results.setdefault((who, kind), []).append(
                        (not faults, worst_step(times), gaps[0] if gaps else float("nan")))
                    print("%-10s %-3s %2d: %s  %s" % (who, kind, i, " ".join("%.3f" % t for t in times),
                                                      "clean" if not faults else "; ".join(faults)), flush=True)
        if opts.seeks > 0:
            xserver = route_plays.Xserver()
        after = SEEK_SECONDS - SEEK_SECONDS // 2
        for i in range(opts.seeks):
            players = [("QXVPlayerW", None)] + ([("mpv", None)] if anchor else [])
            for who, _ in players:
                home = os.path.join(root, "%s-seek-%d" % (who, i))
                if who == "mpv":
                    beeps, keyed, problems = route_plays.play_mpv(seek_movie, route, home, int(SEEK_AT) + 1 + after,
                                                                  opts.timeout, seek_at=SEEK_AT)
                else:
                    beeps, keyed, problems = route_plays.play_player(exe, seek_movie, route, home,
                                                                     int(SEEK_AT) + 1 + after, opts.timeout,
                                                                     display=xserver.display, key_at=SEEK_AT,
                                                                     direct=opts.direct)
                faults = problems + route_plays.seek_faults(beeps, keyed, int(SEEK_AT), after, opts.tolerance)
                high = [t for t, tone in beeps if tone == 2000]
                results.setdefault((who, "seek"), []).append(
                    (not faults, worst_step(high), high[0] - keyed if high and keyed is not None else float("nan")))
                print("%-10s seek %d: key at %s; %s  %s" % (
                    who, i, "%.3f" % keyed if keyed is not None else "-",
                    " ".join("%.3f%s" % (t, "" if tone == 1000 else "*") for t, tone in beeps),
                    "clean" if not faults else "; ".join(faults)), flush=True)
    finally:
        for p in load:
            p.terminate()
            p.wait()
        route_plays.close_all(xserver, route, root)
    print("\nclean plays (beeps 1 s apart within %.0f ms, none missing or repeated); worst step from 1 s; "
          "first step (seek: the seek heard after the key), median:" % (opts.tolerance * 1000))
    for (who, kind), runs in sorted(results.items(), key=lambda r: (r[0][1], r[0][0])):
        firsts = sorted(f for _, _, f in runs)
        print("  %-4s %-10s %2d/%-2d clean, worst %.3f s, first %.3f s" % (
            kind, who, sum(1 for c, _, _ in runs if c), len(runs), max(w for _, w, _ in runs),
            firsts[len(firsts) // 2]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
