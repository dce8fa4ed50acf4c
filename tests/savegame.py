#!/usr/bin/env python3
"""Walks a saved game (alignment 1, little-endian) field by field to its last
byte and prints what it found as JSON; exits 1 when the walk does not end
exactly at the last byte.

    savegame.py FILE [PATH...]

With paths (keys and list indices joined by dots, such as rooms.0.tiles.1.id)
it prints the repr of each value on a line of its own instead.
"""
import json
import struct
import sys


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.at + size > len(self.data):
            raise ValueError("cut at %d" % self.at)
        value = struct.unpack_from(fmt, self.data, self.at)[0]
        self.at += size
        return value

    def i32(self):
        return self.take("<i")

    def u32(self):
        return self.take("<I")

    def f32(self):
        return self.take("<f")

    def f64(self):
        return self.take("<d")

    def flag(self):
        return self.i32() != 0

    def text(self):
        end = self.data.index(b"\0", self.at)
        raw = self.data[self.at:end]
        self.at = end + 1
        return None if raw == b"\x04" else raw.decode("utf-8", "replace")

    def value(self):
        kind = self.u32() & 0x00FFFFFF
        if kind == 0:
            return self.f64()
        if kind == 1:
            return self.text()
        if kind == 2:
            rows = []
            for _ in range(self.i32()):
                rows.append([self.value() for _ in range(self.i32())])
            return rows
        if kind == 3:
            return self.take("<q")
        if kind == 4:
            return self.i32()
        return None


def variable_list(r):
    return {r.text(): r.value() for _ in range(r.i32())}


def instance(r):
    i = {"at": r.at, "id": r.i32(), "deactivated": r.flag(), "object": r.i32(), "sprite": r.i32()}
    i["image"] = [r.f32() for _ in range(6)]
    i["blend"] = r.u32()
    i["mask"] = r.i32()
    i["depth"] = r.f32()
    i["precise"] = r.flag()
    i["motion"] = [r.f32() for _ in range(13)]
    i["bbox"] = [r.i32() for _ in range(4)]
    i["visible"], i["solid"], i["persistent"] = r.flag(), r.flag(), r.flag()
    i["alarms"] = [r.i32() for _ in range(12)]
    i["deleted"] = r.flag()
    i["path"] = r.i32()
    i["path_values"] = [r.f32() for _ in range(5)]
    i["path_endaction"] = r.i32()
    i["path_origin"] = [r.f32(), r.f32()]
    i["timeline"] = r.i32()
    i["timeline_values"] = [r.f32() for _ in range(3)]
    i["timeline_flags"] = [r.flag() for _ in range(3)]
    # The program here keeps instance variables in slots.
    i["slots"] = [r.value() for _ in range(r.i32())]
    return i


def room(r):
    out = {"caption": r.text(), "width": r.i32(), "height": r.i32(), "speed": r.i32(),
           "persistent": r.flag(), "colour": r.u32(), "show_colour": r.flag(), "code": r.text()}
    out["backgrounds"] = []
    for _ in range(8):
        out["backgrounds"].append([r.flag(), r.flag(), r.i32(), r.f32(), r.f32(), r.flag(), r.flag(),
                                   r.f32(), r.f32(), r.f32(), r.f32(), r.i32(), r.f32()])
    out["views_enabled"] = r.flag()
    out["views"] = []
    for _ in range(8):
        out["views"].append([r.flag()] + [r.i32() for _ in range(8)] + [r.f32()] + [r.i32() for _ in range(6)])
    out["tiles"] = []
    out["tiles_at"] = r.at
    for _ in range(r.i32()):
        out["tiles"].append({"x": r.f32(), "y": r.f32(), "background": r.i32(),
                             "region": [r.i32() for _ in range(4)], "depth": r.f32(), "id": r.i32(),
                             "scale": [r.f32(), r.f32()], "blend": r.i32(), "alpha": r.f32(),
                             "visible": r.flag()})
    out["active_at"] = r.at
    out["active"] = [instance(r) for _ in range(r.i32())]
    out["deactivated"] = [instance(r) for _ in range(r.i32())]
    return out


def walk(data):
    r = Reader(data)
    game = {"version": r.i32(), "game_id": r.i32(), "room": r.i32(), "request": r.i32(),
            "transition": r.i32(), "score": r.i32(), "show_score": r.flag(), "show_score_set": r.flag(),
            "caption_score": r.text(), "lives": r.i32(), "show_lives": r.flag(), "caption_lives": r.text(),
            "health": r.f64(), "show_health": r.flag(), "caption_health": r.text(), "cursor": r.i32(),
            "steps": r.i32(), "draw_events": r.flag()}
    game["globals_at"] = r.at
    game["globals"] = variable_list(r)
    game["declared"] = [r.i32() for _ in range(r.i32())].count(1)
    game["rooms_at"] = r.at
    slots = r.i32()
    game["last_instance_id"] = r.i32()
    game["last_tile_id"] = r.i32()
    game["rooms"] = []
    for _ in range(slots):
        at = r.at
        game["rooms"].append(room(r) if r.flag() else None)
        if game["rooms"][-1] is not None:
            game["rooms"][-1]["at"] = at
    keys_at = r.at
    marker, count = r.i32(), r.i32()
    game["keys"] = [[r.take("<h"), r.take("<h")] + [r.i32() for _ in range(10)] for _ in range(count)]
    game["key_marker"] = marker
    game["key_block"] = r.at - keys_at
    game["end"] = r.at
    return game


def lookup(game, path):
    value = game
    for part in path.split("."):
        value = value[int(part)] if isinstance(value, list) else value[part]
    return value


def main():
    data = open(sys.argv[1], "rb").read()
    game = walk(data)
    if len(sys.argv) == 2:
        print(json.dumps(game))
    for path in sys.argv[2:]:
        print(repr(lookup(game, path)))
    return 0 if game["end"] == len(data) else 1


if __name__ == "__main__":
    sys.exit(main())
