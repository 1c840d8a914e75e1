#!/usr/bin/python3
"""Walks an animated cursor's RIFF chunks and lists what it finds:
"anih <frames> <steps> <width> <height> <flags>", "rate ...", "seq ...",
then one line per "icon" chunk with icotool's listing of it."""
import struct
import subprocess
import sys
import tempfile


def walk(data, start, end, out):
    pos = start
    while pos + 8 <= end:
        cid, size = struct.unpack_from("<4sI", data, pos)
        body = data[pos + 8:pos + 8 + size]
        if cid == b"LIST":
            walk(data, pos + 12, pos + 8 + size, out)
        elif cid == b"anih":
            f = struct.unpack_from("<9I", body)
            out.append("anih %d %d %d %d %d" % (f[1], f[2], f[3], f[4], f[8]))
        elif cid in (b"rate", b"seq "):
            vals = struct.unpack_from("<%dI" % (size // 4), body)
            out.append(cid.decode().strip() + " " + " ".join(map(str, vals)))
        elif cid == b"icon":
            with tempfile.NamedTemporaryFile(suffix=".cur") as t:
                t.write(body)
                t.flush()
                r = subprocess.run(["icotool", "-l", t.name], capture_output=True, text=True)
                out.append("icon " + r.stdout.strip().replace("\n", " | "))
        pos += 8 + size + (size & 1)


def main():
    data = open(sys.argv[1], "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"ACON":
        print("not an animated cursor")
        return 1
    out = []
    walk(data, 12, min(len(data), 8 + struct.unpack_from("<I", data, 4)[0]), out)
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
