#!/usr/bin/env python3
"""Smoke run of a program's executable (cmake: qx_program_smoke_test).

Makes a temporary HOME with XDG folders and a fixture made by an outside tool,
starts the executable offscreen on it with a QX_UI_SCRIPT, waits for the
script's ready file, sends SIGTERM and expects exit code 0 within the time-out,
no sanitizer report and, when asked, a text in the program's output and a
check command ({fixture} and {tmp} replaced) that ends with 0. With
--ends-itself the script closes the program: no ready file, no SIGTERM, the
program must end by itself with exit code 0 within the time-out.

Exit codes: 0 passed, 1 failed, 77 skipped (an outside tool is missing and
QX_REQUIRE_TOOLS is not set).
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

DEFAULT_SCRIPT = """wait main
screenshot {artifacts}/{name}.png
touch {ready}
"""

SANITIZER_MARKS = ("ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "ERROR: LeakSanitizer",
                   "runtime error:", "ERROR: ThreadSanitizer", "SUMMARY: UndefinedBehaviorSanitizer")


def fail(message, log_dir=None):
    print("smoke: FAILED: " + message)
    if log_dir:
        for name in ("stdout.txt", "stderr.txt"):
            path = os.path.join(log_dir, name)
            if os.path.exists(path):
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                print("---- program " + name[:-4] + " (last 4000 characters) ----")
                print(text[-4000:])
    sys.exit(1)


def start_xvfb(log, size=(1280, 800)):
    """Xvfb on a display of its own (the number it took, written to a pipe):
    (process, ":N"), or (None, None) when it did not start."""
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "%dx%dx24" % size,
                             "-nolisten", "tcp"], pass_fds=(write_fd,), stdout=log, stderr=log)
    os.close(write_fd)
    with os.fdopen(read_fd, "rb") as f:
        number = f.readline().strip()
    if not number:
        proc.kill()
        proc.wait()
        return None, None
    return proc, ":" + number.decode()


def make_home(root):
    home = os.path.join(root, "home")
    dirs = {"XDG_CONFIG_HOME": ".config", "XDG_DATA_HOME": ".local/share", "XDG_CACHE_HOME": ".cache",
            "XDG_STATE_HOME": ".local/state"}
    env = {"HOME": home}
    for var, rel in dirs.items():
        os.makedirs(os.path.join(home, rel), exist_ok=True)
        env[var] = os.path.join(home, rel)
    runtime = os.path.join(root, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env["XDG_RUNTIME_DIR"] = runtime
    user_dirs = {"DESKTOP": "Desktop", "DOWNLOAD": "Downloads", "DOCUMENTS": "Documents", "MUSIC": "Music",
                 "PICTURES": "Pictures", "VIDEOS": "Videos"}
    with open(os.path.join(env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w", encoding="utf-8") as f:
        for key, rel in user_dirs.items():
            os.makedirs(os.path.join(home, rel), exist_ok=True)
            f.write('XDG_%s_DIR="$HOME/%s"\n' % (key, rel))
    return env


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--name", required=True)
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--fixture-cmd")
    ap.add_argument("--fixture-name", default="fixture")
    ap.add_argument("--tool", action="append", default=[])
    ap.add_argument("--script")
    ap.add_argument("--expect")
    ap.add_argument("--check")
    ap.add_argument("--ends-itself", action="store_true")
    ap.add_argument("args", nargs="*")
    opts = ap.parse_args()

    missing = [t for t in opts.tool if shutil.which(t) is None]
    if missing:
        if os.environ.get("QX_REQUIRE_TOOLS"):
            fail("missing tool(s) %s; QX_REQUIRE_TOOLS asks for every tool" % ", ".join(missing))
        print("smoke: skipped: missing tool(s) " + ", ".join(missing))
        sys.exit(77)

    os.makedirs(opts.artifacts, exist_ok=True)
    root = tempfile.mkdtemp(prefix="qx-smoke-")
    try:
        env = dict(os.environ)
        env.update(make_home(root))
        env.setdefault("QT_QPA_PLATFORM", "offscreen")
        if env["QT_QPA_PLATFORM"] != "offscreen" and not env["QT_QPA_PLATFORM"].startswith("offscreen:"):
            env["QT_QPA_PLATFORM"] = "offscreen"
        fixture = os.path.join(root, opts.fixture_name)
        ready = os.path.join(root, "ready")
        values = {"fixture": fixture, "ready": ready, "artifacts": opts.artifacts, "tmp": root, "name": opts.name}

        if opts.fixture_cmd:
            cmd = opts.fixture_cmd.replace("{file}", fixture)
            r = subprocess.run(cmd, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
            if r.returncode != 0 or not os.path.exists(fixture):
                fail("the fixture command failed (%d): %s\n%s" % (r.returncode, cmd,
                                                                    r.stderr.decode(errors="replace")[-2000:]))

        script = DEFAULT_SCRIPT
        if opts.script:
            with open(opts.script, encoding="utf-8") as f:
                script = f.read()
        for key, value in values.items():
            script = script.replace("{" + key + "}", value)
        script_path = os.path.join(root, "script.txt")
        with open(script_path, "w", encoding="utf-8") as f:
            f.write(script)
        env["QX_UI_SCRIPT"] = script_path

        args = [a.replace("{fixture}", fixture).replace("{tmp}", root) for a in opts.args]
        with open(os.path.join(root, "stdout.txt"), "wb") as out, open(os.path.join(root, "stderr.txt"), "wb") as err:
            proc = subprocess.Popen([opts.exe] + args, env=env, stdout=out, stderr=err, cwd=root)
            deadline = time.monotonic() + opts.timeout
            while not opts.ends_itself and not os.path.exists(ready):
                if proc.poll() is not None:
                    fail("the program ended (code %d) before the script was ready" % proc.returncode, root)
                if time.monotonic() > deadline:
                    proc.kill()
                    proc.wait()
                    fail("the script did not get ready within %g s" % opts.timeout, root)
                time.sleep(0.05)
            t0 = time.monotonic()
            if not opts.ends_itself:
                proc.send_signal(signal.SIGTERM)
            try:
                code = proc.wait(timeout=opts.timeout)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                fail("no exit within %g s of %s" % (opts.timeout, "its start" if opts.ends_itself else "SIGTERM"), root)
            took = time.monotonic() - t0
        with open(os.path.join(root, "stdout.txt"), encoding="utf-8", errors="replace") as f:
            stdout = f.read()
        with open(os.path.join(root, "stderr.txt"), encoding="utf-8", errors="replace") as f:
            stderr = f.read()
        if code != 0:
            fail("exit code %d %s" % (code, "when it ended" if opts.ends_itself else "after SIGTERM"), root)
        for mark in SANITIZER_MARKS:
            if mark in stderr:
                fail("sanitizer report (%s)" % mark, root)
        if opts.expect and opts.expect not in stdout + stderr:
            fail("the output lacks %r" % opts.expect, root)
        if opts.check:
            cmd = opts.check.replace("{fixture}", fixture).replace("{tmp}", root)
            r = subprocess.run(cmd, shell=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
            if r.returncode != 0:
                fail("the check failed (%d): %s\n%s" % (r.returncode, cmd, r.stdout.decode(errors="replace")[-4000:]),
                     root)
        print("smoke: passed (%s ended %.2f s after %s with code 0)" %
              (os.path.basename(opts.exe), took, "its start" if opts.ends_itself else "SIGTERM"))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
