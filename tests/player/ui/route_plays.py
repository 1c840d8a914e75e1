"""Plays on a desktop's sound route, heard from the sink: what the route
tests and the route benches share.

The route: a private PulseAudio server (tests/ui/support/private_pulse.py)
whose default sink is a null sink, kept playing by a stream of silence as a
sound card's sink plays; the sink's monitor is recorded, which is what a
listener hears. By default neither the stream of silence nor the recording
asks the server for a latency, so the sink runs as deep as a desktop's does
when no client asks for less (about two seconds rendered ahead); `shallow`
has both ask for a short one, which keeps the sink's buffer small. A
program reaches the server through ALSA's default device (the pulse plugin)
or through the server's own client library (`direct`: PULSE_SERVER set, as
on a desktop whose server it finds): QXVPlayerW offscreen, or on an X server
when keys are typed into it or its picture is read; or the anchor, mpv, with
its ALSA or its PulseAudio output. The beeps of a movie made by ffmpeg are
found in the recording on the system's monotonic clock.

A deep sink renders up to two seconds ahead and may take back what it has
not played yet (a rewind, when a stream starts or is emptied): its monitor
hands over a round's sound partly before it is played, so the moment a
read comes back does not tell when its sound is heard. The stream that
keeps the sink playing carries a marker each second, and the server says
when it plays each (private_pulse.keep_sink_playing): the markers found
in the recording put it on the clock (Monitor).

Movies: a 50 ms beep at each whole second, of 1 kHz, or of 2 kHz from
`high_from` seconds on (a seek's landing is told by its tone).
"""
import array
import ctypes.util
import fcntl
import glob
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "support"))
from smoke_run import SANITIZER_MARKS, make_home  # noqa: E402
import private_pulse  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import route_picture  # noqa: E402

RATE = 44100
LOUD = 3000  # a sample above this is a beep's
QUIET_FRAMES = RATE // 100  # 10 ms below it ends a beep
# Sound again this soon after a beep's onset is the same beep: a player that
# slows the sound down (x0.5) without lowering its pitch repeats pieces of
# it, with gaps between. (A repeat of the sound is still heard, as every
# beep after it comes late.)
ONE_BEEP_FRAMES = RATE * 15 // 100
F_SETPIPE_SZ = 1031
# Sign changes of the left channel over the first TONE_FRAMES of a beep: 30
# for 1 kHz, 60 for 2 kHz.
TONE_FRAMES = RATE * 15 // 1000
TONE_SPLIT = 45

# The movies, by kind: (picture, width x height, video codec arguments,
# audio codec arguments, container extension).
KINDS = {
    "mp4": ("1920x1080", ["-c:v", "libx264", "-preset", "veryfast"], ["-c:a", "aac"], "mp4"),
    "mp4-720": ("1280x720", ["-c:v", "libx264", "-preset", "veryfast"], ["-c:a", "aac"], "mp4"),
    "vp9": ("1280x720", ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "2M"],
            ["-c:a", "libopus"], "webm"),
}


def missing_tools(display=False, grab=False):
    """The outside tools a play needs that are not installed (with `grab`,
    ffmpeg's x11grab too)."""
    tools = private_pulse.TOOLS + ("pacat", "parec", "ffmpeg")
    if display or grab:
        tools += ("Xvfb", "xdotool")
    missing = [t for t in tools if shutil.which(t) is None]
    if not glob.glob("/usr/lib/*/alsa-lib/libasound_module_pcm_pulse.so"):
        missing.append("ALSA's pulse plugin")
    if ctypes.util.find_library("pulse-simple") is None:
        missing.append("the sound server's simple client library")
    if grab and shutil.which("ffmpeg"):
        devices = subprocess.run(["ffmpeg", "-hide_banner", "-devices"], capture_output=True, text=True).stdout
        if " x11grab " not in devices:
            missing.append("ffmpeg's x11grab")
    return missing


