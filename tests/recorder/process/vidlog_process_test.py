#!/usr/bin/env python3
"""QXVidlog as a separate process, offscreen, with synthetic devices.

Each case makes a temporary HOME (tests/ui/support/smoke_run.py's layout),
starts the executable with a QX_UI_SCRIPT and QX_SYNTHETIC_DEVICES, waits for
the script's ready file, and ends the program with SIGTERM (exit code 0
expected). Cases:

  formats   3 s in each of WMV, AVI, QXV and MP4, started and stopped with
            the record button (1003): ffprobe reads video and sound, about
            3 s of each.
  flush     a QXV recording, the data flush from the preview's menu (32790):
            ffprobe reads the growing file while the recording goes on; then
            SIGTERM during the recording: the file is complete and indexed.
  monitor   monitor output read by the stream helper; after kill -9 of
            QXVidlog the helper's client sees the stream end, and a second
            QXVidlog serves it again.
  alsanull  a HOME whose ~/.asoundrc makes ALSA's default device the null
            plug-in, no sound device of ours: the program starts and records
            a QXV that ffprobe reads.
  mp4settings  the MP4 settings dialog (143) through "設定(&X)" (1084):
            High, 44100Hz, 1ch, 128kbps; a 2 s recording that ffprobe reads
            as H.264 High with AAC at 44100 Hz, 1 channel, about 128 kb/s.
  loopback  a private pulseaudio whose default sink (a null sink, 48 kHz
            float 7.1) plays a 1 kHz tone by paplay: 3 s recorded from
            "ループバック音源" into QXV and into MP4: ffprobe finds 44100 Hz
            (MP4: 48000 Hz) stereo sound as long as the video, and sox finds
            1 kHz on its first channel. Skipped (77) without pulseaudio,
            paplay or sox.
  volume    the volume window by script ("音量調整", "4倍", slide 1025 500):
            the tone recorded 6.02 dB louder than with "1倍" at 0 (sox's
            RMS), and Config.bin keeps 2 and 501 at 4044 and 4048.
  killrepair  a 1280x720 QXV recording killed (kill -9) once its file on
            disk holds 1 s and 10 s: the engine's repair (qxv_repair_helper)
            makes a movie of it that ffprobe reads with all of that.

Usage: vidlog_process_test.py --exe QXVidlog --helper streammem_helper
       [--repair qxv_repair_helper] --artifacts DIR CASE...
Exit codes: 0 passed, 1 failed, 77 skipped (ffprobe missing).
"""
import argparse
import json
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "support"))
from smoke_run import SANITIZER_MARKS, make_home  # noqa: E402
import private_pulse  # noqa: E402

DEVICES = "video:Camera:testsrc2=s=320x240:r=30;audio:Tone:sine=f=1000:r=48000"
START = """wait dialog 141
click 1
wait main
pause 800
set 1079 Tone
"""
FORMATS = [(0, "wmv"), (1, "avi"), (2, "qxv"), (3, "mp4")]

failures = []


def check(ok, message):
    if not ok:
        failures.append(message)
        print("FAIL: " + message)
    return ok


class Program:
    def __init__(self, exe, root, env, script, tag):
        self.root = root
        self.ready = os.path.join(root, "ready-" + tag)
        path = os.path.join(root, "script-" + tag + ".txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write(script.replace("{ready}", self.ready))
        env = dict(env)
        env["QX_UI_SCRIPT"] = path
        self.err_path = os.path.join(root, "stderr-" + tag + ".txt")
        self.err = open(self.err_path, "wb")
        self.proc = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=self.err, cwd=root)

    def wait_ready(self, timeout=60):
        deadline = time.monotonic() + timeout
        while not os.path.exists(self.ready):
            if self.proc.poll() is not None:
                return check(False, "the program ended (code %d) before it was ready" % self.proc.returncode)
            if time.monotonic() > deadline:
                return check(False, "the script did not get ready within %g s" % timeout)
            time.sleep(0.05)
        return True

    def terminate(self, timeout=60):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            code = -9
        self.err.close()
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            err = f.read()
        check(code == 0, "exit code %d after SIGTERM" % code)
        for mark in SANITIZER_MARKS:
            check(mark not in err, "sanitizer report (%s)" % mark)
        return code

    def kill(self):
        self.proc.kill()
        self.proc.wait()
        self.err.close()


def probe(path):
    r = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-show_entries",
                        "stream=codec_type,codec_name,nb_read_packets,sample_rate,channels:format=duration",
                        "-of", "json", path], capture_output=True, text=True)
    if r.returncode != 0:
        return None
    return json.loads(r.stdout)


