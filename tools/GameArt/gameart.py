#!/usr/bin/env python3
"""Draws every sprite a resource list asks for with image= and frame_count=.

    gameart.py LIST OUTDIR [STAMP]

Each sprite is drawn by the painter its name picks, from a random generator
seeded with the sprite's name, so the same list always gives the same bytes.
The frames of a sprite lie side by side in OUTDIR/<image>. A sprite no painter
knows is an error at its line, and nothing of the run is kept.
"""
import math
import os
import random
import re
import sys
import zlib

try:
    from PIL import Image, ImageDraw
except ImportError:
    sys.exit("gameart.py: error: PIL is missing (Debian package python3-pil)")

# Nothing is written into the source tree: no byte-code cache beside the modules.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import glyphs  # noqa: E402

WHITE = (255, 255, 255)
PLAYER = {1: (132, 220, 255), 2: (254, 148, 7), 3: (166, 227, 18), 4: (247, 166, 247)}
# The game's fonts: the space to 'Z' with a backslash after '/'.
GAME_MAP = " !\"#$%&'()*+,-./\\0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ"
# The configurator's fonts: 88 characters, the 89th frame maps none.
C64_MAP = "@abcdefghijklmnopqrstuvwxyz[\u00a3] !\"#$%&'()*+,-./0123456789:;<=>?ABCDEFGHIJKLMNOPQRSTUVWXYZ"
SPEECH = ["HELP!", "OUCH!", "NOOO!", "YIKES", "ARGH!", "OOF!", "EEK!", "HEY!", "WAH!", "ZAP!", "POW!", "BAM!",
          "OH NO", "DRAT!", "RATS!", "BAH!", "GRR!", "YES!", "GO!", "HAH!", "TAKE", "FIGHT", "UGH!", "OI!", "WHOA!",
          "BOOM!", "CHARGE", "SAVE", "DUCK!"]


def shade(c, f):
    return tuple(max(0, min(255, int(v * f))) for v in c[:3])


def frame_image(w, h):
    return Image.new("RGBA", (w, h), (0, 0, 0, 0))


# ---- fonts ---------------------------------------------------------------

