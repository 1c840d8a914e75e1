"""Plays on a desktop's sound route, heard from the sink: what the route
tests and the route bench share.

The route: ALSA's default device is the pulse plugin of a private PulseAudio
server whose default sink is a null sink (tests/ui/support/private_pulse.py),
kept playing by a stream of silence as a sound card's sink plays; the sink's
monitor is recorded, which is what a listener hears. A player (QXVPlayerW
offscreen, or on an X server when keys are typed into it; or the anchor,
mpv) plays a movie of beeps made by ffmpeg, and the beeps' onsets are found
in the recording on the system's monotonic clock.

Movies: a 50 ms beep at each whole second, of 1 kHz, or of 2 kHz from
`high_from` seconds on (a seek's landing is told by its tone).
"""
import glob
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "support"))
from smoke_run import SANITIZER_MARKS, make_home  # noqa: E402
import private_pulse  # noqa: E402

RATE = 44100
LOUD = 3000  # a sample above this is a beep's
QUIET_FRAMES = RATE // 100  # 10 ms below it ends a beep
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


def missing_tools(display=False):
    """The outside tools a play needs that are not installed."""
    tools = private_pulse.TOOLS + ("pacat", "parec", "ffmpeg")
    if display:
        tools += ("Xvfb", "xdotool")
    missing = [t for t in tools if shutil.which(t) is None]
    if not glob.glob("/usr/lib/*/alsa-lib/libasound_module_pcm_pulse.so"):
        missing.append("ALSA's pulse plugin")
    return missing


def bench_anchor(no_anchor, display=False):
    """A bench's tools: None when some are missing (said), else whether the
    anchor, mpv, plays beside the player (said when it is not installed)."""
    missing = missing_tools(display=display)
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
    """The private sound server with its sink kept playing."""

    def __init__(self, root):
        self.started = private_pulse.start_pulse(root, "rate=%d sink_properties=device.description=Speakers" % RATE)
        self.keeper = None
        if self.started is not None:
            self.keeper = private_pulse.keep_sink_playing(self.started[1], RATE)

    @property
    def server(self):
        return self.started[1]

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
    """Beep onsets of 16-bit stereo PCM fed in pieces: (frame, tone in Hz)."""

    def __init__(self):
        self.found = []
        self._left = []  # the left channel's samples so far
        self._loud = False
        self._quiet = 0

    def feed(self, raw):
        n = len(raw) // 4
        base = len(self._left)
        self._left.extend(struct.unpack("<%dh" % (2 * n), raw[:4 * n])[::2])
        for i in range(base, base + n):
            now = abs(self._left[i]) > LOUD
            self._quiet = 0 if now else self._quiet + 1
            if now and not self._loud:
                self.found.append([i, None])
                self._loud = True
            if self._loud and self._quiet > QUIET_FRAMES:
                self._loud = False
        # A beep's tone once its first moments are in.
        for beep in self.found:
            if beep[1] is None and beep[0] + TONE_FRAMES <= len(self._left):
                part = self._left[beep[0]:beep[0] + TONE_FRAMES]
                changes = sum(1 for a, b in zip(part, part[1:]) if (a < 0) != (b < 0))
                beep[1] = 1000 if changes < TONE_SPLIT else 2000


