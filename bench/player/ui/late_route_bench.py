#!/usr/bin/env python3
"""A late-starting sound beside its on-time twin, QXVPlayerW beside mpv.

The route and the measure of tests/player/ui/late_sound_route_test.py: twin
ten-second movies (MP4, H.264 and AAC) whose picture flashes and whose
sound beeps at the same uneven moments; in one the sound stream starts with
the picture, in the other LATE seconds after it. Each player shows them on
an X server of its own (Xvfb; mpv on the whole screen) with its sound to a
private PulseAudio whose null sink runs as deep as a desktop's (`--shallow`:
at a short latency): the player through ALSA's pulse plugin (`--route
alsa`) or the server's client library (`--route direct`), mpv through its
ALSA output or, on the direct route, its PulseAudio output. The screen's
flashes and the sink's beeps are timed on one clock, and a run's offset is
the median of beep minus flash. `--pairs` pairs play, on-time twin then late
twin, by each player in turn.

Prints every run's offset and beeps heard and, per player, each late run
against the median of its on-time runs (a pair is within `--bound` when
it lies that close) and the pairs whose beeps were all heard on their
flashes. `--load N` runs N busy loops beside the plays; with `--cpus` (a
taskset list such as 0-3) the players run on those cores and the loops are
spread over them. Without mpv (apt-get install mpv) the player plays alone.

    python3 bench/player/ui/late_route_bench.py --exe build/player/ui/QXVPlayerW [--pairs 20] \\
        [--route direct] [--load 8 --cpus 0-3]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "tests", "player", "ui"))
import late_sound_route_test as late  # noqa: E402
import route_plays  # noqa: E402


def mpv_runner(ao, cpus):
    """A runner of late.measure: mpv on the movie, its picture on the whole
    screen, its sound through its output `ao` ("alsa": ALSA's default
    device, the route; "pulse": the server), on the cores `cpus`; whether
    it played to its end."""
    return lambda movie, home_root, server, display, timeout: run_mpv(movie, home_root, server, display, timeout,
                                                                      ao, cpus)


def run_mpv(movie, home_root, server, display, timeout, ao, cpus):
    if ao == "alsa":
        env = route_plays.alsa_env(home_root, server)
    else:
        env = dict(os.environ)
        env["PULSE_SERVER"] = server
    env["HOME"] = home_root
    env["DISPLAY"] = display
    w, h = late.SCREEN
    cmd = ["mpv", "--no-config", "--vo=x11", "--no-border", "--geometry=%dx%d+0+0" % (w, h), "--ao=" + ao,
           "--really-quiet", movie]
    proc = subprocess.Popen(route_plays.pinned(cmd, cpus), env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        return proc.wait(timeout=timeout) == 0
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--pairs", type=int, default=20)
    ap.add_argument("--bound", type=float, default=0.040)
    route_plays.bench_options(ap)
    opts = ap.parse_args()
    anchor = route_plays.bench_anchor(opts.no_anchor, grab=True)
    if anchor is None:
        return 1
    exe = os.path.abspath(opts.exe)
    direct = opts.route == "direct"
    route_plays.bench_heading(opts)
    root = tempfile.mkdtemp(prefix="qx-late-bench-")
    route = xserver = None
    load = []
    players = [("QXVPlayerW", None)] + ([("mpv", mpv_runner("pulse" if direct else "alsa", opts.cpus))]
                                        if anchor else [])
    runs = {}  # (player, twin) -> [(offset or None, beeps heard)]
    try:
        movies = {}
        for twin, lateness in (("ontime", 0.0), ("late", late.LATE)):
            movies[twin] = os.path.join(root, twin + ".mp4")
            r = late.make_movie(movies[twin], lateness)
            if r.returncode != 0:
                print("ffmpeg: " + r.stderr[-2000:])
                return 1
        route = route_plays.Route(root, shallow=opts.shallow)
        if route.started is None:
            print("the private pulseaudio did not answer")
            return 1
        xserver = route_plays.Xserver(late.SCREEN)
        if xserver.display is None:
            print("Xvfb did not start")
            return 1
        load = route_plays.busy_loops(opts.load, opts.cpus)
        for i in range(opts.pairs):
            for who, runner in players:
                for twin in ("ontime", "late"):
                    before = len(late.failures)
                    d = late.measure(exe, movies[twin], root, route, xserver.display, "%s-%s%d" % (who, twin, i),
                                     opts.timeout, runner, direct, opts.cpus)
                    runs.setdefault((who, twin), []).append((d, len(late.failures) == before))
    finally:
        route_plays.end_loops(load)
        route_plays.close_all(xserver, route, root)
    print("\nload average at the end: %s" % route_plays.machine_load())
    print("late runs against the median of the on-time runs (within %.0f ms); pairs with every beep heard on "
          "its flash:" % (opts.bound * 1000))
    for who, _ in players:
        ontime = [d for d, _ in runs.get((who, "ontime"), []) if d is not None]
        lates = runs.get((who, "late"), [])
        heard = sum(1 for (a, ok_a), (b, ok_b) in zip(runs.get((who, "ontime"), []), lates) if ok_a and ok_b)
        if not ontime:
            print("  %-10s no on-time run measured" % who)
            continue
        base = statistics.median(ontime)
        diffs = [d - base for d, _ in lates if d is not None]
        print("  %-10s on time %+.3f s (median, spread %.3f s); late - on time: %s; %d/%d within, worst %.3f s; "
              "%d/%d pairs every beep heard" % (
                  who, base, max(ontime) - min(ontime), " ".join("%+.3f" % x for x in diffs),
                  sum(1 for x in diffs if abs(x) <= opts.bound), len(lates),
                  max((abs(x) for x in diffs), default=float("nan")), heard, len(lates)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
