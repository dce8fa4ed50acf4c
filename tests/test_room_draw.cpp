// The room's drawing pass on llvmpipe, through the real start-up: the
// application surface letterboxed onto the back buffer, the GUI layer over it,
// view ports, instances deepest first, and the frame after an unbalanced
// surface stack.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Activation.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Variable/Variable_Value.h"
#include "Platform/MemoryManager.h"
#include "System/D3D9/GL/GLDevice.h"
#include "tests/CaptureConsole.h"
#include "tests/GLTestSupport.h"
#include "tests/WriterSprites.h"
#include "tools/GameData/GameDataWriter.h"

namespace {

// What each object's events do, by "<object> <type> <number>".
std::map<std::string, std::function<void(CObjectInstance*)>> g_events;

void Dispatch(CObjectInstance* self, CObjectInstance*) {
    std::string key = std::string(Object_Name(g_CurrentEvent.index)) + " " + std::to_string(g_CurrentEvent.type) +
                      " " + std::to_string(g_CurrentEvent.number);
    auto found = g_events.find(key);
    if (found != g_events.end()) found->second(self);
}

#define DRAW_EVENTS(o)                                                                                  \
    {"vns_Object_" o "_Draw_0", Dispatch, nullptr}, {"vns_Object_" o "_Draw_64", Dispatch, nullptr},  \
        {"vns_Object_" o "_Draw_76", Dispatch, nullptr}, {"vns_Object_" o "_Draw_77", Dispatch, nullptr}
const CompiledCodeEntry Entries[] = {DRAW_EVENTS("red"), DRAW_EVENTS("green")};
#undef DRAW_EVENTS
VariableLinkRecord* const NoVariables[] = {nullptr};
FunctionLinkRecord* const NoFunctions[] = {nullptr};

GameData::ObjectDef Obj(const std::string& name, int depth, std::vector<int> events) {
    GameData::ObjectDef o;
    o.name = name;
    o.depth = depth;
    for (int number : events) o.events.push_back({8, number, "vns_Object_" + name + "_Draw_" + std::to_string(number)});
    return o;
}

GameData::RoomInstance Placed(const std::string& object) {
    GameData::RoomInstance i;
    i.object = object;
    return i;
}

void Rect(float x1, float y1, float x2, float y2, uint32_t colour) {
    GR_Draw_SetColour(colour);
    GR_Draw_SetAlpha(1.0f);
    GR_Draw_Rectangle(x1, y1, x2, y2, false);
}

class RoomDraw : public ::testing::Test {
protected:
    void SetUp() override {
        g_events.clear();
        savedTrace = g_TraceConsole;
        savedMessages = g_MessageConsole;
        g_TraceConsole = &trace;
        g_MessageConsole = &messages;
        GLTest_UseOffscreenVideo();
        builder.General().displayName = "RoomDrawTest";
        builder.General().windowWidth = 320;
        builder.General().windowHeight = 240;
        builder.Options().windowColour = 0x000000;
        for (const CompiledCodeEntry& e : Entries) builder.AddCode(e.name);
        room.name = "first";
        room.width = 320;
        room.height = 240;
        room.colour = 0xFF0000;  // blue
    }
    void TearDown() override {
        if (open) Runner_CloseGame();
        GLTest_EndOffscreenVideo();
        g_events.clear();
        g_TraceConsole = savedTrace;
        g_MessageConsole = savedMessages;
        Code_Error_Reset();
    }
    void Open() {
        ASSERT_NO_FATAL_FAILURE(OpenGame(builder, room));
        ASSERT_NE(Graphics::g_pDevice, nullptr);
    }
    // Another game with the fixture's settings, options and code.
    void StartGame(GameData::GameDataBuilder& game) {
        game.General() = builder.General();
        game.Options() = builder.Options();
        for (const CompiledCodeEntry& e : Entries) game.AddCode(e.name);
    }
    // Builds game with the one room r and opens it through the real start-up.
    void OpenGame(GameData::GameDataBuilder& game, const GameData::RoomDef& r) {
        game.AddRoom(r);
        game.General().roomOrder = {0};
        std::string error;
        ASSERT_TRUE(game.Build(data, &error)) << error;
        code = {Entries, int32_t(sizeof Entries / sizeof Entries[0]), NoVariables, NoFunctions, 0, 0, data.data(),
                uint32_t(data.size())};
        open = true;
        ASSERT_TRUE(Runner_OpenGame(&code, ""));
    }
    // One drawing pass into the open frame, then the back buffer.
    std::vector<uint32_t> Pass(const char* name) {
        DrawRoom();
        GraphicsFlush();
        int w = Graphics::g_BackBufferWidth, h = Graphics::g_BackBufferHeight;
        std::vector<uint32_t> px(size_t(w) * h);
        EXPECT_EQ(Graphics::g_pDevice->GetPixels(nullptr, nullptr, px.data(), uint32_t(w)), D3D_OK);
        std::string saved = GLTest_SaveFrame(name, px, w, h, 2);
        if (!saved.empty()) printf("frame written to %s\n", saved.c_str());
        return px;
    }
    uint32_t At(const std::vector<uint32_t>& px, int x, int y) const {
        return px[size_t(y) * Graphics::g_BackBufferWidth + x];
    }

