#!/usr/bin/env python3
"""Seeds of the font fuzz target: small font files written here byte by byte,
each behind the byte that picks the size (6 + its low six bits): a TrueType font of a few glyphs
(outlines with on- and off-curve points, a composite glyph, format 4 and 12
character maps) and a BDF bitmap font.

    font_seeds.py FOLDER
"""
import os
import struct
import sys


def table_checksum(data):
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def sfnt(tables):
    tags = sorted(tables)
    count = len(tags)
    entry = 1
    while entry * 2 <= count:
        entry *= 2
    header = struct.pack(">IHHHH", 0x00010000, count, entry * 16, entry.bit_length() - 1, count * 16 - entry * 16)
    offset = 12 + 16 * count
    directory, body = b"", b""
    for tag in tags:
        data = tables[tag]
        directory += struct.pack(">4sIII", tag.encode(), table_checksum(data), offset + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    return header + directory + body


def simple_glyph(contours, x_min, y_min, x_max, y_max):
    ends, flags, xs, ys = [], b"", b"", b""
    last_x = last_y = 0
    n = 0
    for contour in contours:
        for x, y, on in contour:
            flags += bytes([1 if on else 0])
            xs += struct.pack(">h", x - last_x)
            ys += struct.pack(">h", y - last_y)
            last_x, last_y = x, y
            n += 1
        ends.append(n - 1)
    head = struct.pack(">hhhhh", len(contours), x_min, y_min, x_max, y_max)
    return head + b"".join(struct.pack(">H", e) for e in ends) + struct.pack(">H", 0) + flags + xs + ys


def truetype():
    square = simple_glyph([[(100, 0, 1), (100, 700, 1), (500, 700, 1), (500, 0, 1)]], 100, 0, 500, 700)
    curve = simple_glyph([[(50, 0, 1), (300, 800, 0), (550, 0, 1)], [(200, 100, 1), (300, 300, 1), (400, 100, 1)]],
                         50, 0, 550, 800)
    # A composite: the square moved by (50, 100) with byte offsets, then the curve.
    composite = struct.pack(">hhhhh", -1, 50, 0, 600, 800)
    composite += struct.pack(">HHbb", 0x0002 | 0x0020 | 0x0001 - 0x0001, 1, 50, 100)
    composite += struct.pack(">HHbb", 0x0002, 2, 0, 0)
    glyphs = [b"", square, curve, composite]
    glyf, loca = b"", []
    for g in glyphs:
        loca.append(len(glyf))
        glyf += g + b"\0" * (-len(g) % 4)
    loca.append(len(glyf))
    tables = {
        "head": struct.pack(">IIIIHHqqhhhhHHhhh", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0x000B, 1000, 0, 0,
                            0, -200, 600, 800, 0, 8, 2, 1, 0),
        "hhea": struct.pack(">IhhhHhhhhhhhhhhhH", 0x00010000, 800, -200, 0, 650, 0, 0, 600, 1, 0, 0, 0, 0, 0, 0, 0,
                            len(glyphs)),
        "maxp": struct.pack(">IHHHHHHHHHHHHHH", 0x00010000, len(glyphs), 64, 4, 64, 4, 2, 0, 0, 0, 0, 0, 0, 2, 1),
        "hmtx": b"".join(struct.pack(">Hh", 600, 50) for _ in glyphs),
        "loca": b"".join(struct.pack(">I", o) for o in loca),
        "glyf": glyf,
        "post": struct.pack(">IIhhIIIII", 0x00030000, 0, -100, 50, 0, 0, 0, 0, 0),
    }
    # Character maps: format 4 ('A' 'B' 'C' to glyphs 1-3) and format 12 (the same and one past 16 bits).
    seg = [(0x41, 0x43, -0x40), (0xFFFF, 0xFFFF, 1)]
    count = len(seg)
    f4 = struct.pack(">HHHH", count * 2, 4, 1, count * 2 - 4)
    f4 += b"".join(struct.pack(">H", e) for _, e, _ in seg) + b"\0\0"
    f4 += b"".join(struct.pack(">H", s) for s, _, _ in seg)
    f4 += b"".join(struct.pack(">h", d) for _, _, d in seg)
    f4 += b"\0\0" * count
    f4 = struct.pack(">HHH", 4, 6 + len(f4), 0) + f4
    groups = [(0x41, 0x43, 1), (0x1F600, 0x1F600, 2)]
    f12 = struct.pack(">HHIII", 12, 0, 16 + 12 * len(groups), 0, len(groups))
    f12 += b"".join(struct.pack(">III", *g) for g in groups)
    tables["cmap"] = struct.pack(">HHHHIHHI", 0, 2, 3, 1, 20, 3, 10, 20 + len(f4)) + f4 + f12
    return sfnt(tables)


BDF = """STARTFONT 2.1
FONT -fuzz-seed-medium-r-normal--8-80-72-72-c-60-iso10646-1
SIZE 8 72 72
FONTBOUNDINGBOX 6 8 0 -1
STARTPROPERTIES 4
FONT_ASCENT 7
FONT_DESCENT 1
CHARSET_REGISTRY "ISO10646"
CHARSET_ENCODING "1"
ENDPROPERTIES
CHARS 3
STARTCHAR space
ENCODING 32
SWIDTH 750 0
DWIDTH 6 0
BBX 6 8 0 -1
BITMAP
00
00
00
00
00
00
00
00
ENDCHAR
STARTCHAR A
ENCODING 65
SWIDTH 750 0
DWIDTH 6 0
BBX 5 7 0 0
BITMAP
20
50
88
F8
88
88
88
ENDCHAR
STARTCHAR eacute
ENCODING 233
SWIDTH 750 0
DWIDTH 6 0
BBX 5 7 0 0
BITMAP
10
20
70
88
F8
80
70
ENDCHAR
ENDFONT
"""


def main(folder):
    os.makedirs(folder, exist_ok=True)
    seeds = {"truetype_small": (10, truetype()), "truetype_large": (60, truetype()), "bdf": (2, BDF.encode())}
    for name, (size, data) in seeds.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(bytes([size]) + data)


if __name__ == "__main__":
    main(sys.argv[1])
