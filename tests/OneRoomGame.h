// A game of one room "first", with the objects given (each placed once) and the
// compiled code that carries it, for tests that run the real start-up, frames
// and shutdown.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Function.h"
#include "tests/ValueHelpers.h"
#include "tools/GameData/GameDataWriter.h"

class OneRoomGame {
public:
    OneRoomGame(const std::string& name, const CompiledCodeEntry* entries, int count,
                std::vector<GameData::ObjectDef> objects = {}) {
        GameData::GameDataBuilder builder;
        builder.General().displayName = name;
        for (int i = 0; i < count; ++i) builder.AddCode(entries[i].name);
        GameData::RoomDef room;
        room.name = "first";
        for (GameData::ObjectDef& object : objects) {
            GameData::RoomInstance placed;
            placed.object = object.name;
            room.instances.push_back(placed);
            builder.AddObject(object);
        }
        builder.AddRoom(room);
        builder.General().roomOrder = {0};
        std::string error;
        EXPECT_TRUE(builder.Build(data_, &error)) << error;
        code_ = {entries, count, variables_, functions_, 0, 0, data_.data(), static_cast<uint32_t>(data_.size())};
    }
    OneRoomGame(const OneRoomGame&) = delete;  // the code points into it
    OneRoomGame& operator=(const OneRoomGame&) = delete;
    const CompiledGameCode* Code() const { return &code_; }

private:
    std::vector<uint8_t> data_;
    VariableLinkRecord* variables_[1] = {nullptr};
    FunctionLinkRecord* functions_[1] = {nullptr};
    CompiledGameCode code_{};
};

// The Draw event of an object "box": a rectangle drawn every frame, through
// the built-in as game code calls it.
inline void OneRoomGame_DrawRectangle(CObjectInstance* self, CObjectInstance* other) {
    int id = -1;
    ASSERT_TRUE(Code_Function_Find("draw_rectangle", &id));
    ScriptValue args[5] = {Real(10), Real(10), Real(50), Real(40), Real(0)};
    ScriptValue result = Real(0);
    Code_Function_Get(id)->function(&result, self, other, 5, args);
}
inline const CompiledCodeEntry OneRoomGame_DrawingCode[] = {{"vns_Object_box_Draw_0", OneRoomGame_DrawRectangle, nullptr}};

// The object "box" whose Draw event that is.
inline GameData::ObjectDef OneRoomGame_DrawingBox() {
    GameData::ObjectDef box;
    box.name = "box";
    box.events.push_back({8, 0, OneRoomGame_DrawingCode[0].name});
    return box;
}