    GameData::GameDataBuilder builder;
    GameData::RoomDef room;
    std::vector<uint8_t> data;
    CompiledGameCode code{};
    bool open = false;
    CaptureConsole trace, messages;
    tagIConsole* savedTrace = nullptr;
    tagIConsole* savedMessages = nullptr;
};

TEST_F(RoomDraw, TheApplicationSurfaceIsLetterboxedAndTheGUILandsOnIt) {
    builder.General().windowFlags = WINDOW_OPTION_KEEPASPECT;
    builder.AddObject(Obj("red", 0, {64}));
    room.instances = {Placed("red")};
    g_events["red 8 64"] = [](CObjectInstance*) { Rect(0, 0, 9, 9, 0x0000FF); };
    Open();
    // A 160 x 240 surface in the 320 x 240 back buffer: bars of 80 on each side.
    AppSurface_RequestResize(160, 240);
    std::vector<uint32_t> px = Pass("room_letterbox");
    EXPECT_NE(trace.text.find("Application Surface created: w=320, h=240\n"), std::string::npos) << trace.text;
    EXPECT_NE(trace.text.find("Application Surface resized: w=160, h=240\n"), std::string::npos);
    EXPECT_EQ(Surface_GetWidth(ApplicationSurface.id), 160);
    for (int y : {0, 120, 239}) {
        EXPECT_EQ(At(px, 79, y), 0xFF000000u) << y;
        EXPECT_EQ(At(px, 120, y), 0xFF0000FFu) << y;
        EXPECT_EQ(At(px, 240, y), 0xFF000000u) << y;
    }
    EXPECT_EQ(At(px, 100, 20), 0xFF0000FFu);
    // The GUI's (0, 0) .. (9, 9) sits on the picture's corner.
    EXPECT_EQ(At(px, 80, 0), 0xFFFF0000u);
    EXPECT_EQ(At(px, 89, 9), 0xFFFF0000u);
    EXPECT_EQ(At(px, 90, 0), 0xFF0000FFu);
    EXPECT_EQ(At(px, 79, 0), 0xFF000000u);
}

// A game of 320 x 240 whose window is then asked for 1920 x 1080 (wider than
// the headless display): the reset at the next frame's start makes a back
// buffer of that size, the surface keeps its 320 x 240 and fills the height,
// 1440 wide, with bars of 240 on each side.
TEST_F(RoomDraw, AFourByThreeSurfaceKeepsItsAspectOnAFullHDBackBuffer) {
    builder.General().windowFlags = WINDOW_OPTION_KEEPASPECT;
    room.clearDisplayBuffer = true;
    builder.AddObject(Obj("red", 0, {64}));
    room.instances = {Placed("red")};
    g_events["red 8 64"] = [](CObjectInstance*) { Rect(0, 0, 9, 9, 0x0000FF); };
    Open();
    Pass("room_letterbox_320");
    EXPECT_NE(trace.text.find("Application Surface created: w=320, h=240\n"), std::string::npos) << trace.text;
    End_Frame(false);
    Window_SetSize(1920, 1080);
    ASSERT_EQ(Runner_StepFrames(1), 1);
    ASSERT_EQ(Graphics::g_BackBufferWidth, 1920);
    ASSERT_EQ(Graphics::g_BackBufferHeight, 1080);
    ASSERT_TRUE(Start_Frame());
    std::vector<uint32_t> px = Pass("room_letterbox_1080");
    EXPECT_EQ(Surface_GetWidth(ApplicationSurface.id), 320);
    EXPECT_EQ(Surface_GetHeight(ApplicationSurface.id), 240);
    for (int y : {0, 540, 1079}) {
        SCOPED_TRACE(y);
        for (int x : {0, 239, 1680, 1919}) EXPECT_EQ(At(px, x, y), 0xFF000000u) << x;
        for (int x : {260, 960, 1679}) EXPECT_EQ(At(px, x, y), 0xFF0000FFu) << x;
    }
    // The GUI's (0, 0) .. (9, 9) covers back-buffer x 240 .. 249 at the top.
    for (int x : {240, 249}) EXPECT_EQ(At(px, x, 0), 0xFFFF0000u) << x;
    EXPECT_EQ(At(px, 249, 9), 0xFFFF0000u);
    EXPECT_EQ(At(px, 250, 0), 0xFF0000FFu);
    EXPECT_EQ(At(px, 240, 10), 0xFF0000FFu);
}

TEST_F(RoomDraw, PortsPlaceTheViewsAndTheGapKeepsTheWindowColour) {
    builder.General().windowWidth = 640;
    builder.General().windowHeight = 480;
    room.width = 640;
    room.height = 480;
    room.viewsEnabled = true;
    room.clearViewBackground = true;
    GameData::RoomView left, right;
    left.visible = right.visible = true;
    left.wview = left.wport = 320;
    left.hview = left.hport = 480;
    right.xport = 400;
    right.wview = right.wport = 240;
    right.hview = right.hport = 480;
    room.views = {left, right};
    Open();
    std::vector<uint32_t> px = Pass("room_ports");
    EXPECT_EQ(At(px, 360, 100), 0xFF000000u);
    EXPECT_EQ(At(px, 100, 100), 0xFF0000FFu);
    EXPECT_EQ(At(px, 500, 100), 0xFF0000FFu);
    EXPECT_EQ(At(px, 639, 479), 0xFF0000FFu);
}

TEST_F(RoomDraw, DeeperInstancesDrawFirst) {
    for (int greenDepth : {-1, 1}) {
        SCOPED_TRACE(greenDepth);
        GameData::GameDataBuilder fresh;
        StartGame(fresh);
        fresh.AddObject(Obj("red", 0, {0}));
        fresh.AddObject(Obj("green", greenDepth, {0}));
        GameData::RoomDef r = room;
        r.instances = {Placed("red"), Placed("green")};
        g_events["red 8 0"] = [](CObjectInstance*) { Rect(0, 0, 19, 19, 0x0000FF); };
        g_events["green 8 0"] = [](CObjectInstance*) { Rect(10, 10, 29, 29, 0x00FF00); };
        ASSERT_NO_FATAL_FAILURE(OpenGame(fresh, r));
        std::vector<uint32_t> px = Pass("room_depth");
        EXPECT_EQ(At(px, 15, 15), greenDepth < 0 ? 0xFF00FF00u : 0xFFFF0000u);
        EXPECT_EQ(At(px, 5, 5), 0xFFFF0000u);
        EXPECT_EQ(At(px, 25, 25), 0xFF00FF00u);
        Runner_CloseGame();
        open = false;
    }
}

// The application surface drawn plain over all of a back buffer of its size is
// copied there, not drawn as a quad; a Post-Draw event (here one that draws
// nothing) keeps the quad, as the states it may leave are not known. Frame
// after frame, with the copy made late or handed over, the back buffer and the
// surface hold the bytes the quad gives, alpha included.
TEST_F(RoomDraw, TheApplicationSurfaceCopiedGivesTheBytesOfItsQuadFrameAfterFrame) {
    static int frame;
    auto frames = [&](bool postDraw, std::vector<int>* batches) {
        frame = 0;
        GameData::GameDataBuilder fresh;
        StartGame(fresh);
        fresh.General().windowFlags = 0;
        fresh.AddObject(Obj("red", 0, {0}));
        fresh.AddObject(Obj("green", 0, postDraw ? std::vector<int>{77} : std::vector<int>{}));
        GameData::RoomDef r = room;
        r.instances = {Placed("red"), Placed("green")};
        g_events["red 8 0"] = [](CObjectInstance*) {
            // Half-transparent rectangles of many colours, moved on each frame.
            for (int i = 0; i < 60; ++i) {
                GR_Draw_SetColour(uint32_t(i) * 0x9E3779u & 0xFFFFFF);
                GR_Draw_SetAlpha(0.3f + 0.01f * float(i));
                const float x = float((i * 37 + frame * 11) % 300), y = float((i * 23 + frame * 7) % 220);
                GR_Draw_Rectangle(x, y, x + 25, y + 17, false);
            }
            // The drawing alpha outlives the game: later sprites would take it.
            GR_Draw_SetAlpha(1.0f);
            ++frame;
        };
        g_events["green 8 77"] = [](CObjectInstance*) {};
        EXPECT_NO_FATAL_FAILURE(OpenGame(fresh, r));
        std::vector<uint32_t> bytes;
        if (!open || !Graphics::g_pDevice) return bytes;
        // The first frame's copy is left owed when the second starts.
        DrawRoom();
        for (const char* name : {"room_surface_copy_1", "room_surface_copy_2"}) {
            const int before = Graphics::g_BatchCount;
            for (uint32_t v : Pass(name)) bytes.push_back(v);
            batches->push_back(Graphics::g_BatchCount - before);
            const int w = Surface_GetWidth(ApplicationSurface.id), h = Surface_GetHeight(ApplicationSurface.id);
            EXPECT_EQ(w, Graphics::g_BackBufferWidth);
            EXPECT_EQ(h, Graphics::g_BackBufferHeight);
            uint32_t* held = Surface_ReadPixels(ApplicationSurface.id);
            EXPECT_NE(held, nullptr);
            if (held) bytes.insert(bytes.end(), held, held + size_t(w) * h);
            MemMgr_Free(held);
        }
        Runner_CloseGame();
        open = false;
        return bytes;
    };
    std::vector<int> copies, quads;
    const std::vector<uint32_t> copied = frames(false, &copies), drawn = frames(true, &quads);
    // The copy is no batch: each pass draws one fewer.
    ASSERT_EQ(copies.size(), 2u);
    ASSERT_EQ(quads.size(), 2u);
    for (size_t i = 0; i < copies.size(); ++i) EXPECT_EQ(copies[i] + 1, quads[i]) << i;
    ASSERT_EQ(copied.size(), drawn.size());
    ASSERT_FALSE(copied.empty());
    size_t differ = 0;
    for (size_t i = 0; i < copied.size(); ++i) differ += copied[i] != drawn[i];
    EXPECT_EQ(differ, 0u) << "of " << copied.size();
    // Real frames: many colours and alphas, and the second frame not the first.
    const size_t pixels = size_t(Graphics::g_BackBufferWidth) * Graphics::g_BackBufferHeight;
    std::vector<uint32_t> first(copied.begin(), copied.begin() + pixels);
    // Each pass: the back buffer, then the surface.
    EXPECT_FALSE(std::equal(first.begin(), first.end(), copied.begin() + copied.size() / 2));
    std::sort(first.begin(), first.end());
    EXPECT_GT(std::unique(first.begin(), first.end()) - first.begin(), 50);
}

// An 8 x 8 sprite of one colour.
void AddColourSprite(GameData::GameDataBuilder& b, const std::string& name, uint8_t r, uint8_t g, uint8_t bl) {
    AddColourPage(b, name, r, g, bl);
    GameData::SpriteDef sprite;
    sprite.name = name;
    sprite.width = sprite.height = 8;
    sprite.frames = {name + "_0"};
    b.AddSprite(sprite);
}

GameData::ObjectDef SpriteObject(const std::string& name, const std::string& sprite, int depth) {
    GameData::ObjectDef o;
    o.name = name;
    o.sprite = sprite;
    o.depth = depth;
    return o;
}

// With no Draw event anywhere the pass draws the instances' sprites from an
// order it keeps between frames: a change of depth, a new instance and a
// removed one each show in the next pass.
TEST_F(RoomDraw, SpriteInstancesFollowTheRoomsChangesFromOnePassToTheNext) {
    AddColourSprite(builder, "red_block", 255, 0, 0);
    AddColourSprite(builder, "green_block", 0, 255, 0);
    AddColourSprite(builder, "white_block", 255, 255, 255);
    builder.AddObject(SpriteObject("plain_red", "red_block", 0));
    builder.AddObject(SpriteObject("plain_green", "green_block", -1));
    builder.AddObject(SpriteObject("plain_white", "white_block", 0));
    GameData::RoomInstance red = Placed("plain_red"), green = Placed("plain_green");
    red.x = red.y = 16;
    green.x = green.y = 20;
    room.instances = {red, green};
    Open();
    std::vector<uint32_t> px = Pass("room_sprites");
    EXPECT_EQ(At(px, 22, 22), 0xFF00FF00u);
    EXPECT_EQ(At(px, 17, 17), 0xFFFF0000u);

    CObjectInstance* greenInstance = nullptr;
    CObjectInstance* redInstance = nullptr;
    for (CObjectInstance* i = CurrentRoom->active.head; i; i = i->next)
        (i->depth < 0 ? greenInstance : redInstance) = i;
    ASSERT_NE(greenInstance, nullptr);
    ASSERT_NE(redInstance, nullptr);
    greenInstance->depth = 1;
    PendingDepthChanges.AddUnique(greenInstance);
    UpdateActiveLists();
    px = Pass("room_sprites_depth");
    EXPECT_EQ(At(px, 22, 22), 0xFFFF0000u) << "green now under red";
    EXPECT_EQ(At(px, 25, 25), 0xFF00FF00u);

    ASSERT_GE(Instance_Create(40, 40, Object_Find("plain_white")), 0);
    px = Pass("room_sprites_created");
    EXPECT_EQ(At(px, 42, 42), 0xFFFFFFFFu);

    Instance_Destroy(redInstance);
    CurrentRoom->RemoveDeletedInstances();
    px = Pass("room_sprites_destroyed");
    EXPECT_EQ(At(px, 17, 17), 0xFF0000FFu) << "the room's colour where red was";
    EXPECT_EQ(At(px, 22, 22), 0xFF00FF00u);
    EXPECT_EQ(At(px, 42, 42), 0xFFFFFFFFu);
}

TEST_F(RoomDraw, AnUnbalancedSurfaceStackSkipsTheGUIOnceAndIsUnwound) {
    builder.AddObject(Obj("red", 0, {0, 64}));
    room.instances = {Placed("red")};
    static int surface = -1;
    static int guiDrawn = 0;
    static bool setOnce = true;
    guiDrawn = 0;
    setOnce = true;
    g_events["red 8 0"] = [](CObjectInstance*) {
        if (!setOnce) return;
        setOnce = false;
        Surface_SetTarget(surface);
    };
    g_events["red 8 64"] = [](CObjectInstance*) { ++guiDrawn; };
    Open();
    surface = Surface_Create(16, 16, -1);
    ASSERT_GE(surface, 0);
    Pass("room_unbalanced");
    EXPECT_NE(messages.text.find("Unbalanced surface stack. You MUST use surface_reset_target() for each set."),
              std::string::npos)
        << messages.text;
    EXPECT_EQ(guiDrawn, 0);
    EXPECT_EQ(Surface_StackDepth(), 0);
    EXPECT_FALSE(g_DrawingToSurface);
    std::vector<uint32_t> px = Pass("room_after_unbalanced");
    EXPECT_EQ(guiDrawn, 1);
    EXPECT_EQ(At(px, 100, 100), 0xFF0000FFu);
}

TEST_F(RoomDraw, AViewWithAWideBorderKeepsItsInstanceCentred) {
    builder.General().windowWidth = 300;
    builder.General().windowHeight = 200;
    builder.AddObject(Obj("red", 0, {}));
    room.width = 2000;
    room.height = 200;
    room.viewsEnabled = true;
    GameData::RoomView view;
    view.visible = true;
    view.wview = view.wport = 300;
    view.hview = view.hport = 200;
    view.hborder = 200;
    view.vborder = 0;
    view.object = "red";
    room.views = {view};
    GameData::RoomInstance placed = Placed("red");
    placed.x = 700;
    placed.y = 100;
    room.instances = {placed};
    Open();
    Pass("room_follow");
    EXPECT_EQ(CurrentRoom->views[0]->xview, 700.0f - 150.0f);
    CObjectInstance* red = CurrentRoom->active.head;
    ASSERT_NE(red, nullptr);
    red->x = 1950;  // near the room's right edge: the view stops there
    Pass("room_follow_edge");
    EXPECT_EQ(CurrentRoom->views[0]->xview, 2000.0f - 300.0f);
}

TEST_F(RoomDraw, ViewsEnabledWithNoneVisibleAndAGUISizeOfZeroScaleOneToOne) {
    builder.AddObject(Obj("red", 0, {64}));
    room.instances = {Placed("red")};
    room.viewsEnabled = true;
    g_events["red 8 64"] = [](CObjectInstance*) { Rect(0, 0, 9, 9, 0x0000FF); };
    Open();
    g_GUI.width = 0;
    g_GUI.height = 0;
    std::vector<uint32_t> px = Pass("room_no_views");
    g_GUI = GUISettings();
    EXPECT_EQ(g_PortScaleX, 1.0f);
    EXPECT_EQ(g_PortScaleY, 1.0f);
    EXPECT_EQ(At(px, 9, 9), 0xFFFF0000u);
    // Nothing drew the room: the new surface's black shows.
    EXPECT_EQ(At(px, 10, 10) & 0xFFFFFFu, 0u);
}

// A blue tiled background, a red 8 x 8 tile at (16, 16) of depth 0 and a green
// instance drawing (12, 12)-(27, 27) at the depth given.
class RoomDrawTiles : public RoomDraw {
protected:
    void OpenTileRoom(int greenDepth) {
        GameData::GameDataBuilder fresh;
        StartGame(fresh);
        AddColourBackground(fresh, "sky", 0, 0, 255);   // background 0: blue
        AddColourBackground(fresh, "brick", 255, 0, 0);  // background 1: red
        fresh.AddObject(Obj("green", greenDepth, {0}));
        GameData::RoomDef r = room;
        r.colour = 0x000000;
        GameData::RoomBackground sky;
        sky.visible = true;
        sky.background = 0;
        r.backgrounds = {sky};
        GameData::RoomTile tile;
        tile.x = 16;
        tile.y = 16;
        tile.background = 1;
        tile.width = tile.height = 8;
        tile.depth = 0;
        r.tiles = {tile};
        r.instances = {Placed("green")};
        g_events["green 8 0"] = [](CObjectInstance*) { Rect(12, 12, 27, 27, 0x00FF00); };
        ASSERT_NO_FATAL_FAILURE(OpenGame(fresh, r));
    }
};

TEST_F(RoomDrawTiles, TilesAndInstancesMergeByDepthOverATiledBackground) {
    for (int greenDepth : {0, -1}) {
        SCOPED_TRACE(greenDepth);
        ASSERT_NO_FATAL_FAILURE(OpenTileRoom(greenDepth));
        std::vector<uint32_t> px = Pass(greenDepth == 0 ? "room_tile_over" : "room_instance_over");
        // An instance of the tile's depth draws first: the tile covers it.
        EXPECT_EQ(At(px, 20, 20), greenDepth == 0 ? 0xFFFF0000u : 0xFF00FF00u);
        EXPECT_EQ(At(px, 13, 13), 0xFF00FF00u);
        EXPECT_EQ(At(px, 5, 5), 0xFF0000FFu);      // the tiled background
        EXPECT_EQ(At(px, 300, 230), 0xFF0000FFu);
        Runner_CloseGame();
        open = false;
    }
}

// A white square particle (20, 20)-(28, 28) in a system at the depth given.
int SquareParticle(float depth) {
    int type = ParticleType_Create();
    ParticleType_SetShape(type, 2);
    ParticleType_SetSize(type, 0.125f, 0.125f, 0, 0);
    ParticleType_SetLife(type, 100, 100);
    int system = ParticleSystem_Create();
    ParticleSystem_SetDepth(system, depth);
    ParticleSystem_CreateParticles(system, 24, 24, type, 1);
    return system;
}

TEST_F(RoomDrawTiles, AParticleSystemDrawsOverAnInstanceAndUnderATileOfItsDepth) {
    ASSERT_NO_FATAL_FAILURE(OpenTileRoom(0));
    SquareParticle(0);
    std::vector<uint32_t> px = Pass("room_particles_between");
    EXPECT_EQ(At(px, 25, 25), 0xFFFFFFFFu) << "the particle over the instance";
    EXPECT_EQ(At(px, 21, 21), 0xFFFF0000u) << "the tile over the particle";
    EXPECT_EQ(At(px, 13, 13), 0xFF00FF00u);
    EXPECT_EQ(At(px, 29, 29), 0xFF0000FFu);
}

TEST_F(RoomDrawTiles, ParticleSystemsTakeTheirPlaceByDepth) {
    // Without tiles the merge runs among instances and particles alone.
    struct Case {
        float systemDepth;
        int greenDepth;
        bool withTile;
        uint32_t over, overTile;  // at (25, 25), outside the tile, and at (21, 21), inside it
    } cases[] = {{1, 0, true, 0xFF00FF00u, 0xFFFF0000u},
                 {-1, 0, true, 0xFFFFFFFFu, 0xFFFFFFFFu},
                 {0, 0, false, 0xFFFFFFFFu, 0xFFFFFFFFu},
                 {0.5f, 0, false, 0xFF00FF00u, 0xFF00FF00u},
                 {-0.5f, 0, false, 0xFFFFFFFFu, 0xFFFFFFFFu},
                 {0, 1, false, 0xFFFFFFFFu, 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.systemDepth << " " << c.withTile);
        ASSERT_NO_FATAL_FAILURE(OpenTileRoom(c.greenDepth));
        if (!c.withTile) CurrentRoom->ClearTiles();
        int system = SquareParticle(c.systemDepth);
        std::vector<uint32_t> px = Pass("room_particles_order");
        EXPECT_EQ(At(px, 25, 25), c.over);
        EXPECT_EQ(At(px, 21, 21), c.overTile);
        // Drawn once per pass: a second pass draws it again.
        px = Pass("room_particles_again");
        EXPECT_EQ(At(px, 25, 25), c.over);
        ParticleSystem_Destroy(system);
        Runner_CloseGame();
        open = false;
    }
}

// The Draw events run deepest first as a walk over the room's links finds the
// instances, whatever an event changes: an instance it makes shallower than
// the walk has reached is drawn in the same pass, one deeper is not, one it
// destroys is not drawn; the next pass draws the room as it is then. With a
// particle system the instances merge with it, without one they are walked
// alone; both walks keep the order of the pass before while the room's list
// stays as it was.
TEST_F(RoomDraw, DrawEventsFollowWhatAnEarlierDrawEventChanges) {
    GameData::GameDataBuilder fresh;
    StartGame(fresh);
    fresh.AddObject(Obj("red", 5, {0}));     // made during the walk: between 10 and 0
    fresh.AddObject(Obj("green", 25, {0}));  // made during the walk: deeper than 20
    ASSERT_NO_FATAL_FAILURE(OpenGame(fresh, room));
    using Depths = std::vector<int>;
    Depths drawn;
    std::function<void(CObjectInstance*)> twentyDoes;
    auto log = [&](CObjectInstance* self) {
        drawn.push_back(int(self->depth));
        if (self->depth == 20 && twentyDoes) twentyDoes(self);
    };
    g_events["red 8 0"] = log;
    g_events["green 8 0"] = log;
    std::map<int, CObjectInstance*> at;  // the instances made for a case, by depth
    auto fill = [&] {
        for (CObjectInstance* i = CurrentRoom->active.head; i; i = i->next) Run_InstanceDestroy(i);
        CurrentRoom->RemoveDeletedInstances();
        at.clear();
        for (int depth : {10, 30, 0, 20}) {
            CObjectInstance* i = Run_InstanceCreate(0, 0, 0);
            ASSERT_NE(i, nullptr);
            i->depth = float(depth);
            PendingDepthChanges.AddUnique(i);
            at[depth] = i;
        }
        UpdateActiveLists();
    };
    struct Case {
        const char* name;
        std::function<void()> during;  // what the event of the instance at 20 does
        Depths pass, next;
    };
    const Case cases[] = {
        {"nothing", nullptr, {30, 20, 10, 0}, {30, 20, 10, 0}},
        {"makes one the walk has not reached", [] { Run_InstanceCreate(0, 0, 0); }, {30, 20, 10, 5, 0},
         {30, 20, 10, 5, 0}},
        {"makes one the walk has passed", [] { Run_InstanceCreate(1, 0, 0); }, {30, 20, 10, 0}, {30, 25, 20, 10, 0}},
        {"destroys the next one", [&] { Run_InstanceDestroy(at[10]); }, {30, 20, 0}, {30, 20, 0}},
        {"makes both and destroys the last one",
         [&] {
             Run_InstanceCreate(1, 0, 0);
             Run_InstanceCreate(0, 0, 0);
             Run_InstanceDestroy(at[0]);
         },
         {30, 20, 10, 5},
         {30, 25, 20, 10, 5}},
    };
    for (bool withParticles : {false, true}) {
        int system = withParticles ? SquareParticle(15) : -1;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (withParticles ? ", with particles" : ""));
            ASSERT_NO_FATAL_FAILURE(fill());
            twentyDoes = nullptr;
            drawn.clear();
            DrawRoom();
            EXPECT_EQ(drawn, (Depths{30, 20, 10, 0})) << "the pass before";
            twentyDoes = [&](CObjectInstance*) {
                if (c.during) c.during();
                twentyDoes = nullptr;
            };
            drawn.clear();
            DrawRoom();
            EXPECT_EQ(drawn, c.pass);
            UpdateActiveLists();
            drawn.clear();
            DrawRoom();
            EXPECT_EQ(drawn, c.next) << "the next pass";
            GraphicsFlush();
        }
        if (system >= 0) ParticleSystem_Destroy(system);
    }
}

