"""The button click: a short bright ping that dies away quickly."""

import math
import struct
import wave

RATE = 44100
LENGTH = 0.070  # seconds


def samples():
    n = int(RATE * LENGTH)
    attack = int(RATE * 0.0015)
    fade = int(RATE * 0.006)
    out = []
    for i in range(n):
        t = i / RATE
        env = min(1.0, i / attack) * math.exp(-t / 0.013)
        if i >= n - fade:
            env *= (n - 1 - i) / fade
        v = math.sin(2 * math.pi * 2400 * t) + 0.35 * math.exp(-t / 0.004) * math.sin(2 * math.pi * 4800 * t)
        out.append(int(round(0.55 * 32767 * env * v / 1.35)))
    return out


def write(path):
    data = samples()
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(struct.pack("<%dh" % len(data), *data))
    return len(data) / RATE
