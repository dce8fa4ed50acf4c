#!/usr/bin/env python3
"""Seeds of the sound fuzz target: WAV images written here (8- and 16-bit PCM,
mono and stereo, with extra chunks and an odd-sized one) and Ogg Vorbis made
from them by oggenc, as the game's own sounds are made (tools/GameAudio). Each
seed starts with the byte that picks the kind: 0 WAV, 1 Ogg decoded at load,
2 Ogg streamed.

    sound_seeds.py FOLDER
"""
import math
import os
import struct
import subprocess
import sys
import tempfile


def chunk(kind, data):
    padded = data + (b"\x00" if len(data) % 2 else b"")
    return kind + struct.pack("<I", len(data)) + padded


def wav(rate, channels, bits, frames, extra=b""):
    samples = []
    for n in range(frames):
        for c in range(channels):
            v = math.sin(2 * math.pi * (440 + 220 * c) * n / rate)
            samples.append(int(v * 100 + 128) if bits == 8 else int(v * 12000))
    data = bytes(samples) if bits == 8 else struct.pack("<%dh" % len(samples), *samples)
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * block, block, bits)
    body = b"WAVE" + chunk(b"fmt ", fmt) + extra + chunk(b"data", data)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def ogg(wave, folder):
    with tempfile.TemporaryDirectory() as tmp:
        source, target = os.path.join(tmp, "in.wav"), os.path.join(tmp, "out.ogg")
        with open(source, "wb") as f:
            f.write(wave)
        subprocess.run(["oggenc", "-Q", "-q", "0", "-s", "4321", "-o", target, source], check=True)
        with open(target, "rb") as f:
            return f.read()


def main(folder):
    os.makedirs(folder, exist_ok=True)
    mono16 = wav(8000, 1, 16, 400)
    stereo16 = wav(11025, 2, 16, 300)
    seeds = {
        "wav_mono16": (0, mono16),
        "wav_stereo16": (0, stereo16),
        "wav_mono8": (0, wav(8000, 1, 8, 301)),
        "wav_stereo8_list_chunk": (0, wav(8000, 2, 8, 200, chunk(b"LIST", b"INFOISFT\x05\x00\x00\x00seed\x00"))),
        "ogg_mono_decoded": (1, ogg(mono16, folder)),
        "ogg_stereo_decoded": (1, ogg(stereo16, folder)),
        "ogg_mono_streamed": (2, ogg(mono16, folder)),
        "ogg_stereo_streamed": (2, ogg(wav(22050, 2, 16, 3000), folder)),
    }
    for name, (kind, data) in seeds.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(bytes([kind]) + data)


if __name__ == "__main__":
    main(sys.argv[1])