def tools_or_exit(display=False, grab=False):
    """None when the tools are there, else a test's exit code: 77 (skipped),
    or 1 under QX_REQUIRE_TOOLS; what is missing said."""
    missing = missing_tools(display=display, grab=grab)
    if not missing:
        return None
    if os.environ.get("QX_REQUIRE_TOOLS"):
        print("FAILED: missing " + ", ".join(missing))
        return 1
    print("skipped: missing " + ", ".join(missing))
    return 77


def bench_options(ap):
    """The options every route bench takes: the route, the load, the cores,
    the sink's depth, the time-out and the anchor."""
    ap.add_argument("--route", choices=("alsa", "direct"), default="alsa",
                    help="the player through ALSA, or through the sound server's client library (mpv beside it "
                         "with its ALSA or its PulseAudio output)")
    ap.add_argument("--load", type=int, default=0, help="busy loops beside the plays")
    ap.add_argument("--cpus", help="the cores (taskset list) of the programs and the loops")
    ap.add_argument("--shallow", action="store_true", help="the sink at a short latency")
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("--no-anchor", action="store_true")


def bench_heading(opts):
    """A bench's first line: its route, sink, load and the machine's load."""
    print("route %s, sink %s, load %d loops on %s; load average %s" % (
        opts.route, "shallow" if opts.shallow else "deep", opts.load, opts.cpus or "any core", machine_load()),
        flush=True)


def bench_anchor(no_anchor, display=False, grab=False):
    """A bench's tools: None when some are missing (said), else whether the
    anchor, mpv, plays beside the player (said when it is not installed)."""
    missing = missing_tools(display=display, grab=grab)
    if missing:
        print("missing: " + ", ".join(missing))
        return None
    anchor = not no_anchor and shutil.which("mpv") is not None
    if not no_anchor and not anchor:
        print("mpv is not installed (apt-get install mpv): the player plays alone")
    return anchor


def beeps_source(seconds, high_from=None):
    """ffmpeg's lavfi source of the beeps."""
    freq = "1000" if high_from is None else "if(lt(t\\,%g)\\,1000\\,2000)" % high_from
    return "aevalsrc='if(lt(mod(t\\,1)\\,0.05)\\,0.5*sin(2*PI*%s*t)\\,0)':s=%d:d=%g" % (freq, RATE, seconds)


def make_movie(path, kind, seconds, high_from=None):
    """A movie of `kind` (KINDS) with beeps, made by ffmpeg; None when made,
    else ffmpeg's complaint."""
    size, video, audio, _ = KINDS[kind]
    cmd = ["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
           "testsrc2=size=%s:rate=30:duration=%g" % (size, seconds), "-f", "lavfi", "-i",
           beeps_source(seconds, high_from)] + video + ["-pix_fmt", "yuv420p"] + audio + ["-ac", "2", "-shortest",
                                                                                        path]
    r = subprocess.run(cmd, capture_output=True, text=True)
    return None if r.returncode == 0 else r.stderr[-2000:]


def make_qxv(conv, source, path):
    """The converter's QXV movie of `source`; None when made, else its output."""
    r = subprocess.run([conv, "-y", "-i", source, path], capture_output=True, text=True)
    return None if r.returncode == 0 and os.path.exists(path) else (r.stdout + r.stderr)[-2000:]


class Route:
    """The private sound server with its sink kept playing: deep (the
    server's default latency) unless `shallow`."""

    def __init__(self, root, shallow=False):
        self.shallow = shallow
        self.started = private_pulse.start_pulse(root, "rate=%d sink_properties=device.description=Speakers" % RATE)
        self.keeper = None
        if self.started is not None:
            self.keeper = private_pulse.keep_sink_playing(self.started[1], RATE, 20 if shallow else None,
                                                          markers=True)

    @property
    def server(self):
        return self.started[1]

    def monitor(self):
        """A Monitor of the sink, asking for the route's latency."""
        return Monitor(self.server, self.shallow, self.keeper)

    def sink_latency(self):
        """The sink's configured latency in ms as the server reports it, or None."""
        r = subprocess.run(["pactl", "--server", self.server, "list", "sinks"], capture_output=True, text=True)
        for line in r.stdout.splitlines():
            if "configured" in line and "usec" in line:
                return int(line.split("configured")[1].split()[0]) / 1000
        return None

    def close(self):
        if self.keeper is not None:
            private_pulse.stop_keeping(self.keeper)
            self.keeper = None
        if self.started is not None:
            private_pulse.stop_pulse(self.started)
            self.started = None


