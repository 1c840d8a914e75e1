#!/usr/bin/python3
# Makes the picture program's art: res/<TYPE>/<id>.png beside this script.
# Run it after changing it and commit its output; the build only packs the
# pictures (qx_resources).
import os
import sys

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import program_icon  # noqa: E402


def save(kind, ident, img):
    folder = os.path.join(HERE, kind)
    os.makedirs(folder, exist_ok=True)
    img.save(os.path.join(folder, "%d.png" % ident), optimize=True)


def blank():
    return Image.new("RGBA", (16, 16), (0, 0, 0, 0))


def thumbnail_work(phase):
    # ICON 196 and 197: a small picture card being made, shown in turn while
    # thumbnails are made. The card's frame stays; the bar of finished rows
    # and its sparkle move between the two phases.
    img = blank()
    d = ImageDraw.Draw(img)
    d.rectangle([1, 2, 14, 13], fill=(255, 255, 255, 255), outline=(70, 70, 80, 255))
    d.polygon([(3, 11), (6, 7), (9, 10), (11, 8), (13, 11)], fill=(90, 150, 90, 255))
    d.ellipse([9, 4, 11, 6], fill=(240, 190, 40, 255))
    if phase == 0:
        d.rectangle([2, 3, 13, 5], fill=(80, 130, 220, 160))
    else:
        d.rectangle([2, 3, 13, 8], fill=(80, 130, 220, 160))
    return img


def selection(current):
    # ICON 204: files are selected, the current one is not (an open box).
    # ICON 205: the current file is selected (the box with a tick).
    img = blank()
    d = ImageDraw.Draw(img)
    d.rectangle([2, 2, 13, 13], fill=(255, 255, 255, 255), outline=(40, 90, 200, 255), width=2)
    if current:
        d.line([(4, 8), (7, 11), (12, 4)], fill=(30, 140, 40, 255), width=2)
    return img


def program_symbol(pen):
    # ICON 128 (and its 48-pixel drawing): the program's icon, a picture card
    # with hills and a sun, as on the thumbnail-work icons.
    pen.rect(44, 60, 212, 196, fill=(255, 255, 255, 255), radius=10, outline=(50, 55, 70, 255), width=6)
    pen.polygon([(56, 184), (104, 112), (140, 160), (164, 132), (200, 184)], fill=(90, 150, 90, 255))
    pen.circle(166, 98, 18, fill=(240, 190, 40, 255))


if __name__ == "__main__":
    program_icon.save_icon(HERE, (60, 110, 200), program_symbol)
    save("ICON", 196, thumbnail_work(0))
    save("ICON", 197, thumbnail_work(1))
    save("ICON", 204, selection(False))
    save("ICON", 205, selection(True))
