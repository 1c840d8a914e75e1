#!/usr/bin/env python3
"""Reads the player's settings file under a smoke run's home and checks the
conversion fields the script stored."""
import struct
import sys

path = sys.argv[1] + "/home/Documents/Dreampaintbox/QXVPlayer/QXVPlayerConf.bin"
with open(path, "rb") as f:
    data = f.read()
if len(data) < 0x6B4:
    sys.exit("short settings file: %d bytes" % len(data))
flags = data[0x69F]
fmt, res, rate, dct_plus, dct = struct.unpack_from("<5i", data, 0x6A0)
want = (0x90, 3, 2, 4, 50, 80)
got = (flags, fmt, res, rate, dct_plus, dct)
print("EncodeFlags 0x%02X ConvertFormat %d ConvertResolution %d ConvertFrameRate %d QualityDctPlus %d QualityDct %d"
      % got)
sys.exit(0 if got == want else 1)