def alsa_env(home_root, server):
    """An environment in which ALSA's default device is the sound server
    `server`, reached through ALSA only."""
    env = dict(os.environ)
    env.pop("PULSE_SERVER", None)
    conf = os.path.join(home_root, "asound.conf")
    private_pulse.alsa_config(conf, server)
    env["ALSA_CONFIG_PATH"] = conf
    return env


class Onsets:
    """Beep onsets of 16-bit stereo PCM fed in pieces: (frame, tone in Hz);
    and where the keeper's markers lie (frames)."""

    def __init__(self):
        self.found = []
        self.markers = []
        self._left = array.array("h")  # the left channel's samples so far
        self._loud = False
        self._quiet = 0

    def feed(self, raw):
        n = len(raw) // 4
        base = len(self._left)
        both = array.array("h")
        both.frombytes(raw[:4 * n])
        if sys.byteorder != "little":
            both.byteswap()
        left = self._left
        left.extend(both[::2])
        half = private_pulse.MARKER_LEVEL // 2
        sharp = private_pulse.MARKER_LEVEL * 9 // 5  # 3 levels at a marker; a tone's bends are smaller
        for i in range(base, base + n):
            v = left[i]
            now = v > LOUD or v < -LOUD
            self._quiet = 0 if now else self._quiet + 1
            if now and not self._loud:
                if not self.found or i - self.found[-1][0] >= ONE_BEEP_FRAMES:
                    self.found.append([i, None])
                self._loud = True
            if self._loud and self._quiet > QUIET_FRAMES:
                self._loud = False
            # A marker (+level, -level) ends a sample before: the second
            # difference swings from -3 levels to +3 across it.
            if i >= 3 and left[i - 1] < -half and left[i - 2] > half and left[i - 2] - 2 * left[i - 1] + v >= sharp \
                    and left[i - 3] - 2 * left[i - 2] + left[i - 1] <= -sharp:
                self.markers.append(i - 2)
        # A beep's tone once its first moments are in.
        for beep in self.found:
            if beep[1] is None and beep[0] + TONE_FRAMES <= len(left):
                part = left[beep[0]:beep[0] + TONE_FRAMES]
                changes = sum(1 for a, b in zip(part, part[1:]) if (a < 0) != (b < 0))
                beep[1] = 1000 if changes < TONE_SPLIT else 2000


