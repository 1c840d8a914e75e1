#!/usr/bin/env python3
"""Checks the output pages run: output_pages_check.py TMP.

After the program ended, TMP/home/Documents/Dreampaintbox/QXConfig1.bin
holds the WMV page's sound (44100, 2, 16, 160000 at 1532 and its
description at 1572) and the QXV page's DCT+ (type 7 at 688, quality 50
stored as 51 at 690, key interval 90 at 692); ffprobe reads the QXV movie
as QXV7 and the AVI movie's sound as mp3.
"""
import os
import struct
import subprocess
import sys


def probe(path, stream, key):
    r = subprocess.run(["ffprobe", "-v", "error", "-select_streams", stream + ":0", "-show_entries",
                        "stream=" + key, "-of", "csv=p=0", path], stdout=subprocess.PIPE)
    return r.stdout.decode().strip()


def main():
    tmp = sys.argv[1]
    config1 = os.path.join(tmp, "home", "Documents", "Dreampaintbox", "QXConfig1.bin")
    with open(config1, "rb") as f:
        b = f.read()
    failures = []
    wmv = struct.unpack_from("<4i", b, 1532)
    if wmv != (44100, 2, 16, 160000):
        failures.append("WMV sound at 1532: %s" % (wmv,))
    name = b[1572:1572 + 256].split(b"\0")[0].decode()
    if name != "160 kbps, 44 kHz, stereo (A/V) CBR":
        failures.append("WMV sound name at 1572: %r" % name)
    qxv = struct.unpack_from("<HHi", b, 688)
    if qxv != (7, 51, 90):
        failures.append("QXV type, quality + 1, key interval at 688: %s" % (qxv,))
    tag = probe(os.path.join(tmp, "movie.qxv"), "v", "codec_tag_string")
    if tag != "QXV7":
        failures.append("QXV movie tagged %r" % tag)
    sound = probe(os.path.join(tmp, "movie.avi"), "a", "codec_name")
    if sound != "mp3":
        failures.append("AVI sound %r" % sound)
    print("WMV sound", wmv, repr(name), "QXV", qxv, "tag", tag, "AVI sound", sound)
    if failures:
        sys.exit("\n".join(failures))


if __name__ == "__main__":
    main()
