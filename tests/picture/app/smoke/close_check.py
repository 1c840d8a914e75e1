#!/usr/bin/env python3
"""After a close during the movie creator's output: the movie is either not
there or whole (ffmpeg decodes it without an error), and no temporary file
of it is left beside it.

usage: close_check.py <folder> <movie name>
"""
import os
import subprocess
import sys


def main():
    folder, name = sys.argv[1], sys.argv[2]
    stray = [f for f in os.listdir(folder) if f.startswith(name) and f != name]
    if stray:
        print("left behind: " + ", ".join(stray))
        return 1
    movie = os.path.join(folder, name)
    if not os.path.exists(movie):
        print("no movie: the stopped output was not kept")
        return 0
    r = subprocess.run(["ffmpeg", "-v", "error", "-i", movie, "-f", "null", "-"], capture_output=True, text=True)
    if r.returncode != 0 or r.stderr.strip():
        print("the movie does not decode: " + r.stderr.strip()[-2000:])
        return 1
    print("the movie decodes whole")
    return 0


if __name__ == "__main__":
    sys.exit(main())
