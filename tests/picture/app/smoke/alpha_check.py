#!/usr/bin/env python3
"""Checks a saved picture of the transparency tools' runs against ImageMagick.

alpha_check.py opaque IN OUT: OUT within 1 of IN over lime with the alpha removed.
alpha_check.py alpha IN OUT: OUT's alpha equals IN's.
alpha_check.py key IN OUT: exactly IN's pure red pixels have alpha 0 in OUT, the rest keep IN's alpha.
alpha_check.py clip IN OUT: OUT is IN's alpha layer as an opaque grey picture.
"""
import subprocess
import sys

CONVERT = "convert-im6.q16"


def rgba(path, *ops):
    return subprocess.run([CONVERT, path, *ops, "-depth", "8", "rgba:-"], check=True, stdout=subprocess.PIPE).stdout


def main():
    mode, src, out = sys.argv[1:4]
    got = rgba(out)
    if mode == "opaque":
        ref = rgba(src, "-background", "lime", "-alpha", "remove")
        if len(ref) != len(got):
            sys.exit("sizes differ")
        worst = max(abs(a - b) for a, b in zip(got, ref))
        print("largest difference", worst)
        sys.exit(0 if worst <= 1 else 1)
    ref = rgba(src)
    if mode == "clip":
        want = bytearray()
        for i in range(0, len(ref), 4):
            want += bytes((ref[i + 3], ref[i + 3], ref[i + 3], 255))
        print("pixels that differ:", sum(1 for i in range(0, len(ref), 4) if got[i:i + 4] != want[i:i + 4]))
        sys.exit(0 if bytes(want) == got else 1)
    if len(ref) != len(got):
        sys.exit("sizes differ")
    bad = 0
    for i in range(0, len(ref), 4):
        if mode == "alpha":
            want = ref[i + 3]
        else:
            want = 0 if ref[i:i + 4] == b"\xff\x00\x00\xff" else ref[i + 3]
        if got[i + 3] != want:
            bad += 1
    print("pixels with another alpha:", bad)
    sys.exit(0 if bad == 0 else 1)


if __name__ == "__main__":
    main()
