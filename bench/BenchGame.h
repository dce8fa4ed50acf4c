// Writer-made games for the benchmarks that run the whole engine.
#pragma once

#include <cstdint>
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

// A "RAW " texture block of side x side opaque orange pixels: the page every
// benchmark sprite draws from.
inline std::vector<uint8_t> Bench_OrangePage(int side) {
    std::vector<uint8_t> raw = {'R', 'A', 'W', ' '};
    for (uint32_t v : {uint32_t(side), uint32_t(side), 0u})  // width, height, flags
        for (int i = 0; i < 4; ++i) raw.push_back(uint8_t(v >> (8 * i)));
    for (int i = 0; i < side * side; ++i) raw.insert(raw.end(), {255, 128, 0, 255});
    return raw;
}
