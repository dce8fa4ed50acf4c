// Skeleton sprites in games opened through the real start-up and drawn on
// llvmpipe: sprite records of kind 2 made by the writer, instances posed by
// the room's drawing with their Animation Update event, mirrored instances,
// collision events between skeletons, and a code-less game from a resource
// list through vimble-wad and vimble-frameshot.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Support/Support_DSMap.h"
#include "System/D3D9/GL/GLDevice.h"
#include "System/Dialog/Dialog.h"
#include "System/Window/Window.h"
#include "tests/BuiltinCall.h"
#include "tests/CaptureConsole.h"
#include "tests/FrameShotGame.h"
#include "tests/GLTestSupport.h"
#include "tests/SkeletonSpriteFixtures.h"
#include "tests/TestFiles.h"
#include "tools/GameData/GameDataWriter.h"

namespace {

int g_collisions = 0;
int g_updates = 0;

ScriptValue CallAs(CObjectInstance* self, const char* name, const std::vector<BuiltinArg>& args) {
    int id = -1;
    EXPECT_TRUE(Code_Function_Find(name, &id)) << name;
    std::vector<ScriptValue*> pointers;
    for (const BuiltinArg& a : args) pointers.push_back(const_cast<ScriptValue*>(&a.v));
    ScriptValue result;
    result.reserved = 0;
    ScriptValue_InitReal(&result, 0);
    Code_Function_Call(id, self, self, &result, int(pointers.size()), pointers.data());
    return result;
}

// Other 58: the arm is moved out along its bone before the world transforms.
void AnimationUpdate(CObjectInstance* self, CObjectInstance*) {
    ++g_updates;
    CDS_Map* map = new CDS_Map();
    map->AddEntry("x", 40, nullptr);
    const int id = DSMap_Store(map);
    ScriptValue r = CallAs(self, "skeleton_bone_state_set", {"arm", id});
    EXPECT_EQ(ScriptValue_AsReal(r), 1);
    DSMap_Destroy(id);
}

// Other 58 of another object: the event takes the skeleton away mid-pose.
void DropSprite(CObjectInstance* self, CObjectInstance*) { self->SetSprite(-1); }

void Collide(CObjectInstance*, CObjectInstance*) { ++g_collisions; }

const CompiledCodeEntry Entries[] = {{"vns_Object_actor_Other_58", AnimationUpdate, nullptr},
                                     {"vns_Object_dropper_Other_58", DropSprite, nullptr},
                                     {"vns_Object_actor_Collision_actor", Collide, nullptr}};
VariableLinkRecord* const NoVariables[] = {nullptr};
FunctionLinkRecord* const NoFunctions[] = {nullptr};

GameData::RoomInstance Placed(int x, int y, const std::string& object, float xscale = 1) {
    GameData::RoomInstance i;
    i.x = x;
    i.y = y;
    i.object = object;
    i.xscale = xscale;
    return i;
}

class SkeletonSpriteGame : public ::testing::Test {
protected:
    void SetUp() override {
        savedTrace = g_TraceConsole;
        savedMessages = g_MessageConsole;
        g_TraceConsole = &trace;
        g_MessageConsole = &messages;
        Option_ErrorDialogs = false;
        Dialog_SetUnattended(true);
        GLTest_UseOffscreenVideo();
        g_collisions = g_updates = 0;
    }
    void TearDown() override {
        if (open) Runner_CloseGame();
        Window_InitViewMappings();
        Graphics::FreeAdapters();
        GLTest_EndOffscreenVideo();
        Option_ErrorDialogs = true;
        g_TraceConsole = savedTrace;
        g_MessageConsole = savedMessages;
        Code_Error_Reset();
    }

