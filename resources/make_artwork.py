#!/usr/bin/python3
"""Draws the program's artwork into this folder.

    open.bmp, save.bmp, process.bmp  speed-button glyphs: 32 x 16, 4 bits per pixel,
                                     normal image left, greyed image right
    picture.jpg                      the window's picture: emblem above "AC-3", 100 x 95 JFIF
    tolvek.ico                       application icon: one 32 x 32 image, 4 bits per pixel
    tolvek-32.png, tolvek-128.png    the same icon for desktop menus; the window shows
                                     tolvek-32.png, the same pixels as tolvek.ico

The outputs are committed, so the build never runs this; run it again after a change:
    /usr/bin/python3 resources/make_artwork.py
Needs Python 3 and PIL (Debian: python3-pil). The glyphs and the icon are written
byte by byte because PIL writes neither 4-bit BMPs nor 4-bit ICO images.
"""

import math
import os
import struct

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))

# The standard 16-colour Windows palette, in its usual order, with a letter for each
# colour so that the glyphs below can be drawn as text.
PALETTE = [
    ("k", (0x00, 0x00, 0x00)),  # black
    ("r", (0x80, 0x00, 0x00)),  # maroon
    ("g", (0x00, 0x80, 0x00)),  # green
    ("o", (0x80, 0x80, 0x00)),  # olive
    ("n", (0x00, 0x00, 0x80)),  # navy
    ("p", (0x80, 0x00, 0x80)),  # purple
    ("t", (0x00, 0x80, 0x80)),  # teal
    ("s", (0xC0, 0xC0, 0xC0)),  # silver
    ("d", (0x80, 0x80, 0x80)),  # grey
    ("R", (0xFF, 0x00, 0x00)),  # red
    ("G", (0x00, 0xFF, 0x00)),  # lime
    ("Y", (0xFF, 0xFF, 0x00)),  # yellow
    ("B", (0x00, 0x00, 0xFF)),  # blue
    ("M", (0xFF, 0x00, 0xFF)),  # fuchsia
    ("C", (0x00, 0xFF, 0xFF)),  # aqua
    ("W", (0xFF, 0xFF, 0xFF)),  # white
]
INDEX = {letter: i for i, (letter, _) in enumerate(PALETTE)}
RGB = [rgb for _, rgb in PALETTE]

# "." in a glyph is its transparent colour: the button face shows through it.
OPEN = ("p", """
................
................
.kkkk...........
kYYYYk..........
kYooooYkkkkkk...
kYoooooooooook..
kYoooooooooook..
kYoookkkkkkkkkkk
kYookYYYYYYYYYYk
kYookYYYYYYYYYk.
kYokYYYYYYYYYYk.
kYokYYYYYYYYYk..
kYkYYYYYYYYYYk..
kkYYYYYYYYYYk...
kkkkkkkkkkkk....
................
""")

SAVE = ("o", """
kkkkkk....RRr...
kWWWWkk...RRr...
kWddWkWk..RRr...
kWWWWkkk..RRr...
kWddddWk..RRr...
kWWWWWWkRRRRRRr.
kWddddWk.RRRRr..
kWWWWWWk..RRr...
kWddddWkkkkRkkkk
kWWWWWWknsssssnk
kkkkkkkknsskssnk
.......knsssssnk
.......knWWWWWnk
.......knWdddWnk
.......knWWWWWnk
.......kkkkkkkkk
""")

PROCESS = ("o", """
.....kkkkkk.....
...kkYssssskk...
..kYYMsssssssk..
.kYMMCssssssssk.
.kYMCCWsssssssk.
kYMCCWWWWWsssssk
ksssWWddddWssssk
kssssWd..dWssssk
kssssWd..dWssssk
kssssWddddWWsssk
ksssssWWWWWCCMYk
.ksssssssWCCMYk.
.kssssssssCMMYk.
..ksssssssMYYk..
...kksssssYkk...
.....kkkkkk.....
""")


def parse(drawing):
    transparent, rows = drawing
    rows = rows.strip("\n").split("\n")
    assert len(rows) == 16 and all(len(row) == 16 for row in rows), rows
    letters = [[transparent if c == "." else c for c in row] for row in rows]
    return INDEX[transparent], [[INDEX[c] for c in row] for row in letters]


