#!/usr/bin/python3
# Makes the cutter's art: res/<TYPE>/<id>.png beside this script (the control
# bar's button pictures 316..351, and ICON 128, the program's icon). Run it
# after changing it and commit its output; the build only packs the pictures
# (qx_resources). The buttons are plain Python: their shapes are rasterised
# here with 4 x 4 samples a pixel. The program's icon is drawn like the other
# programs' (scripts/program_icon.py, with Pillow).
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
SS = 4  # samples per pixel side


class Picture:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[(0, 0, 0, 0)] * w for _ in range(h)]

    def paint(self, inside, colour):
        # inside(x, y) in pixel units; colour (r, g, b, a) blended by coverage.
        r, g, b, a = colour
        for y in range(self.h):
            for x in range(self.w):
                hits = 0
                for sy in range(SS):
                    for sx in range(SS):
                        if inside(x + (sx + 0.5) / SS, y + (sy + 0.5) / SS):
                            hits += 1
                if not hits:
                    continue
                ca = a * hits / (SS * SS) / 255.0
                pr, pg, pb, pa = self.px[y][x]
                pa_f = pa / 255.0
                out_a = ca + pa_f * (1 - ca)
                if out_a <= 0:
                    continue
                mix = lambda c, p: (c * ca + p * pa_f * (1 - ca)) / out_a
                self.px[y][x] = (round(mix(r, pr)), round(mix(g, pg)), round(mix(b, pb)), round(out_a * 255))

    def rect(self, x0, y0, x1, y1, colour):
        self.paint(lambda x, y: x0 <= x < x1 and y0 <= y < y1, colour)

    def circle(self, cx, cy, radius, colour):
        self.paint(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius, colour)

    def ring(self, cx, cy, outer, inner, colour):
        self.paint(lambda x, y: inner * inner <= (x - cx) ** 2 + (y - cy) ** 2 <= outer * outer, colour)

    def polygon(self, points, colour):
        def inside(x, y):
            c = False
            n = len(points)
            for i in range(n):
                x1, y1 = points[i]
                x2, y2 = points[(i + 1) % n]
                if (y1 > y) != (y2 > y) and x < (x2 - x1) * (y - y1) / (y2 - y1) + x1:
                    c = not c
            return c
        self.paint(inside, colour)

    def save(self, kind, ident):
        folder = os.path.join(HERE, kind)
        os.makedirs(folder, exist_ok=True)
        raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in self.px)
        def chunk(tag, data):
            return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
        with open(os.path.join(folder, "%d.png" % ident), "wb") as f:
            f.write(png)


# The states of a button: the face colour, the symbol colour and a rim.
STATES = {
    "disabled": ((150, 150, 160, 255), (205, 205, 210, 255), (120, 120, 130, 255)),
    "normal": ((60, 90, 150, 255), (255, 255, 255, 255), (35, 55, 100, 255)),
    "hovered": ((80, 130, 215, 255), (255, 255, 255, 255), (40, 70, 140, 255)),
    "pressed": ((40, 65, 120, 255), (220, 230, 255, 255), (20, 35, 80, 255)),
}
# Set marks are drawn in a warm face so the two states differ at a glance.
SET_STATES = {
    "normal": ((200, 110, 40, 255), (255, 255, 255, 255), (140, 70, 20, 255)),
    "hovered": ((235, 140, 60, 255), (255, 255, 255, 255), (160, 80, 30, 255)),
    "pressed": ((160, 85, 30, 255), (255, 235, 220, 255), (110, 55, 15, 255)),
}


def play(state, playing):
    face, symbol, rim = STATES[state]
    p = Picture(48, 48)
    p.circle(24, 24, 21, rim)
    p.circle(24, 24, 19, face)
    if playing:
        p.rect(16, 14, 22, 34, symbol)
        p.rect(26, 14, 32, 34, symbol)
    else:
        p.polygon([(18, 12), (36, 24), (18, 36)], symbol)
    return p


def boundary(state, forward):
    face, symbol, rim = STATES[state]
    p = Picture(24, 16)
    p.rect(0, 0, 24, 16, rim)
    p.rect(1, 1, 23, 15, face)
    if forward:
        p.polygon([(6, 3), (15, 8), (6, 13)], symbol)
        p.rect(16, 3, 18.5, 13, symbol)
    else:
        p.rect(5.5, 3, 8, 13, symbol)
        p.polygon([(18, 3), (9, 8), (18, 13)], symbol)
    return p


