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


if __name__ == "__main__":
    save("PNG", 1, pointer())
