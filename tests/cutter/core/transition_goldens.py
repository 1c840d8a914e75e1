#!/usr/bin/env python3
"""Golden pictures of the 22 transition effects, worked out here from the
effects' formulas with numpy, independently of the cutter's code.

    transition_goldens.py [FOLDER]    writes the goldens (default: the folder
                                      transition_goldens beside this script)
    transition_goldens.py --check     writes them into an empty temporary
                                      folder and compares them byte for byte
                                      with the committed ones

Inputs (picture coordinates, y from the top; every alpha 255):
  A  97 x 61 gradient: R = x * 255 // 96, G = y * 255 // 60, B = 128
  B  97 x 61 checker of 8-pixel squares: (230, 40, 40) where (x // 8 + y // 8)
     is even, else (30, 60, 220)
  mask.gif   97 x 61, three frames of 10, 20 and 30 hundredths: all red;
             red left half, blue right half with a pure green band in rows
             20..39; all blue
  empty.gif  a GIF with a screen and a colour table but no frame

Each effect_NN.png holds the effect at p = 0, 0.25, 0.5, 0.75 and 1 (T = 1 s)
side by side; the extra_*.png files hold the edge cases named in them.
Pictures are stored top-down; the effects' own rows run bottom-up, so every
"row" below counts from the bottom (row = h - 1 - y).
"""

import math
import os
import shutil
import sys
import tempfile

try:
    import numpy as np
    from PIL import Image
except ImportError:
    # An interpreter of its own (a version manager's) may lack the system's
    # numpy and Pillow: the system's interpreter has them.
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

W, H = 97, 61
PS = (0.0, 0.25, 0.5, 0.75, 1.0)


# ---- inputs -----------------------------------------------------------------


def gradient(w, h):
    y, x = np.mgrid[0:h, 0:w]
    rgb = np.zeros((h, w, 3), np.int64)
    rgb[..., 0] = x * 255 // (w - 1)
    rgb[..., 1] = y * 255 // (h - 1)
    rgb[..., 2] = 128
    return rgb


