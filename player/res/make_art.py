#!/usr/bin/python3
# Makes the player's art: res/<TYPE>/<id>.png beside this script. Run it
# after changing it and commit its output; the build only packs the pictures
# (qx_resources).
#
# PNG 356: the overlay buttons of the video window, six 256 x 256 round
#   buttons side by side (to start, back, play, pause, forward, to end): an
#   opaque dark disc with a white symbol. The presenter recolours every
#   opaque pixel whose blue byte is not 255, so the symbols are pure white
#   and the disc's blue stays below 255.
# PNG 328..339: the control bar's play and pause buttons (48 x 48: 328 play
#   without a movie, 329 hovered, 330 play, 331 pressed, 337 pause hovered,
#   338 pause, 339 pressed) and speakers (12 x 12: 332 hovered, 333 muted
#   hovered, 334 speaker, 335 muted).
# PNG 325, 326, 343: the library list's pictures, 128 x 80 on a transparent
#   ground: 325 a folder, 326 a peer's library that answers (a folder with a
#   green screen on it), 343 one that does not (the same with a grey screen).
# ICON 128 (256 x 256, and ICON/128_48 at 48 x 48): the program's icon, a
#   screen with the play symbol over a seek bar on the play buttons' green.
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


def symbol(d, kind, cx, cy, s, fill):
    # One symbol centred at (cx, cy), about s pixels across.
    h = s // 2
    bar = max(1, s // 7)
    if kind == "play":
        d.polygon([(cx - h * 2 // 3, cy - h), (cx - h * 2 // 3, cy + h), (cx + h, cy)], fill=fill)
    elif kind == "pause":
        d.rectangle([cx - h * 2 // 3, cy - h, cx - h * 2 // 3 + bar * 2, cy + h], fill=fill)
        d.rectangle([cx + h * 2 // 3 - bar * 2, cy - h, cx + h * 2 // 3, cy + h], fill=fill)
    elif kind in ("back", "forward"):
        sign = 1 if kind == "forward" else -1
        for off in (-h // 2, h // 2):
            tip = cx + off + sign * h // 2
            base = cx + off - sign * h // 2
            d.polygon([(base, cy - h * 2 // 3), (base, cy + h * 2 // 3), (tip, cy)], fill=fill)
    elif kind in ("start", "end"):
        sign = 1 if kind == "end" else -1
        tip = cx + sign * h // 2
        base = cx - sign * h
        d.polygon([(base, cy - h * 2 // 3), (base, cy + h * 2 // 3), (tip, cy)], fill=fill)
        x0 = tip if sign > 0 else tip - bar * 2
        d.rectangle([x0, cy - h * 2 // 3, x0 + bar * 2, cy + h * 2 // 3], fill=fill)


def overlay_sprite():
    img = Image.new("RGBA", (1536, 256), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    for i, kind in enumerate(("start", "back", "play", "pause", "forward", "end")):
        x = i * 256
        d.ellipse([x + 8, 8, x + 247, 247], fill=(48, 48, 48, 255))
        symbol(d, kind, x + 128, 128, 110, (255, 255, 255, 255))
    return img


def bar_button(kind, disc, symbol_colour):
    img = Image.new("RGBA", (48, 48), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.ellipse([2, 2, 45, 45], fill=disc)
    symbol(d, kind, 24, 24, 20, symbol_colour)
    return img


def speaker(muted, hovered):
    img = Image.new("RGBA", (12, 12), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    c = (255, 255, 255, 255) if hovered else (192, 192, 192, 255)
    d.rectangle([1, 4, 3, 7], fill=c)
    d.polygon([(3, 4), (7, 1), (7, 10), (3, 7)], fill=c)
    if muted:
        d.line([(8, 3), (11, 8)], fill=(224, 0, 0, 255))
        d.line([(11, 3), (8, 8)], fill=(224, 0, 0, 255))
    else:
        d.line([(9, 3), (9, 8)], fill=c)
        d.line([(11, 2), (11, 9)], fill=c)
    return img


def library_folder(screen=None):
    img = Image.new("RGBA", (128, 80), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    body, tab, edge = (232, 186, 72, 255), (208, 160, 52, 255), (120, 84, 20, 255)
    d.rounded_rectangle([20, 4, 60, 18], radius=4, fill=tab, outline=edge)
    d.rounded_rectangle([20, 12, 108, 76], radius=5, fill=body, outline=edge, width=2)
    if screen:
        d.rounded_rectangle([42, 26, 86, 58], radius=3, fill=(28, 30, 34, 255), outline=(240, 240, 240, 255), width=2)
        d.rectangle([47, 31, 81, 53], fill=screen)
        d.rectangle([56, 60, 72, 64], fill=(28, 30, 34, 255))
    return img


def program_symbol(pen):
    pen.rect(36, 52, 220, 170, fill=(28, 30, 34, 255), radius=10, outline=(235, 240, 235, 255), width=6)
    pen.polygon([(108, 78), (108, 144), (162, 111)], fill=(255, 255, 255, 255))
    pen.rect(44, 194, 212, 206, fill=(235, 240, 235, 255), radius=6)
    pen.circle(104, 200, 14, fill=(255, 255, 255, 255), outline=(28, 30, 34, 255), width=4)


if __name__ == "__main__":
    program_icon.save_icon(HERE, (0, 125, 0), program_symbol)
    save("PNG", 356, overlay_sprite())
    white, grey = (255, 255, 255, 255), (160, 160, 160, 255)
    save("PNG", 328, bar_button("play", (72, 72, 72, 255), grey))
    save("PNG", 329, bar_button("play", (0, 160, 0, 255), white))
    save("PNG", 330, bar_button("play", (0, 120, 0, 255), white))
    save("PNG", 331, bar_button("play", (0, 80, 0, 255), white))
    save("PNG", 337, bar_button("pause", (0, 160, 0, 255), white))
    save("PNG", 338, bar_button("pause", (0, 120, 0, 255), white))
    save("PNG", 339, bar_button("pause", (0, 80, 0, 255), white))
    save("PNG", 332, speaker(False, True))
    save("PNG", 333, speaker(True, True))
    save("PNG", 334, speaker(False, False))
    save("PNG", 335, speaker(True, False))
    save("PNG", 325, library_folder())
    save("PNG", 326, library_folder((40, 200, 80, 255)))
    save("PNG", 343, library_folder((128, 128, 128, 255)))
