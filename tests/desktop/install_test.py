#!/usr/bin/env python3
"""The suite installed into a temporary prefix, checked with the desktop's own
tools: every window program's entry (the six of them; the console converter
has none) passes desktop-file-validate, lists the menu's categories that fit
it and names the installed program and its icon, the icons are PNG pictures
of 48 and 256 pixels, and after update-mime-database the shared MIME
database (as xdg-mime reads it) gives the suite's types to .qxv, .qxl and
.mvl files, which open in the programs that make them. bin/ holds the
programs alone, the guides lie in share/<program>/ and the camera module in
lib/qxsuite/; a copy of the tree moved elsewhere opens its own guides
(xdg-open, a stand-in first on PATH, called by the programs under Xvfb) and
registers its own camera module with "QXVVMixer /I".

Usage: install_test.py --cmake <cmake> --build <build folder>
Exit codes: 0 passed, 1 failed, 77 skipped (an outside tool is missing and
QX_REQUIRE_TOOLS is not set).
"""
import argparse
import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui", "support"))
from smoke_run import make_home, start_xvfb  # noqa: E402

TOOLS = ("desktop-file-validate", "update-mime-database", "update-desktop-database", "xdg-mime", "mimetype", "Xvfb")
HANG_S = 120  # only a hang ends a wait

# Every window program: (generic name, MIME types it must list, opens files,
# the categories of the desktop's menu it is listed under).
PROGRAMS = {
    "Dreampaintbox": ("画像ビューア・エディタ", {"image/png", "image/jpeg", "application/x-dreampaintbox-list"}, True,
                      {"Graphics", "RasterGraphics", "Viewer"}),
    "QXVPlayerW": ("ムービープレイヤー", {"video/x-qxv", "video/mp4"}, True, {"AudioVideo", "Video", "Player"}),
    "QXVCut": ("QX-ムービーカッター", {"video/x-qxv", "application/x-qxvcut-movie-list"}, True,
               {"AudioVideo", "Video", "AudioVideoEditing"}),
    "QXVidlog": ("QX-Webカメラレコーダー", set(), False, {"AudioVideo", "Video", "Recorder"}),
    # The mixers' settings programs: under the sound and video programs and
    # under the desktop's settings.
    "QXVAMixer": ("オーディオミキサー設定", set(), False, {"AudioVideo", "Audio", "Mixer", "Settings"}),
    "QXVVMixer": ("ビデオミキサー設定", set(), False, {"AudioVideo", "Video", "Settings"}),
}

# What bin/ holds: the window programs and the converter, which has no entry.
BIN = sorted(list(PROGRAMS) + ["QXVConv32"])
# program: (its guide below the prefix, the command that opens it)
GUIDES = {
    "Dreampaintbox": ("share/Dreampaintbox/dreampaintbox.html", 33234),
    "QXVPlayerW": ("share/QXVPlayerW/help.html", 32888),
}
CAMERA_MODULE = "lib/qxsuite/qxvvmixer64.ax"
CAMERA_NAME = "ビデオミキサー (QXV Video Mixer)"
# Stands in for the desktop's opener: notes what it was asked to open.
FAKE_XDG_OPEN = """#!/bin/sh
printf '%s\\n' "$1" >> "$QX_OPENED_LOG"
"""

# file name: (contents, its type, the program whose entry is its default)
SAMPLES = {
    # An AVI header: by its contents alone the file is an AVI movie.
    "movie.qxv": (b"RIFF" + struct.pack("<I", 52) + b"AVI LIST" + struct.pack("<I", 40) + b"hdrlavih" + bytes(36),
                  "video/x-qxv", None),
    "pictures.qxl": ("- Dreampaintbox File List Ver1.00 -\n/home/a/b.png\n".encode(),
                     "application/x-dreampaintbox-list", "Dreampaintbox"),
    "cut.mvl": ("- QX-ムービーカッター Movie List Ver1.00 -\n/home/a/b.qxv\n".encode(),
                "application/x-qxvcut-movie-list", "QXVCut"),
}

def run(cmd, env=None):
    p = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return p.returncode, p.stdout


def read_entry(path):
    """The keys of the [Desktop Entry] group."""
    keys, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                k, v = line.split("=", 1)
                keys[k] = v
    return keys


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def wait_until(check):
    deadline = time.monotonic() + HANG_S
    while not check():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


def file_url(path):
    """The file URL of a path as the programs write it (every byte but the
    unreserved ones and "/" as %XX)."""
    safe = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/"
    return "file://" + "".join(chr(b) if b in safe else "%%%02X" % b for b in path.encode("utf-8"))