class Monitor:
    """parec on the sink's monitor into a pipe; each read is kept with the
    monotonic time it came back, and the beeps are found as it goes."""

    def __init__(self, server):
        self.proc = subprocess.Popen(["parec", "--server", server, "-d", "speakers.monitor", "--latency-msec=10",
                                      "--format=s16le", "--rate=%d" % RATE, "--channels=2", "--raw"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)
        self.lock = threading.Lock()
        self.frames = 0
        self.start = None  # monotonic time of frame 0 (the earliest any read puts it at)
        self.onsets = Onsets()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        fd = self.proc.stdout.fileno()
        carry = b""
        while True:
            chunk = os.read(fd, 65536)
            now = time.monotonic()
            if not chunk:
                break
            data = carry + chunk
            whole = len(data) // 4 * 4
            carry = data[whole:]
            with self.lock:
                self.onsets.feed(data[:whole])
                self.frames += whole // 4
                at = now - self.frames / RATE
                self.start = at if self.start is None else min(self.start, at)

    def recording(self):
        """Whether sound has come from the monitor yet."""
        with self.lock:
            return self.frames > 0

    def beeps(self):
        """[(monotonic time, tone)] of the beeps heard so far (the last one's
        tone may be None while it is coming in)."""
        with self.lock:
            return [(self.start + f / RATE, tone) for f, tone in self.onsets.found]

    def seconds(self):
        with self.lock:
            return self.frames / RATE

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.thread.join()


def beep_onsets(raw):
    """Where each beep of 16-bit stereo PCM begins, in seconds of it."""
    found = Onsets()
    found.feed(raw)
    return [f / RATE for f, _ in found.found]


def player_env(home_root, server, display=None, direct=False):
    """The player's environment in a temporary HOME below home_root: ALSA's
    default device on the sound server `server` (reached through ALSA only,
    or with `direct` through the server's own client library as on a
    desktop whose server the player finds), offscreen or on the X server
    `display`, and a script that touches the returned ready file once the
    main window shows."""
    env = alsa_env(home_root, server)
    env.update(make_home(home_root))
    if direct:
        env["PULSE_SERVER"] = server
    env["QT_QPA_PLATFORM"] = "xcb" if display else "offscreen"
    if display:
        env["DISPLAY"] = display
    ready = os.path.join(home_root, "ready")
    script = os.path.join(home_root, "script.txt")
    with open(script, "w", encoding="utf-8") as f:
        f.write("wait main\ntouch %s\n" % ready)
    env["QX_UI_SCRIPT"] = script
    return env, ready


def sanitizer_reports(err_path):
    """The sanitizer reports a program wrote into its standard error."""
    with open(err_path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    return ["sanitizer report (%s)" % m for m in SANITIZER_MARKS if m in text]


def run_player(exe, movie, home_root, server, name, timeout, report, enough, display=None):
    """The player on a movie with the route's ALSA configuration (server:
    the sound server's address), offscreen or on the X server `display`,
    ended by SIGTERM once `enough(seconds since its main window showed)`
    says so (or at the time-out); report(ok, message) hears of its exit and
    of sanitizer reports in its output. False when it did not show its
    window."""
    env, ready = player_env(home_root, server, display)
    err_path = os.path.join(home_root, "stderr.txt")
    with open(err_path, "wb") as err:
        proc = subprocess.Popen([exe, movie], env=env, stdout=subprocess.DEVNULL, stderr=err, cwd=home_root)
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


def heard_enough(monitor, beeps, quiet=1.5):
    """`beeps` beeps are in and the sink has played `quiet` seconds after the last."""
    heard = monitor.beeps()
    return len(heard) >= beeps and heard[-1][1] is not None and \
        monitor.start + monitor.seconds() - heard[-1][0] >= quiet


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


def play_player(exe, movie, route, home_root, beeps, timeout, display=None, key_at=None, key="5", quiet=1.5,
                direct=False):
    """QXVPlayerW on `movie` with the sink's monitor recorded, until `beeps`
    beeps and `quiet` seconds after the last are heard (or the time-out),
    then SIGTERM. Offscreen, or on the X server `display`; with key_at, the
    key `key` is typed into its window key_at seconds after the first beep
    was heard; with direct, the player reaches the server through its client
    library (player_env). Returns (beeps [(seconds after the first, tone)],
    monotonic time of the key relative to the first beep or None, problems
    [text])."""
    os.makedirs(home_root, exist_ok=True)
    problems = []
    env, ready = player_env(home_root, route.server, display, direct)
    monitor = Monitor(route.server)
    keyed = None
    err_path = os.path.join(home_root, "stderr.txt")
    try:
        # A null sink's monitor hands its first block only after a while:
        # the player starts once the recording runs.
        wait_for("the sink's monitor", monitor.recording, timeout)
        with open(err_path, "wb") as err:
            proc = subprocess.Popen([exe, movie], env=env, stdout=subprocess.DEVNULL, stderr=err, cwd=home_root)
        try:
            wait_for("the main window", lambda: os.path.exists(ready) or proc.poll() is not None, timeout)
            if proc.poll() is not None:
                problems.append("the player ended before its window showed (exit %s)" % proc.returncode)
                return [], None, problems
            if key_at is not None:
                wait_for("the first beep", lambda: monitor.beeps(), timeout)
                first = monitor.beeps()[0][0]
                window = None
                while window is None:
                    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)], env=env,
                                       capture_output=True, text=True)
                    ids = r.stdout.split()
                    window = ids[0] if ids else None
                    if window is None:
                        time.sleep(0.05)
                subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, capture_output=True)
                wait_for("the key's time", lambda: time.monotonic() >= first + key_at, timeout)
                keyed = time.monotonic()
                r = subprocess.run(["xdotool", "key", key], env=env, capture_output=True, text=True)
                if r.returncode != 0:
                    problems.append("xdotool key %s: %s" % (key, r.stderr.strip()))
            try:
                wait_for("the beeps", lambda: heard_enough(monitor, beeps, quiet) or proc.poll() is not None,
                         timeout)
            except TimeoutError:
                pass
            proc.send_signal(signal.SIGTERM)
            try:
                code = proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                code = None
            if code != 0:
                problems.append("exit %s after SIGTERM" % code)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    finally:
        monitor.stop()
    problems += sanitizer_reports(err_path)
    return relative(monitor.beeps(), keyed), None if keyed is None or not monitor.beeps() else \
        keyed - monitor.beeps()[0][0], problems


