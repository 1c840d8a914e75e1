#!/usr/bin/env python3
"""QXVPlayerW records a synthetic 1 kHz device into its library, as a user would.

Two runs side by side, each in a temporary HOME (tests/ui/support/
smoke_run.py's layout) with QX_SYNTHETIC_DEVICES giving the device "Sine1k":
a QX_UI_SCRIPT sets the library folder in the environment dialog (310),
starts "録音ダイアログ" (32916, dialog 349) on Sine1k, lets it record for a
few seconds and closes the program, answering Yes to
"実行中の処理を中止してアプリケーションを終了しますか？".

  wav  WAV, 48000Hz, 16Bit, stereo: soxi reads 48000 Hz, 2 channels, 16
       bits, at least 2 s; sox's rough frequency is near 1000 Hz.
  m4a  M4A, 44100Hz, 96kbps: ffprobe reads AAC at 44100 Hz, 2 channels, its
       bit rate within a third of 96 kbit/s.

The file is named by the date and time the recording started, in the
library root. Exit codes: 0 passed, 1 failed, 77 skipped (sox, soxi or
ffprobe missing and QX_REQUIRE_TOOLS not set).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "support"))
from smoke_run import SANITIZER_MARKS, make_home  # noqa: E402

DEVICES = "audio:Sine1k:sine=f=1000:r=48000"
SCRIPT = """wait main
command 32785
wait dialog 310
set 1000 {library}
click 1
wait main
command 32916
wait dialog 349
set 1097 Sine1k
select 1104 {format}
select 1106 {rate}
select 1107 {bits}
check 1089 1
pause 500
screenshot {artifacts}/process-dialog-349-{tag}.png
click 1
wait main
pause {ms}
answer box 6
close
"""
CASES = {"wav": (0, 0, 0), "m4a": (1, 1, 3)}
NAME = re.compile(r"^\d{8}_\d{6}(_\d+)?\.(wav|m4a)$")

failures = []


def check(ok, message):
    if not ok:
        failures.append(message)
        print("FAIL: " + message)
    return ok


def run(cmd):
    return subprocess.run(cmd, capture_output=True, text=True).stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("--seconds", type=float, default=3.2)
    ap.add_argument("--timeout", type=float, default=120)
    opts = ap.parse_args()
    missing = [t for t in ("sox", "soxi", "ffprobe") if shutil.which(t) is None]
    if missing:
        if os.environ.get("QX_REQUIRE_TOOLS"):
            print("FAILED: missing tools " + " ".join(missing))
            return 1
        print("skipped: missing tools " + " ".join(missing))
        return 77
    exe = os.path.abspath(opts.exe)
    artifacts = os.path.abspath(opts.artifacts)
    os.makedirs(artifacts, exist_ok=True)
    root = tempfile.mkdtemp(prefix="qx-player-record-")
    try:
        runs = {}
        for tag, (fmt, rate, bits) in CASES.items():
            home_root = os.path.join(root, tag)
            os.makedirs(home_root)
            env = dict(os.environ)
            env.update(make_home(home_root))
            env["QT_QPA_PLATFORM"] = "offscreen"
            env["QX_SYNTHETIC_DEVICES"] = DEVICES
            library = os.path.join(home_root, "ライブラリ")
            os.makedirs(library)
            script = os.path.join(home_root, "script.txt")
            with open(script, "w", encoding="utf-8") as f:
                f.write(SCRIPT.format(library=library, format=fmt, rate=rate, bits=bits, tag=tag,
                                      artifacts=artifacts, ms=int(opts.seconds * 1000)))
            env["QX_UI_SCRIPT"] = script
            err = open(os.path.join(home_root, "stderr.txt"), "wb")
            proc = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=err, cwd=home_root)
            runs[tag] = (proc, err, library, home_root)
        deadline = time.monotonic() + opts.timeout
        for tag, (proc, err, library, home_root) in runs.items():
            try:
                code = proc.wait(timeout=max(1.0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                code = -9
            err.close()
            with open(os.path.join(home_root, "stderr.txt"), encoding="utf-8", errors="replace") as f:
                text = f.read()
            check(code == 0, "%s: exit code %d" % (tag, code))
            for mark in SANITIZER_MARKS:
                check(mark not in text, "%s: sanitizer report (%s)" % (tag, mark))
            files = [n for n in os.listdir(library) if not n.startswith(".")]
            if not check(len(files) == 1 and NAME.match(files[0]) and files[0].endswith("." + tag),
                         "%s: the library holds %s\n%s" % (tag, files, text[-3000:])):
                continue
            path = os.path.join(library, files[0])
            shutil.copyfile(path, os.path.join(artifacts, "process-recording." + tag))
            if tag == "wav":
                rate, channels, bits = run(["soxi", "-r", path]).strip(), run(["soxi", "-c", path]).strip(), \
                    run(["soxi", "-b", path]).strip()
                seconds = float(run(["soxi", "-D", path]).strip() or 0)
                stat = subprocess.run(["sox", path, "-n", "remix", "1", "stat"], capture_output=True, text=True).stderr
                m = re.search(r"Rough\s+frequency:\s+(-?\d+)", stat)
                freq = int(m.group(1)) if m else 0
                print("wav: %s, %s Hz, %s channels, %s bits, %.2f s, %d Hz" % (files[0], rate, channels, bits,
                                                                            seconds, freq))
                check(rate == "48000" and channels == "2" and bits == "16",
                      "wav: %s Hz, %s channels, %s bits" % (rate, channels, bits))
                check(seconds >= 2.0, "wav: %.2f s" % seconds)
                check(abs(freq - 1000) <= 50, "wav: rough frequency %d Hz" % freq)
            else:
                out = run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                           "stream=codec_name,sample_rate,channels,bit_rate", "-of", "default=nw=1", path])
                fields = dict(line.split("=", 1) for line in out.split() if "=" in line)
                print("m4a: %s, %s" % (files[0], fields))
                check(fields.get("codec_name") == "aac" and fields.get("sample_rate") == "44100" and
                      fields.get("channels") == "2", "m4a: %s" % fields)
                try:
                    rate = float(fields.get("bit_rate", "0"))
                except ValueError:
                    rate = 0
                check(abs(rate - 96000) <= 32000, "m4a: bit rate %g" % rate)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        print("FAILED: %d check(s)" % len(failures))
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
