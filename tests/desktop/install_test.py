#!/usr/bin/env python3
"""The suite installed into a temporary prefix, checked with the desktop's
own tools: every window program's entry passes desktop-file-validate and
names the installed program and its icon, the icons are PNG pictures of 48 and
256 pixels, and after update-mime-database the shared MIME database (as
xdg-mime reads it) gives the suite's types to .qxv, .qxl and .mvl files, which
open in the programs that make them.

Usage: install_test.py --cmake <cmake> --build <build folder>
Exit codes: 0 passed, 1 failed, 77 skipped (an outside tool is missing and
QX_REQUIRE_TOOLS is not set).
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

TOOLS = ("desktop-file-validate", "update-mime-database", "update-desktop-database", "xdg-mime", "mimetype")

# program: (generic name, MIME types it must list, opens files)
PROGRAMS = {
    "Dreampaintbox": ("画像ビューア・エディタ", {"image/png", "image/jpeg", "application/x-dreampaintbox-list"}, True),
    "QXVPlayerW": ("ムービープレイヤー", {"video/x-qxv", "video/mp4"}, True),
    "QXVCut": ("QX-ムービーカッター", {"video/x-qxv", "application/x-qxvcut-movie-list"}, True),
    "QXVidlog": ("QX-Webカメラレコーダー", set(), False),
}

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

failures = []


def check(ok, message):
    if not ok:
        failures.append(message)
        print("FAIL: " + message)
    return ok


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


def xdg_env(root, data_home):
    """An environment in which xdg-mime reads only Debian's database and data_home."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID",
                        "DESKTOP_SESSION", "XDG_RUNTIME_DIR", "XDG_CONFIG_DIRS")}
    env.update({"HOME": os.path.join(root, "home"), "XDG_CONFIG_HOME": os.path.join(root, "home", ".config"),
                "XDG_DATA_HOME": data_home, "XDG_DATA_DIRS": "/usr/share", "XDG_CURRENT_DESKTOP": "X-Generic"})
    os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
    return env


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

    root = tempfile.mkdtemp(prefix="qx_install_test_")
    try:
        prefix = os.path.join(root, "prefix with space")
        code, out = run([args.cmake, "--install", args.build, "--prefix", prefix])
        if not check(code == 0, "cmake --install failed:\n" + out):
            return 1
        share = os.path.join(prefix, "share")
        apps = os.path.join(share, "applications")

        entries = sorted(f for f in os.listdir(apps) if f.endswith(".desktop"))
        check(entries == sorted(p + ".desktop" for p in PROGRAMS), "desktop entries: %s" % entries)
        for program, (generic, types, opens) in PROGRAMS.items():
            path = os.path.join(apps, program + ".desktop")
            if not check(os.path.isfile(path), program + ": no desktop entry"):
                continue
            code, out = run(["desktop-file-validate", path])
            check(code == 0 and "error" not in out and "warning" not in out,
                  "%s: desktop-file-validate:\n%s" % (program, out))
            e = read_entry(path)
            binary = os.path.join(prefix, "bin", program)
            check(e.get("Type") == "Application", program + ": Type")
            check(e.get("Name") == program, program + ": Name " + str(e.get("Name")))
            check(e.get("GenericName") == generic, program + ": GenericName " + str(e.get("GenericName")))
            check(e.get("Icon") == program, program + ": Icon " + str(e.get("Icon")))
            check(e.get("TryExec") == binary, program + ": TryExec " + str(e.get("TryExec")))
            check(os.access(binary, os.X_OK), program + ": not installed as " + binary)
            # The prefix holds a space: the program's path is quoted.
            want_exec = '"%s"' % binary + (" %f" if opens else "")
            check(e.get("Exec") == want_exec, "%s: Exec %s, not %s" % (program, e.get("Exec"), want_exec))
            listed = set(t for t in e.get("MimeType", "").split(";") if t)
            check(types <= listed and (opens or not listed), "%s: MimeType %s" % (program, sorted(listed)))
            for size in (48, 256):
                icon = os.path.join(share, "icons", "hicolor", "%dx%d" % (size, size), "apps", program + ".png")
                check(os.path.isfile(icon) and png_size(icon) == (size, size),
                      "%s: icon %s is %s" % (program, icon, png_size(icon) if os.path.isfile(icon) else "missing"))

        samples = os.path.join(root, "samples")
        os.makedirs(samples)
        for name, (data, _, _) in SAMPLES.items():
            with open(os.path.join(samples, name), "wb") as f:
                f.write(data)
        # Without the suite's database the movie is an AVI, the lists text.
        bare = xdg_env(root, os.path.join(root, "empty"))
        code, out = run(["xdg-mime", "query", "filetype", os.path.join(samples, "movie.qxv")], bare)
        check(out.strip() == "video/x-msvideo", "without the suite's types a .qxv is %r" % out.strip())

        mime = os.path.join(share, "mime")
        check(os.path.isfile(os.path.join(mime, "packages", "dreampaintbox.xml")), "no MIME package installed")
        code, out = run(["update-mime-database", mime])
        check(code == 0, "update-mime-database:\n" + out)
        code, out = run(["update-desktop-database", apps])
        check(code == 0, "update-desktop-database:\n" + out)
        # xdg-mime splits its search path at spaces: it reads the prefix's
        # share through a link whose path has none.
        link = os.path.join(root, "share")
        os.symlink(share, link)
        env = xdg_env(root, link)
        for name, (_, kind, opener) in SAMPLES.items():
            code, out = run(["xdg-mime", "query", "filetype", os.path.join(samples, name)], env)
            check(code == 0 and out.strip() == kind, "%s is %r, not %s" % (name, out.strip(), kind))
            if opener:
                code, out = run(["xdg-mime", "query", "default", kind], env)
                check(out.strip() == opener + ".desktop", "%s opens with %r" % (kind, out.strip()))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("%d failed" % len(failures) if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
