#!/usr/bin/env python3
"""Checks the animated GIF of the selection run.

gif_check.py FOLDER: FOLDER/anim.gif holds GIF data of as many frames as
FOLDER.orig.gif, with the same delays, each frame ImageMagick's negation
of the original's (composed) frame.
"""
import subprocess
import sys

CONVERT = "convert-im6.q16"
IDENTIFY = "identify-im6.q16"


def frames(path):
    out = subprocess.run([IDENTIFY, "-format", "%m %wx%h %T\\n", path], check=True, stdout=subprocess.PIPE)
    return out.stdout.decode().split("\n")[:-1]


def pixels(path, ops):
    return subprocess.run([CONVERT, path, "-coalesce", *ops, "-depth", "8", "rgba:-"], check=True,
                          stdout=subprocess.PIPE).stdout


def main():
    folder = sys.argv[1]
    saved, original = folder + "/anim.gif", folder + ".orig.gif"
    head = open(saved, "rb").read(6)
    print("saved frames", frames(saved), "original frames", frames(original), "head", head)
    if not head.startswith(b"GIF8") or frames(saved) != frames(original):
        sys.exit(1)
    ours, want = pixels(saved, []), pixels(original, ["-channel", "RGB", "-negate"])
    off = sum(1 for i in range(0, len(want), 4) if ours[i:i + 4] != want[i:i + 4])
    print("pixels off", off, "of", len(want) // 4)
    sys.exit(0 if len(ours) == len(want) and off == 0 else 1)


if __name__ == "__main__":
    main()