def mark(state, end, is_set):
    face, symbol, rim = (SET_STATES if is_set and state != "disabled" else STATES)[state]
    p = Picture(24, 24)
    p.rect(1, 1, 23, 23, rim)
    p.rect(2, 2, 22, 22, face)
    # A bracket: "[" for the start, "]" for the end.
    if end:
        p.rect(14, 5, 17, 19, symbol)
        p.rect(9, 5, 17, 8, symbol)
        p.rect(9, 16, 17, 19, symbol)
    else:
        p.rect(7, 5, 10, 19, symbol)
        p.rect(7, 5, 15, 8, symbol)
        p.rect(7, 16, 15, 19, symbol)
    if is_set:
        # A set mark: a dot inside the bracket's opening.
        p.circle(8 if end else 16, 12, 2.5, symbol)
    return p


def mute(hovered, muted):
    # Drawn on a 16 x 16 grid in whole pixels: it is scaled nearest-neighbour.
    p = Picture(16, 16)
    body = (60, 60, 70, 255) if not hovered else (40, 80, 170, 255)
    p.rect(2, 6, 5, 10, body)
    p.polygon([(5, 6), (9, 2), (9, 14), (5, 10)], body)
    if muted:
        red = (200, 30, 30, 255)
        for i in range(5):
            p.rect(10 + i, 5 + i, 11 + i, 6 + i, red)
            p.rect(14 - i, 5 + i, 15 - i, 6 + i, red)
    else:
        p.rect(11, 6, 12, 10, body)
        p.rect(13, 4, 14, 12, body)
    return p


def program_symbol(pen):
    # A film strip cut in two, the pieces apart, with the start and end marks'
    # white triangles pointing at the cut.
    film, hole = (32, 32, 38, 255), (235, 235, 235, 255)
    pen.polygon([(28, 104), (118, 104), (104, 176), (28, 176)], fill=film)
    pen.polygon([(138, 88), (228, 88), (228, 160), (124, 160)], fill=film)
    for x in (38, 62, 86):
        pen.rect(x, 110, x + 14, 122, fill=hole, radius=2)
        pen.rect(x, 158, x + 14, 170, fill=hole, radius=2)
    for x in (150, 174, 198):
        pen.rect(x, 94, x + 14, 106, fill=hole, radius=2)
        pen.rect(x, 142, x + 14, 154, fill=hole, radius=2)
    pen.polygon([(108, 38), (150, 38), (129, 74)], fill=(255, 255, 255, 255))
    pen.polygon([(92, 218), (134, 218), (113, 182)], fill=(255, 255, 255, 255))


if __name__ == "__main__":
    import program_icon

    program_icon.save_icon(HERE, (200, 110, 40), program_symbol)
    # play: disabled 316; stopped 325 326 327; playing 331 330 328
    play("disabled", False).save("PNG", 316)
    for ident, state in ((325, "normal"), (326, "hovered"), (327, "pressed")):
        play(state, False).save("PNG", ident)
    for ident, state in ((331, "normal"), (330, "hovered"), (328, "pressed")):
        play(state, True).save("PNG", ident)
    # previous boundary: 332 disabled, 318 333 334; next: 317 disabled, 336 335 337
    for ident, state in ((332, "disabled"), (318, "normal"), (333, "hovered"), (334, "pressed")):
        boundary(state, False).save("PNG", ident)
    for ident, state in ((317, "disabled"), (336, "normal"), (335, "hovered"), (337, "pressed")):
        boundary(state, True).save("PNG", ident)
    # start mark: 320 disabled; not set 342 341 343; set 345 346 344
    mark("disabled", False, False).save("PNG", 320)
    for ident, state in ((342, "normal"), (341, "hovered"), (343, "pressed")):
        mark(state, False, False).save("PNG", ident)
    for ident, state in ((345, "normal"), (346, "hovered"), (344, "pressed")):
        mark(state, False, True).save("PNG", ident)
    # end mark: 321 disabled; not set 338 339 340; set 347 348 349
    mark("disabled", True, False).save("PNG", 321)
    for ident, state in ((338, "normal"), (339, "hovered"), (340, "pressed")):
        mark(state, True, False).save("PNG", ident)
    for ident, state in ((347, "normal"), (348, "hovered"), (349, "pressed")):
        mark(state, True, True).save("PNG", ident)
    # mute: sound on 322 324; muted 351 350
    mute(False, False).save("PNG", 322)
    mute(True, False).save("PNG", 324)
    mute(False, True).save("PNG", 351)
    mute(True, True).save("PNG", 350)