class Monitor:
    """parec on the sink's monitor into a pipe (at the server's default
    latency, or with `shallow` at a short one), each read kept with the
    monotonic time it came back; the beeps are found when asked for.

    The recording's first sample is put on the clock by the keeper's
    markers (private_pulse.keep_sink_playing): each is found in the
    recording, and the server said when it is played. Without them (a
    keeper without markers), by the reads: the sink hands its monitor a
    round's first piece when it begins to play it, so a read comes back
    no earlier than a piece before its last sample is played."""

    def __init__(self, server, shallow=False, keeper=None):
        latency = ["--latency-msec=10"] if shallow else []
        self.proc = subprocess.Popen(["parec", "--server", server, "-d", "speakers.monitor", "--format=s16le",
                                      "--rate=%d" % RATE, "--channels=2", "--raw"] + latency,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)
        try:
            # Room for a deep sink's round of two seconds: parec is never
            # held up writing it.
            fcntl.fcntl(self.proc.stdout.fileno(), F_SETPIPE_SZ, 1 << 20)
        except OSError:
            pass
        self.keeper = keeper
        self.lock = threading.Lock()
        self.chunks = []  # raw reads not yet looked at
        self.frames = 0
        self.by_reads = None  # the earliest the reads put the first sample at
        self.onsets = Onsets()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        fd = self.proc.stdout.fileno()
        carry = b""
        piece = private_pulse.KEEPER_PIECE_MS / 1000
        while True:
            chunk = os.read(fd, 1 << 20)
            now = time.monotonic()
            if not chunk:
                break
            data = carry + chunk
            whole = len(data) // 4 * 4
            carry = data[whole:]
            with self.lock:
                self.chunks.append(data[:whole])
                self.frames += whole // 4
                at = now + piece - self.frames / RATE
                self.by_reads = at if self.by_reads is None else min(self.by_reads, at)

    def _take(self):
        """Looks at the reads not looked at yet (under the lock)."""
        if self.chunks:
            data = b"".join(self.chunks)
            self.chunks = []
            self.onsets.feed(data)

    def _start(self):
        """The monotonic time the first sample recorded was played (under
        the lock), or None before any came."""
        if self.keeper is not None:
            at = marker_anchor(self.onsets.markers, self.keeper.markers(), self.by_reads)
            if at is not None:
                return at
        return self.by_reads

    def recording(self):
        """Whether sound has come from the monitor yet."""
        with self.lock:
            return self.frames > 0

    def beeps(self):
        """[(monotonic time, tone)] of the beeps heard so far (the last one's
        tone may be None while it is coming in)."""
        with self.lock:
            self._take()
            start = self._start()
            return [(start + f / RATE, tone) for f, tone in self.onsets.found]

    def seconds(self):
        with self.lock:
            return self.frames / RATE

    def heard_until(self):
        """The monotonic time up to which the sink's sound is in, or None."""
        with self.lock:
            self._take()
            start = self._start()
            return None if start is None else start + self.frames / RATE

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.thread.join()


def marker_anchor(found, played, near, within=0.002):
    """When the first sample of a recording was played, from the frames at
    which it holds the keeper's markers (`found`) and the times the server
    said they are played (`played`, [(number, time)]). The markers lie a
    second apart, so a pairing of each found marker with a said one a few
    markers off agrees as well as the right one, a whole number of seconds
    away: the right one is the agreement (at least two markers within
    `within` s; their median) nearest to `near`, the time the reads give
    (good to far less than a second). None when no two agree."""
    if not found or not played:
        return None
    starts = sorted(t - f / RATE for f in found for _, t in played)
    best = None
    j = 0
    for i, a in enumerate(starts):
        while starts[j] < a - within:
            j += 1
        if i - j + 1 >= 2:
            at = statistics.median(starts[j:i + 1])
            # The widest agreement near each place wins over its own
            # narrower parts.
            key = (round(abs(at - near)), -(i - j + 1))
            if best is None or key < best[0]:
                best = (key, at)
    return None if best is None else best[1]


def beep_onsets(raw):
    """Where each beep of 16-bit stereo PCM begins, in seconds of it."""
    found = Onsets()
    found.feed(raw)
    return [f / RATE for f, _ in found.found]


def player_env(home_root, server, display=None, direct=False, script=()):
    """The player's environment in a temporary HOME below home_root: ALSA's
    default device on the sound server `server` (reached through ALSA only,
    or with `direct` through the server's own client library as on a
    desktop whose server the player finds), offscreen or on the X server
    `display`, and a script that touches the returned ready file once the
    main window shows, then plays the steps `script`."""
    env = alsa_env(home_root, server)
    env.update(make_home(home_root))
    if direct:
        env["PULSE_SERVER"] = server
    env["QT_QPA_PLATFORM"] = "xcb" if display else "offscreen"
    if display:
        env["DISPLAY"] = display
    ready = os.path.join(home_root, "ready")
    if os.path.exists(ready):
        os.remove(ready)
    steps, script = script, os.path.join(home_root, "script.txt")
    with open(script, "w", encoding="utf-8") as f:
        f.write("wait main\ntouch %s\n" % ready + "".join(line + "\n" for line in steps))
    env["QX_UI_SCRIPT"] = script
    return env, ready


