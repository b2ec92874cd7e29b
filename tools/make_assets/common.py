"""Small drawing helpers shared by the picture generators.

Everything here is deterministic: "noise" is a hash of the coordinates,
never a random generator.
"""

import math
import os

from PIL import ImageFont

FONT_DIR = "/usr/share/fonts/truetype/dejavu"

# Pictures with curves are drawn this many times larger, then reduced.
SS = 4


def font(name, size):
    path = os.path.join(FONT_DIR, name)
    if not os.path.isfile(path):
        raise SystemExit(f"make-assets: font {path} is missing (install fonts-dejavu-core)")
    return ImageFont.truetype(path, size)


def hash01(x, y, seed=0):
    """A repeatable pseudo-random value in [0, 1) for an integer point."""
    h = (x * 374761393 + y * 668265263 + seed * 2246822519) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    h ^= h >> 16
    return h / 4294967296.0


def smooth_noise(x, y, seed=0):
    """Value noise in [0, 1), bilinear between integer lattice points."""
    x0, y0 = math.floor(x), math.floor(y)
    fx, fy = x - x0, y - y0
    fx = fx * fx * (3 - 2 * fx)
    fy = fy * fy * (3 - 2 * fy)
    a = hash01(x0, y0, seed)
    b = hash01(x0 + 1, y0, seed)
    c = hash01(x0, y0 + 1, seed)
    d = hash01(x0 + 1, y0 + 1, seed)
    return (a + (b - a) * fx) * (1 - fy) + (c + (d - c) * fx) * fy


def lerp(a, b, t):
    return a + (b - a) * t


def mix(c1, c2, t):
    """Blend two RGB tuples; t = 0 gives c1, t = 1 gives c2."""
    return tuple(int(round(lerp(p, q, t))) for p, q in zip(c1, c2))


def clamp8(v):
    return 0 if v < 0 else 255 if v > 255 else int(round(v))


def shade(c, delta):
    """Lighten (delta > 0) or darken an RGB colour by a fixed amount."""
    return tuple(clamp8(v + delta) for v in c)


def scale(c, f):
    return tuple(clamp8(v * f) for v in c)


def reduce(im):
    """Brings a picture drawn at SS times the size back to its real size."""
    return im.reduce(SS)


def save_bmp(im, path):
    """24-bit uncompressed bottom-up BMP."""
    im.convert("RGB").save(path, "BMP")