def paint_font(name, w, h, n, rng):
    colour = WHITE
    m = re.search(r"_p([1-4])$", name)
    if m:
        colour = PLAYER[int(m.group(1))]
    charmap = C64_MAP if "c64" in name else GAME_MAP
    scale = max(1, min((w - 1) // 5, (h - 1) // 5)) if min(w, h) > 6 else 1
    gw = gh = 5 * scale
    ox, oy = max(0, (w - gw) // 2), max(0, (h - gh) // 2)
    if h == 5:
        oy = 0
    frames = []
    for k in range(n):
        img = frame_image(w, h)
        if k < len(charmap):
            px = img.load()
            glyphs.draw_text(px, ox, oy, charmap[k], colour + (255,), scale)
            if scale >= 2:
                # A darker shadow under each big glyph keeps it readable on any ground.
                shadow = frame_image(w, h)
                glyphs.draw_text(shadow.load(), ox + 1, oy + 1, charmap[k], shade(colour, 0.45) + (255,), scale)
                shadow.alpha_composite(img)
                img = shadow
        frames.append(img)
    return frames


# ---- player ships --------------------------------------------------------

def ship_pixels(frame):
    """The ship's silhouette: {(x, y): part}. Frame 0 level, 1-2 banking right, 3-4 left."""
    bank = [0, 1, 2, -1, -2][frame]
    cut = abs(bank)
    pts = {}
    # Cockpit: column 7 in row 0, columns 6-8 in rows 1-5, column 7 in row 6.
    pts[(7, 0)] = "cockpit"
    for y in range(1, 6):
        for x in (6, 7, 8):
            pts[(x, y)] = "cockpit"
    pts[(7, 6)] = "cockpit"
    for y in range(6, 14):
        for x in range(5, 10):
            pts.setdefault((x, y), "body")
    # Wings shrink towards the side the ship banks to; fins sit at the tips with a gap.
    left_span, right_span = 4 - (cut if bank < 0 else cut // 2), 4 - (cut if bank > 0 else cut // 2)
    for y in range(8, 13):
        for x in range(5 - left_span, 5):
            if y >= 8 + (5 - x) // 2:
                pts.setdefault((x, y), "wing")
        for x in range(10, 10 + right_span):
            if y >= 8 + (x - 9) // 2:
                pts.setdefault((x, y), "wing")
    lf, rf = 5 - left_span - 2, 10 + right_span + 1
    for y in range(7, 14):
        pts[(lf, y)] = "fin"
        pts[(rf, y)] = "fin"
    pts[(7, 14)] = "engine"
    return {p: v for p, v in pts.items() if 0 <= p[0] < 16 and 0 <= p[1] < 16}


def ship_frames(w, h, n, colour):
    """Each frame's ship, every pixel in the colour its part is given."""
    frames = []
    for k in range(n):
        img = frame_image(w, h)
        px = img.load()
        for (x, y), part in ship_pixels(k).items():
            px[x, y] = colour[part] + (255,)
        frames.append(img)
    return frames


def paint_ship(name, w, h, n, rng):
    player = int(re.search(r"spr_p([1-4])$", name).group(1))
    base = PLAYER[player]
    return ship_frames(w, h, n, {"cockpit": (255, 255, 255), "body": base, "wing": shade(base, 0.65),
                                 "fin": shade(base, 0.45), "engine": (255, 200, 80)})


def paint_player_mask(name, w, h, n, rng):
    return ship_frames(w, h, n, dict.fromkeys(("cockpit", "body", "wing", "fin", "engine"), WHITE))


def paint_glow(name, w, h, n, rng):
    frames = []
    for k in range(n):
        img = frame_image(w, h)
        px = img.load()
        pts = ship_pixels(k)
        for y in range(h):
            for x in range(w):
                d = min((abs(x - 4 - sx) + abs(y - 4 - sy) for sx, sy in pts), default=99)
                if d <= 3:
                    px[x, y] = (255, 255, 255, int(200 * (1 - d / 4)))
        frames.append(img)
    return frames


# ---- shapes --------------------------------------------------------------

def blob(w, h, rng, points=11):
    """A closed irregular outline filling most of the w x h box."""
    cx, cy = (w - 1) / 2, (h - 1) / 2
    out = []
    for i in range(points):
        a = 2 * math.pi * i / points + rng.uniform(-0.2, 0.2)
        r = rng.uniform(0.72, 1.0)
        out.append((cx + math.cos(a) * cx * r, cy + math.sin(a) * cy * r))
    return out


def paint_rock(name, w, h, n, rng):
    outline = blob(w, h, rng)
    base = rng.choice([(120, 104, 92), (104, 100, 110), (128, 112, 84), (96, 96, 96)])
    img = frame_image(w, h)
    d = ImageDraw.Draw(img)
    d.polygon(outline, fill=base + (255,), outline=shade(base, 0.55) + (255,))
    px = img.load()
    for _ in range(max(2, w * h // 120)):
        x, y = rng.randrange(2, max(3, w - 2)), rng.randrange(2, max(3, h - 2))
        r = rng.randint(1, max(1, min(w, h) // 8))
        for yy in range(y - r, y + r + 1):
            for xx in range(x - r, x + r + 1):
                if 0 <= xx < w and 0 <= yy < h and px[xx, yy][3] and (xx - x) ** 2 + (yy - y) ** 2 <= r * r:
                    px[xx, yy] = shade(base, 0.7 if (xx - x) + (yy - y) > 0 else 1.25) + (255,)
    return [img] * 0 + [img.copy() for _ in range(n)]


def symmetric_ship(w, h, rng, colour, frame, frames):
    """A mirror-symmetric craft with a light that moves with the frame."""
    img = frame_image(w, h)
    px = img.load()
    half = (w + 1) // 2
    for y in range(h):
        span = int(half * (0.35 + 0.65 * math.sin(math.pi * (y + 0.5) / h) ** 0.6))
        for x in range(half - span, half):
            if rng.random() < 0.9:
                c = colour if (x + y) % 5 else shade(colour, 0.6)
                px[x, y] = c + (255,)
                px[w - 1 - x, y] = c + (255,)
    lx = int((frame + 0.5) * w / frames) if frames > 1 else w // 2
    for yy in range(h // 2 - 1, h // 2 + 1):
        for xx in (lx - 1, lx):
            if 0 <= xx < w:
                px[xx, yy] = (255, 64, 64, 255)
    return img


# ---- enemies -------------------------------------------------------------
# Drawn like the players' ships: flat parts in a few shades with a darker rim,
# lit cockpits and hot engines. Enemies fly down the screen, so their noses
# point down; the bomber crosses it and is seen from above, nose first.

ENEMY_RED = (210, 64, 56)
HULL = (150, 156, 170)


def outline(img, colour):
    """A one-pixel darker rim around everything drawn (inside the frame)."""
    px = img.load()
    w, h = img.size
    edge = []
    for y in range(h):
        for x in range(w):
            if not px[x, y][3]:
                continue
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                xx, yy = x + dx, y + dy
                if not (0 <= xx < w and 0 <= yy < h) or not px[xx, yy][3]:
                    edge.append((x, y))
                    break
    for x, y in edge:
        px[x, y] = colour + (255,)
    return img


def mirror_polygon(points, w):
    """A polygon given by its left half, closed by its mirror image."""
    right = [(w - 1 - x, y) for x, y in reversed(points)]
    return points + right


def polygon(d, points, colour):
    d.polygon(points, fill=colour + (255,))


def lamp(px, x, y, colour, w, h):
    if 0 <= x < w and 0 <= y < h:
        px[x, y] = colour + (255,)


def paint_pirate(name, w, h, n, rng):
    """A dart-winged fighter, nose down; frames: level, banking left, banking right."""
    frames = []
    for k in range(n):
        img = frame_image(w, h)
        d = ImageDraw.Draw(img)
        left = {0: 7, 1: 4, 2: 7}[k]
        right = {0: 7, 1: 7, 2: 4}[k]
        cx = w // 2
        # Wings swept back (upwards on screen), shorter on the side it banks to.
        polygon(d, [(cx - 1, 5), (cx - 1 - left, 1), (cx - 1 - left, 4), (cx - 2, 11)], shade(ENEMY_RED, 0.7))
        polygon(d, [(cx, 5), (cx + right, 1), (cx + right, 4), (cx + 1, 11)], shade(ENEMY_RED, 0.7))
        # Fuselage and its nose.
        d.rectangle([cx - 2, 0, cx + 1, 11], fill=ENEMY_RED + (255,))
        polygon(d, [(cx - 2, 11), (cx + 1, 11), (cx, 15), (cx - 1, 15)], ENEMY_RED)
        outline(img, shade(ENEMY_RED, 0.4))
        px = img.load()
        for y in (8, 9, 10):
            lamp(px, cx - 1, y, (255, 230, 120), w, h)
            lamp(px, cx, y, (255, 230, 120), w, h)
        lamp(px, cx - 1, 0, (255, 170, 60), w, h)
        lamp(px, cx, 0, (255, 170, 60), w, h)
        # Wing-tip guns.
        lamp(px, cx - 1 - left, 5, WHITE, w, h)
        lamp(px, cx + right, 5, WHITE, w, h)
        frames.append(img)
    return frames


def paint_bat(name, w, h, n, rng):
    """A living bat-craft: a dark body with glowing eyes and wings that flap through four frames."""
    body = (120, 60, 170)
    wing = (170, 90, 220)
    frames = []
    for k in range(n):
        img = frame_image(w, h)
        d = ImageDraw.Draw(img)
        lift = [0, 3, 5, 3][k]
        cx = w / 2 - 0.5
        for side in (-1, 1):
            tip = (cx + side * 7.5, 3 + lift)
            mid = (cx + side * 5, 7 + lift // 2)
            root = (cx + side * 1.5, 6)
            polygon(d, [root, tip, (cx + side * 6.5, 9 + lift // 2), mid, (cx + side * 3.5, 11), (cx + side * 1.5, 10)],
                    wing)
        d.ellipse([cx - 2.5, 4, cx + 2.5, 13], fill=body + (255,))
        polygon(d, [(cx - 2, 5), (cx - 2.5, 2), (cx - 0.5, 4)], body)
        polygon(d, [(cx + 2, 5), (cx + 2.5, 2), (cx + 0.5, 4)], body)
        outline(img, shade(body, 0.45))
        px = img.load()
        lamp(px, int(cx - 1), 9, (255, 240, 90), w, h)
        lamp(px, int(cx + 2), 9, (255, 240, 90), w, h)
        frames.append(img)
    return frames


def paint_bomber(name, w, h, n, rng):
    """A heavy bomber seen from above, flying right (LR) or left (RL); its engines glow in turn."""
    hull = (90, 130, 90)
    frames = []
    for k in range(n):
        img = frame_image(w, h)
        d = ImageDraw.Draw(img)
        cy = h / 2 - 0.5
        # Fuselage from tail (left) to nose (right).
        d.rectangle([1, cy - 2, 12, cy + 2], fill=hull + (255,))
        polygon(d, [(12, cy - 2), (15, cy), (12, cy + 2)], hull)
        # Broad wings and a tail plane.
        polygon(d, [(5, cy - 2), (9, cy - 2), (6, 0), (4, 0)], shade(hull, 0.75))
        polygon(d, [(5, cy + 2), (9, cy + 2), (6, h - 1), (4, h - 1)], shade(hull, 0.75))
        polygon(d, [(0, cy - 5), (2, cy - 5), (3, cy), (2, cy + 5), (0, cy + 5)], shade(hull, 0.6))
        outline(img, shade(hull, 0.4))
        px = img.load()
        # The cockpit and the bomb bay.
        lamp(px, 12, int(cy), (140, 220, 255), w, h)
        lamp(px, 12, int(cy) + 1, (140, 220, 255), w, h)
        for x in (7, 8):
            lamp(px, x, int(cy), (40, 40, 40), w, h)
            lamp(px, x, int(cy) + 1, (40, 40, 40), w, h)
        # Four engines under the wings, lit one after another.
        for i, (x, y) in enumerate(((5, 2), (5, 5), (5, h - 6), (5, h - 3))):
            lamp(px, x - 1, y, (255, 220, 80) if i == k % 4 else (255, 120, 40), w, h)
        if name.endswith("_RL"):
            img = img.transpose(Image.FLIP_LEFT_RIGHT)
        frames.append(img)
    return frames


def paint_dropper(name, w, h, n, rng):
    """A cargo pod with a glowing power cell in a cage, nose down; its exhaust port on top."""
    hull = (200, 200, 210)
    img = frame_image(w, h)
    d = ImageDraw.Draw(img)
    cx = w / 2 - 0.5
    d.rectangle([cx - 5, 4, cx + 5, 15], fill=hull + (255,))
    polygon(d, [(cx - 5, 15), (cx + 5, 15), (cx + 2, h - 1), (cx - 2, h - 1)], hull)
    d.rectangle([cx - 3, 0, cx + 3, 4], fill=shade(hull, 0.6) + (255,))
    # Side fins.
    polygon(d, [(cx - 5, 5), (0, 10), (0, 14), (cx - 5, 12)], shade(hull, 0.7))
    polygon(d, [(cx + 5, 5), (w - 1, 10), (w - 1, 14), (cx + 5, 12)], shade(hull, 0.7))
    outline(img, shade(hull, 0.4))
    d = ImageDraw.Draw(img)
    # The power cell the pod carries: green, with a white core.
    d.rectangle([cx - 2.5, 7, cx + 2.5, 13], fill=(80, 230, 110, 255))
    d.rectangle([cx - 0.5, 8, cx + 0.5, 12], fill=WHITE + (255,))
    d.line([(cx - 2.5, 10), (cx + 2.5, 10)], fill=shade(hull, 0.4) + (255,))
    return [img.copy() for _ in range(n)]


def paint_frigate(name, w, h, n, rng):
    """A long warship, bow down, with a gun turret on each side firing sideways."""
    hull = (120, 130, 150)
    img = frame_image(w, h)
    d = ImageDraw.Draw(img)
    half = mirror_polygon([(13, 0), (10, 4), (10, 30), (13, h - 1)], w)
    polygon(d, half, hull)
    # Sponsons carry the side guns at the heights the volleys leave from (centre -8 and +8).
    cy = h // 2
    for y in (cy - 8, cy + 8):
        d.rectangle([4, y - 2, w - 5, y + 2], fill=shade(hull, 0.8) + (255,))
        d.rectangle([0, y - 1, 3, y], fill=shade(hull, 0.55) + (255,))
        d.rectangle([w - 4, y - 1, w - 1, y], fill=shade(hull, 0.55) + (255,))
    # Engine block at the stern, under the exhaust.
    d.rectangle([11, 0, w - 12, 3], fill=shade(hull, 0.6) + (255,))
    outline(img, shade(hull, 0.4))
    px = img.load()
    # Bridge, deck stripes and the bow light.
    for y in range(cy - 3, cy + 3):
        for x in (w // 2 - 1, w // 2):
            lamp(px, x, y, (140, 220, 255), w, h)
    for y in range(6, h - 6, 4):
        lamp(px, 12, y, ENEMY_RED, w, h)
        lamp(px, w - 13, y, ENEMY_RED, w, h)
    lamp(px, w // 2 - 1, h - 2, (255, 80, 60), w, h)
    lamp(px, w // 2, h - 2, (255, 80, 60), w, h)
    for y in (cy - 8, cy + 8):
        lamp(px, 0, y, WHITE, w, h)
        lamp(px, w - 1, y, WHITE, w, h)
    return [img.copy() for _ in range(n)]


def paint_tank(name, w, h, n, rng):
    """The tank: a square armoured boss with side thrusters, a belly jet, a fan gun at its
    front and two exhausts at its back; its running lights chase round in four frames."""
    armour = (200, 150, 60)
    frames = []
    for k in range(n):
        img = frame_image(w, h)
        d = ImageDraw.Draw(img)
        polygon(d, [(6, 2), (25, 2), (29, 6), (29, 24), (24, 29), (7, 29), (2, 24), (2, 6)], armour)
        # Side thruster pods and belly jet (flames burn beyond them).
        d.rectangle([0, 12, 3, 19], fill=shade(armour, 0.55) + (255,))
        d.rectangle([w - 4, 12, w - 1, 19], fill=shade(armour, 0.55) + (255,))
        d.rectangle([13, 28, 18, h - 1], fill=shade(armour, 0.55) + (255,))
        # Exhaust stacks at the back (puffs leave from 8 left and right of the centre).
        d.rectangle([6, 0, 9, 3], fill=shade(armour, 0.5) + (255,))
        d.rectangle([w - 10, 0, w - 7, 3], fill=shade(armour, 0.5) + (255,))
        d.rectangle([7, 7, 24, 24], fill=shade(armour, 0.8) + (255,))
        outline(img, shade(armour, 0.4))
        d = ImageDraw.Draw(img)
        # The turret and its five-barrel fan gun, pointing down.
        d.ellipse([10, 10, 21, 21], fill=shade(armour, 1.15) + (255,), outline=shade(armour, 0.4) + (255,))
        for x in (12, 14, 15, 16, 18):
            d.line([(x + (x - 15) * 0.3, 21), (x + (x - 15) * 0.6, 26)], fill=(60, 60, 60, 255))
        d.rectangle([14, 13, 17, 16], fill=(140, 220, 255, 255))
        px = img.load()
        lights = [(5, 5), (26, 5), (26, 26), (5, 26)]
        for i, (x, y) in enumerate(lights):
            lamp(px, x, y, (255, 80, 60) if i == k % 4 else (120, 40, 30), w, h)
        frames.append(img)
    return frames


def paint_deathwing(name, w, h, n, rng):
    """The deathwing: a wide flying wing that fires rings from its core; exhausts front and back."""
    skin = (90, 60, 130)
    img = frame_image(w, h)
    d = ImageDraw.Draw(img)
    polygon(d, [(0, 4), (7, 3), (13, 5), (15, 1), (16, 1), (18, 5), (24, 3), (31, 4),
                (31, 11), (25, 9), (19, 11), (16, 14), (15, 14), (12, 11), (6, 9), (0, 11)], skin)
    # Claws at the wing tips.
    d.line([(0, 11), (0, 14)], fill=shade(skin, 0.7) + (255,))
    d.line([(w - 1, 11), (w - 1, 14)], fill=shade(skin, 0.7) + (255,))
    outline(img, shade(skin, 0.45))
    d = ImageDraw.Draw(img)
    # The glowing core, the ribs, the engine vents at 8 pixels left and right of the centre.
    d.ellipse([12, 4, 19, 11], fill=(220, 120, 255, 255), outline=(255, 220, 255, 255))
    d.point([(15, 7), (16, 7), (15, 8), (16, 8)], fill=WHITE + (255,))
    for x in (3, 6, 9):
        d.line([(x, 5), (x + 1, 9)], fill=shade(skin, 1.4) + (255,))
        d.line([(w - 1 - x, 5), (w - 2 - x, 9)], fill=shade(skin, 1.4) + (255,))
    for x in (7, 8, w - 9, w - 8):
        d.point([(x, 3), (x, 9)], fill=(255, 140, 60, 255))
    return [img.copy() for _ in range(n)]


def paint_leviathan(name, w, h, n, rng):
    """The leviathan: a round armoured hull around one great aiming eye, with side and belly
    jets and two exhausts at its back."""
    shell = (60, 150, 140)
    img = frame_image(w, h)
    d = ImageDraw.Draw(img)
    d.ellipse([2, 2, 29, 29], fill=shell + (255,))
    # Armour plates.
    for a in range(0, 360, 45):
        x, y = 15.5 + 11 * math.cos(math.radians(a)), 15.5 + 11 * math.sin(math.radians(a))
        d.ellipse([x - 3, y - 3, x + 3, y + 3], fill=shade(shell, 0.75) + (255,))
    d.rectangle([0, 13, 2, 18], fill=shade(shell, 0.5) + (255,))
    d.rectangle([w - 3, 13, w - 1, 18], fill=shade(shell, 0.5) + (255,))
    d.rectangle([13, 28, 18, h - 1], fill=shade(shell, 0.5) + (255,))
    d.rectangle([6, 0, 9, 4], fill=shade(shell, 0.5) + (255,))
    d.rectangle([w - 10, 0, w - 7, 4], fill=shade(shell, 0.5) + (255,))
    outline(img, shade(shell, 0.4))
    d = ImageDraw.Draw(img)
    # The eye: white, a green iris, a dark pupil looking down.
    d.ellipse([9, 9, 22, 22], fill=(235, 240, 230, 255), outline=shade(shell, 0.4) + (255,))
    d.ellipse([12, 13, 19, 20], fill=(110, 240, 130, 255))
    d.ellipse([14, 15, 17, 19], fill=(20, 30, 20, 255))
    d.point([(13, 14)], fill=WHITE + (255,))
    return [img.copy() for _ in range(n)]


ENEMY_PAINTERS = {"spr_pirate": paint_pirate, "spr_bat": paint_bat, "spr_bomber_LR": paint_bomber,
                  "spr_bomber_RL": paint_bomber, "spr_powdropper": paint_dropper, "spr_bigship02": paint_frigate,
                  "spr_bigship01": paint_tank, "spr_bigship03": paint_deathwing, "spr_bigship04": paint_leviathan}


def paint_enemy(name, w, h, n, rng):
    return ENEMY_PAINTERS[name](name, w, h, n, rng)


def paint_silhouette(name, w, h, n, rng):
    """A boss's hit flash: its first frame in white."""
    ship = name.replace("_mask", "")
    img = paint_enemy(ship, w, h, 1, random.Random(zlib.crc32(ship.encode())))[0]
    out = frame_image(w, h)
    px, sp = out.load(), img.load()
    for y in range(h):
        for x in range(w):
            if sp[x, y][3]:
                px[x, y] = WHITE + (255,)
    return [out.copy() for _ in range(n)]


def radial(w, h, n, colours, grow=True, ring=False):
    frames = []
    cx, cy = (w - 1) / 2, (h - 1) / 2
    for k in range(n):
        img = frame_image(w, h)
        d = ImageDraw.Draw(img)
        t = (k + 1) / n
        r = max(1.0, min(cx, cy) * (t if grow else 1 - 0.5 * t))
        c = colours[k * len(colours) // n]
        alpha = int(255 * (1 - 0.6 * t))
        if ring:
            width = max(1, int(r / 4))
            d.ellipse([cx - r, cy - r, cx + r, cy + r], outline=c + (alpha,), width=width)
        else:
            d.ellipse([cx - r, cy - r, cx + r, cy + r], fill=c + (alpha,))
            inner = r * 0.5
            d.ellipse([cx - inner, cy - inner, cx + inner, cy + inner], fill=(255, 255, 220, alpha))
        frames.append(img)
    return frames


FIRE = [(255, 255, 200), (255, 220, 80), (255, 150, 40), (220, 80, 30), (140, 50, 40)]


def paint_blast(name, w, h, n, rng):
    if "blue" in name:
        return radial(w, h, n, [(200, 230, 255), (120, 180, 255), (60, 110, 230)])
    if "ring" in name:
        return radial(w, h, n, [(255, 255, 255), (200, 220, 255)], ring=True)
    return radial(w, h, n, FIRE)


def paint_big_blast(name, w, h, n, rng):
    img = frame_image(w, h)
    d = ImageDraw.Draw(img)
    for i in range(10):
        r = (w / 2 - 1) * (1 - i / 10)
        d.ellipse([w / 2 - r, h / 2 - r, w / 2 + r, h / 2 + r], fill=(255, 255, 255, 25 + i * 20))
    return [img] * n


def paint_debris(name, w, h, n, rng):
    m = re.search(r"_p([1-4])_", name)
    colour = PLAYER[int(m.group(1))] if m else (200, 200, 200)
    parts = [(rng.uniform(-1, 1), rng.uniform(-1, 1)) for _ in range(10)]
    frames = []
    for k in range(n):
        img = frame_image(w, h)
        d = ImageDraw.Draw(img)
        t = (k + 1) / n
        for i, (vx, vy) in enumerate(parts):
            x, y = w / 2 + vx * t * w / 2.2, h / 2 + vy * t * h / 2.2
            c = colour if i % 2 else FIRE[min(k * len(FIRE) // n, len(FIRE) - 1)]
            d.rectangle([x - 1, y - 1, x + (i % 2), y + (i % 2)], fill=c + (255,))
        frames.append(img)
    return frames


def paint_flame(name, w, h, n, rng):
    m = re.search(r"_p([1-4])_", name)
    colour = PLAYER[int(m.group(1))]
    frames = []
    for k in range(n):
        img = frame_image(w, h)
        d = ImageDraw.Draw(img)
        length = h // 2 + (k % 4) * h // 10
        cx = w / 2 - 0.5
        if "flare" in name:
            r = 2 + k * (w / 2 - 2) / max(1, n - 1)
            d.ellipse([cx - r, h / 2 - r, cx + r, h / 2 + r], outline=colour + (255,))
            d.point([(cx, h / 2)], fill=WHITE + (255,))
        else:
            d.polygon([(cx - 2, 0), (cx + 2, 0), (cx, length)], fill=colour + (255,))
            d.line([(cx, 0), (cx, length - 2)], fill=WHITE + (255,))
        frames.append(img)
    return frames


def enemy_bullet(d, name, w, h, k, n):
    """Each enemy's shot its own shape: a pulsing orb (pirate, bomb, tank), a spinning diamond
    (bat, frigate), a green plasma ring (leviathan), a turning violet star (deathwing)."""
    cx, cy = w / 2 - 0.5, h / 2 - 0.5
    if name == "spr_enemy_bullet":
        r = [1.5, 2.5, 3.5, 2.5, 1.5][k % 5]
        d.ellipse([cx - r, cy - r, cx + r, cy + r], fill=(255, 90, 90, 255))
        d.ellipse([cx - 1, cy - 1, cx + 1, cy + 1], fill=(255, 220, 200, 255))
    elif name == "spr_enemy_bullet2":
        rx, ry = [3.5, 2.5, 1.2, 2.5, 3.5][k % 5], 3.5
        d.polygon([(cx, cy - ry), (cx + rx, cy), (cx, cy + ry), (cx - rx, cy)], fill=(255, 200, 60, 255))
        d.point([(int(cx) + k % 2, int(cy))], fill=WHITE + (255,))
    elif name == "spr_enemy_bullet3":
        d.ellipse([cx - 3.4, cy - 3.4, cx + 3.4, cy + 3.4], outline=(120, 255, 140, 255))
        d.ellipse([cx - 1, cy - 1, cx + 1, cy + 1], fill=(220, 255, 220, 255))
        # A spark runs round the ring.
        a = 2 * math.pi * k / n
        d.point([(round(cx + 3.2 * math.cos(a)), round(cy + 3.2 * math.sin(a)))], fill=WHITE + (255,))
    else:
        a0 = math.pi / 2 * k / n
        pts = []
        for i in range(8):
            r = 3.6 if i % 2 == 0 else 1.4
            a = a0 + math.pi * i / 4
            pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
        d.polygon(pts, fill=(200, 120, 255, 255))
        d.point([(int(cx), int(cy))], fill=WHITE + (255,))


def paint_bullet(name, w, h, n, rng):
    m = re.search(r"_p([1-4])_", name)
    colour = PLAYER[int(m.group(1))] if m else (255, 90, 90)
    frames = []
    for k in range(n):
        img = frame_image(w, h)
        d = ImageDraw.Draw(img)
        if "expire" in name:
            r = 1 + k * (w / 2 - 1) / max(1, n - 1)
            d.ellipse([w / 2 - r, h / 2 - r, w / 2 + r - 1, h / 2 + r - 1], outline=colour + (255 - 30 * k,))
        elif name.startswith("spr_enemy_bullet"):
            enemy_bullet(d, name, w, h, k, n)
        else:
            d.rectangle([2, 2, 5, 13], fill=colour + (255,))
            d.rectangle([3, 2, 4, 5], fill=WHITE + (255,))
        frames.append(img)
    return frames


def paint_item(name, w, h, n, rng):
    colours = {"spr_cannon": (255, 200, 60), "spr_megablast": (255, 80, 80), "spr_extra_life": (120, 255, 120),
               "spr_gem_100": (90, 200, 255), "spr_gem_500": (255, 120, 255), "spr_gem_1000": (255, 240, 120)}
    letters = {"spr_cannon": "C", "spr_megablast": "M", "spr_extra_life": "1"}
    colour = colours[name]
    frames = []
    for k in range(n):
        img = frame_image(w, h)
        d = ImageDraw.Draw(img)
        glint = shade(colour, 1.0 + 0.15 * (k % 4))
        if name.startswith("spr_gem"):
            d.polygon([(w / 2, 1), (w - 2, h / 2), (w / 2, h - 2), (1, h / 2)], fill=glint + (255,),
                      outline=shade(colour, 0.5) + (255,))
            d.point([(w / 2 - 2 + k % 4, h / 2 - 2)], fill=WHITE + (255,))
        else:
            d.rounded_rectangle([0, 0, w - 1, h - 1], radius=3, fill=shade(glint, 0.5) + (255,),
                                outline=glint + (255,))
            glyphs.draw_text(img.load(), (w - 5) // 2, (h - 5) // 2, letters[name], WHITE + (255,))
        frames.append(img)
    return frames


def paint_figure(name, w, h, n, rng):
    suit = (235, 235, 235) if name == "spr_cosmonaut" else (200, 70, 70)
    frames = []
    for k in range(n):
        img = frame_image(w, h)
        d = ImageDraw.Draw(img)
        bob = k % 2
        d.ellipse([9, 1 + bob, 14, 6 + bob], fill=suit + (255,), outline=(60, 60, 80, 255))
        d.point([(12, 3 + bob)], fill=(80, 160, 255, 255))
        d.rectangle([10, 7 + bob, 13, 12], fill=suit + (255,))
        arm = 18 if k == 2 else 15 + k % 3
        d.line([(13, 8 + bob), (arm, 8 + bob - (k == 2))], fill=suit + (255,))
        d.line([(10, 8 + bob), (7 - k % 2, 10)], fill=suit + (255,))
        d.line([(10, 12), (9 - k % 3, 15)], fill=suit + (255,))
        d.line([(13, 12), (14 + k % 2, 15)], fill=suit + (255,))
        frames.append(img)
    return frames


def paint_speech(name, w, h, n, rng):
    words = SPEECH + ["QUACK"]
    frames = []
    for k in range(n):
        img = frame_image(w, h)
        d = ImageDraw.Draw(img)
        d.rounded_rectangle([0, 0, w - 1, 19], radius=5, fill=(255, 255, 255, 255))
        d.polygon([(3, 17), (9, 17), (1, 27)], fill=(255, 255, 255, 255))
        word = words[k]
        width = glyphs.text_width(word, advance=6)
        adv = 6 if width <= w - 2 else 5
        width = glyphs.text_width(word, advance=adv)
        glyphs.draw_text(img.load(), max(1, (w - width) // 2), 7, word, (20, 20, 40, 255), advance=adv)
        frames.append(img)
    return frames


def paint_logo(name, w, h, n, rng):
    text = {"spr_logo_vimble": "VIMBLE", "spr_logo_quorvane": "QUORVANE", "spr_logo_moskel": "MOSKEL",
            "spr_logo_vastrel": "VASTREL", "spr_quorvane": "QUORVANE"}[name]
    advance = 6
    tw = glyphs.text_width(text, advance=advance)
    scale = max(1, min((w - 2) // tw, (h - 2) // 5))
    if tw > w:  # too narrow even at scale 1: letters drawn 5 apart
        advance = max(5, w // len(text))
        tw = glyphs.text_width(text, advance=advance)
    top, bottom = rng.choice([((255, 240, 120), (255, 90, 40)), ((140, 220, 255), (60, 80, 220)),
                              ((255, 160, 255), (140, 40, 200)), ((200, 255, 160), (40, 150, 80))])
    img = frame_image(w, h)
    mask = frame_image(w, h)
    x0, y0 = (w - tw * scale) // 2, (h - 5 * scale) // 2
    glyphs.draw_text(mask.load(), x0, y0, text, WHITE + (255,), scale, advance)
    px, mp = img.load(), mask.load()
    for y in range(h):
        t = (y - y0) / max(1, 5 * scale)
        c = tuple(int(top[i] + (bottom[i] - top[i]) * min(1, max(0, t))) for i in range(3))
        for x in range(w):
            if mp[x, y][3]:
                px[x, y] = c + (255,)
            elif scale > 1 and any(0 <= x + dx < w and 0 <= y + dy < h and mp[x + dx, y + dy][3]
                                   for dx, dy in ((-1, 0), (1, 0), (0, -1), (0, 1))):
                px[x, y] = (20, 20, 30, 255)
    return [img.copy() for _ in range(n)]


def paint_space(name, w, h, n, rng):
    """Stars and a faint nebula; rows wrap, so the bottom row leads into the top one."""
    img = Image.new("RGBA", (w, h), (4, 4, 16, 255))
    px = img.load()
    waves = [(rng.uniform(0, 6.3), rng.randint(1, 3), rng.uniform(0.004, 0.02)) for _ in range(3)]
    for y in range(0, h, 4):
        for x in range(0, w, 4):
            v = sum(math.sin(2 * math.pi * k * y / h + p) * math.cos(x * f + p) for p, k, f in waves)
            if v > 0.8:
                c = (8 + int(10 * v), 6, 24 + int(14 * v), 255)
                for yy in range(y, y + 4):
                    for xx in range(x, x + 4):
                        px[xx, yy] = c
    for _ in range(900):
        x, y = rng.randrange(w), rng.randrange(h)
        b = rng.randint(60, 255)
        px[x, y] = (b, b, min(255, b + 30), 255)
    return [img] * n


def paint_star(name, w, h, n, rng):
    frames = []
    for k in range(n):
        img = frame_image(w, h)
        b = [255, 190, 120][k % 3]
        img.load()[0, 0] = (b, b, 255 if k >= 3 else b, 255)
        frames.append(img)
    return frames


def paint_spark(name, w, h, n, rng):
    img = frame_image(w, h)
    px = img.load()
    for y in range(h):
        px[0, y] = (255, 255, 255, 255 - y * 50)
    return [img] * n


def paint_border(name, w, h, n, rng):
    img = Image.new("RGBA", (w, h), (16, 16, 24, 255))
    d = ImageDraw.Draw(img)
    d.rectangle([20, 20, w - 21, h - 21], fill=(0, 0, 0, 0))
    d.rectangle([18, 18, w - 19, h - 19], outline=(90, 90, 120, 255), width=2)
    return [img] * n


def paint_box_corner(name, w, h, n, rng):
    img = frame_image(w, h)
    d = ImageDraw.Draw(img)
    d.line([(0, 0), (w - 1, 0)], fill=WHITE + (255,), width=2)
    d.line([(0, 0), (0, h - 1)], fill=WHITE + (255,), width=2)
    return [img] * n


def paint_cursor(name, w, h, n, rng):
    frames = []
    for k in range(n):
        img = frame_image(w, h)
        d = ImageDraw.Draw(img)
        c = shade(WHITE, 1 - 0.15 * k)
        d.polygon([(0, 0), (w - 1 - k % 2, h // 2), (0, h - 1)], fill=c + (255,))
        frames.append(img)
    return frames


def paint_button(name, w, h, n, rng):
    frames = []
    right = w - 2 if name == "spr_button_large" else w - 1  # the wide button leaves its last column clear
    for k in range(n):
        img = frame_image(w, h)
        d = ImageDraw.Draw(img)
        face = (112, 164, 178) if k == 0 else (53, 40, 121)
        d.rectangle([0, 0, right, h - 1], fill=face + (255,), outline=(255, 255, 255, 255))
        d.rectangle([2, 2, right - 2, h - 3], outline=shade(face, 0.6) + (255,))
        # The label is drawn before the sprite: its band stays clear.
        d.rectangle([4, h // 2 - 6, right - 4, h // 2 + 5], fill=(0, 0, 0, 0))
        frames.append(img)
    return frames


HUD_SHAPES = [
    ["..#..", ".###.", ".###.", "#####", "#.#.#"],   # ship
    ["..#..", ".###.", ".###.", ".###.", ".###."],   # cannon shell
    [".###.", ".#.#.", ".###.", "#####", ".#.#."],   # cosmonaut
    [".###.", "#####", "#####", "#####", ".###."],   # megablast bomb
    ["..#..", ".###.", "#####", ".###.", "..#.."],   # gem
    [".###.", "#.#.#", "#.###", "#...#", ".###."],   # clock
    [".###.", "#.#.#", "#####", ".###.", ".#.#."],   # skull
]


def paint_hud_icons(name, w, h, n, rng):
    m = re.search(r"_p([1-4])$", name)
    colour = PLAYER[int(m.group(1))] if m else WHITE
    frames = []
    for k in range(n):
        img = frame_image(w, h)
        px = img.load()
        for y, row in enumerate(HUD_SHAPES[k % len(HUD_SHAPES)]):
            for x, c in enumerate(row):
                if c == "#":
                    if m:
                        px[x + 2, y + 2] = shade(colour, 0.5) + (255,)
                    px[x + 1, y + 1] = colour + (255,)
        frames.append(img)
    return frames


def paint_emoticon(name, w, h, n, rng):
    """A face that pops up in the middle of the strip, winks and fades a little each frame."""
    frames = []
    for k in range(n):
        img = frame_image(w, h)
        d = ImageDraw.Draw(img)
        t = k / max(1, n - 1)
        r = min(h // 2 - 0.5, 1.5 + 8 * t)
        alpha = 255 - 10 * k
        cx, cy = (w - 1) / 2, (h - 1) / 2
        d.ellipse([cx - r, cy - r, cx + r, cy + r], fill=WHITE + (alpha,))
        if r >= 3:
            eye = (0, 0, 0, alpha)
            d.point([(round(cx - r / 2.5), round(cy - r / 3))], fill=eye)
            if not (n // 2 <= k < n // 2 + 2):
                d.point([(round(cx + r / 2.5), round(cy - r / 3))], fill=eye)
            box = [cx - r / 2, cy - r / 6, cx + r / 2, cy + r * 0.7]
            if "happy" in name:
                d.arc(box, 20, 160, fill=eye)
            else:
                d.arc([box[0], cy + r / 6, box[2], cy + r], 200, 340, fill=eye)
        frames.append(img)
    return frames


def paint_graze(name, w, h, n, rng):
    img = frame_image(w, h)
    rock = paint_rock("spr_rock_24x24", 24, 24, 1, random.Random(7))[0]
    img.alpha_composite(rock, (w - 26, (h - 24) // 2))
    ship = paint_ship("spr_p1", 16, 16, 1, rng)[0]
    img.alpha_composite(ship, (w - 40, (h - 16) // 2))
    d = ImageDraw.Draw(img)
    for i in range(4):
        d.point([(w - 27 + i % 2, h // 2 - 4 + 3 * i)], fill=(255, 255, 128, 255))
    return [img] * n


def paint_wreck(name, w, h, n, rng):
    """A burnt-out hull drifting in the background: the frigate, tank or leviathan's, dark and broken."""
    ship = {"spr_wreck01": "spr_bigship02", "spr_wreck02": "spr_bigship01", "spr_wreck03": "spr_bigship04"}[name]
    sw, sh = {"spr_bigship02": (32, 40), "spr_bigship01": (32, 32), "spr_bigship04": (32, 32)}[ship]
    hull = paint_enemy(ship, sw, sh, 1, random.Random(zlib.crc32(ship.encode())))[0]
    scale = min(w / sw, h / sh)
    hull = hull.resize((int(sw * scale), int(sh * scale)), Image.NEAREST).rotate(rng.choice([12, -18, 170]),
                                                                                 expand=False)
    img = frame_image(w, h)
    img.paste(hull, ((w - hull.size[0]) // 2, (h - hull.size[1]) // 2), hull)
    px = img.load()
    for y in range(h):
        for x in range(w):
            r, g, b, a = px[x, y]
            if a:
                grey = (r + g + b) // 3
                px[x, y] = (grey * 45 // 100 + 10, grey * 42 // 100 + 8, grey * 40 // 100 + 12, a)
    d = ImageDraw.Draw(img)
    # Torn open: holes and burn marks.
    for _ in range(3):
        x, y = rng.randrange(w // 4, 3 * w // 4), rng.randrange(h // 4, 3 * h // 4)
        r = rng.randint(1, max(2, w // 14))
        d.ellipse([x - r, y - r, x + r, y + r], fill=(0, 0, 0, 0))
    for _ in range(6):
        x, y = rng.randrange(w), rng.randrange(h)
        if px[x, y][3]:
            d.point([(x, y)], fill=(200, 90, 40, 255))
    return [img.copy() for _ in range(n)]


PAINTERS = [
    (r"^spr_font", paint_font),
    (r"^spr_p[1-4]$", paint_ship),
    (r"^spr_player_mask$", paint_player_mask),
    (r"^spr_glow$", paint_glow),
    (r"^spr_rock_", paint_rock),
    (r"^spr_hud_icons_", paint_hud_icons),
    (r"_mask$", paint_silhouette),
    (r"^spr_(bat|bomber_LR|bomber_RL|pirate|powdropper|bigship0[1-4])$", paint_enemy),
    (r"^spr_(vimble_blast.*|explosion_blend)$", paint_blast),
    (r"^spr_blast$", paint_big_blast),
    (r"^spr_p[1-4]_death$", paint_debris),
    (r"^spr_p[1-4]_(thrust|flare)$", paint_flame),
    (r"^spr_(p[1-4]_bullet.*|enemy_bullet[0-9]*)$", paint_bullet),
    (r"^spr_(cannon|megablast|extra_life|gem_[0-9]+)$", paint_item),
    (r"^spr_(cosmonaut|enemy_cosmonaut)$", paint_figure),
    (r"^spr_speech$", paint_speech),
    (r"^spr_(logo_.*|quorvane)$", paint_logo),
    (r"^spr_space$", paint_space),
    (r"^spr_star$", paint_star),
    (r"^spr_spark$", paint_spark),
    (r"^spr_screen_border$", paint_border),
    (r"^spr_box_corner$", paint_box_corner),
    (r"^spr_cursor$", paint_cursor),
    (r"^spr_(button_large|ok)$", paint_button),
    (r"^spr_emoticon_", paint_emoticon),
    (r"^spr_graze$", paint_graze),
    (r"^spr_wreck0[1-3]$", paint_wreck),
]


def read_sprites(path):
    """(line, name, width, height, frames, image) of every [sprites] line with an image."""
    out = []
    section = None
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        first = i + 1
        line = lines[i]
        while line.rstrip().endswith("\\") and i + 1 < len(lines):
            i += 1
            line = line.rstrip()[:-1] + " " + lines[i]
        i += 1
        line = line.split("#", 1)[0].strip() if '"' not in line.split("#", 1)[0] else line.strip()
        if not line:
            continue
        if line.startswith("["):
            section = line
            continue
        if section != "[sprites]":
            continue
        words = line.split()
        keys = dict(w.split("=", 1) for w in words[1:] if "=" in w)
        if "image" not in keys:
            continue
        size = keys.get("size", "1,1").split(",")
        out.append((first, words[0], int(size[0]), int(size[1]), int(keys.get("frame_count", "1")),
                    keys["image"].strip('"')))
    return out


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit("usage: gameart.py LIST OUTDIR [STAMP]")
    listing, outdir = sys.argv[1], sys.argv[2]
    errors = []
    made = []
    for line, name, w, h, n, image in read_sprites(listing):
        painter = next((p for pattern, p in PAINTERS if re.search(pattern, name)), None)
        if painter is None:
            errors.append(f"{listing}:{line}: error: no painter draws sprite '{name}'")
            continue
        frames = painter(name, w, h, n, random.Random(zlib.crc32(name.encode())))
        strip = Image.new("RGBA", (w * n, h), (0, 0, 0, 0))
        for k, frame in enumerate(frames):
            strip.paste(frame, (k * w, 0))
        made.append((os.path.join(outdir, image), strip))
    if errors:
        print("\n".join(errors), file=sys.stderr)
        sys.exit(1)
    for path, strip in made:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        tmp = path + ".tmp"
        strip.save(tmp, "PNG", optimize=False)
        os.replace(tmp, path)
    if len(sys.argv) == 4:
        with open(sys.argv[3], "w") as stamp:
            stamp.write(f"{len(made)} sprites\n")


if __name__ == "__main__":
    main()
