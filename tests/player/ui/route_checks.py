"""What a play on the route must show after a restart, and the figures a
bench prints of it: a seek, a second movie opened while one plays, a speed
set or changed. Shared by the route tests and the route benches; a play
comes from route_plays.Session on the fixture of route_picture (20 s, 30
frames a second, a beep at each whole second, 1 kHz then 2 kHz from 10 s).

The tolerances are what the anchor, mpv, holds on the same route (the
deep sink, through ALSA and through its PulseAudio output): its beeps lie
1.000 s apart within a few ms from the first, its picture keeps its place
against the heard sound within a few ms through a seek and at every speed.
A check covers the play to the movie's end.
"""
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import route_picture  # noqa: E402
import route_plays  # noqa: E402

SECONDS = 20
HIGH_FROM = 10
FPS = 30.0
FRAMES = int(SECONDS * FPS)
STEP = 0.020  # a beep's step from the one before, off its due spacing
# Slowed down, a sound is stretched a window at a time, and a beep's onset
# lands anywhere in its window: mpv's first step at x0.5 is 34 ms long. The
# step may be off by STEP at the slowed pace (40 ms at x0.5).
SEEK_HEARD = 0.8  # a seek heard after its key
SEEK_OFFSET = 0.020  # the picture against the sound after a seek, against before
SPEED_OFFSET = 0.040  # the picture against the sound at a speed, against x1
OPEN_ADVANCE = (27, 33)  # frames shown a second, from a second after an open
# The second movie of an open numbers its frames from here on.
OTHER_BASE = 1024


def ms(seconds):
    return "-" if seconds is None or seconds != seconds else "%+.0f ms" % (seconds * 1000)


def step_faults(times, spacing, what):
    """Beeps that should each come `spacing` s after the one before."""
    gaps = [b - a for a, b in zip(times, times[1:])]
    if any(abs(g - spacing) > STEP for g in gaps):
        return ["%s: beeps apart by %s s" % (what, " ".join("%.3f" % g for g in gaps))]
    return []


def worst_step(times, spacing):
    gaps = [b - a for a, b in zip(times, times[1:])]
    return max((abs(g - spacing) for g in gaps), default=float("nan"))


class Check:
    """A check's faults [text] and figures {name: value}."""

    def __init__(self):
        self.faults = []
        self.figures = {}

    def fault(self, text):
        self.faults.append(text)

    def describe(self):
        """The figures as text: times in ms, lists as they are."""
        def text(v):
            if isinstance(v, float):
                return ms(v)
            if isinstance(v, (list, tuple)):
                return "(%s)" % " ".join(text(x) for x in v)
            return str(v)

        return ", ".join("%s %s" % (k, text(v)) for k, v in sorted(self.figures.items()))


def seek_check(result, key_at, label="key"):
    """A play with a seek to 50 % typed `key_at` s after the first beep:
    the 1 kHz beeps before it each 1 s after the one before, none missing;
    the seek heard within SEEK_HEARD of the key; then the ten 2 kHz beeps
    to the end each 1 s after the one before, no 1 kHz one among them; and
    the picture's offset against the heard sound, in each second after the
    seek, the one before within SEEK_OFFSET.

    Figures: heard (the first beep after the key), step (the worst step
    from 1 s), before and after (the median offsets), second (the worst
    second after the seek, against before)."""
    c = Check()
    key = result.marks.get(label)
    low = [t for t, tone in result.beeps if tone == 1000]
    high = [t for t, tone in result.beeps if tone == 2000]
    if key is None:
        c.fault("no key typed")
        return c
    if not high:
        c.fault("no beep after the seek")
        return c
    before = [t for t in low if t < high[0]]
    if len(before) < len(low):
        c.fault("%d 1 kHz beeps after the seek's first beep" % (len(low) - len(before)))
    if len(before) < int(key_at) + 1:
        c.fault("%d beeps before the seek, not %d" % (len(before), int(key_at) + 1))
    c.faults += step_faults(before, 1.0, "before the seek")
    if len(high) != SECONDS - HIGH_FROM:
        c.fault("%d beeps after the seek, not %d" % (len(high), SECONDS - HIGH_FROM))
    c.faults += step_faults(high, 1.0, "after the seek")
    heard = high[0] - key
    c.figures["heard"] = heard
    if heard > SEEK_HEARD:
        c.fault("the seek heard %.3f s after the key" % heard)
    c.figures["step"] = max(worst_step(before, 1.0), worst_step(high, 1.0))
    onsets = route_picture.frame_onsets(result.grabs)
    if not onsets:
        c.fault("no picture read")
        return c
    stretch_before = [(t, k) for k, t in enumerate(before)]
    stretch_after = [(t, HIGH_FROM + k) for k, t in enumerate(high)]
    offset_before = route_picture.median([d for _, d in route_picture.offsets(onsets, stretch_before)])
    found_after = route_picture.offsets(onsets, stretch_after)
    c.figures["before"] = offset_before
    c.figures["after"] = route_picture.median([d for _, d in found_after])
    worst = None
    for second, m in route_picture.step_medians(found_after, stretch_after):
        if m is None:
            c.fault("no picture read between the beeps of %d and %d s" % (second, second + 1))
        elif worst is None or abs(m - offset_before) > abs(worst[1] - offset_before):
            worst = (second, m)
    if worst is not None:
        c.figures["second"] = worst[1] - offset_before
        if abs(worst[1] - offset_before) > SEEK_OFFSET:
            c.fault("the picture against the sound %s in the second from %d s, %s before the seek" %
                    (ms(worst[1]), worst[0], ms(offset_before)))
    return c


