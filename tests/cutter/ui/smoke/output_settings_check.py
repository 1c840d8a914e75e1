#!/usr/bin/env python3
"""Checks the encode settings run: output_settings_check.py TMP.

Reads Config.bin and Config2.bin of the cutter's settings folder below
TMP/home at their record offsets and compares the values the script typed
and chose in the seven dialogs.
"""
import os
import struct
import sys

# (record, offset, struct format or "text" for 256 UTF-16LE units, value)
EXPECTED = {
    "QXV codec": ("Config.bin", 724, "<h", 3),
    "QXV quality (stored + 1)": ("Config.bin", 726, "<h", 78),
    "QXV key interval": ("Config.bin", 728, "<i", 120),
    "QXV sample rate": ("Config.bin", 732, "<i", 48000),
    "QXV channels": ("Config.bin", 736, "<i", 1),
    "QXV frame rate on": ("Config.bin", 756, "<i", 1),
    "QXV frame rate": ("Config.bin", 760, "<d", 24.0),
    "QXV split on": ("Config2.bin", 0, "<B", 1),
    "QXV split count": ("Config2.bin", 1, "<B", 4),
    "highly parallel off": ("Config2.bin", 122, "<i", 1),
    "AVI video compressor": ("Config.bin", 1968, "text", "FFV1 Lossless Compressor"),
    "AVI audio compressor": ("Config.bin", 2480, "text", "ADPCM Compressor"),
    "AVI key interval": ("Config.bin", 3512, "<i", 25),
    "AVI size on": ("Config.bin", 3516, "<i", 1),
    "AVI width": ("Config.bin", 3520, "<i", 352),
    "AVI height": ("Config.bin", 3524, "<i", 288),
    "WMV method": ("Config.bin", 776, "<i", 1),
    "WMV bit rate": ("Config.bin", 784, "<i", 1234000),
    "WMV key interval": ("Config.bin", 788, "<i", 4000),
    "WMV Advanced Profile": ("Config.bin", 820, "<i", 1),
    "WMV compatible cut": ("Config.bin", 848, "<i", 0),
    "WMV normalise": ("Config.bin", 1384, "<i", 1),
    "WMV split on": ("Config2.bin", 4, "<B", 1),
    "WMV split count": ("Config2.bin", 5, "<B", 3),
    "WMA sample rate": ("Config.bin", 1392, "<i", 48000),
    "WMA variable bit rate": ("Config.bin", 1408, "<i", 1),
    "WMA description": ("Config.bin", 1416, "text", "VBR Quality 98, 48 kHz, stereo VBR"),
    "WMA auto level": ("Config.bin", 1944, "<i", 1),
    "WAV sample rate": ("Config.bin", 1948, "<i", 22050),
    "WAV channels": ("Config.bin", 1952, "<i", 1),
    "WAV bits": ("Config.bin", 1956, "<i", 8),
    "M4A sample rate": ("Config2.bin", 26, "<i", 44100),
    "M4A bit rate": ("Config2.bin", 34, "<i", 128000),
    "MP4 profile": ("Config2.bin", 46, "<i", 1),
    "MP4 quality": ("Config2.bin", 50, "<i", 66),
    "MP4 hardware": ("Config2.bin", 54, "<i", 0),
    "MP4 size on": ("Config2.bin", 78, "<i", 1),
    "MP4 width": ("Config2.bin", 82, "<i", 640),
    "MP4 height": ("Config2.bin", 86, "<i", 360),
}


def main():
    folder = os.path.join(sys.argv[1], "home", "Documents", "Dreampaintbox", "QXVCut")
    records = {}
    for name in ("Config.bin", "Config2.bin"):
        with open(os.path.join(folder, name), "rb") as f:
            records[name] = f.read()
    wrong = []
    for what, (record, offset, fmt, want) in EXPECTED.items():
        data = records[record]
        if fmt == "text":
            got = data[offset:offset + 512].decode("utf-16-le").split("\0")[0]
        else:
            got = struct.unpack_from(fmt, data, offset)[0]
        if got != want:
            wrong.append("%s at %s %d: %r, not %r" % (what, record, offset, got, want))
    for line in wrong:
        print(line)
    print("%d of %d values as chosen" % (len(EXPECTED) - len(wrong), len(EXPECTED)))
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
