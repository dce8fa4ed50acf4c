#!/usr/bin/env python3
"""Writes small valid BMP files (1, 4, 8, 16, 24 and 32 bits) into a folder:
the seed corpus of the BMP reader's fuzz target."""
import struct
import sys
from pathlib import Path


def bmp(width, height, bits, colours_used=0):
    palette_entries = (colours_used or (1 << bits)) if bits <= 8 else 0
    palette = b"".join(bytes((i * 7 % 256, i * 13 % 256, i * 29 % 256, 0)) for i in range(palette_entries))
    row = (width * bits + 31) // 32 * 4
    pixels = bytes((x * 31 + y * 17) % (palette_entries or 256) for y in range(height) for x in range(row))
    offset = 14 + 40 + len(palette)
    header = b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(pixels), 2835, 2835, colours_used, 0)
    return header + info + palette + pixels


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for width, height, bits, used in [(3, 2, 24, 0), (2, 2, 32, 0), (5, 3, 8, 0), (4, 4, 8, 16), (7, 2, 4, 0),
                                      (9, 3, 1, 0), (3, 3, 16, 0)]:
        (out / f"seed_{bits}_{width}x{height}_{used}.bmp").write_bytes(bmp(width, height, bits, used))


if __name__ == "__main__":
    main()
