// Particles in the game's frame: a game made with the writer and run through
// the real start-up, where the particle stage follows the end-step events and
// a room start clears the effects.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Object/Object_Dispatch.h"
#include "Files/Object/Object_Event.h"
#include "Files/Particle/Particle_Effect.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "tools/GameData/GameDataWriter.h"

namespace {

// Event calls this with the short name of every event the placed object receives; while it is
// empty, events pass unnoticed. The tests set it only after SetUp has opened the game, so the
// first room's start goes by unseen.
std::function<void(const std::string&)> g_hook;

// One body serves all five entries, so it tells the events apart by g_CurrentEvent and not by
// which entry was called.
void Event(CObjectInstance*, CObjectInstance*) {
    if (g_hook) g_hook(Event_ShortName(g_CurrentEvent.type, g_CurrentEvent.number));
}

// These names must match the ones in SetUp's object.events, since the name is what ties an event
// to its function.
const CompiledCodeEntry Entries[] = {
    {"vns_Object_obj_Step_1", Event, nullptr},
    {"vns_Object_obj_Step_0", Event, nullptr},
    {"vns_Object_obj_Step_2", Event, nullptr},
    {"vns_Object_obj_Other_4", Event, nullptr},
    {"vns_Object_obj_Draw_0", Event, nullptr},
};
// Holds a lone null because the game links no variables and a C++ array cannot have zero elements.
VariableLinkRecord* const NoVariables[] = {nullptr};
FunctionLinkRecord* const NoFunctions[] = {nullptr};

class ParticleFrames : public ::testing::Test {
protected:
    void SetUp() override {
        Run_SleepEnabled = 0;
        GameData::ObjectDef object;
        object.name = "obj";
        // Each row is event type, number and code name: 3 is step (1 begin, 0 normal, 2 end), 7
        // with 4 is room start, 8 with 0 is draw.
        object.events = {{3, 1, "vns_Object_obj_Step_1"},
                         {3, 0, "vns_Object_obj_Step_0"},
                         {3, 2, "vns_Object_obj_Step_2"},
                         {7, 4, "vns_Object_obj_Other_4"},
                         {8, 0, "vns_Object_obj_Draw_0"}};
        for (const CompiledCodeEntry& entry : Entries) builder.AddCode(entry.name);
        builder.General().displayName = "ParticleFrames";
        builder.AddObject(object);
        // One instance in each room means each event reaches the hook once per frame, and goes on
        // doing so after a room change.
        for (const char* name : {"first", "second"}) {
            GameData::RoomDef room;
            room.name = name;
            GameData::RoomInstance placed;
            placed.object = "obj";
            room.instances = {placed};
            builder.AddRoom(room);
        }
        builder.General().roomOrder = {0, 1};
        std::string error;
        ASSERT_TRUE(builder.Build(data, &error)) << error;
        // Points into data without owning it, so it is filled after Build, and both are fixture
        // members that last until the game is closed.
        code = {Entries, int(sizeof Entries / sizeof Entries[0]), NoVariables, NoFunctions, 0, 0, data.data(),
                uint32_t(data.size())};
        ASSERT_TRUE(Runner_OpenGame(&code, ""));
        // A failed ASSERT leaves SetUp early but TearDown still runs; this flag keeps it from
        // closing a game that never opened.
        open = true;
    }
    void TearDown() override {
        // The hooks capture test locals by reference, and those are gone by now, so closing the
        // game must not reach them.
        g_hook = nullptr;
        if (open) Runner_CloseGame();
        Run_SleepEnabled = 1;
    }
    GameData::GameDataBuilder builder;
    std::vector<uint8_t> data;
    CompiledGameCode code{};
    bool open = false;
};

TEST_F(ParticleFrames, TheStageRunsAfterEndStepAndBeforeDrawingForSystemsWithAutomaticUpdate) {
    for (int shape = 0; shape < PARTICLE_SHAPE_COUNT; ++shape)
        EXPECT_NE(Particle_ShapeTexture(shape), nullptr) << "made at start-up";
    int automatic = ParticleSystem_Create(), manual = ParticleSystem_Create();
    int t = ParticleType_Create();
    ParticleSystem_CreateParticles(automatic, 0, 0, t, 1);
    ParticleSystem_CreateParticles(manual, 0, 0, t, 1);
    ParticleSystem_SetAutoUpdate(manual, false);
    std::vector<std::string> seen;
    g_hook = [&](const std::string& event) {
        // Reading both ages inside the event shows on which side of it the update fell.
        seen.push_back(event + " " + std::to_string(ParticleSystem_Get(automatic)->particles[0].age) + " " +
                       std::to_string(ParticleSystem_Get(manual)->particles[0].age));
    };
    EXPECT_EQ(Runner_StepFrames(2), 2);
    // In frame one the automatic particle is still 0 at EndStep and 1 at Draw, so its update ran
    // between them; the manual one stays 0 throughout.
    EXPECT_EQ(seen, (std::vector<std::string>{"BeginStep 0 0", "Step 0 0", "EndStep 0 0", "Draw 1 0",
                                              "BeginStep 1 0", "Step 1 0", "EndStep 1 0", "Draw 2 0"}));
    EXPECT_EQ(ParticleSystem_Get(automatic)->particles[0].age, 2);
}

TEST_F(ParticleFrames, ARoomStartClearsTheEffectsAndKeepsOtherSystems) {
    int ps = ParticleSystem_Create();
    ParticleSystem_CreateParticles(ps, 0, 0, ParticleType_Create(), 4);
    Effect_Create(true, EF_FIREWORK, 10, 10, 1, 0xFFFFFF);
    Effect_Create(false, EF_RING, 10, 10, 1, 0xFFFFFF);
    // No sum of counts can be -1, so the check below also fails if Room Start never arrives.
    int seenAtRoomStart = -1;
    g_hook = [&](const std::string& event) {
        if (event == "Room Start")
            seenAtRoomStart = ParticleSystem_ParticleCount(Effect_BelowSystem()) +
                              ParticleSystem_ParticleCount(Effect_AboveSystem());
        // Asked for in the only frame stepped, so the room start the hook sees is the second
        // room's.
        if (event == "BeginStep") Run_RoomGotoNext();
    };
    Runner_StepFrames(1);
    EXPECT_EQ(CurrentRoomIndex, 1);
    EXPECT_EQ(seenAtRoomStart, 0);
    EXPECT_EQ(ParticleSystem_ParticleCount(ps), 4);
    // The clearing empties the effect system but does not destroy it.
    EXPECT_TRUE(ParticleSystem_Exists(Effect_BelowSystem()));
}

}  // namespace
