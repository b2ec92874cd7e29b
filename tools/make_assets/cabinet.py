"""The window background (a dark cabinet framing the screen) and the exit
button, which is a crop of it."""

import math

from PIL import Image, ImageDraw

from .common import SS, hash01, mix, reduce, shade, smooth_noise

W, H = 276, 218
# Inclusive rectangles in background pixels.
ARENA = (36, 21, 236, 168)
EXIT = (174, 189, 216, 202)

BODY_TOP = (62, 68, 82)
BODY_BOTTOM = (36, 40, 50)


def _body():
    im = Image.new("RGB", (W, H))
    px = im.load()
    for y in range(H):
        base = mix(BODY_TOP, BODY_BOTTOM, y / (H - 1))
        for x in range(W):
            # Brushed finish: long horizontal streaks plus a fine grain.
            streak = smooth_noise(x * 0.03, y * 0.8, 11) - 0.5
            grain = hash01(x, y, 12) - 0.5
            d = streak * 9 + grain * 4
            if x == 0 or y == 0:
                d += 44
            elif x == 1 or y == 1:
                d += 18
            elif x == W - 1 or y == H - 1:
                d -= 34
            elif x == W - 2 or y == H - 2:
                d -= 14
            px[x, y] = shade(base, d)
    return im


def _box(x0, y0, x1, y1):
    """An inclusive pixel rectangle as a box on the enlarged canvas."""
    return (x0 * SS, y0 * SS, (x1 + 1) * SS - 1, (y1 + 1) * SS - 1)


def _gradient(size, top, bottom):
    w, h = size
    g = Image.new("RGB", (1, h))
    for y in range(h):
        g.putpixel((0, y), mix(top, bottom, y / max(1, h - 1)))
    return g.resize((w, h), Image.NEAREST)


def _fill_rounded(canvas, rect, radius, top, bottom):
    """Fills an inclusive pixel rectangle with rounded corners with a vertical
    gradient, on the enlarged canvas."""
    box = _box(*rect)
    w, h = box[2] - box[0] + 1, box[3] - box[1] + 1
    mask = Image.new("L", (w, h), 0)
    ImageDraw.Draw(mask).rounded_rectangle((0, 0, w - 1, h - 1), radius * SS, fill=255)
    canvas.paste(_gradient((w, h), top, bottom), box[:2], mask)


def _grille(draw, cx, cy):
    """One perforation of the speaker grilles: a dark hole with a lit lower rim."""
    r = 1.3 * SS
    x, y = (cx + 0.5) * SS, (cy + 0.5) * SS
    draw.ellipse((x - r, y - r + SS * 0.5, x + r, y + r + SS * 0.5), fill=(92, 99, 114))
    draw.ellipse((x - r, y - r, x + r, y + r), fill=(10, 11, 14))