def open_check(result, label="open"):
    """A second movie (the fixture, frames from 0; the first movie's from
    OTHER_BASE, its beeps all 2 kHz) opened at the mark `label`: from a
    second after the open to its end, the frame shown advances
    OPEN_ADVANCE frames a second; its twenty beeps (ten 1 kHz, ten 2 kHz)
    are each 1 s after the one before.

    Figures: frames (the frame shown 1, 2, 3, 5 and 8 s after the open),
    advance (the fewest and most frames a second), heard (its first beep
    after the open), step (the worst step from 1 s), offset (the median
    offset of its picture against its sound)."""
    c = Check()
    opened = result.marks.get(label)
    if opened is None:
        c.fault("no open")
        return c
    beeps = [(t, tone) for t, tone in result.beeps if t > opened]
    first = next((i for i, (_, tone) in enumerate(beeps) if tone == 1000), None)
    if first is None:
        c.fault("no beep of the second movie")
        return c
    beeps = beeps[first:]
    tones = [tone for _, tone in beeps]
    due = [1000] * HIGH_FROM + [2000] * (SECONDS - HIGH_FROM)
    if tones != due:
        c.fault("beeps of %s Hz, not ten of 1 kHz and ten of 2 kHz" % " ".join(str(t) for t in tones))
    times = [t for t, _ in beeps]
    c.faults += step_faults(times, 1.0, "the second movie")
    c.figures["heard"] = times[0] - opened
    c.figures["step"] = worst_step(times, 1.0)

    def shown(j):
        f = route_picture.shown_at(result.grabs, opened + j)
        return f if f is not None and f < OTHER_BASE else None

    c.figures["frames"] = [shown(j) for j in (1, 2, 3, 5, 8)]
    advances = []
    j = 1
    last = result.grabs[-1][0] if result.grabs else opened
    while opened + j + 1 <= last:
        a, b = shown(j), shown(j + 1)
        if a is None or b is None:
            c.fault("the second movie not on the screen %d s after the open" % (j if a is None else j + 1))
            break
        if b >= FRAMES - 3:
            break
        advances.append((j, b - a))
        j += 1
    if advances:
        c.figures["advance"] = (min(a for _, a in advances), max(a for _, a in advances))
        bad = [(j, a) for j, a in advances if not OPEN_ADVANCE[0] <= a <= OPEN_ADVANCE[1]]
        if bad:
            c.fault("frames shown a second after the open: %s" % " ".join("%d-%d s: %d" % (j, j + 1, a)
                                                                          for j, a in advances))
    else:
        c.fault("the second movie's picture was not read to its end")
    onsets = route_picture.frame_onsets(result.grabs, span=(0, OTHER_BASE))
    stretch = [(t, k) for k, t in enumerate(times)]
    c.figures["offset"] = route_picture.median([d for _, d in route_picture.offsets(onsets, stretch)])
    return c