TEST_F(RoomDraw, WithoutTheApplicationSurfaceTheRoomAndGUIFillTheBackBuffer) {
    builder.General().windowFlags = WINDOW_OPTION_KEEPASPECT;
    builder.AddObject(Obj("red", 0, {64}));
    room.instances = {Placed("red")};
    g_events["red 8 64"] = [](CObjectInstance*) { Rect(0, 0, 9, 9, 0x0000FF); };
    Open();
    Pass("room_with_surface");
    int first = ApplicationSurface.id;
    ASSERT_TRUE(Surface_Exists(first));
    AppSurface_Enable(0.0);
    std::vector<uint32_t> px = Pass("room_without_surface");
    EXPECT_FALSE(Surface_Exists(first));
    EXPECT_EQ(ApplicationSurface.id, APPLICATION_SURFACE_NONE);
    EXPECT_EQ(At(px, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(At(px, 9, 9), 0xFFFF0000u);
    EXPECT_EQ(At(px, 10, 10), 0xFF0000FFu);
    EXPECT_EQ(At(px, 319, 239), 0xFF0000FFu);
    // Back on: the remembered size, a new surface.
    AppSurface_Enable(1.0);
    Pass("room_surface_again");
    EXPECT_TRUE(Surface_Exists(ApplicationSurface.id));
    EXPECT_EQ(Surface_GetWidth(ApplicationSurface.id), 320);
    // A GUI of half the size doubles what it draws.
    Display_SetGUISize(160, 120);
    px = Pass("room_gui_scaled");
    EXPECT_EQ(At(px, 19, 19), 0xFFFF0000u);
    EXPECT_EQ(At(px, 20, 20), 0xFF0000FFu);
}

TEST_F(RoomDraw, TheCursorSpriteFollowsTheMouseOverTheGUI) {
    // A yellow 8 x 8 sprite with its origin at (4, 4).
    AddColourPage(builder, "arrow", 255, 255, 0);
    GameData::SpriteDef arrow;
    arrow.name = "arrow";
    arrow.width = arrow.height = 8;
    arrow.originX = arrow.originY = 4;
    arrow.frames = {"arrow_0"};
    builder.AddSprite(arrow);
    Open();
    cursor_sprite = 0;
    g_Input.mouse[0].x = 100;
    g_Input.mouse[0].y = 50;
    std::vector<uint32_t> px = Pass("room_cursor");
    cursor_sprite = -1;
    EXPECT_EQ(At(px, 96, 46), 0xFFFFFF00u);
    EXPECT_EQ(At(px, 103, 53), 0xFFFFFF00u);
    EXPECT_EQ(At(px, 104, 54), 0xFF0000FFu);
    EXPECT_EQ(At(px, 95, 45), 0xFF0000FFu);
}

TEST_F(RoomDraw, TheScreenTakesTheSizeTheVisiblePortsNeed) {
    room.viewsEnabled = true;
    GameData::RoomView a, b, hidden;
    a.visible = b.visible = true;
    a.wport = 200, a.hport = 100;
    b.xport = 150, b.yport = 50, b.wport = 250, b.hport = 250;
    hidden.xport = 900, hidden.wport = 100;
    room.views = {a, b, hidden};
    Open();
    int w = 0, h = 0;
    GR_D3D_GetScreenSize(&w, &h);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 300);
}

}  // namespace

