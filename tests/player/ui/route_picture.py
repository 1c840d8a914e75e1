"""The picture of a play on the route, read from the screen: what the route
checks and benches share with route_plays.py.

Movies drawn here carry their frame number in each picture: a blue band
across the top (an eighth of the picture's height) holding CELLS square
cells, white for a 1 and black for a 0, that spell the number in a Gray
code (cell 0 the lowest bit). Large cells survive the player's scaling and
the codecs; a Gray code changes one cell from a frame to the next, so a
screen read while a picture is being replaced gives one of the two
numbers, never a third. A second movie can number its frames from `base`
on (the cells give 0 .. 2^CELLS - 1), which tells two movies apart.

The band is found on a screenshot of the X server (its colour, then its
cells), and ffmpeg's x11grab grabs a strip a few lines high through the
middle of the cells at GRAB_FPS; x11grab stamps every grab with the wall
clock when it was taken, which is turned into the monotonic clock the
sink's monitor is timed on. Each grab gives the frame on screen, and a
frame's onset is put halfway between the last grab without it and the
first with it.

The heard sound gives the media time heard at each moment: beep k (at k s
of the movie) heard at h_k, linear between two beeps (which also holds at
any speed). The picture's offset against the heard sound at a frame's
onset is the frame's media time minus the media time heard then, over the
speed: the real time by which the picture leads the sound (negative: it
lags).
"""
import os
import re
import signal
import statistics
import subprocess
import time

CELLS = 11
# The band's layout, in parts of the picture's width.
BAND_HEIGHT = 1 / 8
CELL_SIZE = 0.075
CELL_PITCH = 0.0875
CELL_LEFT = 0.025
CELL_TOP = 0.025
GRAB_FPS = 100
STRIP_LINES = 4
# A grab whose cells are neither this dark nor this bright is not read.
DARK, BRIGHT = 70, 180


def gray(n):
    return n ^ (n >> 1)


def from_gray(g):
    n = 0
    while g:
        n ^= g
        g >>= 1
    return n


def strip_filter(width, base=0):
    """ffmpeg filters that draw the band with the frame number (base + the
    frame's index) on a picture `width` wide."""
    unit = width / 1280
    band = round(1280 * BAND_HEIGHT * unit)
    size, pitch = round(1280 * CELL_SIZE * unit), round(1280 * CELL_PITCH * unit)
    left, top = round(1280 * CELL_LEFT * unit), round(1280 * CELL_TOP * unit)
    parts = ["drawbox=x=0:y=0:w=%d:h=%d:color=0x0000FF:t=fill" % (width, band)]
    for i in range(CELLS):
        x = left + i * pitch
        parts.append("drawbox=x=%d:y=%d:w=%d:h=%d:color=black:t=fill" % (x, top, size, size))
        # Bit i of the Gray code of m: bit i of m plus bit i + 1, modulo 2.
        bit = "eq(mod(floor((n+%d)/%d)+floor((n+%d)/%d)\\,2)\\,1)" % (base, 1 << i, base, 2 << i)
        parts.append("drawbox=x=%d:y=%d:w=%d:h=%d:color=white:t=fill:enable='%s'" % (x, top, size, size, bit))
    return ",".join(parts)


def make_coded_movie(path, seconds=20, size="1280x720", high_from=10, base=0, sound_late=0.0, rate=48000,
                     video=("-c:v", "libx264", "-preset", "veryfast", "-g", "30")):
    """An H.264 MP4 at 30 frames a second with the frame number drawn in
    each picture (base + its index) and AAC sound (`rate`, stereo) holding a
    50 ms beep at each whole second, 1 kHz, or 2 kHz from `high_from` s on
    (None: all 1 kHz; 0: all 2 kHz); a key frame every second. With
    `sound_late`, the sound stream starts that many seconds after the
    picture (its beeps then lie that much after the whole seconds). None
    when made, else ffmpeg's complaint."""
    width = int(size.split("x")[0])
    if high_from is None:
        freq = "1000"
    elif high_from == 0:
        freq = "2000"
    else:
        freq = "if(lt(t\\,%g)\\,1000\\,2000)" % high_from
    picture = "testsrc2=size=%s:rate=30:duration=%g,%s" % (size, seconds, strip_filter(width, base))
    sound = "aevalsrc='if(lt(mod(t\\,1)\\,0.05)\\,0.5*sin(2*PI*%s*t)\\,0)':s=%d:d=%g" % (freq, rate,
                                                                                        seconds - sound_late)
    cmd = ["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", picture]
    if sound_late:
        cmd += ["-itsoffset", "%.3f" % sound_late]
    cmd += ["-f", "lavfi", "-i", sound, "-map", "0:v", "-map", "1:a"] + list(video) + \
        ["-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", path]
    r = subprocess.run(cmd, capture_output=True, text=True)
    return None if r.returncode == 0 else r.stderr[-2000:]