def play_mpv(movie, route, home_root, beeps, timeout, seek_at=None, quiet=1.5):
    """The anchor, mpv, on the same route (ALSA's default device, no picture
    drawn but every picture decoded); with seek_at, a seek to 50 % that many
    seconds after the first beep was heard. Returns as play_player."""
    os.makedirs(home_root, exist_ok=True)
    env = alsa_env(home_root, route.server)
    env["HOME"] = home_root
    problems = []
    ipc = os.path.join(home_root, "mpv.sock")
    monitor = Monitor(route.server)
    keyed = None
    try:
        wait_for("the sink's monitor", monitor.recording, timeout)
        proc = subprocess.Popen(["mpv", "--no-config", "--vo=null", "--ao=alsa", "--really-quiet",
                                 "--input-ipc-server=" + ipc, movie], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            if seek_at is not None:
                wait_for("the first beep", lambda: monitor.beeps(), timeout)
                first = monitor.beeps()[0][0]
                wait_for("the seek's time", lambda: time.monotonic() >= first + seek_at, timeout)
                keyed = time.monotonic()
                with socket.socket(socket.AF_UNIX) as s:
                    s.connect(ipc)
                    s.sendall(b'{"command": ["seek", 50, "absolute-percent"]}\n')
            try:
                wait_for("the beeps", lambda: heard_enough(monitor, beeps, quiet) or proc.poll() is not None,
                         timeout)
            except TimeoutError:
                problems.append("mpv did not end")
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
        # What the sink still plays after mpv ended.
        time.sleep(0.3)
    finally:
        monitor.stop()
    return relative(monitor.beeps(), keyed), None if keyed is None or not monitor.beeps() else \
        keyed - monitor.beeps()[0][0], problems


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


def seek_faults(beeps, keyed, before, after, tolerance):
    """The beeps of a play with a seek to the 2 kHz half: at least `before`
    1 kHz ones before the seek, each 1 s after the one before; then the
    2 kHz ones, `after` of them, each 1 s after the one before, and no 1 kHz
    one after the first of them."""
    low = [t for t, tone in beeps if tone == 1000]
    high = [t for t, tone in beeps if tone == 2000]
    if not high:
        return ["no beep after the seek"]
    low_before = [t for t in low if t < high[0]]
    faults = []
    if len(low_before) < len(low):
        faults.append("1 kHz beeps after the seek's first beep")
    if len(low_before) < before:
        faults.append("%d beeps before the seek" % len(low_before))
    faults += ["before the seek: " + f for f in spacing_faults(low_before, len(low_before), tolerance)]
    faults += ["after the seek: " + f for f in spacing_faults(high, after, tolerance)]
    if keyed is not None and high[0] - keyed > 2.0:
        faults.append("the seek was heard %.3f s after the key" % (high[0] - keyed))
    return faults
