// The physics stage against the library alone: 1,000 dynamic boxes falling on
// a static floor in a room with a world, every box with collision events with
// the floor and the other boxes. Timed: PhysicsWorldUpdate over 300 frames
// (steps, instance sync, contact records and their events) and a bare
// b2World::Step of the same bodies in a world of its own. Thread CPU time.
#include <box2d/box2d.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsObject_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "bench/BenchDevices.h"
#include "bench/BenchFigure.h"
#include "bench/BenchGame.h"

namespace {

constexpr int kBoxes = 1000;
constexpr int kFrames = 300;
constexpr float kScale = 0.1f;

long g_events = 0;
void Collide(CObjectInstance*, CObjectInstance*) { ++g_events; }

const CompiledCodeEntry Entries[] = {{"vns_collide", Collide, nullptr}};
VariableLinkRecord* NoVariables[] = {nullptr};
FunctionLinkRecord* NoFunctions[] = {nullptr};

// Where box i starts: a grid of 40 columns, 12 pixels apart, jittered so that
// the pile does not stay a perfect stack.
b2Vec2 BoxPlace(int i) {
    const float jitter = float((i * 7919) % 5) - 2.0f;
    return b2Vec2(80.0f + float(i % 40) * 12.0f + jitter * 0.5f, 20.0f + float(i / 40) * 12.0f);
}

struct Run {
    double msPerFrame;
    double recordsPerFrame;
};

Run Ours() {
    CPhysicsWorld* world = CurrentRoom->physicsWorld;
    CPhysicsFixture* floor = PhysicsFixture_Create();
    floor->SetBoxShape(300 * kScale, 5 * kScale);
    CObjectInstance* ground = CurrentRoom->AddInstance(320, 460, 1);
    world->BindFixture(floor, ground, 0, 0);
    CPhysicsFixture* box = PhysicsFixture_Create();
    box->SetBoxShape(4 * kScale, 4 * kScale);
    box->definition.density = 1;
    for (int i = 0; i < kBoxes; ++i) {
        const b2Vec2 p = BoxPlace(i);
        world->BindFixture(box, CurrentRoom->AddInstance(p.x, p.y, 0), 0, 0);
    }
    const int64_t recordsBefore = world->dispatchedRecords;
    const double start = Bench_ThreadNs();
    for (int frame = 0; frame < kFrames; ++frame) PhysicsWorldUpdate(60, false);
    const double ns = Bench_ThreadNs() - start;
    Run run{ns / 1e6 / kFrames, double(world->dispatchedRecords - recordsBefore) / kFrames};
    // The instances go with the next run's room.
    for (CObjectInstance* i = CurrentRoom->active.head; i; i = i->next) i->deleted = 1;
    CurrentRoom->RemoveDeletedInstances();
    PhysicsFixture_Delete(floor->id);
    PhysicsFixture_Delete(box->id);
    return run;
}

Run Bare() {
    b2World world(b2Vec2(0, 10));
    b2BodyDef ground;
    ground.position.Set(320 * kScale, 460 * kScale);
    b2PolygonShape floor;
    floor.SetAsBox(300 * kScale, 5 * kScale);
    world.CreateBody(&ground)->CreateFixture(&floor, 0);
    b2PolygonShape box;
    box.SetAsBox(4 * kScale, 4 * kScale);
    for (int i = 0; i < kBoxes; ++i) {
        b2BodyDef def;
        def.type = b2_dynamicBody;
        const b2Vec2 p = BoxPlace(i);
        def.position.Set(p.x * kScale, p.y * kScale);
        world.CreateBody(&def)->CreateFixture(&box, 1);
    }
    const double start = Bench_ThreadNs();
    for (int frame = 0; frame < kFrames; ++frame) world.Step(1.0f / 60.0f, 10, 10);
    const double ns = Bench_ThreadNs() - start;
    return Run{ns / 1e6 / kFrames, double(world.GetContactCount())};
}

}  // namespace

int main() {
    // Nothing here is looked at: without a display the game runs on SDL's headless driver.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    GameData::GameDataBuilder b;
    b.General().displayName = "BenchPhysics";
    b.AddCode("vns_collide");
    GameData::ObjectDef box;
    box.name = "obj_box";
    box.events = {{4, 0, "vns_collide"}, {4, 1, "vns_collide"}};
    GameData::ObjectDef floor;
    floor.name = "obj_floor";
    b.AddObject(box);
    b.AddObject(floor);
    GameData::RoomDef room;
    room.name = "pile";
    room.speed = 60;
    room.physics.world = true;
    room.physics.metresPerPixel = kScale;
    b.AddRoom(room);
    b.General().roomOrder = {0};
    std::vector<uint8_t> data = Bench_BuildGame(b);
    CompiledGameCode code = {Entries, 1, NoVariables, NoFunctions, 0, 0, data.data(), uint32_t(data.size())};
    Run_SleepEnabled = 0;
    if (!Runner_OpenGame(&code, "")) return 1;

    std::vector<double> ours, bare;
    double records = 0;
    int contacts = 0;
    for (int round = 0; round < 3; ++round) {
        g_events = 0;
        Run r = Ours();
        ours.push_back(r.msPerFrame);
        records = r.recordsPerFrame;
        Run s = Bare();
        bare.push_back(s.msPerFrame);
        contacts = int(s.recordsPerFrame);
        std::printf("round %d: PhysicsWorldUpdate %.3f ms a frame (%.0f contact records, %.0f events a frame); "
                    "bare b2World::Step %.3f ms a frame (%d contacts at the end); %+.1f%%\n",
                    round + 1, r.msPerFrame, r.recordsPerFrame, double(g_events) / kFrames, s.msPerFrame, contacts,
                    100.0 * (r.msPerFrame / s.msPerFrame - 1.0));
        // A fresh world for the next round.
        Runner_StepFrames(0);
        delete CurrentRoom->physicsWorld;
        CurrentRoom->physicsWorld = new CPhysicsWorld(kScale, 60);
    }
    const double bestOurs = *std::min_element(ours.begin(), ours.end());
    const double bestBare = *std::min_element(bare.begin(), bare.end());
    std::printf("%d boxes, %d frames at 60: PhysicsWorldUpdate %.3f-%.3f ms a frame, bare Step %.3f-%.3f ms; best "
                "against best %+.1f%% (goal at most +30%%); %.0f contact records a frame\n",
                kBoxes, kFrames, bestOurs, *std::max_element(ours.begin(), ours.end()), bestBare,
                *std::max_element(bare.begin(), bare.end()), 100.0 * (bestOurs / bestBare - 1.0), records);
    Bench_Figure("physics_world.over_bare", 100.0 * (bestOurs / bestBare - 1.0), "%");
    Runner_CloseGame();
    return 0;
}
