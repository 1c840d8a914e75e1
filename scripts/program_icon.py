#!/usr/bin/python3
# The window programs' icons, drawn alike by each program's res/make_art.py:
# a rounded tile in the program's colour, lighter at the top, with a dark rim
# and the program's symbol on it. Each icon is drawn at 256 x 256 (ICON/128,
# the window icon and the desktop's large icon) and again at 48 x 48
# (ICON/128_48, the desktop's menu size and the source of small window
# icons), both from the same shapes with 4 x 4 samples a pixel.
import os

from PIL import Image, ImageDraw

ICON_ID = 128
SIZES = (256, 48)
SS = 4  # samples per pixel side


class Pen:
    """Draws on the sampled canvas in the coordinates of a 256 x 256 icon."""

    def __init__(self, draw, size):
        self.d = draw
        self.k = size * SS / 256.0

    def xy(self, points):
        return [(x * self.k, y * self.k) for x, y in points]

    def box(self, x0, y0, x1, y1):
        return [x0 * self.k, y0 * self.k, x1 * self.k - 1, y1 * self.k - 1]

    def rect(self, x0, y0, x1, y1, fill, radius=0, outline=None, width=0):
        self.d.rounded_rectangle(self.box(x0, y0, x1, y1), radius=radius * self.k, fill=fill, outline=outline,
                                 width=max(1, round(width * self.k)) if outline else 0)

    def ellipse(self, x0, y0, x1, y1, fill, outline=None, width=0):
        self.d.ellipse(self.box(x0, y0, x1, y1), fill=fill, outline=outline,
                       width=max(1, round(width * self.k)) if outline else 0)

    def circle(self, cx, cy, r, fill, outline=None, width=0):
        self.ellipse(cx - r, cy - r, cx + r, cy + r, fill, outline, width)

    def polygon(self, points, fill):
        self.d.polygon(self.xy(points), fill=fill)

    def line(self, points, fill, width):
        self.d.line(self.xy(points), fill=fill, width=max(1, round(width * self.k)), joint="curve")


def _shade(colour, f):
    return tuple(min(255, max(0, round(c * f))) for c in colour[:3]) + (255,)


def _tile(size, colour):
    n = size * SS
    img = Image.new("RGBA", (n, n), (0, 0, 0, 0))
    # The tile's face: a vertical blend from a lighter to a darker shade.
    face = Image.new("RGBA", (n, n), (0, 0, 0, 0))
    fd = ImageDraw.Draw(face)
    top, bottom = _shade(colour, 1.25), _shade(colour, 0.8)
    for y in range(n):
        t = y / (n - 1)
        fd.line([(0, y), (n, y)], fill=tuple(round(a + (b - a) * t) for a, b in zip(top, bottom)))
    mask = Image.new("L", (n, n), 0)
    pen = Pen(ImageDraw.Draw(mask), size)
    pen.rect(10, 10, 246, 246, fill=255, radius=44)
    img.paste(face, (0, 0), mask)
    pen = Pen(ImageDraw.Draw(img), size)
    pen.rect(10, 10, 246, 246, fill=None, radius=44, outline=_shade(colour, 0.55), width=6)
    return img, pen


def draw_icon(size, colour, symbol):
    """The icon at size x size: the tile in colour, then symbol(pen)."""
    img, pen = _tile(size, colour)
    symbol(pen)
    return img.resize((size, size), Image.Resampling.LANCZOS)


def save_icon(res_folder, colour, symbol):
    """Writes ICON/128.png (256 px) and ICON/128_48.png into res_folder."""
    folder = os.path.join(res_folder, "ICON")
    os.makedirs(folder, exist_ok=True)
    for size in SIZES:
        name = "%d.png" % ICON_ID if size == SIZES[0] else "%d_%d.png" % (ICON_ID, size)
        draw_icon(size, colour, symbol).save(os.path.join(folder, name), optimize=True)
