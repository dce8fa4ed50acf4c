#!/usr/bin/env python3
"""Image fixtures for the decoder tests, written with Pillow, and what Pillow
decodes from them.

    imagefiles.py DIR   writes into DIR:
      palette_trns.png  8 x 2 palette image; entry i has alpha 30 * i
      grey16.png        4 x 1 16-bit grey ramp
      trans5.gif        6 x 4 GIF, raster index = (x + y) % 8, index 5 transparent
      rgb.jpg, rgb.raw  a 37 x 21 colour JPEG and Pillow's RGB decoding of it
      progressive.jpg   the same picture as a progressive JPEG
      grey.jpg          16 x 8 grey JPEG, value 17 * x
      strip.png         100 x 20 RGBA, pixel (x, y) = (x, y, 7, 255)
      back.png          8 x 4 RGB: (200, 100, 50) where x * y % 3 == 1, else (10, 20, 30)
      big.png           64 x 64 RGBA, pixel (x, y) = (x * 4, y * 4, 9, 255)
      s48.png           48 x 8 RGBA, pixel (x, y) = (x * 5, y * 30, 1, 200 + x)
      wide.png          5000 x 10 RGB of (1, 2, 3), wider than any texture
"""
import os
import sys

from PIL import Image


def main(out):
    pal = Image.new("P", (8, 2))
    pal.putpalette([v for i in range(8) for v in (i * 10, i * 20, i * 30)])
    pal.putdata([x for _ in range(2) for x in range(8)])
    pal.save(os.path.join(out, "palette_trns.png"), transparency=bytes(30 * i for i in range(8)))

    grey = Image.new("I;16", (4, 1))
    grey.putdata([0, 0x1234, 0x80FF, 0xFFFF])
    grey.save(os.path.join(out, "grey16.png"))

    gif = Image.new("P", (6, 4))
    gif.putpalette([v for i in range(8) for v in (i * 31, 255 - i * 31, i * 7)])
    gif.putdata([(x + y) % 8 for y in range(4) for x in range(6)])
    gif.save(os.path.join(out, "trans5.gif"), transparency=5)

    rgb = Image.new("RGB", (37, 21))
    rgb.putdata([((x * 7) % 256, (y * 12) % 256, (x * y) % 256) for y in range(21) for x in range(37)])
    rgb.save(os.path.join(out, "rgb.jpg"), quality=80)
    rgb.save(os.path.join(out, "progressive.jpg"), quality=80, progressive=True)
    with Image.open(os.path.join(out, "rgb.jpg")) as back:
        with open(os.path.join(out, "rgb.raw"), "wb") as f:
            f.write(back.convert("RGB").tobytes())

    g = Image.new("L", (16, 8))
    g.putdata([17 * x for _ in range(8) for x in range(16)])
    g.save(os.path.join(out, "grey.jpg"), quality=100)

    strip = Image.new("RGBA", (100, 20))
    strip.putdata([(x, y, 7, 255) for y in range(20) for x in range(100)])
    strip.save(os.path.join(out, "strip.png"))

    back = Image.new("RGB", (8, 4))
    back.putdata([(200, 100, 50) if x * y % 3 == 1 else (10, 20, 30) for y in range(4) for x in range(8)])
    back.save(os.path.join(out, "back.png"))

    big = Image.new("RGBA", (64, 64))
    big.putdata([(x * 4, y * 4, 9, 255) for y in range(64) for x in range(64)])
    big.save(os.path.join(out, "big.png"))

    s48 = Image.new("RGBA", (48, 8))
    s48.putdata([(x * 5, y * 30, 1, 200 + x) for y in range(8) for x in range(48)])
    s48.save(os.path.join(out, "s48.png"))

    Image.new("RGB", (5000, 10), (1, 2, 3)).save(os.path.join(out, "wide.png"))


if __name__ == "__main__":
    main(sys.argv[1])