def screenshot(display, size):
    """(width, height, RGB bytes) of the whole screen, or None."""
    r = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-f", "x11grab", "-draw_mouse", "0", "-video_size",
                        "%dx%d" % size, "-i", display, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                       capture_output=True)
    if r.returncode != 0 or len(r.stdout) != size[0] * size[1] * 3:
        return None
    return size[0], size[1], r.stdout


# 64 or more blue pixels in a row (pixels of 3 bytes; a match that does not
# start on a pixel is not one).
BLUE_RUN = re.compile(b"(?:[\\x00-\\x59][\\x00-\\x59][\\x97-\\xff]){64,}")


def _blue(px, i):
    r, g, b = px[i], px[i + 1], px[i + 2]
    return b > 150 and r < 90 and g < 90


class Strip:
    """Where the band shows on the screen: its left edge and width, its top,
    and from them the cells' centres."""

    def __init__(self, left, top, width):
        self.left, self.top, self.width = left, top, width
        self.y = top + round(width * (CELL_TOP + CELL_SIZE / 2))
        self.cells = [left + round(width * (CELL_LEFT + i * CELL_PITCH + CELL_SIZE / 2)) for i in range(CELLS)]
        # The blue between two cells, and the cells' half width to average over.
        self.gaps = [left + round(width * (CELL_LEFT + i * CELL_PITCH + CELL_SIZE + (CELL_PITCH - CELL_SIZE) / 2))
                     for i in range(CELLS - 1)]
        self.half = max(1, round(width * CELL_SIZE / 4))

    def region(self):
        """The grab: (x, y, width, height) of a strip of STRIP_LINES lines
        through the cells' middle."""
        return self.left, self.y - STRIP_LINES // 2, self.width, STRIP_LINES

    def read(self, row, x0=None):
        """The frame number in one line of RGB pixels (x0: the screen's x
        of its first pixel; the band's left edge by default), or None when
        the line shows no band or a cell is neither dark nor bright."""
        x0 = self.left if x0 is None else x0
        for x in self.gaps:
            if not _blue(row, 3 * (x - x0)):
                return None
        g = 0
        for bit, x in enumerate(self.cells):
            total = 0
            for xx in range(x - self.half, x + self.half + 1):
                i = 3 * (xx - x0)
                total += row[i] + row[i + 1] + row[i + 2]
            level = total / (3 * (2 * self.half + 1))
            if level > BRIGHT:
                g |= 1 << bit
            elif level >= DARK:
                return None
        return from_gray(g)


