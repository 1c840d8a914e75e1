#!/usr/bin/python3
"""The slide show's transition kernels computed pixel by pixel from their
tables, for the golden test: reads A.png, B.png and mask.png of a folder
(mask: its red byte is the mask's red byte, its blue byte the blue one) and
writes ref-t<type>-<s|d>-p<p>.png, and ref-t<type>-<s|d>-p<p>-m.png with
the mask, for every type 0..16, both actions and the progresses given.
Double action runs on layer A. Pixels are handled as (B, G, R, A) tuples."""

import sys

import numpy as np
from PIL import Image

ONE = 65536


def load(path):
    rgba = np.array(Image.open(path).convert("RGBA"), dtype=np.int64)
    # to B, G, R, A
    return rgba[:, :, [2, 1, 0, 3]]


def save(path, bgra):
    Image.fromarray(bgra[:, :, [2, 1, 0, 3]].astype(np.uint8), "RGBA").save(path)


def masked_copy(s, m):
    """The pixel with alpha a replaced by trunc(m x k / 2^24), k = trunc(a x 2^24 / 255);
    alpha 0 is skipped (the frame keeps 0)."""
    a = int(s[3])
    if a == 0:
        return (0, 0, 0, 0)
    k = (a * 16777216) // 255
    return (int(s[0]), int(s[1]), int(s[2]), (m * k) // 16777216)


def blend_argb(a, b, wa, wb):
    return tuple(min((int(a[c]) * wa + int(b[c]) * wb) // 255, 255) for c in range(4))


def weighted_blend(a, b, wa, wb):
    if a[3] == 0 and b[3] == 0:
        return (0, 0, 0, 0)
    if wa + wb > 255:
        wa, wb = wa * 255 // (wa + wb), wb * 255 // (wa + wb)
    return blend_argb(a, b, wa, wb)


def mosaic(layer, n):
    """Rows in runs of n from the left, then columns in runs of n from the top:
    each run takes the integer average of B, G, R over its pixels of non-zero
    alpha, every pixel keeping its own alpha; a run without such pixels stays."""

    def runs(line):
        out = [list(p) for p in line]
        for start in range(0, len(line), n):
            block = line[start:start + n]
            seen = [p for p in block if p[3] != 0]
            if not seen:
                continue
            avg = [sum(int(p[c]) for p in seen) // len(seen) for c in range(3)]
            for i in range(start, start + len(block)):
                out[i][0:3] = avg
        return out

    h, w = layer.shape[0], layer.shape[1]
    rows = np.array([runs(list(layer[y])) for y in range(h)], dtype=np.int64)
    out = rows.copy()
    for x in range(w):
        col = runs(list(rows[:, x]))
        for y in range(h):
            out[y, x] = col[y]
    return out


def geometry(layer, p):
    """W, H, v = (W x p) >> 16, u = (H x p) >> 16, hv = v / 2, hu = u / 2 and the
    mosaic's largest block d = max(W, H) / 8."""
    H, W = layer.shape[0], layer.shape[1]
    v, u = (W * p) >> 16, (H * p) >> 16
    return W, H, v, u, v // 2, u // 2, max(W, H) // 8


def double_action(t, S, mask, p):
    W, H, v, u, hv, hu, d = geometry(S, p)
    out = np.zeros_like(S)
    if t == 16:
        block = max(d - p * d // ONE, 1)
        return mosaic(S, block)
    for y in range(H):
        for x in range(W):
            m = int(mask[y, x, 0])
            pos = None
            if t == 0:
                pos = (x, y)
            elif t == 1:
                pos = (x, y)
                m = (m * p) >> 16
            elif t == 2:
                pos = (x - (W - v), y) if x >= W - v else None
            elif t == 3:
                pos = (x + W - v, y) if x < v else None
            elif t == 4:
                pos = (x, y + H - u) if y < u else None
            elif t == 5:
                pos = (x, y - (H - u)) if y >= H - u else None
            elif t == 6:
                pos = (x, y) if x >= W - v else None
            elif t == 7:
                pos = (x, y) if x < v else None
            elif t == 8:
                pos = (x, y) if y < u else None
            elif t == 9:
                pos = (x, y) if y >= H - u else None
            elif t == 10:
                pos = (x, y) if W // 2 - hv < x < W // 2 + hv else None
            elif t == 11:
                pos = (x, y) if H // 2 - hu < y < H // 2 + hu else None
            elif t == 12:
                pos = (x, y) if x <= hv or x >= W - hv else None
            elif t == 13:
                pos = (x, y) if y <= hu or y >= H - hu else None
            elif t == 14:
                pos = (x, y) if (W // 2 - hv < x < W // 2 + hv and H // 2 - hu < y < H // 2 + hu) else None
            elif t == 15:
                pos = (x, y) if (x <= hv or x >= W - hv or y <= hu or y >= H - hu) else None
            if pos is not None:
                assert 0 <= pos[0] < W and 0 <= pos[1] < H
                out[y, x] = masked_copy(S[pos[1], pos[0]], m)
    return out


def single_action(t, A, B, mask, p):
    W, H, v, u, hv, hu, d = geometry(A, p)
    out = np.zeros_like(A)
    if t == 16:
        block_a = max(p * d // ONE, 1)
        block_b = max(d - block_a, 1)
        A, B = mosaic(A, block_a), mosaic(B, block_b)
    for y in range(H):
        for x in range(W):
            red, blue = int(mask[y, x, 2]), int(mask[y, x, 0])
            if t == 0:
                out[y, x] = weighted_blend(A[y, x], B[y, x], red, blue)
                continue
            if t in (1, 16):
                out[y, x] = weighted_blend(A[y, x], B[y, x], (red * (ONE - p)) >> 16, (blue * p) >> 16)
                continue
            if t == 2:
                pick = ("B", x + W - v, y) if x < v else ("A", x - v, y)
            elif t == 3:
                pick = ("A", x + v, y) if x < W - v else ("B", x - (W - v), y)
            elif t == 4:
                pick = ("A", x, y + u) if y < H - u else ("B", x, y - (H - u))
            elif t == 5:
                pick = ("B", x, y + H - u) if y < u else ("A", x, y - u)
            elif t == 6:
                pick = ("B", x, y) if x < v else ("A", x, y)
            elif t == 7:
                pick = ("A", x, y) if x < W - v else ("B", x, y)
            elif t == 8:
                pick = ("A", x, y) if y < H - u else ("B", x, y)
            elif t == 9:
                pick = ("B", x, y) if y < u else ("A", x, y)
            elif t == 10:
                pick = ("B", x, y) if W // 2 - hv < x < W // 2 + hv else ("A", x, y)
            elif t == 11:
                pick = ("B", x, y) if H // 2 - hu < y < H // 2 + hu else ("A", x, y)
            elif t == 12:
                pick = ("A", x, y) if hv < x < W - hv else ("B", x, y)
            elif t == 13:
                pick = ("A", x, y) if hu < y < H - hu else ("B", x, y)
            elif t == 14:
                inside = W // 2 - hv < x < W // 2 + hv and H // 2 - hu < y < H // 2 + hu
                pick = ("B", x, y) if inside else ("A", x, y)
            else:
                pick = ("A", x, y) if (hv < x < W - hv and hu < y < H - hu) else ("B", x, y)
            which, sx, sy = pick
            assert 0 <= sx < W and 0 <= sy < H
            if which == "A":
                out[y, x] = masked_copy(A[sy, sx], red)
            else:
                out[y, x] = masked_copy(B[sy, sx], blue)
    return out


def main():
    folder = sys.argv[1]
    progresses = [int(v) for v in sys.argv[2].split(",")]
    A = load(folder + "/A.png")
    B = load(folder + "/B.png")
    masks = {"": np.full(A.shape, 255, dtype=np.int64), "-m": load(folder + "/mask.png")}
    for t in range(17):
        for p in progresses:
            for suffix, mask in masks.items():
                save("%s/ref-t%d-s-p%d%s.png" % (folder, t, p, suffix), single_action(t, A, B, mask, p))
                save("%s/ref-t%d-d-p%d%s.png" % (folder, t, p, suffix), double_action(t, A, mask, p))


if __name__ == "__main__":
    main()
