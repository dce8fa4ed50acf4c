// Cost of the instance queries and of view culling in a room of 10,000
// instances of 10 objects, called through the built-in table as game code does:
// instance_number, instance_nearest and collision_point(all) per call, and a
// deactivate-region plus activate-region round (with the stage's list updates)
// per frame and per instance. Also a whole room deactivated and re-activated in
// one stage, which must not grow quadratically.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "bench/BenchCall.h"
#include "Files/Function/Function_Game.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Variable_Value.h"
#include "bench/BenchFigure.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Objects = 10;
constexpr int RoomSize = 4000;

double NanosSince(Clock::time_point start) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

double Call(int id, CObjectInstance* self, std::initializer_list<double> values) {
    return BenchCall(id, self, values);
}

int Id(const char* name) {
    int id = -1;
    if (!Code_Function_Find(name, &id)) std::printf("%s is not registered\n", name);
    return id;
}

// A 16 x 16 sprite without masks: the box decides every shape test.
void MakeSprite() {
    Sprite_SetName(0, "block");
    CSprite* s = Sprite_Get(0);
    s->width = s->height = 16;
    s->frameCount = 1;
    s->bboxLeft = s->bboxTop = 0;
    s->bboxRight = s->bboxBottom = 15;
}

uint32_t g_seed = 12345;
float Random(float range) {
    g_seed = g_seed * 1664525u + 1013904223u;
    return static_cast<float>(g_seed >> 8) / 16777216.0f * range;
}

}  // namespace

int main() {
    InitGameFunctions();
    MakeSprite();
    Object_Init();
    for (int o = 0; o < Objects; ++o) {
        auto* object = new CObjectDef(o);
        object->spriteIndex = 0;
        object->depth = o;
        Object_Insert(object);
    }
    Object_LinkParents();
    auto* room = new CGameRoom();
    SetCurrentRoom(room);
    const int count = 10000;
    for (int i = 0; i < count; ++i) room->AddInstance(Random(RoomSize), Random(RoomSize), i % Objects);
    CObjectInstance* self = room->active.head;

    const int number = Id("instance_number"), nearest = Id("instance_nearest"), point = Id("collision_point");
    const int deactivateRegion = Id("instance_deactivate_region"), activateRegion = Id("instance_activate_region");
    const int deactivateAll = Id("instance_deactivate_all"), activateAll = Id("instance_activate_all");

    double sink = 0;
    const int calls = 2000;
    Clock::time_point start = Clock::now();
    for (int k = 0; k < calls; ++k) sink += Call(number, self, {static_cast<double>(k % Objects)});
    // A row of the table and its figure.
    auto perCall = [](const char* row, const char* figure, double ns) {
        std::printf("%-38s%9.1f ns per call\n", row, ns);
        Bench_Figure(std::string("instance_queries.") + figure, ns, "ns");
    };
    perCall("instance_number(object of 1,000):", "instance_number.object_of_1000", NanosSince(start) / calls);
    start = Clock::now();
    for (int k = 0; k < calls; ++k) sink += Call(number, self, {-3});
    perCall("instance_number(all of 10,000):", "instance_number.all_of_10000", NanosSince(start) / calls);
    start = Clock::now();
    for (int k = 0; k < calls; ++k) sink += Call(nearest, self, {Random(RoomSize), Random(RoomSize), -3});
    perCall("instance_nearest(all of 10,000):", "instance_nearest.all_of_10000", NanosSince(start) / calls);
    start = Clock::now();
    for (int k = 0; k < calls; ++k)
        sink += Call(nearest, self, {Random(RoomSize), Random(RoomSize), static_cast<double>(k % Objects)});
    perCall("instance_nearest(object of 1,000):", "instance_nearest.object_of_1000", NanosSince(start) / calls);
    int hits = 0;
    start = Clock::now();
    for (int k = 0; k < calls; ++k) hits += Call(point, self, {Random(RoomSize), Random(RoomSize), -3, 0, 0}) != -4;
    const double pointNs = NanosSince(start) / calls;
    std::printf("collision_point(all of 10,000):       %9.1f ns per call (%d of %d hit)\n", pointNs, hits, calls);
    Bench_Figure("instance_queries.collision_point.all_of_10000", pointNs, "ns");

    // View culling: everything outside a 1024 x 768 view that moves each frame
    // is deactivated, then what the view now covers comes back.
    const int frames = 200;
    int activeSum = 0;
    start = Clock::now();
    for (int f = 0; f < frames; ++f) {
        const double left = (f * 13) % (RoomSize - 1024), top = (f * 7) % (RoomSize - 768);
        Call(deactivateRegion, self, {left - 64, top - 64, 1024 + 128, 768 + 128, 0, 1});
        UpdateActiveLists();
        Call(activateRegion, self, {left - 64, top - 64, 1024 + 128, 768 + 128, 1});
        UpdateActiveLists();
        activeSum += room->active.count;
    }
    double round = NanosSince(start) / frames;
    std::printf("deactivate + activate region round:   %9.1f ns per frame, %6.1f ns per instance (%d active)\n",
                round, round / count, activeSum / frames);
    Bench_Figure("instance_queries.region_round.frame", round, "ns");
    Bench_Figure("instance_queries.region_round.instance", round / count, "ns");

    Call(activateAll, self, {});
    UpdateActiveLists();
    for (int n : {1000, 10000}) {
        // A room of n: everything off and back on again within one stage each.
        CGameRoom* other = new CGameRoom();
        SetCurrentRoom(other);
        for (int i = 0; i < n; ++i) other->AddInstance(Random(RoomSize), Random(RoomSize), i % Objects);
        start = Clock::now();
        Call(deactivateAll, other->active.head, {0});
        Call(activateAll, other->active.head, {});
        double stage = NanosSince(start);
        UpdateActiveLists();
        std::printf("deactivate_all + activate_all, %5d: %9.1f ns per instance\n", n, stage / n);
        Bench_Figure("instance_queries.all_off_and_on." + std::to_string(n) + ".instance", stage / n, "ns");
        delete other;
        SetCurrentRoom(room);
    }
    delete room;
    SetCurrentRoom(nullptr);
    Object_Free();
    Code_Function_Free();
    return sink == 12345.678 ? 1 : 0;
}