def checker(w, h):
    y, x = np.mgrid[0:h, 0:w]
    even = ((x // 8 + y // 8) % 2) == 0
    rgb = np.zeros((h, w, 3), np.int64)
    rgb[even] = (230, 40, 40)
    rgb[~even] = (30, 60, 220)
    return rgb


def bottom_up(top_down):
    """Pictures in memory order: row 0 is the bottom row."""
    return top_down[::-1].copy()


def mask_frames(w, h):
    red = np.zeros((h, w, 3), np.uint8)
    red[...] = (255, 0, 0)
    half = np.zeros((h, w, 3), np.uint8)
    half[:, : w // 2] = (255, 0, 0)
    half[:, w // 2 :] = (0, 0, 255)
    half[20:40, :] = (0, 255, 0)
    blue = np.zeros((h, w, 3), np.uint8)
    blue[...] = (0, 0, 255)
    return [red, half, blue], [100, 200, 300]


def write_mask_gif(path, w, h):
    frames, durations = mask_frames(w, h)
    palette = [255, 0, 0, 0, 0, 255, 0, 255, 0] + [0] * (256 * 3 - 9)
    images = []
    for f in frames:
        im = Image.fromarray(f, "RGB").quantize(palette=_palette_image(palette), dither=Image.Dither.NONE)
        images.append(im)
    images[0].save(path, save_all=True, append_images=images[1:], duration=durations, loop=0, optimize=False)


def _palette_image(palette):
    p = Image.new("P", (1, 1))
    p.putpalette(palette)
    return p


def write_empty_gif(path):
    # Header, a 2 x 2 screen with a two-colour global table, the trailer.
    data = b"GIF89a" + bytes([2, 0, 2, 0, 0x80, 0, 0]) + bytes([0, 0, 0, 255, 255, 255]) + b"\x3b"
    with open(path, "wb") as f:
        f.write(data)


# ---- primitives ---------------------------------------------------------------


def trunc(v):
    """A double toward zero, held to the int range first."""
    if v != v:
        return 0
    if v >= 2147483647.0:
        return 2147483647
    if v <= -2147483648.0:
        return -2147483648
    return int(v)


def blend(a, b, wa, wb):
    """Each channel trunc(a * wa + b * wb) in doubles; alpha 255 (implied)."""
    v = a.astype(np.float64) * wa + b.astype(np.float64) * wb
    return np.minimum(np.trunc(v), 255).astype(np.int64)


def blend_cols(a, b, wa, wb):
    """Blend with weights per pixel (arrays broadcast over the channels)."""
    v = a.astype(np.float64) * wa[..., None] + b.astype(np.float64) * wb[..., None]
    return np.minimum(np.trunc(v), 255).astype(np.int64)


def ramp(v, s):
    if s == 0:
        return np.ones(np.shape(v), np.float64)
    return np.minimum(np.asarray(v, np.float64) / s, 1.0)


def mosaic_rows(n, src):
    h, w, _ = src.shape
    out = src.copy()
    for x0 in range(0, w, n):
        run = src[:, x0 : x0 + n]
        out[:, x0 : x0 + n] = (run.sum(axis=1) // run.shape[1])[:, None, :]
    return out


def mosaic_columns(n, src):
    h, w, _ = src.shape
    out = src.copy()
    for r0 in range(0, h, n):
        run = src[r0 : r0 + n]
        out[r0 : r0 + n] = (run.sum(axis=0) // run.shape[0])[None, :, :]
    return out


def raster_h(out, src, a, b, c, d, e):
    h, w, _ = src.shape
    xb = (a / c) * b + w // 2
    xd = (a / e) * d + w // 2
    hb = h * a / c
    hd = h * a / e
    if b >= d or trunc(xb) >= trunc(xd):
        return
    i = trunc(xb)
    while i < trunc(xd):
        if 0 <= i < w:
            u = hb - (i - xb) * (hb - hd) / (xd - xb)
            top = h // 2 - u / 2
            bottom = h // 2 + u / 2
            col = max(0, trunc(((h / u) * (i - w // 2) - b) * w / (d - b)))
            j = trunc(top)
            while j < bottom:
                if 0 <= j < h:
                    row = max(0, trunc((j - top) * h / u))
                    out[j, i] = src[min(row, h - 1), min(col, w - 1)]
                j += 1
        i += 1


def raster_v(out, src, a, b, c, d, e):
    h, w, _ = src.shape
    yb = (a / c) * b + h // 2
    yd = (a / e) * d + h // 2
    wb = w * a / c
    wd = w * a / e
    if b >= d or not yd > trunc(yb):
        return
    i = trunc(yb)
    while i < yd:
        if 0 <= i < h:
            u = (i - yb) * (wd - wb) / (yd - yb) + wb
            left = w // 2 - u / 2
            right = w // 2 + u / 2
            row = max(0, trunc(((w / u) * (i - h // 2) - b) * h / (d - b)))
            j = trunc(left)
            while j < right:
                if 0 <= j < w:
                    col = max(0, trunc((j - left) * w / u))
                    out[i, j] = src[min(row, h - 1), min(col, w - 1)]
                j += 1
        i += 1


# ---- masks in picture coordinates (y from the top), turned bottom-up ----------


def box_mask(w, h, q):
    cw, ch = trunc(w * q), trunc(h * q)
    m = np.zeros((h, w), bool)
    x0, y0 = div0(w - cw, 2), div0(h - ch, 2)
    m[max(y0, 0) : max(y0 + ch, 0), max(x0, 0) : max(x0 + cw, 0)] = True
    return m[::-1]


def div0(a, b):
    """C's integer division, truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def circle_mask(w, h, q):
    d = trunc(max(w, h) * q * 1.2)
    x0, y0 = div0(w - d, 2), div0(h - d, 2)
    if d <= 0:
        return np.zeros((h, w), bool)
    r = d / 2
    y, x = np.mgrid[0:h, 0:w]
    px = x + 0.5 - (x0 + r)
    py = y + 0.5 - (y0 + r)
    m = px * px + py * py < r * r
    return m[::-1]


def pie_mask(w, h, p):
    """True where the clock's pie (the right picture) is."""
    start = float(np.float32(90 - 360 * p))
    sweep = float(np.float32(abs(p * -6.283184) * 57.29579143313326))
    y, x = np.mgrid[0:h, 0:w]
    dx = x + 0.5 - w // 2
    dy = h // 2 - (y + 0.5)
    ang = np.degrees(np.arctan2(dy, dx))
    rel = np.mod(ang - start, 360.0)
    m = rel <= min(sweep, 360.0) if sweep > 0 else np.zeros((h, w), bool)
    return m[::-1]


# ---- the GIF mask ---------------------------------------------------------------


def gif_frames(path):
    try:
        im = Image.open(path)
    except Exception:  # a GIF without a frame does not open here: no frames
        return [], []
    frames, delays = [], []
    try:
        while True:
            frames.append(np.asarray(im.convert("RGB"), np.int64))
            delays.append(im.info.get("duration", 0))
            im.seek(im.tell() + 1)
    except EOFError:
        pass
    return frames, delays


def gif_effect(a, b, t, T, gif):
    h, w, _ = a.shape
    if gif is None:
        return a.copy()
    frames, delays = gif
    if not frames:
        return a.copy()
    total = float(sum(delays))  # milliseconds: 10 x the hundredths
    target = trunc(total * t / T)
    index, running = len(frames) - 1, 0.0
    for i, d in enumerate(delays):
        running += d
        if running >= target:
            index = i
            break
    m = bottom_up(frames[index])  # the GIF's top row on the picture's top row
    assert m.shape[:2] == (h, w)
    red = m[..., 0]
    blue = m[..., 2]
    s = red + blue
    out = np.full_like(a, 255)
    nz = s > 0
    for k in range(3):
        v = (a[..., k] * red)[nz].astype(np.float64) / s[nz] + (b[..., k] * blue)[nz].astype(np.float64) / s[nz]
        out[..., k][nz] = np.minimum(np.trunc(v), 255).astype(np.int64)
    return out


# ---- the effects -----------------------------------------------------------------


def effect(n, a, b, T, t, gif=None):
    """a, b: bottom-up h x w x 3 pictures; returns the bottom-up output."""
    h, w, _ = a.shape
    t = min(max(t, 0.0), T)
    p = t / T
    sx, sy = w // 20, h // 20
    cols = np.arange(w)[None, :].repeat(h, 0)
    rows = np.arange(h)[:, None].repeat(w, 1)
    if n == 0:
        return blend(a, b, (T - t) / T, t / T)
    if n == 1:
        half = T / 2
        return blend(a, b, (half - t) / half, 0.0) if t < half else blend(a, b, 0.0, (t - half) / half)
    if n == 2:
        half = T / 2
        white = np.full_like(a, 255)
        if t < half:
            k = (half - t) / half
            return blend(a, white, k, 1 - k)
        if t > half:
            k = (t - half) / half
            return blend(b, white, k, 1 - k)
        return white
    if n == 3:
        k, src = (2 * p, a) if p < 0.5 else (2 * (1 - p), b)
        nx = max(1, trunc(k * (w // 8)))
        ny = max(1, trunc((h // 8) * k))
        return mosaic_columns(ny, mosaic_rows(nx, src))
    if n in (4, 5, 6, 7):
        if n == 4:
            e = w - trunc(p * (w * 1.05))
            left = cols < e
            r = ramp(cols - e, sx)
        elif n == 5:
            e = trunc(p * (w * 1.05))
            left = cols > e
            r = ramp(e - cols, sx)
        elif n == 6:
            e = trunc(p * (h * 1.05))
            left = rows > e
            r = ramp(e - rows, sy)
        else:
            e = h - trunc(p * (h * 1.05))
            left = rows < e
            r = ramp(rows - e, sy)
        r = np.where(left, 0.0, r)
        return blend_cols(a, b, 1 - r, r)
    if n == 8:
        e = w - trunc(p * w)
        out = a.copy()
        if e < w:
            out[:, e:] = b[:, : w - e]
        return out
    if n == 9:
        e = min(trunc(p * w), w - 1)
        out = a.copy()
        out[:, : e + 1] = b[:, w - 1 - e :]
        return out
    if n == 10:
        e = min(trunc(p * h), h - 1)
        out = a.copy()
        out[: e + 1] = b[h - 1 - e :]
        return out
    if n == 11:
        k = max(1, trunc(p * h))
        e = h - k
        out = a.copy()
        out[e:] = b[: h - e]
        return out
    if n in (12, 13, 14, 15):
        q = p if n in (12, 14) else 1 - p
        m = box_mask(w, h, q) if n in (12, 13) else circle_mask(w, h, q)
        first, second = (a, b) if n in (12, 14) else (b, a)
        return np.where(m[..., None], second, first)
    if n == 16:
        if p == 0:
            return a.copy()
        return np.where(pie_mask(w, h, p)[..., None], b, a)
    out = np.zeros_like(a)
    if n == 17:
        c0, eye = w // 2, w
        if p < 0.5:
            th = p * 3.141592
            raster_h(out, a, eye, c0 * math.cos(3.141592 - th), w + c0 * math.sin(3.141592 - th),
                     c0 * math.cos(-th), w + c0 * math.sin(-th))
        else:
            th = (p - 0.5) * 3.141592
            raster_h(out, b, eye, c0 * math.cos(-1.570796 - th), w + c0 * math.sin(-1.570796 - th),
                     c0 * math.cos(1.570796 - th), w + c0 * math.sin(1.570796 - th))
        return out
    if n == 18:
        c0, eye, th = h // 2, w, p * 3.141592
        if p < 0.5:
            raster_v(out, a, eye, -c0 * math.cos(th), w + c0 * math.sin(th), -c0 * math.cos(th + 3.141592),
                     w + c0 * math.sin(th + 3.141592))
        else:
            raster_v(out, b, eye, -c0 * math.cos(th + 3.141592), w + c0 * math.sin(th + 3.141592),
                     -c0 * math.cos(th), w + c0 * math.sin(th))
        return out
    if n in (19, 20):
        c0 = w // 2 if n == 19 else h // 2
        rho = math.sqrt(float(2 * c0 * c0))
        z0, eye, phi = c0 + w, w, p * 1.570796
        draw = raster_h if n == 19 else raster_v
        draw(out, a, eye, rho * math.cos(-2.3561940000000003 - phi), z0 + rho * math.sin(-2.3561940000000003 - phi),
             rho * math.cos(-0.785398 - phi), z0 + rho * math.sin(-0.785398 - phi))
        draw(out, b, eye, rho * math.cos(-0.785398 - phi), z0 + rho * math.sin(-0.785398 - phi),
             rho * math.cos(0.785398 - phi), z0 + rho * math.sin(0.785398 - phi))
        return out
    if n == 21:
        return gif_effect(a, b, t, T, gif)
    raise ValueError(n)


# ---- writing -----------------------------------------------------------------------


def to_png(path, pictures):
    """Bottom-up pictures side by side, stored top-down with alpha 255."""
    strip = np.concatenate([pic[::-1] for pic in pictures], axis=1)
    rgba = np.dstack([strip, np.full(strip.shape[:2], 255, np.int64)]).astype(np.uint8)
    Image.fromarray(rgba, "RGBA").save(path, optimize=False, compress_level=9)


def write_all(folder):
    os.makedirs(folder, exist_ok=True)
    a = bottom_up(gradient(W, H))
    b = bottom_up(checker(W, H))
    gif_path = os.path.join(folder, "mask.gif")
    empty_path = os.path.join(folder, "empty.gif")
    write_mask_gif(gif_path, W, H)
    write_empty_gif(empty_path)
    gif = gif_frames(gif_path)
    for n in range(22):
        to_png(os.path.join(folder, "effect_%02d.png" % n), [effect(n, a, b, 1.0, p, gif) for p in PS])
    # Effect 0 at 0.5 s of 2 s.
    to_png(os.path.join(folder, "extra_00_t0.5_of_2.png"), [effect(0, a, b, 2.0, 0.5)])
    # Effect 21 on a GIF without frames: the left picture.
    to_png(os.path.join(folder, "extra_21_frameless.png"), [effect(21, a, b, 1.0, 0.5, gif_frames(empty_path))])
    # Effect 14 at p = 1 and 15 at p = 0 on 640 x 480 plain pictures.
    big_a = np.zeros((480, 640, 3), np.int64)
    big_a[...] = (200, 30, 30)
    big_b = np.zeros((480, 640, 3), np.int64)
    big_b[...] = (30, 30, 200)
    to_png(os.path.join(folder, "extra_14_15_640x480.png"),
           [effect(14, big_a, big_b, 1.0, 1.0), effect(15, big_a, big_b, 1.0, 0.0)])


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    committed = os.path.join(here, "transition_goldens")
    if len(argv) > 1 and argv[1] == "--check":
        fresh = tempfile.mkdtemp(prefix="goldens_")
        try:
            write_all(fresh)
            names = sorted(os.listdir(fresh))
            bad = []
            for name in names:
                with open(os.path.join(fresh, name), "rb") as f1:
                    mine = f1.read()
                path = os.path.join(committed, name)
                if not os.path.exists(path):
                    bad.append(name + " (not committed)")
                    continue
                with open(path, "rb") as f2:
                    if f2.read() != mine:
                        bad.append(name)
            for name in bad:
                print("differs:", name)
            print("%d files, %d differ" % (len(names), len(bad)))
            return 1 if bad else 0
        finally:
            shutil.rmtree(fresh)
    write_all(argv[1] if len(argv) > 1 else committed)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
