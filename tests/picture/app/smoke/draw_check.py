#!/usr/bin/env python3
"""Checks a saved picture of the draw palette's runs against ImageMagick.

draw_check.py rect IN OUT: the pixels that differ form a 40 x 30 rectangle at
(20, 20) with a black one-pixel outline and a white inside.
draw_check.py fill IN OUT X Y: OUT equals ImageMagick's floodfill of IN with
black at (X, Y).
"""
import subprocess
import sys

CONVERT = "convert-im6.q16"


def rgba(path, *ops):
    return subprocess.run([CONVERT, path, *ops, "-depth", "8", "rgba:-"], check=True, stdout=subprocess.PIPE).stdout


def size(path):
    out = subprocess.run(["identify-im6.q16", "-format", "%w %h", path], check=True, stdout=subprocess.PIPE).stdout
    w, h = out.split()
    return int(w), int(h)


def main():
    mode, src, out = sys.argv[1:4]
    got = rgba(out)
    if mode == "fill":
        x, y = sys.argv[4:6]
        ref = rgba(src, "-fill", "black", "-draw", "color %s,%s floodfill" % (x, y))
        if len(ref) != len(got):
            sys.exit("sizes differ")
        bad = sum(1 for i in range(0, len(ref), 4) if ref[i:i + 4] != got[i:i + 4])
        print("pixels that differ from ImageMagick's floodfill:", bad)
        sys.exit(0 if bad == 0 else 1)
    ref = rgba(src)
    if len(ref) != len(got):
        sys.exit("sizes differ")
    w, _ = size(src)
    changed = [(i // 4 % w, i // 4 // w) for i in range(0, len(ref), 4) if ref[i:i + 4] != got[i:i + 4]]
    if not changed:
        sys.exit("nothing changed")
    xs = [p[0] for p in changed]
    ys = [p[1] for p in changed]
    box = (min(xs), min(ys), max(xs) + 1, max(ys) + 1)
    print("changed", len(changed), "pixels in", box)
    if box != (20, 20, 60, 50) or len(changed) != 40 * 30:
        sys.exit(1)
    for x, y in changed:
        i = (y * w + x) * 4
        edge = x in (20, 59) or y in (20, 49)
        want = b"\x00\x00\x00\xff" if edge else b"\xff\xff\xff\xff"
        if got[i:i + 4] != want:
            sys.exit("pixel %d,%d is %s" % (x, y, got[i:i + 4].hex()))
    sys.exit(0)


main()