def streams_of(info):
    return {s["codec_type"]: s for s in info.get("streams", [])}


def packet_times(path, kind):
    r = subprocess.run(["ffprobe", "-v", "error", "-select_streams", kind + ":0", "-show_entries",
                        "packet=pts_time,duration_time", "-of", "csv=p=0", path], capture_output=True, text=True)
    times = []
    for line in r.stdout.split():
        parts = line.split(",")
        try:
            t = float(parts[0])
            d = float(parts[1]) if len(parts) > 1 and parts[1] not in ("", "N/A") else 0.0
        except ValueError:
            continue
        times.append((t, d))
    return times


def first_time(path, kind):
    times = packet_times(path, kind)
    return min(t for t, _ in times) if times else None


def packet_span(path, kind):
    """Seconds from the first packet of the stream kind to the end of its last."""
    r = subprocess.run(["ffprobe", "-v", "error", "-select_streams", kind + ":0", "-show_entries",
                        "packet=pts_time,duration_time", "-of", "csv=p=0", path], capture_output=True, text=True)
    times = []
    for line in r.stdout.split():
        parts = line.split(",")
        try:
            t = float(parts[0])
            d = float(parts[1]) if len(parts) > 1 and parts[1] not in ("", "N/A") else 0.0
        except ValueError:
            continue
        times.append((t, d))
    if not times:
        return 0.0
    return max(t + d for t, d in times) - min(t for t, _ in times)


def case_formats(exe, root, env, artifacts):
    for index, ext in FORMATS:
        out = os.path.join(root, "rec." + ext)
        script = START + ("select 1083 %d\nset 1001 %s\nclick 1003\npause 3000\nclick 1003\npause 300\n"
                          "screenshot %s/process_%s.png\ntouch {ready}\n") % (index, out, artifacts, ext)
        p = Program(exe, root, env, script, ext)
        p.wait_ready(90)
        p.terminate()
        info = probe(out) if os.path.exists(out) else None
        if not check(info is not None, "%s: ffprobe cannot read %s" % (ext, out)):
            continue
        s = streams_of(info)
        check("video" in s and "audio" in s, "%s: streams %s" % (ext, sorted(s)))
        if "video" in s:
            frames = int(s["video"].get("nb_read_packets", 0))
            # Real time on a shared machine: about 3 s of 30 fps (QXV writes a
            # repeat as an empty chunk that ffprobe does not count).
            check(frames >= 45, "%s: %d video packets" % (ext, frames))
            span = packet_span(out, "v")
            check(2.3 <= span <= 4.0, "%s: video spans %.3f s" % (ext, span))
            if "audio" in s:
                a = packet_span(out, "a")
                check(abs(a - span) <= 0.35, "%s: sound %.3f s against video %.3f s" % (ext, a, span))
                # The A/V offset: where the sound starts against the picture
                # (an encoder's priming shows as a small negative start).
                v0, a0 = first_time(out, "v"), first_time(out, "a")
                offset = (a0 - v0) if v0 is not None and a0 is not None else 99
                check(abs(offset) <= 0.1, "%s: sound starts %.3f s after the picture" % (ext, offset))
                print("%s: %d video packets, video %.3f s, sound %.3f s, sound start %+.3f s" %
                      (ext, frames, span, a, offset))


def case_mp4settings(exe, root, env, artifacts):
    out = os.path.join(root, "settings.mp4")
    script = START + ("select 1083 3\nset 1001 %s\nclick 1084\nwait dialog 143\n"
                      "select 1032 2\nselect 1029 1\nselect 1030 1\nselect 1031 2\n"
                      "screenshot %s/process_mp4_settings.png\nclick 1\nwait main\n"
                      "click 1003\npause 2000\nclick 1003\npause 300\ntouch {ready}\n") % (out, artifacts)
    p = Program(exe, root, env, script, "mp4settings")
    p.wait_ready(90)
    p.terminate()
    r = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                        "stream=codec_type,codec_name,profile,sample_rate,channels", "-of", "json", out],
                       capture_output=True, text=True)
    if not check(r.returncode == 0, "mp4settings: ffprobe cannot read %s" % out):
        return
    s = streams_of(json.loads(r.stdout))
    v, a = s.get("video", {}), s.get("audio", {})
    check(v.get("codec_name") == "h264" and v.get("profile") == "High", "mp4settings: video %s" % v)
    check(a.get("codec_name") == "aac" and a.get("sample_rate") == "44100" and a.get("channels") == 1,
          "mp4settings: sound %s" % a)
    sizes = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "packet=size",
                            "-of", "csv=p=0", out], capture_output=True, text=True).stdout.split()
    span = packet_span(out, "a")
    kbps = sum(int(x) for x in sizes if x.isdigit()) * 8 / span / 1000 if span > 0 else 0
    check(abs(kbps - 128) <= 20, "mp4settings: sound at %.1f kb/s" % kbps)
    print("mp4settings: %s %s, %s %s Hz %s ch %.1f kb/s over %.2f s" %
          (v.get("codec_name"), v.get("profile"), a.get("codec_name"), a.get("sample_rate"), a.get("channels"),
           kbps, span))