# How each colour shows in a greyed image: the dark ones turn grey with a white
# emboss, the middle ones silver (pure red among them, so that a red shape stays
# apart from the outlines around it), the light ones vanish.
DARK = set("krgnptB")
MIDDLE = set("RodMG")


def greyed(transparent, pixels):
    """The disabled look of a button, drawn from its normal image."""
    size = len(pixels)

    def dark(x, y):
        p = pixels[y][x]
        return p != transparent and PALETTE[p][0] in DARK

    out = [[transparent] * size for _ in range(size)]
    for y in range(size):
        for x in range(size):
            p = pixels[y][x]
            if dark(x, y):
                out[y][x] = INDEX["d"]
            elif x > 0 and y > 0 and dark(x - 1, y - 1):
                out[y][x] = INDEX["W"]
            elif p != transparent and PALETTE[p][0] in MIDDLE:
                out[y][x] = INDEX["s"]
    return out


def palette_bytes():
    return b"".join(bytes((b, g, r, 0)) for r, g, b in RGB)


def packed_rows(pixels):
    """4-bit rows, bottom row first, left pixel in the high nibble, each row padded to 4 bytes."""
    out = bytearray()
    for row in reversed(pixels):
        data = bytes((row[i] << 4) | row[i + 1] for i in range(0, len(row), 2))
        out += data + b"\0" * (-len(data) % 4)
    return bytes(out)


def info_header(width, height, image_size):
    # 3780 pixels per metre is 96 dpi; 16 colours used.
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, image_size, 3780, 3780, 16, 0)


def write_bmp(path, pixels):
    bits = packed_rows(pixels)
    offset = 14 + 40 + 64
    with open(path, "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", offset + len(bits), 0, 0, offset))
        f.write(info_header(len(pixels[0]), len(pixels), len(bits)))
        f.write(palette_bytes())
        f.write(bits)


def write_glyph(name, drawing):
    transparent, normal = parse(drawing)
    disabled = greyed(transparent, normal)
    write_bmp(os.path.join(HERE, name), [a + b for a, b in zip(normal, disabled)])


# ---- The picture -----------------------------------------------------------------

def draw_picture():
    """A double-D emblem (two bold Ds whose bowls face each other) above "AC-3",
    black on white, drawn eight times larger and scaled down for smooth edges."""
    s = 8
    width, height = 100, 95
    img = Image.new("L", (width * s, height * s), 255)
    d = ImageDraw.Draw(img)

    def box(x0, y0, x1, y1):
        return [round(x0 * s), round(y0 * s), round(x1 * s), round(y1 * s)]

    def letter_d(left, top, bottom, stem, bowl, stroke, mirrored):
        """A D from its flat side at `left` (or its mirror image about `left`)."""
        radius = (bottom - top) / 2

        def shape(inset, fill):
            x_flat = left + inset
            x_turn = left + stem
            r = radius - inset
            points = [(x_flat, top + inset), (x_turn, top + inset)]
            for i in range(0, 61):
                a = -math.pi / 2 + math.pi * i / 60
                points.append((x_turn + (bowl - inset) * math.cos(a),
                               (top + bottom) / 2 + r * math.sin(a)))
            points += [(x_turn, bottom - inset), (x_flat, bottom - inset)]
            if mirrored:
                points = [(2 * left - x, y) for x, y in points]
            d.polygon([(x * s, y * s) for x, y in points], fill=fill)

        shape(0, 0)
        shape(stroke, 255)

    # The emblem: each D 32 wide and 40 high, their bowls 6 apart.
    letter_d(13, 8, 48, stem=12, bowl=20, stroke=8, mirrored=False)
    letter_d(87, 8, 48, stem=12, bowl=20, stroke=8, mirrored=True)

    # "AC-3" in bold geometric letters, 26 high.
    top, bottom, w = 58, 86, 5.5
    # A
    d.polygon([(x * s, y * s) for x, y in
               [(9, bottom), (18.5, top), (24.5, top), (34, bottom), (28, bottom), (21.5, top + 7),
                (15, bottom)]], fill=0)
    d.rectangle(box(15, 76, 28, 80.5), fill=0)
    # C, open to the right
    d.arc(box(36, top, 61, bottom), start=42, end=318, width=round(w * s), fill=0)
    # -
    d.rectangle(box(63, 70, 71, 74.5), fill=0)
    # 3: two bowls meeting in the middle
    mid = (top + bottom) / 2
    d.arc(box(73, top, 91, mid + w / 2), start=195, end=90, width=round(w * s), fill=0)
    d.arc(box(72.5, mid - w / 2, 92, bottom), start=270, end=165, width=round(w * s), fill=0)

    img = img.resize((width, height), Image.LANCZOS).convert("RGB")
    img.save(os.path.join(HERE, "picture.jpg"), "JPEG", quality=95, subsampling=0, dpi=(96, 96))


