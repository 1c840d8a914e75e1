#!/usr/bin/env python3
"""Checks a saved picture of the geometry tools' runs.

geometry_check.py rotate IN OUT: OUT is exactly ImageMagick's IN -rotate 90 (alpha included).
geometry_check.py resize IN OUT: OUT is 133 x 99; left of the seam alpha 0, right of it exactly grey 100, opaque.
geometry_check.py trim IN OUT: OUT is exactly ImageMagick's IN -crop 50x30+100+100.
geometry_check.py turn3d IN OUT: OUT has IN's size, its top-left pixel alpha 0 and its centre alpha 255.
geometry_check.py canvas WxH OUT: OUT is W x H, every pixel opaque white.
"""
import subprocess
import sys

CONVERT = "convert-im6.q16"
COMPARE = "compare-im6.q16"
IDENTIFY = "identify-im6.q16"


def size(path):
    out = subprocess.run([IDENTIFY, "-format", "%w %h", path], check=True, stdout=subprocess.PIPE).stdout
    return tuple(int(v) for v in out.split())


def same(src, ops, out):
    ref = "png32:" + out + ".ref.png"
    subprocess.run([CONVERT, src, *ops, "+repage", ref], check=True)
    # The number of pixels that differ in any channel, alpha included.
    r = subprocess.run([COMPARE, "-metric", "AE", out, ref[6:], "null:"], stderr=subprocess.PIPE)
    differing = r.stderr.decode().strip()
    print("differing pixels", differing, "size", size(out), "expected", size(ref[6:]))
    return size(out) == size(ref[6:]) and differing == "0"


def main():
    mode, src, out = sys.argv[1:4]
    if mode == "rotate":
        sys.exit(0 if same(src, ["-rotate", "90"], out) else 1)
    if mode == "trim":
        sys.exit(0 if same(src, ["-crop", "50x30+100+100"], out) else 1)
    if mode == "resize":
        w, h = size(out)
        print("size", w, h)
        if (w, h) != (133, 99):
            sys.exit(1)
        raw = subprocess.run([CONVERT, out, "-depth", "8", "rgba:-"], check=True, stdout=subprocess.PIPE).stdout
        bad = 0
        for y in range(h):
            for x in range(w):
                p = raw[(y * w + x) * 4:(y * w + x) * 4 + 4]
                # The seam lies at 66.5 of 133.
                if x <= 64 and p[3] != 0:
                    bad += 1
                if x >= 68 and tuple(p) != (100, 100, 100, 255):
                    bad += 1
        print("pixels off", bad)
        sys.exit(0 if bad == 0 else 1)
    if mode == "turn3d":
        w, h = size(out)
        print("size", w, h, "expected", size(src))
        if (w, h) != size(src):
            sys.exit(1)
        raw = subprocess.run([CONVERT, out, "-depth", "8", "rgba:-"], check=True, stdout=subprocess.PIPE).stdout
        corner, centre = raw[3], raw[((h // 2) * w + w // 2) * 4 + 3]
        print("alpha top-left", corner, "centre", centre)
        sys.exit(0 if corner == 0 and centre == 255 else 1)
    if mode == "canvas":
        w, h = size(out)
        print("size", w, h, "expected", src)
        raw = subprocess.run([CONVERT, out, "-depth", "8", "rgba:-"], check=True, stdout=subprocess.PIPE).stdout
        white = sum(1 for i in range(0, len(raw), 4) if raw[i:i + 4] == b"\xff\xff\xff\xff")
        print("white pixels", white, "of", w * h)
        sys.exit(0 if "%dx%d" % (w, h) == src and white == w * h else 1)
    sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