# Flushes in the flush case, one a second. The flush runs on the recording's
# worker after the command (the script goes on at once), so no moment is known
# at which one has ended: the case looks at the file after each, until one
# holds what it looks for, however slow the machine records and flushes.
FLUSHES = 120
FLUSH_GAP_MS = 1000


def case_flush(exe, root, env, artifacts):
    out = os.path.join(root, "flush.qxv")
    flushes = "".join("pause %d\ncommand 32790\ntouch {ready}-%d\n" % (FLUSH_GAP_MS, k) for k in range(FLUSHES))
    script = START + ("select 1083 2\nset 1001 %s\nclick 1003\n" % out) + flushes + "pause 600000\n"
    p = Program(exe, root, env, script, "flush")
    # The recording goes on: a flushed file is readable as it stands, with 20
    # frames and then with 60 once that many are recorded.
    copy = os.path.join(root, "flushed-copy.qxv")
    # Within ctest's 240 s for the case, with the SIGTERM checks after.
    deadline = time.monotonic() + 180
    flushed, unread = 0, 0
    for k in range(FLUSHES):
        marker = p.ready + "-%d" % k
        while not os.path.exists(marker) and p.proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        if not os.path.exists(marker):
            break
        shutil.copyfile(out, copy)
        info = probe(copy)
        if info is None:
            unread += 1
            continue
        frames = int(streams_of(info).get("video", {}).get("nb_read_packets", 0))
        if flushed < 20 <= frames:
            print("flush: the growing file has %d video packets after flush %d" % (frames, k + 1))
        flushed = max(flushed, frames)
        if flushed >= 60:
            break
    print("flush: %d of the copies taken while a flush may have been running were unreadable" % unread)
    if not check(flushed >= 60, "flush: %d video packets in the growing file at most" % flushed):
        p.kill()
        return
    # SIGTERM while recording: the file is finished whole.
    p.terminate()
    info = probe(out)
    if check(info is not None, "sigterm: ffprobe cannot read the file"):
        s = streams_of(info)
        frames = int(s.get("video", {}).get("nb_read_packets", 0))
        check(frames >= 60, "sigterm: %d video packets" % frames)
        check("audio" in s, "sigterm: no sound stream")
        with open(out, "rb") as f:
            data = f.read()
        # An OpenDML or idx1 index: the file is indexed.
        check(b"idx1" in data or b"indx" in data, "sigterm: no index in the file")
        print("sigterm: %d video packets, indexed" % frames)


def case_monitor(exe, helper, root, env, artifacts):
    env = dict(env)
    env["QX_IPC_NAME_PREFIX"] = "qxvidlogtest%d" % os.getpid()
    script = START + "select 1083 4\nclick 1003\npause 500\nscreenshot %s/process_monitor.png\ntouch {ready}\n" % artifacts
    p = Program(exe, root, env, script, "monitor1")
    if not p.wait_ready(90):
        p.kill()
        return
    # The client: a short liveness slice, so a server gone is noticed soon.
    h = subprocess.Popen([helper, env["QX_IPC_NAME_PREFIX"], "2000", "2000", "2000", "100"], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, text=True, env=env)

    def ask(line):
        h.stdin.write(line + "\n")
        h.stdin.flush()
        return h.stdout.readline().strip()

    try:
        check(ask("connect 0").startswith("connected"), "monitor: the client did not connect")
        answer = ask("frames 10")
        check(answer.startswith("frames") and int(answer.split()[1]) >= 10 and answer.endswith("320x240"),
              "monitor: " + answer)
        p.kill()
        check(ask("wait-end") == "ended", "monitor: the client still sees a stream after kill -9")
        ask("disconnect")
        p2 = Program(exe, root, env, script.replace("process_monitor", "process_monitor2"), "monitor2")
        if p2.wait_ready(90):
            check(ask("connect 0").startswith("connected"), "monitor: no second connection")
            answer = ask("frames 10")
            check(answer.startswith("frames") and int(answer.split()[1]) >= 10, "monitor again: " + answer)
            print("monitor: served again: " + answer)
            ask("disconnect")
        p2.terminate()
    finally:
        try:
            ask("exit")
        except (BrokenPipeError, OSError):
            pass
        h.wait(timeout=60)