    CaptureConsole trace, messages;
    tagIConsole* savedTrace = nullptr;
    tagIConsole* savedMessages = nullptr;
    bool open = false;
};

TEST_F(SkeletonSpriteGame, InstancesArePosedByTheirEventDrawnMirroredAndCollide) {
    GameData::GameDataBuilder builder;
    builder.General().displayName = "SkeletonSpriteGame";
    builder.General().windowWidth = 320;
    builder.General().windowHeight = 240;
    builder.Options().windowColour = 0x000000;
    for (const CompiledCodeEntry& e : Entries) builder.AddCode(e.name);
    builder.AddSprite(SkeletonTest_SpriteDef("hero"));
    GameData::ObjectDef actor, dropper;
    actor.name = "actor";
    actor.sprite = "hero";
    actor.events = {{7, 58, Entries[0].name}, {4, 0, Entries[2].name}};
    dropper.name = "dropper";
    dropper.sprite = "hero";
    dropper.events = {{7, 58, Entries[1].name}};
    builder.AddObject(actor);
    builder.AddObject(dropper);
    GameData::RoomDef room;
    room.name = "first";
    room.width = 320;
    room.height = 240;
    room.colour = 0x000000;
    room.showColour = true;
    // Two actors whose polygons cross, one mirrored alone, one that drops its sprite.
    room.instances = {Placed(80, 120, "actor"), Placed(90, 115, "actor"), Placed(240, 120, "actor", -1),
                      Placed(160, 200, "dropper")};
    builder.AddRoom(room);
    builder.General().roomOrder = {0};
    std::vector<uint8_t> data;
    std::string error;
    ASSERT_TRUE(builder.Build(data, &error)) << error;
    CompiledGameCode code = {Entries, 3, NoVariables, NoFunctions, 0, 0, data.data(), uint32_t(data.size())};
    open = true;
    ASSERT_TRUE(Runner_OpenGame(&code, ""));
    Run_SleepEnabled = 0;
    EXPECT_EQ(Runner_StepFrames(3), 3) << trace.text << messages.text;
    // Three actors drawn in each of three frames; the collision tests' poses run no event.
    EXPECT_EQ(g_updates, 9);
    EXPECT_GT(g_collisions, 0) << "the crossing actors meet once posed";

    // The last frame, as the application surface was copied to the screen.
    const int w = Graphics::g_BackBufferWidth, h = Graphics::g_BackBufferHeight;
    std::vector<uint32_t> px(size_t(w) * h);
    ASSERT_EQ(Graphics::g_pDevice->GetPixels(nullptr, nullptr, px.data(), uint32_t(w)), D3D_OK);
    const std::string saved = GLTest_SaveFrame("skeleton_sprites", px, w, h, 2);
    if (!saved.empty()) printf("frame written to %s\n", saved.c_str());
    auto rgb = [&](int x, int y) { return px[size_t(y) * w + x] & 0xFFFFFF; };
    // The body: green above red, about (240, 120) too.
    EXPECT_EQ(rgb(80, 100), 0x00FF00u);
    EXPECT_EQ(rgb(70, 140), 0xFF0000u);
    EXPECT_EQ(rgb(240, 100), 0x00FF00u);
    EXPECT_EQ(rgb(240, 140), 0xFF0000u);
    // The hand, moved out by the event to 60 right of the arm (and raised a
    // little as the arm turns), and to the left when mirrored.
    EXPECT_EQ(rgb(139, 117), 0x00FF00u);
    EXPECT_EQ(rgb(181, 117), 0x00FF00u);
    EXPECT_EQ(rgb(160, 117), 0x000000u);
    EXPECT_EQ(rgb(300, 121), 0x000000u);
    // Where the hand would be without the event: the body's red bottom.
    EXPECT_EQ(rgb(220, 123), 0xFF0000u);
    EXPECT_EQ(trace.text.find("ERROR"), std::string::npos) << trace.text;
    EXPECT_EQ(messages.text.find("ERROR"), std::string::npos) << messages.text;
}

TEST(SkeletonSpriteFrameShot, ACodelessListGameWithSkeletonsThroughTheTools) {
    const std::string dir = TestFilePath("skeleton_list");
    ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream out(dir + "/" + name, std::ios::binary);
        out << bytes;
    };
    const std::vector<uint8_t> page = SkeletonTest_Page();
    write("hero.json", SkeletonTest_Json());
    write("hero.atlas", SkeletonTest_Atlas());
    write("page.png", std::string(page.begin(), page.end()));
    write("game.txt",
          "[general]\nname = \"Skel\"\ndisplay_name = \"SkeletonFrameShot\"\nwindow_width = 160\nwindow_height = 120\n"
          "room_order = field\n"
          "[sprites]\nhero skeleton=\"hero.json\" atlas=\"hero.atlas\" page=\"page.png\" page_size=64,64\n"
          "[objects]\nactor sprite=hero\n"
          "[rooms]\nfield size=160,120 colour=0x000000 instance=40,60,actor instance=120,60,actor,scale=-1,1\n");
    const std::string game = dir + "/game.win", png = dir + "/frame.png", log = dir + "/frameshot.log";
    const std::string wad = std::string("'") + VIMBLE_WAD_EXE + "' '" + dir + "/game.txt' -o '" + game + "' 2>'" +
                            dir + "/wad.log'";
    ASSERT_EQ(std::system(wad.c_str()), 0) << ReadFile(dir + "/wad.log");
    ASSERT_TRUE(FrameShot_Run(game, 2, png, log)) << ReadFile(log);
    const std::string output = ReadFile(log);
    EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
    int w = 0, h = 0;
    const std::vector<uint32_t> px = ReadArgbPng(png, &w, &h);
    ASSERT_EQ(w, 160);
    ASSERT_EQ(h, 120);
    auto at = [&](int x, int y) { return px[size_t(y) * w + x] & 0xFFFFFF; };
    EXPECT_EQ(at(40, 40), 0x00FF00u);
    EXPECT_EQ(at(40, 80), 0xFF0000u);
    // The hands: 20 right of the first, 20 left of the mirrored second, their
    // lower halves on the red (a little raised: the arm has turned a few degrees).
    EXPECT_EQ(at(60, 60), 0x00FF00u);
    EXPECT_EQ(at(100, 60), 0x00FF00u);
    EXPECT_EQ(at(140, 60), 0xFF0000u);
    EXPECT_EQ(at(60, 66), 0xFF0000u);
    EXPECT_EQ(at(2, 2), 0x000000u);
    if (const char* frames = std::getenv("VIMBLE_FRAME_DIR")) {
        std::ifstream in(png, std::ios::binary);
        std::ofstream copy(std::string(frames) + "/skeleton_frameshot.png", std::ios::binary);
        copy << in.rdbuf();
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
