"""A private PulseAudio server for the process tests: no sound card, no
autospawn, its own folder and socket, reached only by the processes told its
address.

start_pulse(root, sink) starts one whose default sink is the null sink
`sink` (module-null-sink's arguments after sink_name=speakers) and returns
(process, server address, its folder), or None when it did not answer within
30 s (its log is root/pulse.log). stop_pulse ends it and removes its folder.
keep_sink_playing plays silence on the default sink until stop_keeping ends
it, so that the null sink runs as a sound card's sink does.
alsa_config writes an ALSA configuration that makes ALSA's default device
the pulse plugin on that server, for ALSA_CONFIG_PATH.
"""
import os
import shutil
import subprocess
import tempfile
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


def keep_sink_playing(server, rate):
    """Silence played on the server's default sink at a short latency, until
    stop_keeping. A null sink without a stream sleeps up to its longest
    latency between its rounds, and the first stream that comes waits for
    the next round, a second and more; a sound card's sink plays on at the
    card's pace. With a stream of silence the null sink runs as one does,
    and adds nothing to what its monitor records. Returns once the sink has
    played a fifth of a second of it (its monitor has recorded that much)."""
    with open("/dev/zero", "rb") as zero:
        keeper = subprocess.Popen(["pacat", "--server", server, "--playback", "--raw", "--format=s16le",
                                   "--rate=%d" % rate, "--channels=2", "--latency-msec=20"],
                                  stdin=zero, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    monitor = subprocess.Popen(["parec", "--server", server, "-d", "@DEFAULT_MONITOR@", "--raw", "--format=s16le",
                                "--rate=%d" % rate, "--channels=2", "--latency-msec=20"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    wanted, got = rate * 4 // 5, 0
    while got < wanted:
        chunk = monitor.stdout.read1(65536)
        if not chunk:
            break
        got += len(chunk)
    monitor.terminate()
    monitor.wait()
    monitor.stdout.close()
    return keeper


def stop_keeping(keeper):
    keeper.terminate()
    keeper.wait()


def alsa_config(path, server):
    """ALSA's own configuration, then its default device on the server."""
    with open(path, "w", encoding="utf-8") as f:
        f.write("</usr/share/alsa/alsa.conf>\n"
                'pcm.!default { type pulse server "%s" }\n'
                'ctl.!default { type pulse server "%s" }\n' % (server, server))