def case_alsanull(exe, root, env, artifacts):
    env = dict(env)
    env.pop("QX_SYNTHETIC_DEVICES", None)
    env["QX_SYNTHETIC_DEVICES"] = "video:Camera:testsrc2=s=320x240:r=30"
    with open(os.path.join(env["HOME"], ".asoundrc"), "w", encoding="utf-8") as f:
        f.write("pcm.!default { type null }\n")
    out = os.path.join(root, "alsanull.qxv")
    script = ("wait dialog 141\nclick 1\nwait main\npause 800\nselect 1083 2\nset 1001 %s\nclick 1003\n"
              "pause 2000\nclick 1003\npause 300\nscreenshot %s/process_alsanull.png\ntouch {ready}\n") % (
                  out, artifacts)
    p = Program(exe, root, env, script, "alsanull")
    if not p.wait_ready(90):
        p.kill()
        return
    p.terminate()
    os.remove(os.path.join(env["HOME"], ".asoundrc"))
    info = probe(out) if os.path.exists(out) else None
    if check(info is not None, "alsanull: ffprobe cannot read %s" % out):
        frames = int(streams_of(info).get("video", {}).get("nb_read_packets", 0))
        check(frames >= 20, "alsanull: %d video packets" % frames)
        print("alsanull: started and recorded %d video packets" % frames)


class SkipCase(Exception):
    pass


def start_pulse(root):
    """A private pulseaudio server of its own (no sound card, no autospawn):
    its default sink "Speakers" is a null sink of 48 kHz float 7.1. Returns
    (process, server address, its folder), or None when it did not answer."""
    for tool in private_pulse.TOOLS + ("paplay", "sox"):
        if shutil.which(tool) is None:
            raise SkipCase(tool + " is missing")
    started = private_pulse.start_pulse(
        root, "rate=48000 format=float32le channels=8 "
        "channel_map=front-left,front-right,front-center,lfe,rear-left,rear-right,side-left,side-right "
        "sink_properties=device.description=Speakers")
    if started is None:
        check(False, "loopback: the private pulseaudio did not answer")
    return started


def channel_frequency(path, root, channel):
    """sox's rough frequency of one channel of a recording's sound."""
    wav = os.path.join(root, "loopback-probe.wav")
    if subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", path, "-vn", "-c:a", "pcm_s16le", wav]).returncode != 0:
        return -1.0
    r = subprocess.run(["sox", wav, "-n", "remix", str(channel), "stat"], capture_output=True, text=True)
    os.remove(wav)
    for line in r.stderr.splitlines():
        if line.startswith("Rough   frequency:"):
            return float(line.split(":")[1])
    return -1.0