TEST(RoomTiles, SortPutsTheDeepestFirstAndKeepsEqualDepthsInOrder) {
    CGameRoom room;
    const float depths[] = {10, 10, -5, 20};
    for (int i = 0; i < 4; ++i) {
        SRoomTile* t = room.AppendTile();
        t->depth = depths[i];
        t->id = i;
    }
    room.SortTiles();
    const int ids[] = {3, 0, 1, 2};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(room.tiles[i].id, ids[i]) << i;
}

// object_set_parent as compiled code calls it.
void SetParent(int object, int parent) {
    int id = -1;
    ASSERT_TRUE(Code_Function_Find("object_set_parent", &id));
    ScriptValue a, b, result;
    ScriptValue_InitReal(&a, object);
    ScriptValue_InitReal(&b, parent);
    ScriptValue_InitReal(&result, 0);
    ScriptValue* args[] = {&a, &b};
    Code_Function_Call(id, nullptr, nullptr, &result, 2, args);
}

// The Draw GUI event reaches every visible live instance that has it, deepest
// first, as a walk over the whole room finds them: also when one instance
// alone has it and its event adds instances or gives an object the event.
TEST_F(RoomDraw, GUIEventsReachWhatTheWalkOverTheRoomReachesWhateverTheyChange) {
    builder.AddObject(Obj("red", 10, {64}));
    builder.AddObject(Obj("green", -10, {64}));
    builder.AddObject(Obj("plain", 0, {}));
    room.instances = {Placed("red"), Placed("plain")};
    std::vector<std::string> ran;
    std::function<void(CObjectInstance*)> redDoes;
    auto log = [&](CObjectInstance* self) { ran.push_back(Object_Name(self->object_index)); };
    g_events["red 8 64"] = [&](CObjectInstance* self) {
        log(self);
        if (redDoes) redDoes(self);
    };
    g_events["green 8 64"] = log;
    Open();
    const int plain = 2;
    CObjectInstance* red = nullptr;
    for (CObjectInstance* i = CurrentRoom->active.head; i; i = i->next)
        if (i->object_index == 0) red = i;
    ASSERT_NE(red, nullptr);
    CObjectInstance* green = nullptr;
    CObjectInstance* secondRed = nullptr;
    using Names = std::vector<std::string>;
    struct Step {
        const char* name;
        std::function<void()> before;
        std::function<void(CObjectInstance*)> during;  // what red's event does
        Names want;
    };
    const Step steps[] = {
        {"one holder", [] {}, nullptr, {"red"}},
        {"red's event gives plain the event", [] {}, [&](CObjectInstance*) { SetParent(plain, 0); },
         {"red", "plain"}},
        {"two holders", [] {}, nullptr, {"red", "plain"}},
        {"plain without the event again", [&] { SetParent(plain, -1); }, nullptr, {"red"}},
        {"red's event makes a shallower green", [] {},
         [&](CObjectInstance*) { green = Run_InstanceCreate(1, 0, 0); }, {"red", "green"}},
        {"green destroyed", [&] { Run_InstanceDestroy(green); }, nullptr, {"red"}},
        {"red's event makes a red the walk has passed", [] {},
         [&](CObjectInstance*) { secondRed = Run_InstanceCreate(0, 0, 0); }, {"red"}},
        {"both reds", [] {}, nullptr, {"red", "red"}},
        {"both deactivated",
         [&] {
             Instance_Deactivate(red);
             Instance_Deactivate(secondRed);
             UpdateActiveLists();
         },
         nullptr, Names{}},
        {"one activated, not yet back", [&] { Instance_Activate(red); }, nullptr, Names{}},
        {"back", [] { UpdateActiveLists(); }, nullptr, {"red"}},
        {"invisible", [&] { red->visible = 0; }, nullptr, Names{}},
    };
    for (const Step& step : steps) {
        step.before();
        redDoes = step.during;
        ran.clear();
        DrawRoom();
        GraphicsFlush();
        EXPECT_EQ(ran, step.want) << step.name;
    }
}
