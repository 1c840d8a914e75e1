#!/usr/bin/env python3
"""Checks the zip folder run: zip_check.py ZIP TMP.

ZIP was opened, its first picture inverted and saved in place; ZIP.orig is
the zip as it was made. Both zips pass unzip -t, the written-back a.png is
ImageMagick's -negate of the original (no pixel differs), b.png keeps its
CRC, and TMP/new.zip holds the list's files and its QXList.txt.
"""
import os
import subprocess
import sys
import zipfile


def run(*args):
    return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def main():
    zip_path, tmp = sys.argv[1:3]
    new = os.path.join(tmp, "new.zip")
    for z in (zip_path, new):
        r = run("unzip", "-tq", z)
        if r.returncode != 0:
            sys.exit("unzip -t failed on %s: %s" % (z, r.stdout.decode()))
    orig = zipfile.ZipFile(zip_path + ".orig")
    now = zipfile.ZipFile(zip_path)
    if orig.getinfo("b.png").CRC != now.getinfo("b.png").CRC:
        sys.exit("b.png changed")
    before = os.path.join(tmp, "a_before.png")
    after = os.path.join(tmp, "a_after.png")
    negated = os.path.join(tmp, "a_negated.png")
    with open(before, "wb") as f:
        f.write(orig.read("a.png"))
    with open(after, "wb") as f:
        f.write(now.read("a.png"))
    run("convert-im6.q16", before, "-negate", negated)
    r = run("compare-im6.q16", "-metric", "AE", negated, after, "null:")
    print("pixels that differ from -negate:", r.stdout.decode().strip())
    if r.stdout.decode().strip() != "0":
        sys.exit(1)
    made = zipfile.ZipFile(new)
    if sorted(made.namelist()) != ["QXList.txt", "a.png", "b.png"]:
        sys.exit("new.zip holds %s" % made.namelist())
    if made.read("a.png") != now.read("a.png") or made.read("b.png") != now.read("b.png"):
        sys.exit("new.zip's files differ from the list's")
    print("QXList.txt:", made.read("QXList.txt"))


if __name__ == "__main__":
    main()
