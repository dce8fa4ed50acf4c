// Stick calibration's costs: circle_to_square called through the game-code
// layer (goal: at most 200 ns a call), and the calibration display's Draw
// event with all four players' panels on the recording device (goal: at most
// 40 us a frame), in the controller test room. Thread CPU time.
//
//   bench_calibration [calls] [frames]
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Files/Code/Code_Compiled.h"
#include "Files/Run/Run_Command.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Sound/Sound_Main.h"
#include "System/D3D9/D3D9.h"
#include "System/D3D9/Record/RecordDevice.h"
#include "bench/BenchFigure.h"
#include "game/GameCode.h"
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace {

using gamecode::Value;

double ThreadNs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

// The game's code with the display's Draw behind a timer.
CompiledCodeEntry g_entries[GameIndex::CodeCount];
CompiledEventProc g_draw = nullptr;
double g_drawNs = 0;
int g_draws = 0;

void TimedDraw(CObjectInstance* self, CObjectInstance* other) {
    const double start = ThreadNs();
    g_draw(self, other);
    g_drawNs += ThreadNs() - start;
    ++g_draws;
}

const CompiledGameCode& Code() {
    static CompiledGameCode code = [] {
        CompiledGameCode c = Vimble::GameCode();
        std::copy(c.entries, c.entries + GameIndex::CodeCount, g_entries);
        CompiledCodeEntry& draw = g_entries[GameIndex::Code::vns_Object_obj_hud_calibrate_Draw_0];
        g_draw = draw.event;
        draw.event = TimedDraw;
        c.entries = g_entries;
        return c;
    }();
    return code;
}

Value Vec(double x, double y) {
    Value v;
    ScriptValue_Assign(gamecode::ElementForWrite(v.raw(), 0, 0), Value(x).raw());
    ScriptValue_Assign(gamecode::ElementForWrite(v.raw(), 0, 1), Value(y).raw());
    return v;
}

// Readings all round the disc and inside it, made before the clock starts.
double TimeMapping(int calls, double exponent, double* sink) {
    Value vecs[64];
    for (int k = 0; k < 64; ++k) {
        const double a = k * 0.0981747704246810, r = 0.25 + (k % 4) * 0.25;
        vecs[k] = Vec(r * std::cos(a), r * std::sin(a));
    }
    const double start = ThreadNs();
    for (int k = 0; k < calls; ++k) *sink += Vimble::circle_to_square(vecs[k & 63], exponent)[0].real();
    return (ThreadNs() - start) / calls;
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 500000;
    const int frames = argc > 2 ? std::atoi(argv[2]) : 2000;
    setenv("VIMBLE_UNATTENDED", "1", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    D3D9_SetFactory(Record_CreateDirect3D);
    SoundHardware_UseLoopback = true;
    if (!Runner_OpenGame(&Code(), "-controllertest")) return 1;
    Run_SleepEnabled = 0;
    for (int k = 0; k < 10 && CurrentRoomIndex != GameIndex::Room::room_test; ++k) Runner_StepFrames(1);
    CObjectInstance* display = Run_InstanceFind(GameIndex::Object::obj_hud_calibrate, 0);
    if (CurrentRoomIndex != GameIndex::Room::room_test || !display) {
        std::fprintf(stderr, "the controller test room did not open with its display\n");
        return 1;
    }

    double sink = 0;
    {
        gamecode::Event event(display, display);
        TimeMapping(calls / 10, 0, &sink);  // warm
    }
    double square, blend;
    {
        gamecode::Event event(display, display);
        square = TimeMapping(calls, 0, &sink);
        blend = TimeMapping(calls, 1, &sink);
    }

    // Four players with pads (none plugged in, so their sticks read 0), player
    // one calibrating: the display stays and draws every panel.
    {
        gamecode::Event event(display, display);
        using Vimble::global;
        for (int n = 0; n < 4; ++n) global.p[n] = n;
        global.p_cal[0] = 1;
    }
    // The device's fill of discarded buffers is its own check, not the code's
    // drawing (a real device renames the memory without touching it).
    RecordDevice* record = Record_Device(Graphics::g_pDevice);
    if (record) record->FillDiscardedBuffers(false);
    Runner_StepFrames(30);
    if (record) record->ClearLog();
    g_drawNs = 0;
    g_draws = 0;
    for (int f = 0; f < frames; ++f) {
        Runner_StepFrames(1);
        if (record) record->ClearLog();
    }
    if (g_draws != frames || !Run_InstanceFind(GameIndex::Object::obj_hud_calibrate, 0)) {
        std::fprintf(stderr, "the display did not draw every frame (%d of %d)\n", g_draws, frames);
        return 1;
    }
    std::printf("circle_to_square through the layer: exponent 0 %.1f ns, exponent 1 %.1f ns a call "
                "(goal: at most 200 ns)\n",
                square, blend);
    Bench_Figure("calibration.circle_to_square", std::max(square, blend), "ns");
    std::printf("calibration display, four panels, recording device: Draw %.2f us a frame over %d frames "
                "(goal: at most 40 us)\n",
                g_drawNs / frames / 1e3, frames);
    Bench_Figure("calibration.display_draw", g_drawNs / frames / 1e3, "us");
    if (std::isnan(sink)) std::printf("\n");
    Runner_CloseGame();
    return 0;
}
