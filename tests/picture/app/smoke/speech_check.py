"""Checks the speech creator's WAV files with soxi and sox: 44,100 Hz, two
channels, 16 bits, sound that is not silence, and the file with a second of
silence between the words at least 0.9 s longer."""
import subprocess
import sys


def soxi(flag, path):
    return subprocess.run(["soxi", flag, path], check=True, capture_output=True, text=True).stdout.strip()


def rms(path):
    out = subprocess.run(["sox", path, "-n", "stat"], check=True, capture_output=True, text=True).stderr
    for line in out.splitlines():
        if line.startswith("RMS     amplitude:"):
            return float(line.split(":")[1])
    raise SystemExit("no RMS amplitude in sox stat of " + path)


def main():
    tmp = sys.argv[1]
    seconds = {}
    for name in ("hello.wav", "silence.wav"):
        path = tmp + "/" + name
        got = (soxi("-r", path), soxi("-c", path), soxi("-b", path))
        if got != ("44100", "2", "16"):
            raise SystemExit(f"{name}: rate, channels, bits {got}")
        level = rms(path)
        if level < 0.01:
            raise SystemExit(f"{name}: RMS amplitude {level}, silence")
        seconds[name] = float(soxi("-D", path))
        print(f"{name}: {seconds[name]:.3f} s, RMS amplitude {level:.4f}")
    if seconds["silence.wav"] < seconds["hello.wav"] + 0.9:
        raise SystemExit(f"the silence adds {seconds['silence.wav'] - seconds['hello.wav']:.3f} s")


if __name__ == "__main__":
    main()
