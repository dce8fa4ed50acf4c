// Cost of reading and writing built-in variables by id, as compiled game code
// does: x, alarm[3], bbox_right with the box out of date (after a move) and up
// to date, room_speed and keyboard_string. Numeric rows should stay under 10 ns
// per get or set on one core, with no allocation and no name lookup.
#include <chrono>
#include <cstdio>
#include <string>

#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Variables.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_Main.h"
#include "Platform/MemoryManager.h"
#include "bench/BenchFigure.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Rounds = 5'000'000;

CObjectInstance* g_self;
volatile double g_sink;

// Nanoseconds per call of body, and whether managed blocks were left behind or
// taken (a numeric row must take none).
template <typename Body>
void Measure(const char* what, const char* figure, Body body, int rounds = Rounds) {
    for (int i = 0; i < rounds / 10; ++i) body(i);  // warm
    int64_t blocks = MemoryManager::TotalBlocks();
    Clock::time_point start = Clock::now();
    for (int i = 0; i < rounds; ++i) body(i);
    double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / rounds;
    std::printf("%-34s %7.2f ns   managed blocks left %+lld\n", what, ns,
                static_cast<long long>(MemoryManager::TotalBlocks() - blocks));
    Bench_Figure(std::string("builtin_variables.") + figure, ns, "ns");
}

}  // namespace

int main() {
    Run_RegisterBuiltinVariables();
    // The ids are found once, as the game data's binding does; the loops below
    // use the ids only.
    const int x = Variable_FindBuiltin("x");
    const int alarm = Variable_FindBuiltin("alarm");
    const int bboxRight = Variable_FindBuiltin("bbox_right");
    const int roomSpeed = Variable_FindBuiltin("room_speed");
    const int keyboardString = Variable_FindBuiltin("keyboard_string");

    CGameRoom room;
    room.speed = 30;
    SetCurrentRoom(&room);
    g_self = new CObjectInstance(0, 0, 100001, 0, false);

    ScriptValue value;
    ScriptValue_InitReal(&value, 0);
    ScriptValue out;
    ScriptValue_InitReal(&out, 0);

    Measure("get x", "get_x", [&](int) {
        Variable_GetById(g_self, x, NoArrayIndex, &out);
        g_sink = out.real;
    });
    Measure("set x", "set_x", [&](int i) {
        value.real = i & 1023;
        Variable_SetById(g_self, x, NoArrayIndex, &value);
    });
    Measure("get alarm[3]", "get_alarm", [&](int) {
        Variable_GetById(g_self, alarm, 3, &out);
        g_sink = out.real;
    });
    Measure("set alarm[3]", "set_alarm", [&](int i) {
        value.real = i & 1023;
        Variable_SetById(g_self, alarm, 3, &value);
    });
    Measure("get bbox_right (box up to date)", "get_bbox_right", [&](int) {
        Variable_GetById(g_self, bboxRight, NoArrayIndex, &out);
        g_sink = out.real;
    });
    Measure("set x + get bbox_right (box moved)", "set_x_get_bbox_right", [&](int i) {
        value.real = i & 1023;
        Variable_SetById(g_self, x, NoArrayIndex, &value);
        Variable_GetById(g_self, bboxRight, NoArrayIndex, &out);
        g_sink = out.real;
    });
    Measure("get room_speed", "get_room_speed", [&](int) {
        Variable_GetById(g_self, roomSpeed, NoArrayIndex, &out);
        g_sink = out.real;
    });
    Measure("set room_speed", "set_room_speed", [&](int i) {
        value.real = 30 + (i & 31);
        Variable_SetById(g_self, roomSpeed, NoArrayIndex, &value);
    });

    // The text row copies its text in and out: a managed block per read.
    std::string typed(40, 'k');
    ScriptValue text;
    ScriptValue_InitString(&text, typed.c_str());
    Measure("set keyboard_string (40 chars)", "set_keyboard_string", [&](int) {
        Variable_SetById(g_self, keyboardString, NoArrayIndex, &text);
    }, Rounds / 10);
    Measure("get keyboard_string (40 chars)", "get_keyboard_string", [&](int) {
        Variable_GetById(g_self, keyboardString, NoArrayIndex, &out);
    }, Rounds / 10);

    ScriptValue_Free(&out);
    ScriptValue_Free(&text);
    delete g_self;
    SetCurrentRoom(nullptr);
    Variable_FreeBuiltins();
    return 0;
}
