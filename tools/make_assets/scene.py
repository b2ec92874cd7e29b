"""The 36 animation frames: a striped ball bounces along a country path
from left to right under a drifting sky while a windmill turns on the hill.
After the last frame the ball starts again at the left."""

import math

from PIL import Image, ImageDraw

from .common import SS, hash01, mix, reduce

W, H = 200, 148
FRAMES = 36

HORIZON = 92
BALL_R = 9
BALL_START, BALL_END = 20.0, 180.0
BOUNCES = 3
MILL_X = 44


def _far_hill(x):
    return HORIZON - 10 - 9 * math.sin(x * 0.022 + 0.9) - 3 * math.sin(x * 0.061 + 2.0)


def _near_hill(x):
    return HORIZON + 6 - 6 * math.sin(x * 0.031 + 3.6) - 2 * math.sin(x * 0.09)


def path_y(x):
    """Ground level along the path the ball runs on."""
    return 127 + 3 * math.sin(x * 0.04 + 0.6)


def _vgradient(size, stops):
    """Vertical gradient through (row, colour) stops, in real pixels."""
    w, h = size
    col = Image.new("RGB", (1, h))
    for y in range(h):
        fy = y / SS
        for (y0, c0), (y1, c1) in zip(stops, stops[1:]):
            if fy <= y1 or (y1, c1) == stops[-1]:
                t = min(1.0, max(0.0, (fy - y0) / (y1 - y0)))
                col.putpixel((0, y), mix(c0, c1, t))
                break
    return col.resize((w, h), Image.NEAREST)


def _outline(fn, x0, x1, bottom):
    """Polygon under the curve fn from x0 to x1, closed at row bottom."""
    pts = [(x * SS, fn(x) * SS) for x in [x0 + i * 0.5 for i in range(int((x1 - x0) * 2) + 1)]]
    return pts + [(x1 * SS, bottom * SS), (x0 * SS, bottom * SS)]


def _sky():
    size = (W * SS, H * SS)
    sky = _vgradient(size, [(0, (84, 146, 222)), (HORIZON, (214, 232, 248))]).convert("RGBA")
    d = ImageDraw.Draw(sky)
    sx, sy = 162 * SS, 28 * SS
    for r, c in ((20, (236, 240, 230)), (16, (248, 244, 214)), (12, (255, 236, 150)), (10, (255, 222, 96))):
        d.ellipse((sx - r * SS, sy - r * SS, sx + r * SS, sy + r * SS), fill=c)
    return sky


def _cloud(draw, x, y, s):
    puffs = [(-12, 2, 8), (-4, -3, 9), (6, -1, 8), (13, 3, 6), (0, 4, 8)]
    for dx, dy, r in puffs:
        draw.ellipse(((x + (dx + 1) * s) * SS - r * s * SS, (y + (dy + 2) * s) * SS - r * s * SS,
                      (x + (dx + 1) * s) * SS + r * s * SS, (y + (dy + 2) * s) * SS + r * s * SS), fill=(190, 204, 226))
    for dx, dy, r in puffs:
        draw.ellipse(((x + dx * s) * SS - r * s * SS, (y + dy * s) * SS - r * s * SS,
                      (x + dx * s) * SS + r * s * SS, (y + dy * s) * SS + r * s * SS), fill=(252, 253, 255))


