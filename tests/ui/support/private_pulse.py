"""A private PulseAudio server for the process tests: no sound card, no
autospawn, its own folder and socket, reached only by the processes told its
address.

start_pulse(root, sink) starts one whose default sink is the null sink
`sink` (module-null-sink's arguments after sink_name=speakers) and returns
(process, server address, its folder), or None when it did not answer within
30 s (its log is root/pulse.log). stop_pulse ends it and removes its folder.
keep_sink_playing plays silence on the default sink until stop_keeping ends
it, so that the null sink runs as a sound card's sink does: at the server's
default latency (a deep sink, as a desktop's is when no client asks for
less), or at a short one on request; on request with a marker each second
whose time of play the server tells (what puts a recording of the sink's
monitor on the clock).
alsa_config writes an ALSA configuration that makes ALSA's default device
the pulse plugin on that server, for ALSA_CONFIG_PATH.
"""
import ctypes
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

TOOLS = ("pulseaudio", "pactl")


def start_pulse(root, sink):
    # Short: a socket path has 108 bytes.
    run = tempfile.mkdtemp(prefix="qxpa-", dir="/tmp")
    socket = os.path.join(run, "native")
    script = os.path.join(run, "server.pa")
    with open(script, "w", encoding="utf-8") as f:
        f.write("load-module module-native-protocol-unix socket=%s auth-anonymous=1\n"
                "load-module module-null-sink sink_name=speakers %s\n"
                "set-default-sink speakers\n" % (socket, sink))
    env = dict(os.environ)
    env.update({"HOME": run, "XDG_RUNTIME_DIR": run, "XDG_CONFIG_HOME": run})
    env.pop("PULSE_SERVER", None)
    log = open(os.path.join(root, "pulse.log"), "wb")
    proc = subprocess.Popen(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                             "--use-pid-file=no", "--log-target=stderr", "-F", script],
                            env=env, stdout=subprocess.DEVNULL, stderr=log)
    log.close()
    server = "unix:" + socket
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and proc.poll() is None:
        if os.path.exists(socket) and subprocess.run(["pactl", "--server", server, "info"],
                                                     capture_output=True).returncode == 0:
            return proc, server, run
        time.sleep(0.05)
    stop_pulse((proc, server, run))
    return None


def stop_pulse(started):
    proc, _, run = started
    proc.kill()
    proc.wait()
    shutil.rmtree(run, ignore_errors=True)


# The stream of silence is written in pieces this long. The sink mixes in
# pieces no longer than its streams' own and hands its monitor what is not
# played yet only a piece ahead (the rest waits, so that a rewind can still
# change it): so what the monitor records is what the sink played, give or
# take a piece.
KEEPER_PIECE_MS = 5
# With markers, every MARKER_PIECES-th piece begins with a pair of samples
# +MARKER_LEVEL, -MARKER_LEVEL: too quiet to pass for a beep (route_plays'
# LOUD), too sharp for any tone to look like.
MARKER_PIECES = 200
MARKER_LEVEL = 2500


class Keeper:
    """The process playing the stream of silence and, with markers, the
    monotonic times at which the server says each marker is played."""

    def __init__(self, proc, markers):
        self.proc = proc
        self.lock = threading.Lock()
        self.played = []  # [(marker number, monotonic time it is played)]
        self.thread = None
        if markers:
            self.thread = threading.Thread(target=self._read, daemon=True)
            self.thread.start()

    def _read(self):
        for line in self.proc.stdout:
            number, at = line.split()
            with self.lock:
                self.played.append((int(number), float(at)))

    def markers(self):
        with self.lock:
            return list(self.played)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        if self.thread is not None:
            self.thread.join()
            self.proc.stdout.close()