def speed_check(result, speeds, labels=()):
    """A play at `speeds[0]` that changes to speeds[i] at the mark
    labels[i - 1]: its twenty beeps each 1/speed s after the one before
    (the speed heard then, within STEP, or STEP at the slowed pace; one
    step across each change may lie between the two, and a player that
    restarts at the new speed may take as long as a seek's on top),
    none missing; the picture's offset against the heard sound in each
    stretch at one speed.

    Figures: offsets [median offset in each stretch], step (the worst step
    off its spacing), seconds [the worst offset between two beeps of each
    stretch, against the stretch's median]."""
    c = Check()
    beeps = result.beeps
    tones = [tone for _, tone in beeps]
    due = [1000] * HIGH_FROM + [2000] * (SECONDS - HIGH_FROM)
    if tones != due:
        c.fault("%d beeps (%s Hz), not ten of 1 kHz and ten of 2 kHz" % (len(tones), " ".join(str(t) for t in tones)))
    times = [t for t, _ in beeps]
    changes = [result.marks.get(label) for label in labels]
    if None in changes:
        c.fault("a speed change was not made")
        return c
    # Each step belongs to the stretch of the speed heard at its end: the
    # speed changes (heard) somewhere after its key; one step may lie
    # between the two spacings.
    stretches = [[] for _ in speeds]  # [(time, beep number)] at each speed
    which = 0
    worst = 0.0
    def off(gap, speed):
        return abs(gap - 1 / speed) > STEP / min(speed, 1.0)

    for k, (a, b) in enumerate(zip(times, times[1:])):
        gap = b - a
        # A step that ends after a change and is not of the speed before
        # is the first heard of the new one, or lies across the change.
        if which + 1 < len(speeds) and b > changes[which] and off(gap, speeds[which]):
            which += 1
            if off(gap, speeds[which]):
                lo, hi = sorted((1 / speeds[which - 1], 1 / speeds[which]))
                if not lo - STEP <= gap <= hi + SEEK_HEARD:
                    c.fault("the step across the change to x%g: %.3f s" % (speeds[which], gap))
                continue
        spacing = 1 / speeds[which]
        worst = max(worst, abs(gap - spacing))
        if off(gap, speeds[which]):
            c.fault("at x%g: beeps %d and %d apart by %.3f s, not %.3f s" % (speeds[which], k, k + 1, gap, spacing))
        if not stretches[which] or stretches[which][-1][1] != k:
            stretches[which].append((a, k))
        stretches[which].append((b, k + 1))
    c.figures["step"] = worst
    onsets = route_picture.frame_onsets(result.grabs)
    if not onsets:
        c.fault("no picture read")
    c.figures["offsets"] = []
    c.figures["seconds"] = []
    for speed, stretch in zip(speeds, stretches):
        found = route_picture.offsets(onsets, stretch, FPS, speed)
        m = route_picture.median([d for _, d in found])
        c.figures["offsets"].append(m)
        steps = [s for _, s in route_picture.step_medians(found, stretch) if s is not None]
        c.figures["seconds"].append(max((s - m for s in steps), key=abs, default=float("nan")))
        if len(stretch) < 2 or not found:
            c.fault("no picture read against the sound at x%g" % speed)
    return c


def speed_faults(reference, offsets):
    """The offsets [(speed, offset)] that lie more than SPEED_OFFSET from
    the one at x1 (`reference`)."""
    return ["the picture against the sound at x%g: %s, at x1 %s" % (speed, ms(d), ms(reference))
            for speed, d in offsets if not abs(d - reference) <= SPEED_OFFSET]


# The plays: the player or mpv (Program) on the route, with its picture read.

SPEED_INDEX_OFFSET = 0x650  # SpeedIndex in QXVPlayerConf.bin
SPEED_INDEX = {0.5: 1, 1.0: 3, 1.5: 5, 2.0: 7}  # the player's speed table
KEY_AT = 4.5  # the seek's key, after the first beep
OPEN_AT = 4.0  # the open, after the first beep
# A restart waits until the picture has been grabbed this long.
GRABBED = 1.5
CHANGES = ((3.5, 1.5), (7.5, 0.5))  # speed changes, after the first beep: (when, to)


class Program:
    """The player (exe; through ALSA, or `direct` through the sound
    server's client library) or mpv (exe None; its ALSA or PulseAudio
    output, `ao`), as a play starts and drives it."""

    def __init__(self, exe=None, direct=False, ao="alsa"):
        self.exe, self.direct, self.ao = exe, direct, ao

    @property
    def player(self):
        return self.exe is not None

    def name(self):
        if self.player:
            return "QXVPlayerW " + ("direct" if self.direct else "alsa")
        return "mpv " + self.ao

    def start(self, session, movie, script=(), args=()):
        if self.player:
            return session.start_player(self.exe, movie, self.direct, script)
        return session.start_mpv(movie, self.ao, args)


