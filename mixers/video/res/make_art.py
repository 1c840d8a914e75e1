#!/usr/bin/python3
# Makes the video mixer settings program's art: res/<TYPE>/<id>.png beside
# this script. Run it after changing it and commit its output; the build only
# packs the pictures (qx_resources).
#
# ICON 128 (256 x 256, and ICON/128_48 at 48 x 48): the program's icon, three
# overlapping picture layers with a slider below, drawn like the other
# programs' icons (scripts/program_icon.py).
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts"))
import program_icon  # noqa: E402


def program_symbol(pen):
    white, dark = (240, 242, 245, 255), (30, 32, 40, 255)
    pen.rect(48, 44, 168, 124, fill=(60, 120, 200, 255), outline=white, width=6)
    pen.rect(88, 76, 208, 156, fill=(230, 150, 40, 255), outline=white, width=6)
    pen.circle(176, 100, 14, fill=(250, 230, 120, 255))
    pen.rect(56, 188, 200, 196, fill=white)
    pen.circle(104, 192, 16, fill=dark, outline=white, width=5)


if __name__ == "__main__":
    program_icon.save_icon(HERE, (70, 72, 86), program_symbol)
