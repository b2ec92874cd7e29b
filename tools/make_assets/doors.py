"""A closed pair of panelled wooden doors, 201 x 148, cut after column 99
into the left and the right door."""

import math

from PIL import Image, ImageDraw

from .common import SS, mix, reduce, scale, smooth_noise

W, H = 201, 148
SPLIT = 100  # first column of the right door

WOOD_DARK = (74, 34, 20)
WOOD_LIGHT = (152, 84, 48)

STILE = 11
TOP_RAIL = (0, 11)
MID_RAIL = (84, 96)
BOTTOM_RAIL = (136, 148)
BEVEL = 5


def _wood(u, v, seed):
    """Wood colour with the grain running along v."""
    phase = u * 0.9 + 5.0 * smooth_noise(u * 0.07, v * 0.012, seed) + 1.4 * math.sin(v * 0.025 + seed)
    ring = (0.5 + 0.5 * math.sin(phase)) ** 2
    fibre = smooth_noise(u * 0.9, v * 0.05, seed + 1)
    blotch = smooth_noise(u * 0.05, v * 0.03, seed + 2)
    t = 0.16 + 0.42 * ring + 0.18 * fibre + 0.28 * blotch
    return mix(WOOD_DARK, WOOD_LIGHT, min(1.0, t))


def _panels(w):
    inner = (STILE, w - STILE)
    return [
        (inner[0], TOP_RAIL[1], inner[1], MID_RAIL[0]),
        (inner[0], MID_RAIL[1], inner[1], BOTTOM_RAIL[0]),
    ]


def _door_pixel(lx, ly, w, seed):
    """Colour of one pixel of a door of width w, in the door's own
    coordinates."""
    # Door edges: lit on the top and left, in shadow on the right and bottom,
    # so the two doors meet in a dark line with a bright lip beside it.
    if lx == 0 or ly == 0:
        return scale(_wood(lx, ly, seed), 1.3)
    if lx == w - 1 or ly == H - 1:
        return scale(_wood(lx, ly, seed), 0.45)

    for x0, y0, x1, y1 in _panels(w):
        if x0 <= lx < x1 and y0 <= ly < y1:
            dl, dr, dt, db = lx - x0, x1 - 1 - lx, ly - y0, y1 - 1 - ly
            d = min(dl, dr, dt, db)
            c = _wood(lx + 40, ly, seed + 7)
            if d == 0:
                return scale(c, 0.42)
            if d < BEVEL:
                if d == dt:
                    f = 1.22
                elif d == dl:
                    f = 1.1
                elif d == db:
                    f = 0.7
                else:
                    f = 0.82
                return scale(c, f)
            if d == BEVEL:
                # A fine gold inlay line around the raised field.
                return (196, 152, 72) if d in (dt, dl) else (150, 108, 44)
            return c

    # Frame: rails have horizontal grain, stiles vertical.
    on_rail = ly < TOP_RAIL[1] or MID_RAIL[0] <= ly < MID_RAIL[1] or ly >= BOTTOM_RAIL[0]
    on_stile = lx < STILE or lx >= w - STILE
    if on_rail and not on_stile:
        return scale(_wood(ly, lx, seed + 3), 0.95)
    return _wood(lx, ly, seed)


def _handle(draw, x0, y0, y1):
    """A brass pull bar four pixels wide between two mounting blocks."""
    s = SS
    # Shadow on the wood.
    draw.rounded_rectangle((x0 * s + s, y0 * s + s, (x0 + 4) * s + s, (y1 + 1) * s + s), 2 * s, fill=(40, 18, 10))
    for by in (y0, y1 - 4):
        draw.rectangle(((x0 - 1) * s + s, by * s + s, (x0 + 5) * s + s, (by + 5) * s + s), fill=(40, 18, 10))
        _brass(draw, (x0 - 1) * s, by * s, (x0 + 5) * s, (by + 5) * s, 0)
    _brass(draw, x0 * s, y0 * s, (x0 + 4) * s, (y1 + 1) * s, 2 * s)


def _brass(draw, x0, y0, x1, y1, radius):
    """Brass lit from the left: vertical stripes from bright to dark."""
    cols = [(255, 236, 164), (232, 190, 92), (200, 150, 56), (150, 104, 30), (96, 62, 18)]
    n = len(cols)
    width = x1 - x0
    for i, c in enumerate(cols):
        a = x0 + width * i // n
        b = x0 + width * (i + 1) // n - 1
        draw.rounded_rectangle((a, y0, b, y1 - 1), radius, fill=c) if radius else draw.rectangle((a, y0, b, y1 - 1), fill=c)


def make_doors():
    im = Image.new("RGB", (W, H))
    px = im.load()
    for y in range(H):
        for x in range(W):
            if x < SPLIT:
                px[x, y] = _door_pixel(x, y, SPLIT, 1)
            else:
                px[x, y] = _door_pixel(x - SPLIT, y, W - SPLIT, 31)

    big = im.resize((W * SS, H * SS), Image.NEAREST)
    draw = ImageDraw.Draw(big)
    # Pull handles close to the meeting edge, mirror images of each other.
    _handle(draw, 91, 54, 100)
    _handle(draw, 105, 54, 100)
    # Keyhole on the right door, below its handle.
    kx, ky = 107 * SS, 110 * SS
    draw.ellipse((kx - 3.2 * SS, ky - 3.2 * SS, kx + 3.2 * SS, ky + 3.2 * SS), fill=(60, 30, 14))
    draw.ellipse((kx - 3 * SS, ky - 3.2 * SS, kx + 2.8 * SS, ky + 2.6 * SS), fill=(214, 170, 80))
    draw.ellipse((kx - 0.9 * SS, ky - 1.6 * SS, kx + 0.9 * SS, ky + 0.2 * SS), fill=(20, 10, 6))
    draw.polygon([(kx - 0.6 * SS, ky - 0.4 * SS), (kx + 0.6 * SS, ky - 0.4 * SS), (kx + 0.9 * SS, ky + 1.9 * SS), (kx - 0.9 * SS, ky + 1.9 * SS)], fill=(20, 10, 6))
    return reduce(big)


def split(doors):
    return doors.crop((0, 0, SPLIT, H)), doors.crop((SPLIT, 0, W, H))