def started(session, program, movie, script=(), args=()):
    """The program started on the movie with its picture grabbed: the time
    from which a restart may come (the first beep, or a while after the
    grab started when finding the picture took long), or None (said in the
    session's problems)."""
    if not program.start(session, movie, script, args) or not session.grab_picture():
        return None
    first = session.first_beep()
    grabbed = session.wait_grab()
    if first is None or grabbed is None:
        return None
    return max(first, grabbed + GRABBED - min(KEY_AT, OPEN_AT, CHANGES[0][0]))


def seek_play(program, route, home, movie, timeout, display, cpus=None):
    """The movie played with a seek to 50 % KEY_AT s after the first beep
    (the key 5, or mpv's seek command): a Result for seek_check."""
    with route_plays.Session(route, home, timeout, display, cpus=cpus) as s:
        first = started(s, program, movie)
        if first is not None:
            s.at(first + KEY_AT)
            if program.player:
                s.key("key", "5")
            else:
                s.command("key", "seek", 50, "absolute-percent")
            s.wait_heard(int(KEY_AT) + 1 + SECONDS - HIGH_FROM)
        return s.finish()


def open_play(program, route, home, first_movie, movie, timeout, display, cpus=None):
    """`first_movie` played, then `movie` opened while it plays, OPEN_AT s
    after the first beep (the player's File > Open by its key Ctrl+O, the
    chooser answered by its script; mpv's loadfile): a Result for
    open_check."""
    with route_plays.Session(route, home, timeout, display, cpus=cpus) as s:
        # The script lives on (its pause) to answer the chooser when it comes.
        script = ["answer path " + os.path.abspath(movie), "pause 600000"] if program.player else ()
        first = started(s, program, first_movie, script)
        if first is not None:
            s.at(first + OPEN_AT)
            if program.player:
                s.key("open", "ctrl+o")
            else:
                s.command("open", "loadfile", os.path.abspath(movie), "replace")
            # The first movie's beeps, then the second's twenty.
            s.wait_heard(len(s.monitor.beeps()) + SECONDS + 2)
        return s.finish()


def speed_home(program, route, base, home, speed, timeout):
    """The player's HOME below `home` with `speed` as the speed the user
    left it at: the settings of a first start (below `base`, made once,
    closed as the user closes it) with SpeedIndex set. False when the
    player wrote no settings."""
    if not os.path.isdir(os.path.join(base, "home")):
        os.makedirs(base, exist_ok=True)
        env, ready = route_plays.player_env(base, route.server, None, False, ["close"])
        r = subprocess.run([program.exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=base,
                           timeout=timeout)
        if r.returncode != 0:
            return False
    shutil.copytree(os.path.join(base, "home"), os.path.join(home, "home"))
    for folder, _, files in os.walk(os.path.join(home, "home")):
        if "QXVPlayerConf.bin" in files:
            with open(os.path.join(folder, "QXVPlayerConf.bin"), "r+b") as f:
                f.seek(SPEED_INDEX_OFFSET)
                f.write(struct.pack("<i", SPEED_INDEX[speed]))
            return True
    return False


def speed_play(program, route, home, movie, timeout, display, speed=1.0, changes=(), cpus=None):
    """The movie played at `speed` (the player's from its settings, which
    the caller put in place with speed_home; mpv's --speed), changed at
    each of `changes` [(s after the first beep, speed)] (the player's
    Shift+. and Shift+, a step of its speed table a key; mpv's speed
    property): a Result for speed_check with labels "speed1", "speed2"..."""
    with route_plays.Session(route, home, timeout, display, cpus=cpus) as s:
        args = [] if program.player else ["--speed=%g" % speed]
        first = started(s, program, movie, args=args)
        if first is not None:
            now = speed
            for i, (at, to) in enumerate(changes):
                s.at(first + at)
                label = "speed%d" % (i + 1)
                if program.player:
                    steps = SPEED_INDEX[to] - SPEED_INDEX[now]
                    s.key(label, *(["shift+period"] * steps if steps > 0 else ["shift+comma"] * -steps))
                else:
                    s.command(label, "set_property", "speed", to)
                now = to
            slowest = min([speed] + [to for _, to in changes])
            s.wait_heard(SECONDS, quiet=max(route_plays.QUIET, 1.2 / slowest), idle=max(route_plays.IDLE, 3 / slowest))
        return s.finish()