def _hills():
    layer = Image.new("RGBA", (W * SS, H * SS), (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)
    d.polygon(_outline(_far_hill, -2, W + 2, H), fill=(128, 176, 160))
    d.polygon(_outline(_near_hill, -2, W + 2, H), fill=(104, 164, 104))

    # Windmill tower on the far hill.
    base = _far_hill(MILL_X) + 4
    top = base - 30
    d.polygon([((MILL_X - 7) * SS, base * SS), ((MILL_X + 7) * SS, base * SS),
               ((MILL_X + 4) * SS, top * SS), ((MILL_X - 4) * SS, top * SS)], fill=(236, 228, 210))
    d.polygon([((MILL_X + 2) * SS, base * SS), ((MILL_X + 7) * SS, base * SS),
               ((MILL_X + 4) * SS, top * SS), ((MILL_X + 1.5) * SS, top * SS)], fill=(200, 190, 172))
    d.polygon([((MILL_X - 6) * SS, (top + 1) * SS), ((MILL_X + 6) * SS, (top + 1) * SS),
               (MILL_X * SS, (top - 7) * SS)], fill=(178, 58, 46))
    d.rectangle(((MILL_X - 2) * SS, (base - 7) * SS, (MILL_X + 2) * SS, base * SS), fill=(112, 70, 44))
    d.ellipse(((MILL_X - 1.5) * SS, (top + 8) * SS, (MILL_X + 1.5) * SS, (top + 11) * SS), fill=(80, 100, 130))
    return layer, (MILL_X, top + 1)


def _sails(draw, hub, angle_deg):
    hx, hy = hub[0] * SS, hub[1] * SS
    for k in range(4):
        a = math.radians(angle_deg + 90 * k)
        ux, uy = math.cos(a), -math.sin(a)
        vx, vy = -uy, ux
        # Spar, then a latticed sail on one side of it.
        draw.line((hx, hy, hx + ux * 24 * SS, hy + uy * 24 * SS), fill=(96, 64, 40), width=SS)
        p = [(6, 0), (24, 0), (24, 5), (6, 5)]
        pts = [(hx + (ux * a_ + vx * b_) * SS, hy + (uy * a_ + vy * b_) * SS) for a_, b_ in p]
        draw.polygon(pts, fill=(246, 240, 226), outline=(120, 90, 60))
        for s in (12, 18):
            draw.line((hx + ux * s * SS, hy + uy * s * SS, hx + (ux * s + vx * 5) * SS, hy + (uy * s + vy * 5) * SS),
                      fill=(150, 120, 86), width=SS // 2)
    draw.ellipse((hx - 2 * SS, hy - 2 * SS, hx + 2 * SS, hy + 2 * SS), fill=(90, 60, 40))


def _foreground():
    layer = Image.new("RGBA", (W * SS, H * SS), (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)

    def meadow(x):
        return HORIZON + 12 - 3 * math.sin(x * 0.05 + 1.0)

    mask = Image.new("L", layer.size, 0)
    ImageDraw.Draw(mask).polygon(_outline(meadow, -2, W + 2, H), fill=255)
    grass = _vgradient(layer.size, [(HORIZON + 8, (132, 198, 84)), (H, (64, 138, 50))])
    layer.paste(grass, (0, 0), mask)

    # Tree on the far side of the path.
    tx, ty = 178, meadow(178) + 4
    d.rectangle(((tx - 1.5) * SS, (ty - 14) * SS, (tx + 1.5) * SS, ty * SS), fill=(102, 66, 38))
    for dx, dy, r, c in ((-6, -17, 7, (46, 110, 46)), (6, -18, 7, (46, 110, 46)), (0, -25, 8, (56, 126, 52)),
                         (-3, -20, 6, (72, 146, 62)), (4, -23, 5, (84, 160, 70))):
        d.ellipse(((tx + dx - r) * SS, (ty + dy - r) * SS, (tx + dx + r) * SS, (ty + dy + r) * SS), fill=c)

    # Sandy path: a band just below the line the ball rolls on.
    top = [(x * SS, (path_y(x) - 4) * SS) for x in [i * 0.5 for i in range(-4, 2 * W + 5)]]
    bottom = [(x * SS, (path_y(x) + 6) * SS) for x in [i * 0.5 for i in range(2 * W + 4, -5, -1)]]
    d.polygon(top + bottom, fill=(222, 196, 140))
    edge = [(x * SS, (path_y(x) + 6) * SS) for x in [i * 0.5 for i in range(-4, 2 * W + 5)]]
    d.line(edge, fill=(178, 150, 98), width=SS)

    # Flowers and grass tufts, placed by hash so every run is the same.
    for i in range(90):
        x = hash01(i, 1, 77) * W
        y = meadow(x) + 3 + hash01(i, 2, 77) * (H - meadow(x) - 4)
        if path_y(x) - 6 < y < path_y(x) + 8:
            continue
        kind = hash01(i, 3, 77)
        if kind < 0.55:
            c = (52, 120, 44) if kind < 0.3 else (150, 206, 96)
            d.line((x * SS, y * SS, (x - 1) * SS, (y - 3) * SS), fill=c, width=SS // 2)
            d.line((x * SS, y * SS, (x + 1) * SS, (y - 3) * SS), fill=c, width=SS // 2)
        else:
            c = [(255, 255, 255), (255, 220, 70), (240, 120, 170), (250, 160, 60)][int(kind * 40) % 4]
            d.ellipse(((x - 0.9) * SS, (y - 0.9) * SS, (x + 0.9) * SS, (y + 0.9) * SS), fill=c)
    return layer


def _ball_shading():
    """Light from the upper left: a highlight and a darkened lower right,
    as an overlay that stays put while the stripes turn."""
    n = 2 * BALL_R * SS
    im = Image.new("RGBA", (n, n), (0, 0, 0, 0))
    px = im.load()
    c = (n - 1) / 2
    lx, ly, lz = -0.5, -0.6, 0.62
    for y in range(n):
        for x in range(n):
            nx, ny = (x - c) / (n / 2), (y - c) / (n / 2)
            rr = nx * nx + ny * ny
            if rr >= 1:
                continue
            nz = math.sqrt(1 - rr)
            lam = nx * lx + ny * ly + nz * lz
            if lam > 0.75:
                px[x, y] = (255, 255, 255, int(min(1.0, (lam - 0.75) * 4) * 150))
            elif lam < 0.35:
                px[x, y] = (10, 10, 30, int(min(1.0, (0.35 - lam) * 1.6) * 170))
    return im


BALL_COLOURS = [(226, 46, 46), (250, 250, 244), (44, 104, 224), (252, 208, 46), (250, 250, 244), (52, 172, 88)]


def ball_state(i):
    """Where the ball is in frame i: centre x, height above the path and turn."""
    t = i / (FRAMES - 1)
    x = BALL_START + (BALL_END - BALL_START) * t
    phase = i * BOUNCES / FRAMES
    bounce = int(phase)
    height = 24 * (0.78 ** bounce) * abs(math.sin(math.pi * phase))
    return x, height, math.degrees(x / BALL_R)


def _ball(canvas, shading, i):
    x, height, turn = ball_state(i)
    ground = path_y(x)
    cy = ground - BALL_R - height

    # Shadow on the path, smaller and fainter the higher the ball is.
    shadow = Image.new("RGBA", canvas.size, (0, 0, 0, 0))
    k = 1 - height / 40
    sw, sh = BALL_R * (0.6 + 0.5 * k), 2.0 * k + 0.6
    ImageDraw.Draw(shadow).ellipse(((x - sw) * SS, (ground - sh) * SS, (x + sw) * SS, (ground + sh) * SS),
                                   fill=(60, 40, 20, int(90 + 60 * k)))
    canvas.alpha_composite(shadow)

    d = ImageDraw.Draw(canvas)
    box = ((x - BALL_R) * SS, (cy - BALL_R) * SS, (x + BALL_R) * SS, (cy + BALL_R) * SS)
    for k, c in enumerate(BALL_COLOURS):
        start = turn + 60 * k
        d.pieslice(box, start, start + 60, fill=c)
    r = 2.2 * SS
    d.ellipse((x * SS - r, cy * SS - r, x * SS + r, cy * SS + r), fill=(250, 250, 244))
    canvas.alpha_composite(shading, (int(round(box[0])), int(round(box[1]))))


def make_frames():
    sky = _sky()
    hills, hub = _hills()
    fg = _foreground()
    shading = _ball_shading()
    frames = []
    for i in range(FRAMES):
        im = sky.copy()
        d = ImageDraw.Draw(im)
        drift = i * 0.5
        _cloud(d, 40 - drift, 24, 1.0)
        _cloud(d, 118 - drift, 44, 0.7)
        _cloud(d, 196 - drift, 16, 0.8)
        im.alpha_composite(hills)
        _sails(ImageDraw.Draw(im), hub, -5 * i + 20)
        im.alpha_composite(fg)
        _ball(im, shading, i)
        frames.append(reduce(im.convert("RGB")))
    return frames