def sanitizer_reports(err_path):
    """The sanitizer reports a program wrote into its standard error."""
    with open(err_path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    return ["sanitizer report (%s)" % m for m in SANITIZER_MARKS if m in text]


def run_player(exe, movie, home_root, server, name, timeout, report, enough, display=None, direct=False,
               cpus=None):
    """The player on a movie with the route's ALSA configuration (server:
    the sound server's address; with `direct` reached through its client
    library), offscreen or on the X server `display` (on the cores `cpus`
    when given), ended by SIGTERM once
    `enough(seconds since its main window showed)` says so (or at the
    time-out); report(ok, message) hears of its exit and of sanitizer
    reports in its output. False when it did not show its window."""
    env, ready = player_env(home_root, server, display, direct)
    err_path = os.path.join(home_root, "stderr.txt")
    with open(err_path, "wb") as err:
        proc = subprocess.Popen(pinned([exe, movie], cpus), env=env, stdout=subprocess.DEVNULL, stderr=err,
                                cwd=home_root)
    try:
        deadline = time.monotonic() + timeout
        while not os.path.exists(ready):
            if proc.poll() is not None or time.monotonic() > deadline:
                report(False, "%s: the player ended or did not show its window" % name)
                return False
            time.sleep(0.05)
        shown = time.monotonic()
        while time.monotonic() < deadline and proc.poll() is None and not enough(time.monotonic() - shown):
            time.sleep(0.25)
        proc.send_signal(signal.SIGTERM)
        try:
            code = proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            code = None
        report(code == 0, "%s: exit %s after SIGTERM" % (name, code))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    for problem in sanitizer_reports(err_path):
        report(False, "%s: %s" % (name, problem))
    return True


def wait_for(what, cond, timeout, poll=0.02):
    deadline = time.monotonic() + timeout
    while not cond():
        if time.monotonic() > deadline:
            raise TimeoutError(what)
        time.sleep(poll)


def close_all(xserver, route, root):
    """The X server and the sound server ended, and the scratch folder gone
    (kept with QX_KEEP_SMOKE)."""
    if xserver is not None:
        xserver.close()
    if route is not None:
        route.close()
    if not os.environ.get("QX_KEEP_SMOKE"):
        shutil.rmtree(root, ignore_errors=True)


class Xserver:
    """Xvfb on a display of its own."""

    def __init__(self, size=(1280, 800)):
        rfd, wfd = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "%dx%dx24" % size, "-nolisten",
                                      "tcp"], pass_fds=(wfd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(wfd)
        with os.fdopen(rfd) as f:
            number = f.readline().strip()
        self.display = ":" + number if number else None

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def cpu_list(cpus):
    """The cores of a taskset list ("0-3", "0,2,4-5")."""
    cores = []
    for part in cpus.split(","):
        if "-" in part:
            a, b = part.split("-")
            cores += range(int(a), int(b) + 1)
        elif part:
            cores.append(int(part))
    return cores


def pinned(cmd, cpus):
    """cmd run on the cores `cpus` (a taskset list), or as it is."""
    return ["taskset", "-c", cpus] + cmd if cpus else cmd


def busy_loops(count, cpus=None):
    """`count` busy loops, each on one of the cores `cpus` in turn (or where
    the system puts them): a loaded desktop. End them with end_loops."""
    cores = cpu_list(cpus) if cpus else []
    return [subprocess.Popen(pinned(["yes"], str(cores[i % len(cores)]) if cores else None),
                             stdout=subprocess.DEVNULL) for i in range(count)]


def end_loops(loops):
    for p in loops:
        p.terminate()
        p.wait()


def machine_load():
    """The system's load averages over 1, 5 and 15 minutes, as text."""
    with open("/proc/loadavg", encoding="ascii") as f:
        return " ".join(f.read().split()[:3])


# A play ends this long after the last beep when no more beeps are awaited,
# and this long after the last beep whatever was awaited (a player that
# stops, or a sound that never came back, is not waited for to the hang
# bound).
QUIET = 1.2
IDLE = 6.0


class Result:
    """What a play gave: beeps [(monotonic time, tone)] as the sink played
    them, marks {label: monotonic time} of what was done to the program,
    grabs [(monotonic time, frame number or None)] of its picture, and
    problems [text]."""

    def __init__(self, beeps, marks, grabs, problems):
        self.beeps, self.marks, self.grabs, self.problems = beeps, marks, grabs, problems


class Session:
    """One play on the route: the sink's monitor recorded from before the
    program starts; the player (start_player) or mpv (start_mpv), offscreen
    or on the X server `display`; its picture grabbed (grab_picture); keys
    typed or commands sent at chosen moments; ended by finish(). Programs
    run on the cores `cpus` (a taskset list) when given. Use it in a with
    block: leaving it ends what is still running."""

    def __init__(self, route, home_root, timeout, display=None, screen=(1280, 800), cpus=None):
        os.makedirs(home_root, exist_ok=True)
        self.route, self.home_root, self.timeout = route, home_root, timeout
        self.display, self.screen, self.cpus = display, screen, cpus
        self.problems, self.marks = [], {}
        self.proc = self.env = self.ipc = self.grab = self.finder = self.grab_started = None
        self.stopping = threading.Event()
        self.player = False
        self.ended = None  # when the program ended by itself
        self.err_path = os.path.join(home_root, "stderr.txt")
        self.monitor = route.monitor()
        self.result = None

    def __enter__(self):
        # A null sink's monitor hands its first block only after a while:
        # the program starts once the recording runs.
        wait_for("the sink's monitor", self.monitor.recording, self.timeout)
        return self

    def __exit__(self, *exc):
        if self.result is None:
            self.finish()
        return False

    def start_player(self, exe, movie, direct=False, script=()):
        """QXVPlayerW on `movie` (through ALSA, or with `direct` through the
        server's client library), playing the script steps `script` after
        its window shows; False when it ended before (said in problems)."""
        self.player = True
        self.env, ready = player_env(self.home_root, self.route.server, self.display, direct, script)
        with open(self.err_path, "ab") as err:
            self.proc = subprocess.Popen(pinned([exe, os.path.abspath(movie)], self.cpus), env=self.env,
                                         stdout=subprocess.DEVNULL,
                                         stderr=err, cwd=self.home_root)
        wait_for("the main window", lambda: os.path.exists(ready) or self.proc.poll() is not None, self.timeout)
        if self.proc.poll() is not None:
            self.problems.append("the player ended before its window showed (exit %s)" % self.proc.returncode)
            return False
        if self.display:
            window = []

            def found():
                r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)], env=self.env,
                                   capture_output=True, text=True)
                window[:] = r.stdout.split()[:1]
                return bool(window)

            wait_for("the player's window", found, self.timeout, poll=0.05)
            subprocess.run(["xdotool", "windowfocus", "--sync", window[0]], env=self.env, capture_output=True)
        return True

    def start_mpv(self, movie, ao="alsa", args=()):
        """The anchor, mpv, on `movie` with its ALSA output (ALSA's default
        device, as the player's) or its PulseAudio output (`ao` "pulse"),
        driven through its input socket; its picture on the X server when
        there is one, drawn in a 1280x720 window at the screen's corner,
        else decoded and not drawn."""
        if ao == "alsa":
            self.env = alsa_env(self.home_root, self.route.server)
        else:
            self.env = dict(os.environ)
            self.env["PULSE_SERVER"] = self.route.server
        self.env["HOME"] = self.home_root
        self.ipc = os.path.join(self.home_root, "mpv.sock")
        if self.display:
            self.env["DISPLAY"] = self.display
            vo = ["--vo=x11", "--no-border", "--geometry=1280x720+0+0"]
        else:
            vo = ["--vo=null"]
        cmd = ["mpv", "--no-config", "--ao=" + ao] + vo + ["--really-quiet", "--input-ipc-server=" + self.ipc] + \
            list(args) + [os.path.abspath(movie)]
        with open(self.err_path, "ab") as err:
            self.proc = subprocess.Popen(pinned(cmd, self.cpus), env=self.env, stdout=subprocess.DEVNULL, stderr=err)
        wait_for("mpv's input socket", lambda: os.path.exists(self.ipc) or self.proc.poll() is not None, self.timeout)
        return self.proc.poll() is None

    def grab_picture(self):
        """The movie's frame numbers looked for on the screen, and grabbed
        from when they are found on (in the background: finding them takes
        screenshots, which a busy machine makes slow, and the play goes on
        meanwhile). True when started."""
        def find():
            strip = route_picture.locate(self.display, self.screen, self.timeout, self.stopping,
                                         os.path.join(self.home_root, "no-frame-number.ppm"))
            if strip is None and not self.stopping.is_set():
                self.problems.append("no frame number found on the screen (its last screenshot: "
                                     "no-frame-number.ppm)")
            elif not self.stopping.is_set():
                self.grab = route_picture.PictureGrab(self.display, strip, self.home_root)
                self.grab_started = time.monotonic()

        self.finder = threading.Thread(target=find, daemon=True)
        self.finder.start()
        return True

    def wait_grab(self):
        """The monotonic time the grab started (waited for), or None when
        it did not."""
        if self.finder is not None:
            self.finder.join()
        return self.grab_started

    def first_beep(self):
        """The monotonic time the first beep was heard (waited for), or
        None when none came within the time-out (said in problems)."""
        try:
            wait_for("the first beep", lambda: self.monitor.beeps() or self.proc.poll() is not None, self.timeout)
        except TimeoutError:
            pass
        beeps = self.monitor.beeps()
        if not beeps:
            self.problems.append("no beep heard")
            return None
        return beeps[0][0]

    def at(self, t):
        """Back at monotonic time t (at once if it has passed)."""
        wait_for("the moment", lambda: time.monotonic() >= t, self.timeout + t - time.monotonic(), poll=0.002)

    def key(self, label, *keys):
        """Keys typed into the player's window by xdotool; the moment they
        were sent for is marked as `label`."""
        self.marks[label] = time.monotonic()
        r = subprocess.run(["xdotool", "key"] + list(keys), env=self.env, capture_output=True, text=True)
        if r.returncode != 0:
            self.problems.append("xdotool key %s: %s" % (" ".join(keys), r.stderr.strip()))

    def command(self, label, *command):
        """A command sent to mpv through its input socket, marked as `label`."""
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(self.ipc)
            self.marks[label] = time.monotonic()
            s.sendall(json.dumps({"command": list(command)}).encode() + b"\n")

    def mark_when(self, label, path):
        """Marks `label` when the file `path` appears (the player's script
        touches it), waited for; False when it did not (said in problems)."""
        try:
            wait_for(path, lambda: os.path.exists(path) or self.proc.poll() is not None, self.timeout, poll=0.002)
        except TimeoutError:
            pass
        if not os.path.exists(path):
            self.problems.append("the script did not reach %s" % os.path.basename(path))
            return False
        self.marks[label] = time.monotonic()
        return True

    def wait_heard(self, beeps, quiet=QUIET, idle=IDLE):
        """Until `beeps` beeps and `quiet` seconds after the last are heard,
        or `idle` seconds after the last whatever was heard, or the program
        ended (and the sink has played what it gave), or the time-out."""
        def enough():
            if self.proc.poll() is not None:
                return True
            heard = self.monitor.beeps()
            until = self.monitor.heard_until()
            if not heard or until is None or heard[-1][1] is None:
                return False
            return (len(heard) >= beeps and until - heard[-1][0] >= quiet) or until - heard[-1][0] >= idle

        try:
            wait_for("the beeps", enough, self.timeout)
        except TimeoutError:
            self.problems.append("the beeps did not end within %g s" % self.timeout)
        if self.proc.poll() is not None and self.ended is None:
            self.ended = time.monotonic()
            try:
                wait_for("the sink's sound", lambda: (self.monitor.heard_until() or 0) > self.ended + 0.3,
                         self.timeout)
            except TimeoutError:
                pass

    def finish(self):
        """The program ended (the player by SIGTERM, whose exit code must be
        0; mpv by its quit command), the grab and the recording stopped: a
        Result."""
        if self.proc is not None:
            try:
                if self.proc.poll() is None and self.player:
                    self.proc.send_signal(signal.SIGTERM)
                    try:
                        code = self.proc.wait(timeout=self.timeout)
                    except subprocess.TimeoutExpired:
                        code = None
                    if code != 0:
                        self.problems.append("exit %s after SIGTERM" % code)
                elif self.proc.poll() is None:
                    try:
                        self.command("quit", "quit")
                        self.proc.wait(timeout=self.timeout)
                    except (OSError, subprocess.TimeoutExpired):
                        pass
            finally:
                if self.proc.poll() is None:
                    self.proc.kill()
                    self.proc.wait()
        self.stopping.set()
        if self.finder is not None:
            self.finder.join()
        grabs = self.grab.stop() if self.grab is not None else []
        self.monitor.stop()
        if self.player:
            self.problems += sanitizer_reports(self.err_path)
        self.result = Result(self.monitor.beeps(), self.marks, grabs, self.problems)
        return self.result


