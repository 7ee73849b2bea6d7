#!/usr/bin/env python3
"""Writes resources/lock-click.wav: the short click played on lock and unlock.

A 40 ms mono 16-bit clip at 22,050 Hz: a decaying 2.2 kHz tone over a decaying
noise burst, so it reads as a mechanical click. The noise is seeded, so the
file is the same on every run.
"""
import math
import pathlib
import random
import struct
import wave

RATE = 22050
LENGTH = int(RATE * 0.040)


def main() -> None:
    rng = random.Random(1)
    frames = bytearray()
    for n in range(LENGTH):
        t = n / RATE
        envelope = math.exp(-t * 160.0)
        tone = math.sin(2 * math.pi * 2200.0 * t)
        noise = rng.uniform(-1.0, 1.0) * math.exp(-t * 400.0)
        sample = 0.55 * envelope * tone + 0.35 * noise
        frames += struct.pack("<h", int(max(-1.0, min(1.0, sample)) * 32767 * 0.8))
    out = pathlib.Path(__file__).resolve().parent.parent / "resources" / "lock-click.wav"
    with wave.open(str(out), "wb") as wav:
        wav.setnchannels(1)
        wav.setsampwidth(2)
        wav.setframerate(RATE)
        wav.writeframes(bytes(frames))


if __name__ == "__main__":
    main()
