// The window of a game whose data gives no window size: each room sizes it at
// its start (its visible views' ports, or the room itself), so the window's
// size, the mouse's room position and the saved screen are the room's; and the
// game-data writer's default window size, the first room's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Variable/Variable_Builtin.h"
#include "System/Window/Window.h"
#include "tests/BuiltinCall.h"
#include "tests/FileSandbox.h"
#include "tools/FrameShot/FrameShot.h"
#include "tools/GameData/GameDataWriter.h"

namespace {

uint32_t Word(const std::vector<uint8_t>& data, size_t at) {
    uint32_t word = 0;
    std::memcpy(&word, data.data() + at, 4);
    return word;
}

// Where the general chunk's window width lies in the file (the height follows).
size_t WindowWidthAt(const std::vector<uint8_t>& data) {
    for (size_t at = 8; at + 8 <= data.size(); at += 8 + Word(data, at + 4))
        if (std::memcmp(data.data() + at, "GEN8", 4) == 0) return at + 8 + 15 * 4;
    ADD_FAILURE() << "no general chunk";
    return 0;
}

GameData::RoomDef Room(int width, int height) {
    GameData::RoomDef room;
    room.name = "field";
    room.width = width;
    room.height = height;
    return room;
}

std::vector<uint8_t> Build(const GameData::RoomDef& room) {
    GameData::GameDataBuilder builder;
    builder.General().displayName = "Vimble Test";
    builder.AddCode("vns_unused");
    builder.AddRoom(room);
    builder.General().roomOrder = {0};
    std::vector<uint8_t> data;
    std::string error;
    EXPECT_TRUE(builder.Build(data, &error)) << error;
    return data;
}

TEST(RoomWindowWriter, AGameWithoutAWindowSizeGetsItsFirstRoomsSize) {
    GameData::RoomDef plain = Room(320, 240);
    GameData::RoomDef viewed = Room(2000, 2000);
    viewed.viewsEnabled = true;
    GameData::RoomView left, right, hidden;
    left.visible = right.visible = true;
    left.wport = right.wport = 200;
    left.hport = 150;
    right.hport = 100;
    right.xport = 200;
    right.yport = 60;
    hidden.xport = 900;  // not visible: no part of the window
    viewed.views = {left, right, hidden};
    const struct {
        GameData::RoomDef room;
        uint32_t width, height;
    } cases[] = {{plain, 320, 240}, {viewed, 400, 160}};
    for (const auto& c : cases) {
        const std::vector<uint8_t> data = Build(c.room);
        const size_t at = WindowWidthAt(data);
        EXPECT_EQ(Word(data, at), c.width);
        EXPECT_EQ(Word(data, at + 4), c.height);
    }
    // A size that is given stays.
    GameData::GameDataBuilder builder;
    builder.General().windowWidth = 640;
    builder.General().windowHeight = 360;
    builder.AddRoom(plain);
    builder.General().roomOrder = {0};
    std::vector<uint8_t> data;
    std::string error;
    ASSERT_TRUE(builder.Build(data, &error)) << error;
    EXPECT_EQ(Word(data, WindowWidthAt(data)), 640u);
    EXPECT_EQ(Word(data, WindowWidthAt(data) + 4), 360u);
}

class RoomWindow : public FileSandbox {
protected:
    void SetUp() override {
        FileSandbox::SetUp();
        Run_SleepEnabled = 0;
    }
    void TearDown() override {
        if (open_) Runner_CloseGame();
        Run_SleepEnabled = 1;
        FileSandbox::TearDown();
    }
    // Runs a 320 x 240 room without views from data whose window size is 0 x 0.
    void Open() {
        data_ = Build(Room(320, 240));
        const size_t at = WindowWidthAt(data_);
        std::memset(data_.data() + at, 0, 8);
        code_ = {NoCode, 1, variables_, functions_, 0, 0, data_.data(), static_cast<uint32_t>(data_.size())};
        ASSERT_TRUE(Runner_OpenGame(&code_, ""));
        open_ = true;
        ASSERT_EQ(g_IFFWad.general.windowWidth, 0);
    }
    static double Builtin(const char* name) {
        ScriptValue value;
        value.reserved = 0;
        ScriptValue_InitReal(&value, -1);
        Variable_GetBuiltin(Variable_FindBuiltin(name), nullptr, 0, &value);
        const double real = ScriptValue_AsReal(value);
        ScriptValue_Free(&value);
        return real;
    }

private:
    static constexpr CompiledCodeEntry NoCode[] = {{"vns_unused", nullptr, nullptr}};
    std::vector<uint8_t> data_;
    VariableLinkRecord* variables_[1] = {nullptr};
    FunctionLinkRecord* functions_[1] = {nullptr};
    CompiledGameCode code_{};
    bool open_ = false;
};

TEST_F(RoomWindow, AGameWithoutAWindowSizeTakesItsRoomsSize) {
    Open();
    Runner_StepFrames(3);
    EXPECT_EQ(Window_GetWidth(), 320);
    EXPECT_EQ(Window_GetHeight(), 240);
    BuiltinResult width, height;
    CallBuiltin(&width, "window_get_width", {});
    CallBuiltin(&height, "window_get_height", {});
    EXPECT_EQ(width.v.real, 320);
    EXPECT_EQ(height.v.real, 240);
    // A mouse at (10, 20) in the window is at (10, 20) in the room.
    g_Input.mouse[0].x = 10;
    g_Input.mouse[0].y = 20;
    EXPECT_EQ(Builtin("mouse_x"), 10);
    EXPECT_EQ(Builtin("mouse_y"), 20);
    // The screen is saved at the room's size.
    BuiltinResult saved;
    CallBuiltinArgs(&saved, "screen_save", {"shot.png"});
    int w = 0, h = 0;
    const std::vector<uint32_t> pixels = ReadArgbPng(saveArea_ + "shot.png", &w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(pixels.size(), size_t(320 * 240));
}

}  // namespace
