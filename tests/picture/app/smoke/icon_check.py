#!/usr/bin/env python3
"""Checks the files of the icon creators' smoke run (icon_creators.txt).

icon_check.py TMP PAGES: TMP/out.ico lists ten images in icotool, TMP/out.cur
one 32 x 32 one-bit cursor, TMP/out.ani has an "anih" of PAGES frames and as
many "icon" chunks, each listed by icotool, and identify reads the three
screenshots.
"""
import os
import subprocess
import sys

WALK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "create", "ani_walk.py")


def run(*args):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, text=True).stdout


def main():
    tmp, pages = sys.argv[1], int(sys.argv[2])
    ico = run("icotool", "-l", os.path.join(tmp, "out.ico")).split("\n")
    ico = [line for line in ico if line]
    print("\n".join(ico))
    if len(ico) != 10:
        sys.exit("the icon lists %d images" % len(ico))
    cur = run("icotool", "-l", os.path.join(tmp, "out.cur")).strip()
    print(cur)
    if "--cursor" not in cur or "--width=32 --height=32 --bit-depth=1" not in cur or "\n" in cur:
        sys.exit("the cursor is not one 32 x 32 one-bit image")
    walk = run(sys.executable, WALK, os.path.join(tmp, "out.ani")).split("\n")
    print("\n".join(walk))
    head = [line for line in walk if line.startswith("anih ")]
    icons = [line for line in walk if line.startswith("icon ")]
    if not head or int(head[0].split()[1]) != pages:
        sys.exit("anih does not count %d frames" % pages)
    if len(icons) != pages or any("--cursor" not in line for line in icons):
        sys.exit("the frames are not %d cursors icotool reads" % pages)
    for name in ("dialog156.png", "dialog158.png", "dialog163.png"):
        print(run("identify-im6.q16", os.path.join(tmp, name)).strip())
    return 0


if __name__ == "__main__":
    sys.exit(main())
