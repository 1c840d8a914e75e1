#!/usr/bin/env python3
"""Checks the webcam smoke run's pictures: three BMP files of 322 x 240,
24 bits bottom-up with rows padded to 968 bytes (232,374 bytes each), every
pixel red in the file and in ffmpeg's decode."""
import glob
import os
import struct
import subprocess
import sys


def fail(message):
    print("webcam_check: " + message)
    sys.exit(1)


def main():
    folder = sys.argv[1]
    files = sorted(glob.glob(os.path.join(folder, "*.bmp")))
    if len(files) != 3:
        fail("expected 3 BMP files in %s, found %d" % (folder, len(files)))
    for path in files:
        data = open(path, "rb").read()
        if len(data) != 232374:
            fail("%s: %d bytes" % (path, len(data)))
        if data[:2] != b"BM":
            fail("%s: not a BMP" % path)
        offset, = struct.unpack_from("<I", data, 10)
        width, height, planes, bits = struct.unpack_from("<iiHH", data, 18)
        if (offset, width, height, bits) != (54, 322, 240, 24):
            fail("%s: header %r" % (path, (offset, width, height, bits)))
        for y in range(height):
            row = data[54 + y * 968:54 + y * 968 + 966]
            if row != b"\x00\x00\xff" * 322:
                fail("%s: row %d is not red" % (path, y))
        raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                             stdout=subprocess.PIPE, check=True).stdout
        if raw != b"\xff\x00\x00" * (322 * 240):
            fail("%s: ffmpeg decodes other pixels than red" % path)
    print("webcam_check: 3 red BMP files of 232374 bytes")


if __name__ == "__main__":
    main()