def _knob(canvas, cx, cy, angle_deg):
    draw = ImageDraw.Draw(canvas)
    x, y = (cx + 0.5) * SS, (cy + 0.5) * SS
    r = 8 * SS
    draw.ellipse((x - r + SS, y - r + SS, x + r + SS, y + r + SS), fill=(6, 7, 9))
    _fill_disc(canvas, x, y, r, (176, 182, 194), (58, 62, 72))
    _fill_disc(canvas, x, y, r - 2 * SS, (44, 48, 56), (92, 98, 110))
    a = math.radians(angle_deg)
    x1, y1 = x + math.cos(a) * (r - 3.2 * SS), y - math.sin(a) * (r - 3.2 * SS)
    x0, y0 = x + math.cos(a) * 1.5 * SS, y - math.sin(a) * 1.5 * SS
    draw.line((x0, y0, x1, y1), fill=(214, 220, 230), width=SS + SS // 2)


def _fill_disc(canvas, x, y, r, top, bottom):
    box = (int(x - r), int(y - r), int(x + r), int(y + r))
    w, h = box[2] - box[0] + 1, box[3] - box[1] + 1
    mask = Image.new("L", (w, h), 0)
    ImageDraw.Draw(mask).ellipse((0, 0, w - 1, h - 1), fill=255)
    canvas.paste(_gradient((w, h), top, bottom), box[:2], mask)


# 5 x 7 letters for the engraved word on the exit plate.
_LETTERS = {
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "X": ["#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"],
    "I": ["###", ".#.", ".#.", ".#.", ".#.", ".#.", "###"],
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
}


def _exit_plate(im):
    """A small brushed plate with bevelled edges and the word EXIT, filling
    exactly the clickable rectangle."""
    px = im.load()
    x0, y0, x1, y1 = EXIT
    for y in range(y0, y1 + 1):
        base = mix((86, 92, 106), (50, 54, 64), (y - y0) / (y1 - y0))
        for x in range(x0, x1 + 1):
            d = (smooth_noise(x * 0.25, y * 1.0, 21) - 0.5) * 8
            c = shade(base, d)
            top_left = x == x0 or y == y0
            bottom_right = x == x1 or y == y1
            if top_left and bottom_right:
                c = (70, 75, 86)
            elif top_left:
                c = (140, 148, 162)
            elif bottom_right:
                c = (18, 20, 24)
            px[x, y] = c

    word = "EXIT"
    gap = 2
    width = sum(len(_LETTERS[ch][0]) for ch in word) + gap * (len(word) - 1)
    lx = x0 + (x1 - x0 + 1 - width) // 2
    ly = y0 + 3
    ink = set()
    for ch in word:
        rows = _LETTERS[ch]
        for r, row in enumerate(rows):
            for c, v in enumerate(row):
                if v == "#":
                    ink.add((lx + c, ly + r))
        lx += len(rows[0]) + gap
    for x, y in ink:
        if (x + 1, y + 1) not in ink:
            px[x + 1, y + 1] = (22, 24, 29)
    for x, y in ink:
        px[x, y] = (206, 212, 222)


def make_background():
    big = _body().resize((W * SS, H * SS), Image.NEAREST)
    draw = ImageDraw.Draw(big)

    # Screen surround: a raised metal ring, an inner bevel falling towards
    # the glass, a black rim, then the glass itself (hidden by the arena).
    ax0, ay0, ax1, ay1 = ARENA
    draw.rounded_rectangle(_box(ax0 - 10, ay0 - 10, ax1 + 10, ay1 + 10), 10 * SS, fill=(16, 18, 22))
    _fill_rounded(big, (ax0 - 9, ay0 - 9, ax1 + 9, ay1 + 9), 9, (184, 190, 202), (74, 80, 92))
    _fill_rounded(big, (ax0 - 6, ay0 - 6, ax1 + 6, ay1 + 6), 7, (60, 64, 74), (150, 156, 168))
    _fill_rounded(big, (ax0 - 3, ay0 - 3, ax1 + 3, ay1 + 3), 5, (8, 9, 11), (8, 9, 11))
    draw.rectangle(_box(ax0, ay0, ax1, ay1), fill=(18, 22, 28))

    # Speaker grilles either side of the screen.
    for row in range(27):
        cy = 32 + row * 5
        for cx in (8, 13, 18):
            _grille(draw, cx, cy)
            _grille(draw, W - 1 - cx, cy)

    # Recessed control panel: shadow along the top and left, light along
    # the bottom and right.
    px0, py0, px1, py1 = 12, 182, 263, 209
    draw.rounded_rectangle(_box(px0, py0, px1 + 1, py1 + 1), 4 * SS, fill=(104, 110, 124))
    draw.rounded_rectangle(_box(px0 - 1, py0 - 1, px1, py1), 4 * SS, fill=(8, 9, 11))
    _fill_rounded(big, (px0, py0, px1, py1), 4, (20, 22, 28), (12, 13, 17))

    _knob(big, 30, 195, 135)
    _knob(big, 53, 195, 60)

    # Power lamp with a faint glow, then a few vent slots.
    lx, ly = 234.5 * SS, 196 * SS
    for r, c in ((4.5, (44, 20, 22)), (3.5, (92, 26, 24)), (2.4, (214, 44, 30)), (1.0, (255, 160, 130))):
        draw.ellipse((lx - r * SS, ly - r * SS, lx + r * SS, ly + r * SS), fill=c)
    for i in range(4):
        x = 245 + i * 4
        draw.rounded_rectangle(_box(x, 190, x + 1, 202), SS // 2, fill=(60, 64, 74))
        draw.rounded_rectangle(_box(x, 189, x + 1, 201), SS // 2, fill=(4, 4, 6))

    im = reduce(big)
    _exit_plate(im)
    return im


def crop_exit_button(background):
    x0, y0, x1, y1 = EXIT
    return background.crop((x0, y0, x1 + 1, y1 + 1))
