"""The program icon: a little television set with a play mark on its screen,
written as a classic 32 x 32, 256-colour ICO with an AND mask, and as the
PNGs that desktops look up by name, made from that same 32 x 32 picture."""

import math
import struct

from PIL import Image, ImageDraw

from .common import mix

SIZE = 32
K = 8  # drawing scale

EDGE = (14, 16, 20)


def _p(*xy):
    return tuple(v * K for v in xy)


def _vfill(canvas, box, radius, top, bottom, shape="rounded"):
    x0, y0, x1, y1 = (int(round(v * K)) for v in box)
    w, h = x1 - x0 + 1, y1 - y0 + 1
    grad = Image.new("RGB", (1, h))
    for y in range(h):
        grad.putpixel((0, y), mix(top, bottom, y / max(1, h - 1)))
    grad = grad.resize((w, h), Image.NEAREST)
    mask = Image.new("L", (w, h), 0)
    md = ImageDraw.Draw(mask)
    if shape == "disc":
        md.ellipse((0, 0, w - 1, h - 1), fill=255)
    else:
        md.rounded_rectangle((0, 0, w - 1, h - 1), int(radius * K), fill=255)
    canvas.paste(grad, (x0, y0), mask)
    return mask, (x0, y0)


def _draw():
    """Colour and coverage at K times the size; the colour outside the set
    is the outline colour so that edge pixels stay dark."""
    rgb = Image.new("RGB", (SIZE * K, SIZE * K), EDGE)
    alpha = Image.new("L", rgb.size, 0)
    d, a = ImageDraw.Draw(rgb), ImageDraw.Draw(alpha)

    # Antennas.
    for tip in ((9.5, 2.0), (22.5, 1.5)):
        a.line(_p(16, 9.5) + _p(*tip), fill=255, width=int(2.4 * K))
        d.line(_p(16, 9.5) + _p(*tip), fill=(176, 184, 198), width=int(1.2 * K))
        r = 1.7
        a.ellipse(_p(tip[0] - r, tip[1] - r, tip[0] + r, tip[1] + r), fill=255)
        d.ellipse(_p(tip[0] - 1.1, tip[1] - 1.1, tip[0] + 1.1, tip[1] + 1.1), fill=(230, 60, 50))

    # Feet, then the cabinet.
    for fx in (6, 22):
        a.rectangle(_p(fx, 27, fx + 4, 31) , fill=255)
        d.rectangle(_p(fx + 0.6, 27, fx + 3.4, 30.4), fill=(70, 76, 90))
    a.rounded_rectangle(_p(1, 8.5, 31, 29.5), 4.5 * K, fill=255)
    _vfill(rgb, (1.8, 9.3, 30.2, 28.7), 3.8, (104, 112, 130), (44, 48, 60))

    # Silver bezel and screen.
    _vfill(rgb, (4, 11.5, 23, 26.5), 2.5, (214, 220, 230), (110, 116, 130))
    _vfill(rgb, (5.5, 13, 21.5, 25), 1.5, (40, 200, 240), (14, 70, 150))
    d.polygon([_p(10.5, 15.2), _p(17.6, 19), _p(10.5, 22.8)], fill=(255, 214, 70))
    d.line(_p(10.5, 15.2) + _p(17.6, 19), fill=(255, 246, 190), width=int(0.8 * K))

    # Two knobs and a lamp beside the screen.
    for ky in (15, 20.2):
        _vfill(rgb, (24.6, ky - 1.7, 28, ky + 1.7), 0, (226, 230, 238), (96, 100, 112), shape="disc")
    d.ellipse(_p(25.5, 24, 27.1, 25.6), fill=(90, 240, 120))
    return rgb, alpha


def make_icon():
    """Returns (palette, indices, opaque): 256 RGB entries, 32 x 32 indices
    and the matching 32 x 32 opacity, rows top to bottom."""
    rgb, alpha = _draw()
    rgb = rgb.reduce(K)
    alpha = alpha.reduce(K)
    opaque = [[alpha.getpixel((x, y)) >= 128 for x in range(SIZE)] for y in range(SIZE)]

    # Entry 0 is black, kept for the transparent pixels so that the XOR
    # image leaves the screen untouched there; the picture gets the rest.
    q = rgb.quantize(255, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    pal = q.getpalette()[: 255 * 3]
    pal += [0] * (255 * 3 - len(pal))
    palette = [(0, 0, 0)] + [tuple(pal[i:i + 3]) for i in range(0, len(pal), 3)]
    indices = [[q.getpixel((x, y)) + 1 if opaque[y][x] else 0 for x in range(SIZE)] for y in range(SIZE)]
    return palette, indices, opaque


def ico_bytes(palette, indices, opaque):
    """ICONDIR, one ICONDIRENTRY, then a BITMAPINFOHEADER DIB: 8-bit XOR
    image and 1-bit AND mask, both bottom-up with rows padded to 4 bytes."""
    xor_stride = (SIZE * 8 + 31) // 32 * 4
    and_stride = (SIZE + 31) // 32 * 4
    xor = bytearray()
    mask = bytearray()
    for y in reversed(range(SIZE)):
        row = bytes(indices[y])
        xor += row + b"\0" * (xor_stride - len(row))
        bits = bytearray(and_stride)
        for x in range(SIZE):
            if not opaque[y][x]:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    assert len(palette) == 256

    info = struct.pack(
        "<IiiHHIIiiII",
        40,  # biSize
        SIZE,  # biWidth
        SIZE * 2,  # biHeight: XOR image and AND mask together
        1,  # biPlanes
        8,  # biBitCount
        0,  # biCompression: BI_RGB
        len(xor) + len(mask),  # biSizeImage
        0,
        0,
        0,  # biClrUsed: 0 means all 256
        0,  # biClrImportant
    )
    dib = info + colours + bytes(xor) + bytes(mask)
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 8, len(dib), 6 + 16)
    return header + entry + dib


PNG_SIZES = (16, 32, 48, 256)


def png_images(palette, indices, opaque):
    """The ICO's picture as RGBA at each of PNG_SIZES: enlarged pixel for
    pixel to a whole multiple of both sizes, then averaged down by area, so
    256 keeps the sharp pixels and 16 and 48 blend neighbours evenly."""
    base = Image.new("RGBA", (SIZE, SIZE))
    base.putdata([palette[indices[y][x]] + (255 if opaque[y][x] else 0,)
                  for y in range(SIZE) for x in range(SIZE)])
    images = {}
    for size in PNG_SIZES:
        common = SIZE * size // math.gcd(SIZE, size)
        big = base.resize((common, common), Image.NEAREST)
        images[size] = big.resize((size, size), Image.BOX) if common != size else big
    return images