def find_strip(shot):
    """The band on a screenshot (width, height, RGB bytes): a Strip whose
    cells read a number, or None."""
    w, h, px = shot
    best = None  # (blue run length, y, x)
    for y in range(0, h):
        row = px[y * w * 3:(y + 1) * w * 3]
        for m in BLUE_RUN.finditer(row):
            if m.start() % 3 == 0:
                run = (m.end() - m.start()) // 3
                if best is None or run > best[0]:
                    best = (run, y, m.start() // 3)
    if best is None:
        return None
    run, y, left = best
    # The band's top: up from the longest blue line while its left part is blue.
    top = y
    while top > 0 and _blue(px, ((top - 1) * w + left + 2) * 3):
        top -= 1
    strip = Strip(left, top, run)
    if strip.y >= h or strip.cells[-1] + strip.half >= w:
        return None
    line = px[strip.y * w * 3:(strip.y + 1) * w * 3]
    return strip if strip.read(line, 0) is not None else None


def locate(display, size, timeout, stop=None, keep=None):
    """The band on the screen, waited for (the picture shows it) until the
    time-out or the event `stop`: a Strip or None. When none is found, the
    last screenshot is kept as the PPM file `keep`, if given."""
    deadline = time.monotonic() + timeout
    shot = None
    while time.monotonic() < deadline and not (stop is not None and stop.is_set()):
        shot = screenshot(display, size) or shot
        strip = find_strip(shot) if shot else None
        if strip is not None:
            return strip
        time.sleep(0.1)
    if keep and shot:
        with open(keep, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (shot[0], shot[1]) + shot[2])
    return None


def wall_to_monotonic():
    """The wall clock minus the monotonic one (the tightest of a few reads)."""
    best = None
    for _ in range(5):
        m0 = time.monotonic()
        w = time.time()
        m1 = time.monotonic()
        if best is None or m1 - m0 < best[0]:
            best = (m1 - m0, w - (m0 + m1) / 2)
    return best[1]


class PictureGrab:
    """x11grab of a Strip's region at GRAB_FPS into a file, until stop()."""

    def __init__(self, display, strip, folder, cpus=None):
        self.strip = strip
        self.raw = os.path.join(folder, "strip.rgb")
        self.log = os.path.join(folder, "strip.log")
        x, y, w, h = strip.region()
        self.size = (w, h)
        self.shift = wall_to_monotonic()
        cmd = ["ffmpeg", "-v", "info", "-nostdin", "-nostats", "-y", "-thread_queue_size", "4096", "-f", "x11grab",
               "-draw_mouse", "0", "-framerate", str(GRAB_FPS), "-video_size", "%dx%d" % (w, h), "-i",
               "%s+%d,%d" % (display, x, y), "-copyts", "-vf", "showinfo", "-fps_mode", "passthrough", "-f",
               "rawvideo", "-pix_fmt", "rgb24", self.raw]
        if cpus:
            cmd = ["taskset", "-c", cpus] + cmd
        with open(self.log, "wb") as log:
            self.proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=log)

    def stop(self):
        """[(monotonic time, frame number or None)] of every grab."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        stamps = []
        with open(self.log, encoding="utf-8", errors="replace") as f:
            for line in f:
                if "Parsed_showinfo" in line and " pts:" in line:
                    stamps.append(int(line.split(" pts:")[1].split()[0]) * 1e-6 - self.shift)
        w, h = self.size
        frame_bytes = w * h * 3
        grabs = []
        if not os.path.exists(self.raw):
            return grabs  # nothing grabbed (its log, strip.log, says why)
        with open(self.raw, "rb") as f:
            for t in stamps:
                data = f.read(frame_bytes)
                if len(data) < frame_bytes:
                    break
                line = data[(h // 2) * w * 3:(h // 2 + 1) * w * 3]
                grabs.append((t, self.strip.read(line)))
        return grabs


def frame_onsets(grabs, base=0, span=(0, 1 << CELLS), max_gap=2.5 / GRAB_FPS):
    """[(monotonic time, frame)] of each change of the frame on screen to
    one of span (relative to base): halfway between the grab before and
    the first grab that shows it (none where those lie more than max_gap
    apart, or where the grab before was not read)."""
    onsets = []
    prev = None  # (time, frame) of the grab before
    for t, frame in grabs:
        if frame is not None and prev is not None and prev[1] is not None and frame != prev[1] and \
                t - prev[0] <= max_gap and span[0] <= frame - base < span[1]:
            onsets.append(((t + prev[0]) / 2, frame - base))
        prev = (t, frame)
    return onsets


def shown_at(grabs, t, base=0):
    """The frame (relative to base) on screen at monotonic time t: the last
    grab read at or before it, or None."""
    shown = None
    for g, frame in grabs:
        if g > t:
            break
        if frame is not None:
            shown = frame - base
    return shown


def heard_media(heard, t):
    """The media time heard at monotonic time t, from heard [(time, media
    seconds)] in order (one stretch of play, no restart within), linear
    between two beeps; None outside them."""
    for (h0, m0), (h1, m1) in zip(heard, heard[1:]):
        if h0 <= t <= h1:
            return m0 + (m1 - m0) * (t - h0) / (h1 - h0)
    return None


def offsets(onsets, heard, fps=30.0, speed=1.0, within=None):
    """[(time, offset in s)] of the picture against the heard sound at each
    frame onset in the stretch `heard` (or within (from, to) of it)."""
    found = []
    for t, frame in onsets:
        if within is not None and not within[0] <= t <= within[1]:
            continue
        m = heard_media(heard, t)
        if m is not None:
            found.append((t, (frame / fps - m) / speed))
    return found


def median(values):
    return statistics.median(values) if values else float("nan")


def step_medians(found, heard):
    """The median offset between each two heard beeps of the stretch:
    [(media second of the beep that opens it, median or None)]."""
    result = []
    for (h0, m0), (h1, _) in zip(heard, heard[1:]):
        inside = [d for t, d in found if h0 <= t < h1]
        result.append((m0, statistics.median(inside) if inside else None))
    return result
