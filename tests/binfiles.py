#!/usr/bin/env python3
"""Writes and checks the engine's binary files independently of the engine.

hiscore-write OUT [--size N] NAME SCORE ...   ten entries at most; "-" is no name
hiscore-dump IN                               one line per entry: "<name>\t<score>"
                                              ("-" for no name); exit 1 when the
                                              file breaks the format
"""
import struct
import sys


def pad(n):
    return (4 - n % 4) % 4


def hiscore_write(args):
    out = args.pop(0)
    size = None
    if args and args[0] == "--size":
        size = int(args[1])
        args = args[2:]
    body = b""
    pairs = list(zip(args[0::2], args[1::2]))
    for name, score in pairs:
        raw = b"" if name == "-" else name.encode("utf-8")
        body += struct.pack("<I", len(raw)) + raw + b"\xf0" * pad(len(raw))
        body += struct.pack("<i", int(score))
    total = 8 + len(body)
    data = b"HISC" + struct.pack("<I", total if size is None else size) + body
    with open(out, "wb") as f:
        f.write(data)


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def hiscore_dump(args):
    with open(args[0], "rb") as f:
        data = f.read()
    if data[:4] != b"HISC":
        fail("no HISC magic")
    (size,) = struct.unpack_from("<I", data, 4)
    if size != len(data):
        fail("size field %d, file %d bytes" % (size, len(data)))
    at = 8
    for _ in range(10):
        (n,) = struct.unpack_from("<I", data, at)
        at += 4
        name = data[at:at + n]
        at += n
        if data[at:at + pad(n)] != b"\xf0" * pad(n):
            fail("padding is not 0xF0 at %d" % at)
        at += pad(n)
        (score,) = struct.unpack_from("<i", data, at)
        at += 4
        print("%s\t%d" % (name.decode("utf-8") if n else "-", score))
    if at != len(data):
        fail("%d bytes after the ten entries" % (len(data) - at))


if __name__ == "__main__":
    command = sys.argv[1]
    {"hiscore-write": hiscore_write, "hiscore-dump": hiscore_dump}[command](sys.argv[2:])
