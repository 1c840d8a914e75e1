#!/usr/bin/env python3
"""How long QXVPlayerW takes to close while it plays, beside ffmpeg.

The player plays a 1080p movie with sound (offscreen, through the script
hook) on ALSA's default device, made either the pulse plugin of a private
PulseAudio server on a null sink (tests/ui/support/private_pulse.py) or
ALSA's null device. After `--play` seconds it is closed, either as the
desktop's close box does (the script's `close` step) or by SIGTERM (the
session's end), and the time from the request until its process has ended
is taken. The anchor, in the same rounds: ffmpeg playing the same MP4 in
real time to the same device, ended by SIGTERM. Several players (`--exe
name=path`, e.g. an older build beside a newer one) run interleaved.

What the close writes is checked after every run: the settings file holds
the movie to resume and its position, and the library folder's info file
holds the movie's settings, both written after the request. A run that
lost either is reported and left out of the figures.

Prints each run and the medians in seconds, with each player's median as a
ratio of the anchor's of the same route.

    python3 bench/player/ui/close_bench.py --exe build/player/ui/QXVPlayerW \
        --conv build/converter/QXVConv32 [--runs 5] [--play 4] \
        [--routes pulse,null] [--closes script,sigterm]
"""
import argparse
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "tests", "ui", "support"))
from smoke_run import make_home  # noqa: E402
import private_pulse  # noqa: E402

# QXVPlayerConf.bin: the fields the bench sets or reads.
CONF_BYTES = 2168
RESUME_PATH, RESUME_PATH_UNITS = 0x028, 260
LIBRARY_PATH = 0x230
PER_FILE_SETTINGS = 0x65C
RESUME_POSITION = 0x674
RESUME_PLAYING = 0x67C
RESUME_MODE = 0x690
INFO_FILE = ".QXVPlayerFolderInfo.dat"


def utf16_field(text, units):
    data = text.encode("utf-16-le")[: 2 * (units - 1)]
    return data + b"\0" * (2 * units - len(data))


def read_utf16(data, at, units):
    raw = data[at: at + 2 * units].decode("utf-16-le", "replace")
    return raw.split("\0", 1)[0]


def conf_path(home_env):
    """The settings file the player wrote under its home."""
    for folder, _, files in os.walk(home_env["HOME"]):
        if "QXVPlayerConf.bin" in files:
            return os.path.join(folder, "QXVPlayerConf.bin")
    return os.path.join(home_env["HOME"], "QXVPlayerConf.bin")


def first_start(exe, env, cwd, library):
    """Runs the player once to let it write its settings, then sets them:
    the library folder, per-file settings and resume without asking."""
    script = os.path.join(cwd, "first.txt")
    with open(script, "w", encoding="utf-8") as f:
        f.write("wait main\nclose\n")
    run_env = dict(env, QX_UI_SCRIPT=script)
    subprocess.run([exe], env=run_env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=120)
    path = conf_path(env)
    with open(path, "rb") as f:
        data = bytearray(f.read())
    if len(data) != CONF_BYTES:
        raise RuntimeError("%s: %d bytes" % (path, len(data)))
    # Stored with its trailing slash, as the settings dialog stores it.
    data[LIBRARY_PATH: LIBRARY_PATH + 2 * RESUME_PATH_UNITS] = utf16_field(library.rstrip("/") + "/",
                                                                           RESUME_PATH_UNITS)
    struct.pack_into("<i", data, PER_FILE_SETTINGS, 1)
    struct.pack_into("<i", data, RESUME_MODE, 1)
    with open(path, "wb") as f:
        f.write(data)


def check_written(env, movie, since, play):
    """What the close must have written; an empty text when all is there."""
    path = conf_path(env)
    try:
        with open(path, "rb") as f:
            data = f.read()
        if os.stat(path).st_mtime < since:
            return "settings not written at the close"
    except OSError as e:
        return "settings: %s" % e
    if len(data) != CONF_BYTES:
        return "settings: %d bytes" % len(data)
    resumed = read_utf16(data, RESUME_PATH, RESUME_PATH_UNITS)
    (position,) = struct.unpack_from("<d", data, RESUME_POSITION)
    (playing,) = struct.unpack_from("<i", data, RESUME_PLAYING)
    # The position is what was played, which a loaded machine may keep
    # short of the time given; it is never past it.
    if resumed != movie or playing != 1 or not 0 <= position <= play + 5:
        return "resume %r at %.2f s, playing %d" % (resumed, position, playing)
    info = os.path.join(os.path.dirname(movie), INFO_FILE)
    try:
        if os.stat(info).st_mtime < since:
            return "folder info not written at the close"
    except OSError as e:
        return "folder info: %s" % e
    return ""