# ---- The icon --------------------------------------------------------------------

def icon_colour(u, v):
    """The icon as a scene on a 32-unit square: the colour letter at point (u, v),
    or None where it is transparent. A dark screen shows a green waveform; a sticking
    plaster lies across it, over the damage."""
    # The plaster, at 45 degrees with round ends: `along` runs from lower left to upper
    # right. A white pad in the middle, perforated silver ends.
    along = (u - v) / math.sqrt(2)
    across = (u + v - 32) / math.sqrt(2)
    reach = math.hypot(max(abs(along) - 7, 0), across)
    if reach <= 4:
        if reach > 3:
            return "k"
        if abs(along) <= 3:
            return "W"
        for hole in ((20.5, 10.5), (22.5, 12.5), (10.5, 20.5), (12.5, 22.5)):
            if math.hypot(u - hole[0], v - hole[1]) <= 0.6:
                return "d"
        return "s"

    # The screen in its frame.
    if not (1 <= u < 31 and 4 <= v < 28):
        return None
    if not (2 <= u < 30 and 5 <= v < 27):
        return "k"
    if not (3 <= u < 29 and 6 <= v < 26):
        return "W" if u < 3 or v < 6 else "d"

    # The sound: a bar on every other column, as an editor draws a waveform.
    column = int(u)
    if column % 2 == 0 and 4 <= column <= 26 and abs(v - 16) <= WAVEFORM[(column - 4) // 2]:
        return "G"
    return "n"


# Half the height of each bar of the icon's waveform, from left to right.
WAVEFORM = [2.5, 4.5, 3.5, 6.5, 5.5, 8.5, 7.5, 6.5, 8.5, 4.5, 5.5, 3.5]


def write_icon():
    # 32 x 32: one sample at each pixel's centre, so every pixel is one of the 16 colours.
    pixels = [[icon_colour(x + 0.5, y + 0.5) for x in range(32)] for y in range(32)]

    colours = [[INDEX[c] if c else 0 for c in row] for row in pixels]
    mask = bytearray()
    for row in reversed(pixels):
        bits = 0
        for x, c in enumerate(row):
            if c is None:
                bits |= 1 << (31 - x)
        mask += struct.pack(">I", bits)
    image = info_header(32, 64, 32 * 16 + len(mask)) + palette_bytes() + packed_rows(colours) + bytes(mask)
    with open(os.path.join(HERE, "tolvek.ico"), "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, 1))
        f.write(struct.pack("<BBBBHHII", 32, 32, 16, 0, 1, 4, len(image), 6 + 16))
        f.write(image)

    png = Image.new("RGBA", (32, 32))
    png.putdata([RGB[INDEX[c]] + (255,) if c else (0, 0, 0, 0) for row in pixels for c in row])
    png.save(os.path.join(HERE, "tolvek-32.png"), optimize=True)

    # 128 x 128: the same scene with smooth edges, 4 x 4 samples to a pixel.
    size, n = 128, 4
    big = Image.new("RGBA", (size, size))
    data = []
    for y in range(size):
        for x in range(size):
            total = [0, 0, 0, 0]
            for j in range(n):
                for i in range(n):
                    c = icon_colour((x + (i + 0.5) / n) * 32 / size, (y + (j + 0.5) / n) * 32 / size)
                    if c:
                        r, g, b = RGB[INDEX[c]]
                        total = [total[0] + r, total[1] + g, total[2] + b, total[3] + 1]
            alpha = total[3]
            data.append((0, 0, 0, 0) if alpha == 0 else
                        tuple(round(t / alpha) for t in total[:3]) + (round(255 * alpha / (n * n)),))
    big.putdata(data)
    big.save(os.path.join(HERE, "tolvek-128.png"), optimize=True)


def main():
    write_glyph("open.bmp", OPEN)
    write_glyph("save.bmp", SAVE)
    write_glyph("process.bmp", PROCESS)
    draw_picture()
    write_icon()


if __name__ == "__main__":
    main()
