#!/usr/bin/env python3
"""Seeds of the image fuzz target: small valid PNG, GIF and JPEG files, each
behind the byte that picks the way in (0: by the data's first bytes, 1 PNG,
2 JPEG, 3 GIF).

    image_seeds.py FOLDER

PNG files are written here byte by byte, so that every colour type, bit depth
and interlace method is covered (Pillow writes few of them); GIF and JPEG come
from Pillow (python3-pil).
"""
import io
import os
import struct
import sys
import zlib

from PIL import Image


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


# Channels of each colour type: grey, RGB, palette, grey + alpha, RGBA.
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def sample(x, y, c, depth):
    return (x * 3 + y * 5 + c * 7) % (1 << depth)


def pack_row(values, depth):
    if depth == 8:
        return bytes(values)
    if depth == 16:
        return b"".join(struct.pack(">H", v) for v in values)
    out, acc, bits = bytearray(), 0, 0
    for v in values:
        acc = (acc << depth) | v
        bits += depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


def png(width, height, colour, depth, interlace=False, palette=None, trns=None, filters=(0, 1, 2, 3, 4)):
    channels = CHANNELS[colour]
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    raw = bytearray()
    row_number = 0
    for x0, y0, dx, dy in passes:
        xs = list(range(x0, width, dx))
        if not xs:
            continue
        for y in range(y0, height, dy):
            values = [sample(x, y, c, depth) for x in xs for c in range(channels)]
            line = pack_row(values, depth)
            kind = filters[row_number % len(filters)]
            row_number += 1
            bpp = max(1, channels * depth // 8)
            prior = bytes(len(line))  # filters here treat the row above as zeros: still valid data
            filtered = bytearray()
            for i, v in enumerate(line):
                left = line[i - bpp] if i >= bpp else 0
                up = prior[i]
                if kind == 1:
                    v = (v - left) & 255
                elif kind == 2:
                    v = (v - up) & 255
                elif kind == 3:
                    v = (v - (left + up) // 2) & 255
                elif kind == 4:
                    v = (v - left) & 255  # Paeth with a zero row above picks the left byte
                filtered.append(v)
            # Filters 2-4 read the real row above; only the first row of a pass may use them freely.
            if kind in (2, 3, 4) and y != y0:
                filtered = bytearray(line)
                kind = 0
            raw.append(kind)
            raw += filtered
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 1 if interlace else 0))
    if palette is not None:
        out += chunk(b"PLTE", bytes(v for rgb in palette for v in rgb))
    if trns is not None:
        out += chunk(b"tRNS", trns)
    out += chunk(b"tEXt", b"Comment\x00seed")
    data = zlib.compress(bytes(raw), 9)
    half = len(data) // 2
    out += chunk(b"IDAT", data[:half]) + chunk(b"IDAT", data[half:])  # split across two chunks
    out += chunk(b"IEND", b"")
    return out


def pillow(image, kind, **options):
    buffer = io.BytesIO()
    image.save(buffer, kind, **options)
    return buffer.getvalue()


def pattern(mode, size):
    image = Image.new("RGB", size)
    image.putdata([((x * 40) % 256, (y * 50) % 256, ((x + y) * 20) % 256) for y in range(size[1]) for x in range(size[0])])
    return image.convert(mode)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    seeds = {}
    for colour, depths in ((0, (1, 2, 4, 8, 16)), (2, (8, 16)), (3, (1, 2, 4, 8)), (4, (8, 16)), (6, (8, 16))):
        for depth in depths:
            for interlace in (False, True):
                palette = [(i * 17 % 256, i * 33 % 256, i * 65 % 256) for i in range(1 << min(depth, 8))] if colour == 3 else None
                name = "png_c%d_d%d%s" % (colour, depth, "_adam7" if interlace else "")
                seeds[name] = (1 if interlace else 0, png(9, 7, colour, depth, interlace, palette))
    palette = [(i * 60, 255 - i * 60, 10) for i in range(4)]
    seeds["png_palette_trns"] = (0, png(6, 5, 3, 2, palette=palette, trns=bytes([0, 128, 255])))
    seeds["png_grey_trns"] = (1, png(5, 5, 0, 8, trns=struct.pack(">H", 12)))
    seeds["png_rgb_trns"] = (0, png(5, 5, 2, 8, trns=struct.pack(">HHH", 0, 5, 10)))

    gif_source = pattern("RGB", (12, 9)).convert("P", palette=Image.ADAPTIVE, colors=16)
    seeds["gif_global_map"] = (0, pillow(gif_source, "GIF", interlace=False))
    seeds["gif_interlaced"] = (3, pillow(gif_source, "GIF", interlace=True))
    seeds["gif_transparent"] = (0, pillow(gif_source, "GIF", transparency=3))
    frames = [pattern("RGB", (10, 8)).rotate(90 * k).convert("P", palette=Image.ADAPTIVE, colors=8) for k in range(3)]
    seeds["gif_animated_local_maps"] = (3, pillow(frames[0], "GIF", save_all=True, append_images=frames[1:],
                                                  duration=50, loop=0, optimize=False))

    picture = pattern("RGB", (24, 16))
    seeds["jpeg_baseline"] = (0, pillow(picture, "JPEG", quality=75))
    seeds["jpeg_progressive"] = (2, pillow(picture, "JPEG", quality=75, progressive=True))
    seeds["jpeg_grey"] = (0, pillow(picture.convert("L"), "JPEG", quality=60))
    seeds["jpeg_cmyk"] = (2, pillow(picture.convert("CMYK"), "JPEG", quality=60))
    seeds["jpeg_subsampled_restart"] = (0, pillow(picture, "JPEG", quality=50, subsampling=2, restart_marker_blocks=1))

    for name, (mode, data) in seeds.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(bytes([mode]) + data)


if __name__ == "__main__":
    main(sys.argv[1])
