// The game the saved-game fuzz target runs and its seeds come from: two rooms
// (the first kept) with instances, tiles and slot variables, opened headless on
// SDL's dummy driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Function.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_SaveGame.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Variable/Variable_Main.h"
#include "Files/Variable/Variable_Value.h"
#include "tools/GameData/GameDataWriter.h"

namespace savegame_fuzz {

inline void Nothing(CObjectInstance*, CObjectInstance*) {}
inline const CompiledCodeEntry Entries[] = {{"vns_Nothing", Nothing, nullptr}};
inline VariableLinkRecord* const NoVariables[] = {nullptr};
inline FunctionLinkRecord* const NoFunctions[] = {nullptr};

struct Game {
    Game() {
        builder.AddCode(Entries[0].name);
        builder.General().displayName = "SaveGameFuzz";
        GameData::BackgroundDef background;
        background.name = "bg";
        builder.AddBackground(background);
        for (const char* name : {"a", "b"}) {
            GameData::ObjectDef object;
            object.name = name;
            builder.AddObject(object);
        }
        GameData::PathDef path;
        path.name = "p";
        path.points = {{0, 0, 100}, {50, 0, 100}};
        builder.AddPath(path);
        GameData::RoomDef first, second;
        first.name = "first";
        first.persistent = true;
        second.name = "second";
        for (int i = 0; i < 3; ++i) {
            GameData::RoomInstance placed;
            placed.x = 10 * i;
            placed.object = i % 2 ? "b" : "a";
            first.instances.push_back(placed);
            second.instances.push_back(placed);
        }
        GameData::RoomTile tile;
        tile.background = 0;
        tile.width = tile.height = 8;
        first.tiles = {tile};
        builder.AddRoom(first);
        builder.AddRoom(second);
        builder.General().roomOrder = {0, 1};
        std::string error;
        builder.Build(data, &error);
        code = {Entries, 1, NoVariables, NoFunctions, 0, 3, data.data(), uint32_t(data.size())};
    }
    GameData::GameDataBuilder builder;
    std::vector<uint8_t> data;
    CompiledGameCode code{};
};

inline bool Open(Game& game) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    Run_SleepEnabled = 0;
    return Runner_OpenGame(&game.code, "");
}

inline void Call(const char* name, std::vector<double> reals) {
    int id = -1;
    if (!Code_Function_Find(name, &id)) return;
    std::vector<ScriptValue> values(reals.size());
    std::vector<ScriptValue*> pointers;
    for (size_t i = 0; i < reals.size(); ++i) {
        values[i].reserved = 0;
        ScriptValue_InitReal(&values[i], reals[i]);
        pointers.push_back(&values[i]);
    }
    ScriptValue result;
    result.reserved = 0;
    ScriptValue_InitReal(&result, 0);
    Code_Function_Call(id, nullptr, nullptr, &result, int(pointers.size()), pointers.data());
    ScriptValue_Free(&result);
}

// The running game's saved form.
inline std::vector<uint8_t> Save() {
    const int id = Buffer_Create(1024, eBuffer_Grow, 1);
    GameSave_Buffer(id);
    IBuffer* b = Buffer_Get(id);
    std::vector<uint8_t> bytes(b->GetData(), b->GetData() + b->m_Position);
    Buffer_Delete(id);
    return bytes;
}

// What one writer of the saved form writes.
inline std::vector<uint8_t> Written(void (*write)(IBuffer*)) {
    const int id = Buffer_Create(1024, eBuffer_Grow, 1);
    write(Buffer_Get(id));
    IBuffer* b = Buffer_Get(id);
    std::vector<uint8_t> bytes(b->GetData(), b->GetData() + b->m_Position);
    Buffer_Delete(id);
    return bytes;
}

// The running game's saved form with the declared-variable flags cut after the
// last one set. A game keeps 10,000 flags however few globals it declares, and
// saves each as four bytes: 40 KB of the 48 that every input and every return
// to the first state read. A flag past the end reads as unset, so the game
// loaded from this form is the same game, and saves as few flags.
inline std::vector<uint8_t> SaveWithFewFlags() {
    const std::vector<uint8_t> header = Written(GameSave_WriteHeader), globals = Written(Variable_SaveGlobals);
    std::vector<uint8_t> whole = Save();
    auto at = [&](size_t offset) {
        int32_t v;
        std::memcpy(&v, globals.data() + offset, 4);
        return v;
    };
    // The globals end with the flag count and the flags, each 0 or 1.
    for (size_t count = globals.size() / 4; count-- > 0;) {
        const size_t start = globals.size() - 4 * (count + 1);
        if (at(start) != int32_t(count)) continue;
        size_t kept = 0;
        bool flags = true;
        for (size_t k = 0; k < count && flags; ++k) {
            const int32_t flag = at(start + 4 + 4 * k);
            flags = flag == 0 || flag == 1;
            if (flag == 1) kept = k + 1;
        }
        if (!flags) continue;
        const size_t flagsAt = header.size() + start;
        const int32_t keptCount = int32_t(kept);
        std::memcpy(whole.data() + flagsAt, &keptCount, 4);
        whole.erase(whole.begin() + std::ptrdiff_t(flagsAt + 4 + 4 * kept),
                    whole.begin() + std::ptrdiff_t(flagsAt + 4 + 4 * count));
        return whole;
    }
    std::fprintf(stderr, "savegame_fuzz: no declared flags at the end of the globals\n");
    std::abort();
}

// Queues bytes and applies them as the next step does; whether they were
// taken. The loader only reads: a growing buffer over the bytes themselves.
inline bool Load(const uint8_t* bytes, size_t size) {
    const int id = Buffer_Add(new Buffer_Standard(const_cast<uint8_t*>(bytes), int(size), eBuffer_Grow, 1, false));
    GameLoad_QueueBuffer(id);
    const bool loaded = ApplyPendingLoad();
    Buffer_Delete(id);
    return loaded;
}

// Step k of the seed game: tiles, instances, a deactivation, a room change.
inline void Vary(int k) {
    switch (k % 4) {
        case 0: Call("tile_add", {0, 0, 0, 8, 8, double(k), 4, double(k % 3)}); break;
        case 1: Call("instance_create", {double(k), 7, 1}); break;
        case 2: Call("instance_deactivate_object", {1}); break;
        default: Call("room_goto", {double((k / 4) % 2)}); break;
    }
    Runner_StepFrames(1);
}

}  // namespace savegame_fuzz
