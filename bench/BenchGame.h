// Writer-made games for the benchmarks that run the whole engine.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/GameData/GameDataWriter.h"

// The game's bytes; a game the writer refuses ends the benchmark with its reason.
inline std::vector<uint8_t> Bench_BuildGame(GameData::GameDataBuilder& b) {
    std::vector<uint8_t> data;
    std::string error;
    if (!b.Build(data, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    return data;
}

// count instances of object at rand() places, each side x side inside the room.
inline void Bench_Scatter(GameData::RoomDef& room, const char* object, int count, int side) {
    for (int i = 0; i < count; ++i) {
        GameData::RoomInstance instance;
        instance.object = object;
        instance.x = std::rand() % (room.width - side);
        instance.y = std::rand() % (room.height - side);
        room.instances.push_back(instance);
    }
}
