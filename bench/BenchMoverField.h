// The mover field: movers bouncing inside a square room, each with a native
// Step event and a collision event with the rocks scattered there, as a compiled
// game runs them. The step keeps every mover inside, so a frame's work stays the
// same from the first frame to the last.
#pragma once

#include <cstdlib>
#include <vector>

#include "Files/Object/Object_Instance.h"
#include "Files/Runner/Runner_GameCode.h"
#include "bench/BenchGame.h"
#include "tests/WriterSprites.h"

namespace MoverField {

constexpr int Size = 2048;
inline int hits = 0;

inline void Step(CObjectInstance* self, CObjectInstance*) {
    if (self->x < 0 || self->x > Size - 8) self->SetHSpeed(-self->hspeed);
    if (self->y < 0 || self->y > Size - 8) self->SetVSpeed(-self->vspeed);
}
inline void Hit(CObjectInstance*, CObjectInstance*) { ++hits; }

inline const CompiledCodeEntry Entries[] = {
    {"vns_Object_mover_Step_0", Step, nullptr},
    {"vns_Object_mover_Collision_rock", Hit, nullptr},
};

// Object 0 is the mover, 1 the rock; the one room is "field".
inline std::vector<uint8_t> Make(const char* displayName, int movers, int rocks) {
    GameData::GameDataBuilder b;
    for (const CompiledCodeEntry& entry : Entries) b.AddCode(entry.name);
    b.General().displayName = displayName;
    AddBlockSprite(b, "block", 8, Bench_OrangePage(8));
    GameData::ObjectDef mover;
    mover.name = "mover";
    mover.sprite = "block";
    mover.events = {{3, 0, Entries[0].name}, {4, 1, Entries[1].name}};
    GameData::ObjectDef rock;
    rock.name = "rock";
    rock.sprite = "block";
    b.AddObject(mover);
    b.AddObject(rock);
    GameData::RoomDef room;
    room.name = "field";
    room.width = room.height = Size;
    room.speed = 60;
    std::srand(1);
    Bench_Scatter(room, "mover", movers, 8);
    Bench_Scatter(room, "rock", rocks, 8);
    b.AddRoom(room);
    b.General().roomOrder = {0};
    return Bench_BuildGame(b);
}

}  // namespace MoverField