def keep_sink_playing(server, rate, latency_msec=None, markers=False):
    """Silence played on the server's default sink until stop_keeping: a
    Keeper. A null sink without a stream sleeps up to its longest latency
    between its rounds, and the first stream that comes waits for the next
    round, a second and more; a sound card's sink plays on at the card's
    pace. With a stream of silence the null sink runs as one does.

    Without `latency_msec` the stream (and the probe below) asks for the
    server's default latency: the sink then runs as deep as its streams let
    it (about two seconds rendered ahead, when nothing else asks for less),
    as a desktop's sink does; a player must cope with that depth at every
    start and restart. With `latency_msec` both ask for that latency and the
    sink runs shallow. With `markers`, the stream carries a marker each
    second (MARKER_PIECES), and the server's own account of when each is
    played (its latency for the stream, asked right after the marker was
    written) is kept: what ties a recording of the sink's monitor to the
    clock. Returns once the sink has played a fifth of a second of it (its
    monitor has recorded that much)."""
    proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "keep", server, str(rate),
                             str(latency_msec or 0), "1" if markers else "0"],
                            stdout=subprocess.PIPE if markers else subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            text=True)
    keeper = Keeper(proc, markers)
    latency = [] if latency_msec is None else ["--latency-msec=%d" % latency_msec]
    monitor = subprocess.Popen(["parec", "--server", server, "-d", "@DEFAULT_MONITOR@", "--raw", "--format=s16le",
                                "--rate=%d" % rate, "--channels=2"] + latency,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    wanted, got = rate * 4 // 5, 0
    while got < wanted:
        chunk = monitor.stdout.read1(65536)
        if not chunk:
            break
        got += len(chunk)
    # A deep sink's monitor hands over a round of two seconds at a time,
    # more than the pipe holds: parec may be blocked writing the rest, and
    # ends only once nobody reads.
    monitor.terminate()
    monitor.stdout.close()
    monitor.wait()
    return keeper


def _keep(server, rate, latency_msec, markers):
    """The stream of silence (run as a process of its own), in pieces of
    KEEPER_PIECE_MS, until killed: through the server's simple client
    library, one piece a write. With markers, prints "<number> <monotonic
    time it is played>" for each marker."""
    lib = ctypes.CDLL("libpulse-simple.so.0")

    class SampleSpec(ctypes.Structure):
        _fields_ = [("format", ctypes.c_int), ("rate", ctypes.c_uint32), ("channels", ctypes.c_uint8)]

    class BufferAttr(ctypes.Structure):
        _fields_ = [(name, ctypes.c_uint32) for name in ("maxlength", "tlength", "prebuf", "minreq", "fragsize")]

    lib.pa_simple_new.restype = ctypes.c_void_p
    lib.pa_simple_new.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p,
                                  ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
    lib.pa_simple_write.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_int)]
    lib.pa_simple_get_latency.restype = ctypes.c_uint64
    lib.pa_simple_get_latency.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
    spec = SampleSpec(3, rate, 2)  # 16-bit little-endian stereo
    # The simple library always has the server fit the sink's latency to
    # the stream, giving the sink half of what the stream buffers less two
    # requests of 20 ms: 3960 ms asks for the 1960 ms that a stream which
    # leaves the latency to the server gets (its default 2 s less those).
    tlength = latency_msec or 3960
    unset = 0xFFFFFFFF
    attr = BufferAttr(unset, rate * 4 * tlength // 1000, unset, unset, unset)
    error = ctypes.c_int(0)
    stream = lib.pa_simple_new(server.encode(), b"keeper", 1, None, b"silence", ctypes.byref(spec), None,
                               ctypes.byref(attr), ctypes.byref(error))
    if not stream:
        return 1
    frames = rate * KEEPER_PIECE_MS // 1000
    silence = bytes(frames * 4)
    marker = struct.pack("<4h", MARKER_LEVEL, MARKER_LEVEL, -MARKER_LEVEL, -MARKER_LEVEL) + bytes(frames * 4 - 8)
    # Markers begin once the stream plays: a second after what it buffers
    # before it starts.
    first = (tlength + 1000) // KEEPER_PIECE_MS
    piece = 0
    while True:
        marked = markers and piece >= first and (piece - first) % MARKER_PIECES == 0
        data = marker if marked else silence
        if lib.pa_simple_write(stream, data, len(data), ctypes.byref(error)) != 0:
            return 1
        if marked:
            # The latency is until the end of what was written: the marker
            # is a piece before that.
            usec = lib.pa_simple_get_latency(stream, ctypes.byref(error))
            now = time.monotonic()
            if usec != ctypes.c_uint64(-1).value:
                print("%d %.6f" % ((piece - first) // MARKER_PIECES, now + usec / 1e6 - KEEPER_PIECE_MS / 1000),
                      flush=True)
        piece += 1


def stop_keeping(keeper):
    keeper.stop()


def alsa_config(path, server):
    """ALSA's own configuration, then its default device on the server."""
    with open(path, "w", encoding="utf-8") as f:
        f.write("</usr/share/alsa/alsa.conf>\n"
                'pcm.!default { type pulse server "%s" }\n'
                'ctl.!default { type pulse server "%s" }\n' % (server, server))


if __name__ == "__main__" and len(sys.argv) == 6 and sys.argv[1] == "keep":
    sys.exit(_keep(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5] == "1"))
