#!/usr/bin/python3
# Makes the audio mixer settings program's art: res/<TYPE>/<id>.png beside
# this script. Run it after changing it and commit its output; the build only
# packs the pictures (qx_resources).
#
# ICON 128 (256 x 256, and ICON/128_48 at 48 x 48): the program's icon, three
# fader strips with their knobs, drawn like the other programs' icons
# (scripts/program_icon.py).
# BITMAP 131 and 130 (32 x 80): the lit and the dark level meter, ten
# segments from green through yellow to red at the top.
import os
import sys

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts"))
import program_icon  # noqa: E402


def program_symbol(pen):
    white, dark = (240, 242, 245, 255), (30, 32, 40, 255)
    for i, (x, knob) in enumerate(((72, 150), (128, 96), (184, 128))):
        pen.rect(x - 6, 48, x + 6, 208, fill=dark, radius=6)
        pen.rect(x - 22, knob - 12, x + 22, knob + 12, fill=white, outline=dark, width=4, radius=4)


def segment_colour(k, lit):
    # k = 0 at the bottom .. 9 at the top.
    colour = (40, 200, 60) if k < 6 else (230, 210, 40) if k < 8 else (230, 50, 40)
    if not lit:
        colour = tuple(c // 5 + 20 for c in colour)
    return colour + (255,)


def meter(lit):
    img = Image.new("RGBA", (32, 80), (16, 16, 20, 255))
    draw = ImageDraw.Draw(img)
    for k in range(10):
        top = 80 - 8 * (k + 1)
        draw.rectangle((3, top + 1, 28, top + 6), fill=segment_colour(k, lit))
    return img


if __name__ == "__main__":
    program_icon.save_icon(HERE, (60, 96, 90), program_symbol)
    folder = os.path.join(HERE, "BITMAP")
    os.makedirs(folder, exist_ok=True)
    meter(True).save(os.path.join(folder, "131.png"), optimize=True)
    meter(False).save(os.path.join(folder, "130.png"), optimize=True)
