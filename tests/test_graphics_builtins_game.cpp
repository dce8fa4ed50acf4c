// The background built-ins by name in a game opened through the real start-up,
// drawing from the game data's background records on llvmpipe.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "System/D3D9/GL/GLDevice.h"
#include "System/Dialog/Dialog.h"
#include "System/Window/Window.h"
#include "tests/BuiltinCall.h"
#include "tests/CaptureConsole.h"
#include "tests/GLTestSupport.h"
#include "tests/WriterSprites.h"
#include "tools/GameData/GameDataWriter.h"

namespace {

// One entry per built-in called in the draw event, in call order, empty where no error was raised.
// The test reads it by position, and TearDown empties it.
std::vector<std::string> g_errors;

// The error state is cleared first, so that what is read afterwards belongs to this call. The text
// is copied, because the next reset may drop it.
void CallAndKeepError(const char* name, const std::vector<BuiltinArg>& args) {
    Code_Error_Reset();
    BuiltinResult r;
    CallBuiltinArgs(&r, name, args);
    g_errors.push_back(g_ErrorLast ? g_ErrorLast : "");
}

// The draw event: backgrounds by rounded indices, one missing.
void Draw(CObjectInstance*, CObjectInstance*) {
    // 2.5 goes to background 2 and 3.5 to 4. Rounding halves up would give 3 and 4, and cutting
    // would give 2 and 3, so the pair singles out rounding to even. The draws cover separate
    // areas, so each can be checked by its own pixel.
    CallAndKeepError("draw_background", {2.5, 0, 0});
    CallAndKeepError("draw_background", {3.5, 8, 0});
    CallAndKeepError("draw_background_stretched", {1, 0, 8, 16, 8});
    CallAndKeepError("draw_background", {9, 0, 0});
}

// The name must match the code entry and the painter's event in the game data, since that is what
// ties the event to Draw.
const CompiledCodeEntry Entries[] = {{"vns_Object_painter_Draw_0", Draw, nullptr}};
// Holds just a null, as the test's code links no variables; the function list below is the same.
VariableLinkRecord* const NoVariables[] = {nullptr};
FunctionLinkRecord* const NoFunctions[] = {nullptr};

// Background k: an 8 x 8 page of one colour, red 40 k + 20.
void AddBackground(GameData::GameDataBuilder& b, int k) {
    // Red is never 0, so a background differs from the black room. The value fits a byte up to k =
    // 5, where it is 220.
    AddColourBackground(b, "bg" + std::to_string(k), uint8_t(40 * k + 20), 0, 0);
}

class GraphicBuiltinsGame : public ::testing::Test {
protected:
    void SetUp() override {
        savedTrace = g_TraceConsole;
        savedMessages = g_MessageConsole;
        g_TraceConsole = &trace;
        g_MessageConsole = &messages;
        Option_ErrorDialogs = false;
        Dialog_SetUnattended(true);
        GLTest_UseOffscreenVideo();
    }
    void TearDown() override {
        // Closed while the capturing consoles are still in place, so that output from closing does
        // not reach the saved ones.
        if (open) Runner_CloseGame();
        // What the closed game leaves for the next test: its views' mappings and the adapter list.
        Window_InitViewMappings();
        Graphics::FreeAdapters();
        GLTest_EndOffscreenVideo();
        Option_ErrorDialogs = true;
        g_TraceConsole = savedTrace;
        g_MessageConsole = savedMessages;
        Code_Error_Reset();
        g_errors.clear();
    }

    CaptureConsole trace, messages;
    tagIConsole* savedTrace = nullptr;
    tagIConsole* savedMessages = nullptr;
    bool open = false;
};

TEST_F(GraphicBuiltinsGame, BackgroundIndicesRoundHalvesToEvenAndAMissingOneIsReported) {
    GameData::GameDataBuilder builder;
    builder.General().displayName = "GraphicBuiltinsGame";
    builder.General().windowWidth = 320;
    builder.General().windowHeight = 240;
    // Black here and in the room, so a pixel that no background covers reads as red 0.
    builder.Options().windowColour = 0x000000;
    builder.AddCode(Entries[0].name);
    for (int k = 0; k < 5; ++k) AddBackground(builder, k);
    GameData::ObjectDef painter;
    painter.name = "painter";
    painter.events.push_back({8, 0, "vns_Object_painter_Draw_0"});
    builder.AddObject(painter);
    GameData::RoomDef room;
    room.name = "first";
    room.width = 320;
    room.height = 240;
    room.colour = 0x000000;
    GameData::RoomInstance i;
    i.object = "painter";
    room.instances = {i};
    builder.AddRoom(room);
    builder.General().roomOrder = {0};
    std::vector<uint8_t> data;
    std::string error;
    ASSERT_TRUE(builder.Build(data, &error)) << error;
    CompiledGameCode code = {Entries, 1, NoVariables, NoFunctions, 0, 0, data.data(), uint32_t(data.size())};
    // Set before opening, so that a game that fails halfway is still closed in TearDown.
    open = true;
    ASSERT_TRUE(Runner_OpenGame(&code, ""));

    // Runs the draw event directly, without the main loop. The flush must follow before the pixels
    // are read, or batched backgrounds could be missing from them.
    DrawRoom();
    GraphicsFlush();
    const int w = Graphics::g_BackBufferWidth, h = Graphics::g_BackBufferHeight;
    std::vector<uint32_t> px(size_t(w) * h);
    ASSERT_EQ(Graphics::g_pDevice->GetPixels(nullptr, nullptr, px.data(), uint32_t(w)), D3D_OK);
    std::string saved = GLTest_SaveFrame("builtins_backgrounds", px, w, h, 2);
    if (!saved.empty()) printf("frame written to %s\n", saved.c_str());
    // Pixels are 32-bit with red in bits 16 to 23, stored row by row, w to a row.
    auto red = [&](int x, int y) { return int((px[size_t(y) * w + x] >> 16) & 0xFF); };
    EXPECT_EQ(red(4, 4), 40 * 2 + 20) << "2.5 draws background 2";
    EXPECT_EQ(red(12, 4), 40 * 4 + 20) << "3.5 draws background 4";
    // The last column of the stretched background; the unstretched 8 pixels would end at x 7, and
    // x 16 is already outside.
    EXPECT_EQ(red(15, 12), 40 * 1 + 20) << "stretched to 16 x 8";
    EXPECT_EQ(red(16, 12), 0);
    // Four calls mean that the draw event ran exactly once.
    ASSERT_EQ(g_errors.size(), 4u);
    EXPECT_EQ(g_errors[0], "");
    EXPECT_NE(g_errors[3].find("Trying to draw non-existing background."), std::string::npos) << g_errors[3];
}

}  // namespace
