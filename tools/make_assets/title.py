"""The title card: "Tirvalune Video" on a starry night-blue card with a
gold frame, reduced to a 256-colour palette for the GIF."""

import math

from PIL import Image, ImageChops, ImageDraw, ImageFilter

from .common import SS, font, hash01, mix, reduce

W, H = 201, 148

GOLD_TOP = (255, 238, 160)
GOLD_BOTTOM = (222, 146, 38)
CYAN_TOP = (190, 250, 255)
CYAN_BOTTOM = (40, 190, 230)


def _sky():
    """Radial glow from the middle of the card into deep blue corners."""
    im = Image.new("RGB", (W, H))
    px = im.load()
    cx, cy = W / 2, H * 0.48
    for y in range(H):
        for x in range(W):
            d = math.hypot((x - cx) / (W * 0.62), (y - cy) / (H * 0.62))
            t = min(1.0, d) ** 1.4
            px[x, y] = mix((70, 58, 150), (10, 12, 40), t)
    big = im.resize((W * SS, H * SS), Image.BILINEAR)

    draw = ImageDraw.Draw(big)
    for i in range(70):
        x = 8 + hash01(i, 1, 41) * (W - 16)
        y = 8 + hash01(i, 2, 41) * (H - 16)
        b = hash01(i, 3, 41)
        r = (0.35 + 0.5 * b) * SS
        c = mix((90, 100, 170), (255, 250, 230), b)
        draw.ellipse((x * SS - r, y * SS - r, x * SS + r, y * SS + r), fill=c)
    return big


def _gradient(size, top, bottom, y0, y1):
    """Vertical gradient running from top at row y0 to bottom at row y1."""
    w, h = size
    col = Image.new("RGB", (1, h))
    for y in range(h):
        t = min(1.0, max(0.0, (y - y0) / max(1, y1 - y0)))
        col.putpixel((0, y), mix(top, bottom, t))
    return col.resize((w, h), Image.NEAREST)


def _fit_font(name, text, max_width, max_size):
    size = max_size
    while size > 8:
        f = font(name, size)
        box = f.getbbox(text)
        if box[2] - box[0] <= max_width:
            return f
        size -= 1
    raise SystemExit("make-assets: title text does not fit")


def _text(canvas, text, f, centre_x, top, fill_top, fill_bottom):
    """Draws centred text with a dark outline, a soft shadow and a vertical
    colour gradient. Returns the bottom of the glyphs."""
    box = f.getbbox(text)
    x = centre_x - (box[2] - box[0]) / 2 - box[0]
    y = top - box[1]
    mask = Image.new("L", canvas.size, 0)
    ImageDraw.Draw(mask).text((x, y), text, font=f, fill=255)

    outline = mask.filter(ImageFilter.MaxFilter(2 * (SS // 2) + 1 + 2))
    shadow = ImageChops.offset(outline, 2 * SS, 2 * SS).filter(ImageFilter.GaussianBlur(2 * SS))
    canvas.paste((0, 0, 12), (0, 0), shadow.point(lambda v: v * 3 // 4))
    canvas.paste((24, 12, 40), (0, 0), outline)
    glyph_top, glyph_bottom = top, top + box[3] - box[1]
    canvas.paste(_gradient(canvas.size, fill_top, fill_bottom, glyph_top, glyph_bottom), (0, 0), mask)
    return glyph_bottom


def make_title():
    big = _sky()
    draw = ImageDraw.Draw(big)

    # Gold frame: a double line with small diamonds in the corners.
    draw.rounded_rectangle((4 * SS, 4 * SS, (W - 4) * SS - 1, (H - 4) * SS - 1), 6 * SS, outline=(236, 186, 84), width=2 * SS)
    draw.rounded_rectangle((8 * SS, 8 * SS, (W - 8) * SS - 1, (H - 8) * SS - 1), 3 * SS, outline=(150, 112, 52), width=SS)
    for cx, cy in ((13, 13), (W - 13, 13), (13, H - 13), (W - 13, H - 13)):
        r = 3 * SS
        x, y = cx * SS, cy * SS
        draw.polygon([(x, y - r), (x + r, y), (x, y + r), (x - r, y)], fill=(236, 186, 84))

    cx = W * SS / 2
    name_font = _fit_font("DejaVuSerif-Bold.ttf", "Tirvalune", 164 * SS, 34 * SS)
    word_font = _fit_font("DejaVuSans-Bold.ttf", "Video", 110 * SS, 30 * SS)
    bottom = _text(big, "Tirvalune", name_font, cx, 39 * SS, GOLD_TOP, GOLD_BOTTOM)

    # A rule with a small play mark between the two words.
    row = bottom // SS + 11
    ry = row * SS + SS / 2
    draw.rectangle((38 * SS, row * SS, cx - 9 * SS, row * SS + SS - 1), fill=(236, 186, 84))
    draw.rectangle((cx + 9 * SS, row * SS, (W - 38) * SS, row * SS + SS - 1), fill=(236, 186, 84))
    t = 5 * SS
    draw.polygon([(cx - t * 0.8, ry - t), (cx + t, ry), (cx - t * 0.8, ry + t)], fill=(120, 236, 255))

    _text(big, "Video", word_font, cx, ry + 11 * SS, CYAN_TOP, CYAN_BOTTOM)

    im = reduce(big)
    q = im.quantize(256, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.FLOYDSTEINBERG)
    pal = q.getpalette()[: 256 * 3]
    pal += [0] * (256 * 3 - len(pal))
    q.putpalette(pal)
    return q


def save_gif(im, path):
    # Plain GIF87a: no transparency, comment, loop or timing, not interlaced,
    # and the full 256-entry palette kept as the global colour table.
    im.save(path, "GIF", interlace=False, optimize=False)
