#!/usr/bin/python3
# Makes the recorder's art: res/<TYPE>/<id>.png beside this script. Run it
# after changing it and commit its output; the build only packs the pictures
# (qx_resources).
#
# ICON 128 (256 x 256, and ICON/128_48 at 48 x 48): the program's icon, a
#   webcam on its stand with the red recording light, drawn like the other
#   programs' icons (scripts/program_icon.py).
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import program_icon  # noqa: E402


def program_symbol(pen):
    white, dark = (240, 242, 245, 255), (30, 32, 40, 255)
    pen.polygon([(104, 168), (152, 168), (176, 214), (80, 214)], fill=white)
    pen.circle(128, 110, 70, fill=white, outline=dark, width=6)
    pen.circle(128, 110, 40, fill=dark)
    pen.circle(128, 110, 22, fill=(50, 90, 160, 255))
    pen.circle(118, 100, 7, fill=(200, 220, 255, 255))
    pen.circle(200, 52, 20, fill=(225, 30, 30, 255), outline=white, width=4)


if __name__ == "__main__":
    program_icon.save_icon(HERE, (70, 72, 86), program_symbol)