def xdg_env(root, data_home):
    """An environment in which xdg-mime reads only Debian's database and data_home."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID",
                        "DESKTOP_SESSION", "XDG_RUNTIME_DIR", "XDG_CONFIG_DIRS")}
    env.update({"HOME": os.path.join(root, "home"), "XDG_CONFIG_HOME": os.path.join(root, "home", ".config"),
                "XDG_DATA_HOME": data_home, "XDG_DATA_DIRS": "/usr/share", "XDG_CURRENT_DESKTOP": "X-Generic"})
    os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
    return env


class Installed(unittest.TestCase):
    """One installation into a temporary prefix whose path holds a space."""

    cmake = build = None

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="qx_install_test_")
        cls.prefix = os.path.join(cls.root, "prefix with space")
        cls.share = os.path.join(cls.prefix, "share")
        cls.apps = os.path.join(cls.share, "applications")
        # Every rule is in the one unnamed component; naming it keeps the
        # build's install_manifest.txt (the last real installation's list).
        code, out = run([cls.cmake, "--install", cls.build, "--prefix", cls.prefix, "--component", "Unspecified"])
        if code != 0:
            shutil.rmtree(cls.root, ignore_errors=True)
            raise AssertionError("cmake --install failed:\n" + out)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_each_window_program_has_a_valid_entry_and_its_icons(self):
        entries = sorted(f for f in os.listdir(self.apps) if f.endswith(".desktop"))
        self.assertEqual(entries, sorted(p + ".desktop" for p in PROGRAMS))
        for program, (generic, types, opens, categories) in PROGRAMS.items():
            with self.subTest(program=program):
                path = os.path.join(self.apps, program + ".desktop")
                code, out = run(["desktop-file-validate", path])
                self.assertEqual(code, 0, out)
                self.assertNotIn("error", out)
                self.assertNotIn("warning", out)
                e = read_entry(path)
                binary = os.path.join(self.prefix, "bin", program)
                self.assertEqual(e.get("Type"), "Application")
                self.assertEqual(e.get("Name"), program)
                self.assertEqual(e.get("GenericName"), generic)
                self.assertEqual(e.get("Icon"), program)
                self.assertEqual(e.get("TryExec"), binary)
                self.assertTrue(os.access(binary, os.X_OK), binary + " is not installed")
                # The prefix holds a space: the program's path is quoted.
                self.assertEqual(e.get("Exec"), '"%s"' % binary + (" %f" if opens else ""))
                self.assertLessEqual(categories, set(c for c in e.get("Categories", "").split(";") if c))
                listed = set(t for t in e.get("MimeType", "").split(";") if t)
                self.assertLessEqual(types, listed)
                if not opens:
                    self.assertEqual(listed, set())
                for size in (48, 256):
                    icon = os.path.join(self.share, "icons", "hicolor", "%dx%d" % (size, size), "apps",
                                        program + ".png")
                    self.assertTrue(os.path.isfile(icon), icon + " is missing")
                    self.assertEqual(png_size(icon), (size, size), icon)

    def test_bin_holds_the_programs_alone(self):
        bin_folder = os.path.join(self.prefix, "bin")
        self.assertEqual(sorted(os.listdir(bin_folder)), BIN)
        for name in BIN:
            path = os.path.join(bin_folder, name)
            with open(path, "rb") as f:
                self.assertEqual(f.read(4), b"\x7fELF", path)
            self.assertTrue(os.access(path, os.X_OK), path)
        for rel in [g for g, _ in GUIDES.values()] + [CAMERA_MODULE]:
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, rel)), rel + " is not installed")

    def test_a_moved_tree_opens_its_guides_and_registers_its_camera(self):
        moved = os.path.join(self.root, "移した tree")
        shutil.copytree(self.prefix, moved, symlinks=True)
        run_root = os.path.join(self.root, "run")
        fake = os.path.join(run_root, "fake-bin")
        os.makedirs(fake)
        with open(os.path.join(fake, "xdg-open"), "w") as f:
            f.write(FAKE_XDG_OPEN)
        os.chmod(os.path.join(fake, "xdg-open"), 0o755)
        # No desktop session: Qt asks xdg-open, which PATH finds first here.
        env = {k: v for k, v in os.environ.items()
               if k not in ("XDG_SESSION_TYPE", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                            "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID")}
        env.update(make_home(run_root))
        ipc_prefix = "qxinstall%d-" % os.getpid()
        env.update({"PATH": fake + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
                    "QX_IPC_NAME_PREFIX": ipc_prefix, "QX_OPENED_LOG": os.path.join(run_root, "opened.txt")})
        try:
            # The camera: registered from the moved tree, then removed.
            devices = os.path.join(env["XDG_DATA_HOME"], "Dreampaintbox", "devices")
            mixer = os.path.join(moved, "bin", "QXVVMixer")
            offscreen = dict(env, QT_QPA_PLATFORM="offscreen")
            r = subprocess.run([mixer, "/I"], env=offscreen, capture_output=True, text=True, timeout=HANG_S)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(devices, encoding="utf-8") as f:
                self.assertIn("\t%s\t%s\n" % (os.path.join(moved, CAMERA_MODULE), CAMERA_NAME), f.read())
            r = subprocess.run([mixer, "/U"], env=offscreen, capture_output=True, text=True, timeout=HANG_S)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(devices, encoding="utf-8") as f:
                self.assertNotIn(CAMERA_NAME, f.read())

            # The guides: each program asks the desktop's opener for its own.
            with open(os.path.join(run_root, "xvfb.log"), "wb") as log:
                server, display = start_xvfb(log)
            self.assertIsNotNone(server, "Xvfb did not start")
            try:
                for program, (guide, command) in GUIDES.items():
                    with self.subTest(program=program):
                        self.open_guide(os.path.join(moved, "bin", program), command,
                                        dict(env, DISPLAY=display, QT_QPA_PLATFORM="xcb"), run_root)
                        with open(env["QX_OPENED_LOG"], encoding="utf-8") as f:
                            opened = f.read().splitlines()
                        self.assertEqual(opened[-1:], [file_url(os.path.join(moved, guide))])
            finally:
                server.terminate()
                server.wait()
        finally:
            for leftover in glob.glob("/dev/shm/" + ipc_prefix + "*"):
                os.remove(leftover)

    def open_guide(self, exe, command, env, run_root):
        """Runs the program by script until its guide command has asked for
        the opener."""
        log = env["QX_OPENED_LOG"]
        before = os.path.getsize(log) if os.path.exists(log) else 0
        script = os.path.join(run_root, "guide.txt")
        with open(script, "w", encoding="utf-8") as f:
            f.write("wait main\ncommand %d\n" % command)
        err_path = os.path.join(run_root, os.path.basename(exe) + "-stderr.txt")
        with open(err_path, "wb") as err:
            program = subprocess.Popen([exe], env=dict(env, QX_UI_SCRIPT=script), stdout=subprocess.DEVNULL,
                                       stderr=err, cwd=run_root)
        try:
            called = wait_until(lambda: os.path.exists(log) and os.path.getsize(log) > before
                                or program.poll() is not None)
        finally:
            program.terminate()
            code = program.wait(timeout=HANG_S)
        with open(err_path, encoding="utf-8", errors="replace") as f:
            errors = f.read()[-4000:]
        self.assertTrue(called and os.path.exists(log) and os.path.getsize(log) > before,
                        "%s never called xdg-open:\n%s" % (exe, errors))
        self.assertEqual(code, 0, errors)

    def test_the_suites_files_have_its_types_and_open_in_its_programs(self):
        samples = os.path.join(self.root, "samples")
        os.makedirs(samples, exist_ok=True)
        for name, (data, _, _) in SAMPLES.items():
            with open(os.path.join(samples, name), "wb") as f:
                f.write(data)
        # Without the suite's database the movie is an AVI.
        bare = xdg_env(self.root, os.path.join(self.root, "empty"))
        code, out = run(["xdg-mime", "query", "filetype", os.path.join(samples, "movie.qxv")], bare)
        self.assertEqual(out.strip(), "video/x-msvideo")

        mime = os.path.join(self.share, "mime")
        self.assertTrue(os.path.isfile(os.path.join(mime, "packages", "dreampaintbox.xml")))
        code, out = run(["update-mime-database", mime])
        self.assertEqual(code, 0, out)
        code, out = run(["update-desktop-database", self.apps])
        self.assertEqual(code, 0, out)
        # xdg-mime splits its search path at spaces: it reads the prefix's
        # share through a link whose path has none.
        link = os.path.join(self.root, "share")
        if not os.path.islink(link):
            os.symlink(self.share, link)
        env = xdg_env(self.root, link)
        for name, (_, kind, opener) in SAMPLES.items():
            with self.subTest(file=name):
                code, out = run(["xdg-mime", "query", "filetype", os.path.join(samples, name)], env)
                self.assertEqual((code, out.strip()), (0, kind))
                if opener:
                    code, out = run(["xdg-mime", "query", "default", kind], env)
                    self.assertEqual(out.strip(), opener + ".desktop")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cmake", required=True)
    ap.add_argument("--build", required=True)
    args = ap.parse_args()
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        if os.environ.get("QX_REQUIRE_TOOLS"):
            print("FAIL: missing tool(s) %s; QX_REQUIRE_TOOLS asks for every tool" % ", ".join(missing))
            return 1
        print("SKIP: missing tool(s) " + ", ".join(missing))
        return 77
    Installed.cmake, Installed.build = args.cmake, args.build
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
