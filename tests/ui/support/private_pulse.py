"""A private PulseAudio server for the process tests: no sound card, no
autospawn, its own folder and socket, reached only by the processes told its
address.

start_pulse(root, sink) starts one whose default sink is the null sink
`sink` (module-null-sink's arguments after sink_name=speakers) and returns
(process, server address, its folder), or None when it did not answer within
30 s (its log is root/pulse.log). stop_pulse ends it and removes its folder.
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


def alsa_config(path, server):
    """ALSA's own configuration, then its default device on the server."""
    with open(path, "w", encoding="utf-8") as f:
        f.write("</usr/share/alsa/alsa.conf>\n"
                'pcm.!default { type pulse server "%s" }\n'
                'ctl.!default { type pulse server "%s" }\n' % (server, server))