def timed_run(cmd, env, cwd, ready, close_mark, play, how):
    """Starts cmd, waits for `ready` (a file, or None: at once), lets it run
    `play` seconds, closes it and returns (seconds from the request until
    it ended, the request's wall-clock time) or None."""
    proc = subprocess.Popen(cmd, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 120
    while ready and not os.path.exists(ready):
        if proc.poll() is not None or time.monotonic() > deadline:
            proc.kill()
            proc.wait()
            return None
        time.sleep(0.02)
    if how == "script":
        # The script's own pause, then a touch and the close in one turn of
        # the program's loop: the touched file's time is the request's.
        while not os.path.exists(close_mark):
            if proc.poll() is not None or time.monotonic() > deadline:
                proc.kill()
                proc.wait()
                return None
            time.sleep(0.005)
        proc.wait()
        ended = time.time()
        asked = os.stat(close_mark).st_mtime
        return ended - asked, asked
    time.sleep(play)
    asked = time.time()
    t0 = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    proc.wait()
    return time.monotonic() - t0, asked


def route_env(base, root, route, server):
    env = dict(base)
    conf = os.path.join(root, "asound-%s.conf" % route)
    if route == "pulse":
        private_pulse.alsa_config(conf, server)
    else:
        with open(conf, "w", encoding="utf-8") as f:
            f.write("</usr/share/alsa/alsa.conf>\npcm.!default { type null }\n")
    env["ALSA_CONFIG_PATH"] = conf
    return env


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", action="append", required=True, help="path, or name=path; repeat to compare")
    ap.add_argument("--conv", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--play", type=float, default=4.0)
    ap.add_argument("--routes", default="pulse,null")
    ap.add_argument("--closes", default="script,sigterm")
    opts = ap.parse_args()
    players = []
    for e in opts.exe:
        name, _, path = e.rpartition("=")
        players.append((name or "QXVPlayerW", os.path.abspath(path)))
    routes = opts.routes.split(",")
    closes = opts.closes.split(",")
    root = tempfile.mkdtemp(prefix="qx-close-bench-")
    started = None
    try:
        library = os.path.join(root, "library")
        os.makedirs(library)
        mp4 = os.path.join(library, "f.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=1920x1080:rate=30:duration=30", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=48000:duration=30", "-c:v", "libx264", "-preset", "veryfast",
                        "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", "-shortest", mp4], check=True)
        if "pulse" in routes:
            started = private_pulse.start_pulse(root, "rate=48000 sink_properties=device.description=Speakers")
            if started is None:
                print("the private pulseaudio did not answer")
                return 1
        base = dict(os.environ)
        base.pop("PULSE_SERVER", None)
        base["QT_QPA_PLATFORM"] = "offscreen"
        ready = os.path.join(root, "ready")
        mark = os.path.join(root, "close-asked")
        homes = {}
        for name, exe in players:
            # Each player its own home: its settings are its own.
            home_root = os.path.join(root, "home-" + name)
            os.makedirs(home_root)
            homes[name] = make_home(home_root)
            first_start(exe, dict(base, **homes[name]), root, library)
        scripts = {}
        for how in closes:
            scripts[how] = os.path.join(root, "script-%s.txt" % how)
            with open(scripts[how], "w", encoding="utf-8") as f:
                f.write("wait main\ntouch %s\n" % ready)
                if how == "script":
                    f.write("pause %d\ntouch %s\nclose\n" % (int(opts.play * 1000), mark))
        results = {}
        lost = []
        for run in range(opts.runs):
            line = []
            for route in routes:
                env_route = route_env(base, root, route, started[1] if started else None)
                for how in closes:
                    for name, exe in players:
                        env = dict(env_route, **homes[name])
                        env["QX_UI_SCRIPT"] = scripts[how]
                        for f in (ready, mark):
                            if os.path.exists(f):
                                os.remove(f)
                        got = timed_run([exe, mp4], env, root, ready, mark, opts.play, how)
                        key = "%s %s %s" % (name, route, how)
                        t = None
                        if got is not None:
                            t, asked = got
                            problem = check_written(env, mp4, asked, opts.play)
                            if problem:
                                lost.append("%s run %d: %s" % (key, run + 1, problem))
                                t = None
                        results.setdefault(key, []).append(t)
                        line.append("%s %s" % (key, "%.3f" % t if t is not None else "failed"))
                got = timed_run(["ffmpeg", "-v", "quiet", "-nostdin", "-re", "-i", mp4, "-vn", "-f", "alsa", "default"],
                                env_route, root, None, None, opts.play, "sigterm")
                key = "ffmpeg %s sigterm" % route
                results.setdefault(key, []).append(got[0] if got else None)
                line.append("%s %.3f" % (key, got[0] if got else -1))
            print("round %d: %s" % (run + 1, "  ".join(line)), flush=True)
        medians = {}
        for k, v in results.items():
            ok = [x for x in v if x is not None]
            if ok:
                medians[k] = statistics.median(ok)
        for k, v in results.items():
            ok = [x for x in v if x is not None]
            if not ok:
                print("%-32s no run ended" % k)
                continue
            route = k.split()[1]
            anchor = medians.get("ffmpeg %s sigterm" % route)
            ratio = " (%.2f x ffmpeg's)" % (medians[k] / anchor) if anchor and not k.startswith("ffmpeg") else ""
            print("%-32s median %.3f s, max %.3f s over %d runs%s" % (k, medians[k], max(ok), len(ok), ratio))
        for problem in lost:
            print("LOST:", problem)
        return 1 if lost else 0
    finally:
        if started is not None:
            private_pulse.stop_pulse(started)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