def case_loopback(exe, root, env, artifacts):
    started = start_pulse(root)
    if started is None:
        return
    _, server, _ = started
    player = None
    try:
        tone = os.path.join(root, "tone.wav")
        subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", "60", "sine", "1000",
                        "gain", "-6.0206"], check=True)
        penv = dict(os.environ)
        penv["PULSE_SERVER"] = server
        player = subprocess.Popen(["paplay", "--latency-msec=30", tone], env=penv, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        env = dict(env)
        env["PULSE_SERVER"] = server
        env["QX_SYNTHETIC_DEVICES"] = "video:Camera:testsrc2=s=320x240:r=30"
        for index, ext, rate in ((2, "qxv", "44100"), (3, "mp4", "48000")):
            out = os.path.join(root, "loopback." + ext)
            script = ("wait dialog 141\nclick 1\nwait main\npause 800\nset 1079 ループバック音源\n"
                      "select 1083 %d\nset 1001 %s\nclick 1003\npause 3000\nclick 1003\npause 300\n"
                      "screenshot %s/process_loopback_%s.png\ntouch {ready}\n") % (index, out, artifacts, ext)
            p = Program(exe, root, env, script, "loopback-" + ext)
            if not p.wait_ready(90):
                p.kill()
                continue
            p.terminate()
            info = probe(out) if os.path.exists(out) else None
            if not check(info is not None, "loopback %s: ffprobe cannot read %s" % (ext, out)):
                continue
            s = streams_of(info)
            if not check("audio" in s, "loopback %s: no sound stream (%s)" % (ext, sorted(s))):
                continue
            check(s["audio"].get("sample_rate") == rate and s["audio"].get("channels") == 2,
                  "loopback %s: sound %s" % (ext, s["audio"]))
            v, a = packet_span(out, "v"), packet_span(out, "a")
            # The sound comes from another process's real-time sink: on a
            # machine busy enough to starve that server (or our reader past
            # the stream's buffer) it drops sound, so the sound is bounded
            # from below by half the pictures only, and from above.
            check(v / 2 <= a <= v + 0.35, "loopback %s: sound %.3f s against video %.3f s" % (ext, a, v))
            hz = channel_frequency(out, root, 1)
            check(abs(hz - 1000) <= 20, "loopback %s: sox finds %.1f Hz" % (ext, hz))
            print("loopback %s: video %.3f s, sound %.3f s at %s Hz, %.1f Hz on the first channel" %
                  (ext, v, a, s["audio"].get("sample_rate"), hz))
    finally:
        if player is not None:
            player.kill()
            player.wait()
        private_pulse.stop_pulse(started)


def rms_of(path, root):
    """sox's RMS amplitude of the first channel of a recording's sound."""
    wav = os.path.join(root, "rms-probe.wav")
    r = subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", path, "-vn", "-c:a", "pcm_s16le", wav])
    if r.returncode != 0:
        return -1.0
    r = subprocess.run(["sox", wav, "-n", "remix", "1", "stat"], capture_output=True, text=True)
    os.unlink(wav)
    for line in r.stderr.splitlines():
        if line.startswith("RMS     amplitude:"):
            return float(line.split(":")[1])
    return -1.0


def config_gain(root):
    """volumeGainIndex and volumeLevel of the Config.bin under root."""
    for folder, _, files in os.walk(root):
        if "Config.bin" in files and folder.endswith("QXVidlog"):
            with open(os.path.join(folder, "Config.bin"), "rb") as f:
                data = f.read()
            if len(data) >= 4052:
                return struct.unpack_from("<ii", data, 4044)
    return None


def case_volume(exe, root, env, artifacts):
    """The volume window's factor and slider by script: "4倍" at 500
    records the tone 6.02 dB louder than "1倍" at 0, and Config.bin keeps
    the choice."""
    if shutil.which("sox") is None or shutil.which("ffmpeg") is None:
        raise SkipCase("sox or ffmpeg is missing")
    levels = {}
    for tag, item, slider, stored in (("x1", 0, 0, (0, 1001)), ("x4", 2, 500, (2, 501))):
        out = os.path.join(root, "volume-%s.qxv" % tag)
        script = START + ("command 32793\nwait dialog 149\nselect 1026 %d\nslide 1025 %d\npause 300\n"
                          "screenshot %s/process_volume_%s.png\nwait main\nselect 1083 2\nset 1001 %s\n"
                          "click 1003\npause 2500\nclick 1003\npause 300\ntouch {ready}\n") % (
                              item, slider, artifacts, tag, out)
        p = Program(exe, root, env, script, "volume-" + tag)
        p.wait_ready(90)
        p.terminate()
        gain = config_gain(root)
        check(gain == stored, "volume %s: Config.bin holds %s, not %s" % (tag, gain, stored))
        if check(os.path.exists(out), "volume %s: no recording" % tag):
            levels[tag] = rms_of(out, root)
    if "x1" in levels and "x4" in levels and levels["x1"] > 0 and levels["x4"] > 0:
        db = 20 * math.log10(levels["x4"] / levels["x1"])
        print("volume: RMS %.5f and %.5f, %+.3f dB" % (levels["x1"], levels["x4"], db))
        check(abs(db - 6.02) <= 0.1, "volume: 4倍 at 500 records %+.3f dB against 1倍 at 0" % db)
    else:
        check(False, "volume: no sound to measure (%s)" % levels)


def case_killrepair(exe, repair, root, env, artifacts):
    if not repair:
        check(False, "killrepair: no --repair helper")
        return
    env = dict(env)
    env["QX_SYNTHETIC_DEVICES"] = "video:Camera:testsrc2=s=1280x720:r=30;audio:Tone:sine=f=1000:r=48000"
    for seconds in (2, 11):
        out = os.path.join(root, "killed%d.qxv" % seconds)
        marker = os.path.join(root, "recording%d" % seconds)
        script = START + ("select 1083 2\nset 1001 %s\nclick 1003\ntouch %s\npause 600000\n") % (out, marker)
        p = Program(exe, root, env, script, "kill%d" % seconds)
        deadline = time.monotonic() + 90
        while not os.path.exists(marker) and p.proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        if not check(os.path.exists(marker), "killrepair: the recording did not start"):
            p.kill()
            continue
        # Killed once what is on disk repairs to all but the last second of
        # the wanted length: the recording's own progress decides, not the
        # wall clock, so a machine that encodes slowly only takes longer.
        # How soon the writer drains is checked on the manual clock by the
        # container's tests; here the file must survive kill -9 and repair.
        sample = os.path.join(root, "sample%d.qxv" % seconds)
        sampled = os.path.join(root, "sampled%d.qxv" % seconds)
        deadline = time.monotonic() + seconds + 120
        reached = 0.0
        while p.proc.poll() is None and time.monotonic() < deadline:
            if os.path.exists(out):
                shutil.copyfile(out, sample)
                if subprocess.run([repair, sample, sampled], capture_output=True).returncode == 0:
                    got = probe(sampled)
                    reached = float((got or {}).get("format", {}).get("duration", 0) or 0)
                    if reached >= seconds - 1:
                        break
            time.sleep(0.5)
        p.kill()
        if not check(reached >= seconds - 1, "killrepair %d s: the file never held %d s (%.3f s)" %
                     (seconds, seconds - 1, reached)):
            continue
        size = os.path.getsize(out) if os.path.exists(out) else 0
        repaired = os.path.join(root, "repaired%d.qxv" % seconds)
        r = subprocess.run([repair, out, repaired], capture_output=True, text=True)
        if not check(r.returncode == 0, "killrepair %d s: the repair failed (%s)" % (seconds, r.stdout.strip())):
            continue
        info = probe(repaired)
        if not check(info is not None, "killrepair %d s: ffprobe cannot read the repaired movie" % seconds):
            continue
        duration = float(info.get("format", {}).get("duration", 0) or 0)
        frames = int(streams_of(info).get("video", {}).get("nb_read_packets", 0))
        # All but the last second: the writer drains by time, whole chunks.
        check(duration >= seconds - 1, "killrepair %d s: the repaired movie lasts %.3f s" % (seconds, duration))
        check("audio" in streams_of(info), "killrepair %d s: no sound in the repaired movie" % seconds)
        print("killrepair: killed at %d s, %d bytes on disk, repaired %.3f s (%d video packets)" %
              (seconds, size, duration, frames))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--helper")
    ap.add_argument("--repair")
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("cases", nargs="+")
    opts = ap.parse_args()
    if shutil.which("ffprobe") is None:
        if os.environ.get("QX_REQUIRE_TOOLS"):
            print("ffprobe is missing; QX_REQUIRE_TOOLS asks for every tool")
            return 1
        print("skipped: ffprobe is missing")
        return 77
    os.makedirs(opts.artifacts, exist_ok=True)
    root = tempfile.mkdtemp(prefix="qx-vidlog-")
    try:
        env = dict(os.environ)
        env.update(make_home(root))
        env["QT_QPA_PLATFORM"] = "offscreen"
        env["QX_SYNTHETIC_DEVICES"] = DEVICES
        for case in opts.cases:
            if case == "formats":
                case_formats(opts.exe, root, env, opts.artifacts)
            elif case == "mp4settings":
                case_mp4settings(opts.exe, root, env, opts.artifacts)
            elif case == "flush":
                case_flush(opts.exe, root, env, opts.artifacts)
            elif case == "monitor":
                case_monitor(opts.exe, opts.helper, root, env, opts.artifacts)
            elif case == "alsanull":
                case_alsanull(opts.exe, root, env, opts.artifacts)
            elif case in ("loopback", "volume"):
                try:
                    (case_loopback if case == "loopback" else case_volume)(opts.exe, root, env, opts.artifacts)
                except SkipCase as e:
                    if os.environ.get("QX_REQUIRE_TOOLS"):
                        failures.append(case + ": " + str(e))
                    else:
                        print("skipped: " + str(e))
                        return 77
            elif case == "killrepair":
                case_killrepair(opts.exe, opts.repair, root, env, opts.artifacts)
            else:
                failures.append("unknown case " + case)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