def play_player(exe, movie, route, home_root, beeps, timeout, display=None, key_at=None, key="5", quiet=QUIET,
                direct=False, cpus=None):
    """QXVPlayerW on `movie` with the sink's monitor recorded, until `beeps`
    beeps and `quiet` seconds after the last are heard (or the time-out),
    then SIGTERM. Offscreen, or on the X server `display`; with key_at, the
    key `key` is typed into its window key_at seconds after the first beep
    was heard; with direct, the player reaches the server through its client
    library (player_env). Returns (beeps [(seconds after the first, tone)],
    monotonic time of the key relative to the first beep or None, problems
    [text])."""
    with Session(route, home_root, timeout, display, cpus=cpus) as play:
        if play.start_player(exe, movie, direct):
            first = play.first_beep() if key_at is not None else None
            if first is not None:
                play.at(first + key_at)
                play.key("key", key)
            play.wait_heard(beeps, quiet)
        result = play.finish()
    return relative_result(result, "key")


def play_mpv(movie, route, home_root, beeps, timeout, seek_at=None, quiet=QUIET, ao="alsa", cpus=None):
    """The anchor, mpv, on the same route (ALSA's default device, or its
    PulseAudio output with `ao` "pulse"; no picture drawn but every picture
    decoded); with seek_at, a seek to 50 % that many seconds after the first
    beep was heard. Returns as play_player."""
    with Session(route, home_root, timeout, cpus=cpus) as play:
        if play.start_mpv(movie, ao):
            first = play.first_beep() if seek_at is not None else None
            if first is not None:
                play.at(first + seek_at)
                play.command("key", "seek", 50, "absolute-percent")
            play.wait_heard(beeps, quiet)
        result = play.finish()
    return relative_result(result, "key")


def relative_result(result, label):
    """(beeps in seconds after the first, the mark `label` likewise or None,
    problems) of a Result."""
    beeps = result.beeps
    keyed = result.marks.get(label)
    return relative(beeps), None if keyed is None or not beeps else keyed - beeps[0][0], result.problems


def relative(beeps, _keyed=None):
    """Beep times in seconds after the first."""
    if not beeps:
        return []
    t0 = beeps[0][0]
    return [(t - t0, tone) for t, tone in beeps]


def spacing_faults(times, count, tolerance):
    """What is wrong with beeps that should come `count` of them, each 1 s
    after the one before (within `tolerance`): [] when nothing."""
    faults = []
    gaps = [b - a for a, b in zip(times, times[1:])]
    if len(times) != count:
        faults.append("%d beeps of %d" % (len(times), count))
    bad = [g for g in gaps if abs(g - 1.0) > tolerance]
    if bad:
        faults.append("beeps apart by %s s" % " ".join("%.3f" % g for g in gaps))
    return faults
