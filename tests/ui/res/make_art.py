#!/usr/bin/python3
# Makes the art of the interface tests: res/<TYPE>/<id>.png beside this
# script. Run it after changing it and commit its output; the build only
# packs the pictures (qx_resources).
import os

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))


def save(kind, ident, img):
    folder = os.path.join(HERE, kind)
    os.makedirs(folder, exist_ok=True)
    img.save(os.path.join(folder, "%d.png" % ident), optimize=True)


def pointer():
    # PNG 1: a 16 x 16 pointer: a red triangle pointing to the top-left pixel
    # on a transparent ground, its edge half transparent.
    img = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
    px = img.load()
    for y in range(16):
        for x in range(16):
            if x + y < 12:
                px[x, y] = (220, 20, 20, 255)
            elif x + y == 12:
                px[x, y] = (220, 20, 20, 128)
    return img


def program_icon(side, colour):
    # ICON 128: the test program's icon, a 64 x 64 red square whose top-left
    # pixel is transparent; ICON/128_16.png its 16-pixel drawing in blue, so
    # a test can tell which drawing a size was made from.
    img = Image.new("RGBA", (side, side), colour)
    img.putpixel((0, 0), (0, 0, 0, 0))
    return img


if __name__ == "__main__":
    save("PNG", 1, pointer())
    save("ICON", 128, program_icon(64, (200, 30, 30, 255)))
    program_icon(16, (30, 30, 200, 255)).save(os.path.join(HERE, "ICON", "128_16.png"), optimize=True)
