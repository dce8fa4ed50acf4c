#!/usr/bin/env python3
"""Makes every sound file a resource list's [sounds] section names.

    gamesound.py LIST OUTDIR SYNTH STAMP

By the file's folder and extension:
  music/NAME.ogg  the k-th snd_intro_ line is the intro of track k, the k-th
                  snd_loop_ line its loop: vimble-synth, then oggenc (stereo)
  sfx/NAME.wav    vimble-synth effect NAME
  sfx/NAME.ogg    the same, encoded by oggenc (mono)
  vox/NAME.wav    espeak-ng speaking the line VOX gives for NAME
oggenc gets a fixed serial per file, so the same list gives the same bytes.
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import zlib

VOX = {
    "snd_vox_get_ready": "get ready",
    "snd_vox_gameover": "game over",
    "snd_vox_caution": "caution",
    "snd_vox_cannon": "cannon",
    "snd_vox_extra_ship": "extra ship",
    "snd_vox_megablast": "megablast",
    "snd_vox_achievement_unlocked": "achievement unlocked",
}
TOOLS = {"oggenc": "vorbis-tools", "espeak-ng": "espeak-ng"}


def read_sounds(path):
    """(line, name, file) of every [sounds] line."""
    out, section = [], None
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            if line.startswith("["):
                section = line
                continue
            if section == "[sounds]":
                m = re.search(r'\bfile="([^"]+)"', line)
                out.append((number, line.split()[0], m.group(1) if m else None))
    return out


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise RuntimeError(" ".join(command) + ": " + result.stderr.decode(errors="replace").strip())


def make(job):
    kind, name, target, synth, arg = job
    tmp = target + ".part"
    if kind == "vox":
        run(["espeak-ng", "-w", tmp, arg])
    elif kind == "music":
        run([synth, "music", str(arg[0]), arg[1], tmp])
    else:
        run([synth, "effect", name, tmp])
    if target.endswith(".ogg"):
        wav = tmp + ".wav"
        os.replace(tmp, wav)
        run(["oggenc", "-Q", "-q", "1", "-s", str(zlib.crc32(name.encode()) & 0x7FFFFFFF), "-o", tmp, wav])
        os.remove(wav)
    os.replace(tmp, target)


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: gamesound.py LIST OUTDIR SYNTH STAMP")
    listing, outdir, synth, stamp = sys.argv[1:]
    for tool, package in TOOLS.items():
        if shutil.which(tool) is None:
            sys.exit(f"gamesound.py: error: {tool} is missing (Debian package {package})")
    jobs, errors = [], []
    tracks = {"snd_intro_": 0, "snd_loop_": 0}
    for line, name, file in read_sounds(listing):
        where = f"{listing}:{line}: error:"
        if not file:
            continue  # the writer reports it
        target = os.path.join(outdir, file)
        folder = file.split("/")[0]
        if folder == "music":
            part = next((p for p in tracks if name.startswith(p)), None)
            if part is None:
                errors.append(f"{where} music '{name}' is neither snd_intro_ nor snd_loop_")
                continue
            jobs.append(("music", name, target, synth, (tracks[part], "intro" if part == "snd_intro_" else "loop")))
            tracks[part] += 1
        elif folder == "vox":
            if name not in VOX:
                errors.append(f"{where} no voice line for '{name}'")
                continue
            jobs.append(("vox", name, target, synth, VOX[name]))
        elif folder == "sfx":
            jobs.append(("sfx", name, target, synth, None))
        else:
            errors.append(f"{where} '{file}' is in none of music/, sfx/, vox/")
    if errors:
        print("\n".join(errors), file=sys.stderr)
        sys.exit(1)
    for folder in ("music", "sfx", "vox"):
        os.makedirs(os.path.join(outdir, folder), exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        failures = [f for f in pool.map(lambda j: _try(j), jobs) if f]
    if failures:
        print("\n".join(failures), file=sys.stderr)
        sys.exit(1)
    with open(stamp, "w") as f:
        f.write(f"{len(jobs)} sounds\n")


def _try(job):
    try:
        make(job)
        return None
    except (RuntimeError, OSError) as e:
        return f"gamesound.py: error: {job[1]}: {e}"


if __name__ == "__main__":
    main()
