// Vimble's how-to-play screen: whole frames of the master room with one page
// standing in the menu box (the box, the title logo, the music caption, the
// page and its bottom line), on the recording device and on llvmpipe, and the
// page's own Draw event. The menu box alone, as the main menu leaves it without
// its text, is the baseline.
//
//   bench_howto_page [record|gl] [frames]
// Without a device name both run, the GL one in a child process.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchVimble.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Sound/Sound_Main.h"
#include "System/D3D9/D3D9.h"
#include "System/D3D9/GL/GLDevice.h"
#include "System/D3D9/Record/RecordDevice.h"
#include "Files/Graphics/Graphics_Display.h"
#include "game/GameCode.h"
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"
#include "bench/BenchFigure.h"

namespace {

double NowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}
double ThreadNs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

// The game's code with the screen's Draw behind a timer.
CompiledCodeEntry g_entries[GameIndex::CodeCount];
CompiledEventProc g_draw = nullptr;
double g_drawNs = 0;

void TimedDraw(CObjectInstance* self, CObjectInstance* other) {
    const double start = ThreadNs();
    g_draw(self, other);
    g_drawNs += ThreadNs() - start;
}

const CompiledGameCode& Code() {
    static CompiledGameCode code = [] {
        CompiledGameCode c = Vimble::GameCode();
        std::copy(c.entries, c.entries + GameIndex::CodeCount, g_entries);
        CompiledCodeEntry& draw = g_entries[GameIndex::Code::vns_Object_obj_instructions_Draw_0];
        g_draw = draw.event;
        draw.event = TimedDraw;
        c.entries = g_entries;
        return c;
    }();
    return code;
}

constexpr int kController = 100004;

struct Figures {
    double wallUs, cpuUs, drawUs;
};

Figures Frames(int frames) {
    RecordDevice* record = Record_Device(Graphics::g_pDevice);
    g_drawNs = 0;
    double wall = 0, cpu = 0;
    for (int f = 0; f < frames; ++f) {
        const double w = NowNs(), c = ThreadNs();
        Runner_StepFrames(1);
        wall += NowNs() - w;
        cpu += ThreadNs() - c;
        if (record) record->ClearLog();
    }
    return {wall / frames / 1e3, cpu / frames / 1e3, g_drawNs / frames / 1e3};
}

int Run(const char* device, int frames) {
    SoundHardware_UseLoopback = true;
    if (!Runner_OpenGame(&Code(), "")) return 1;
    Run_SleepEnabled = 0;
    int steps = 0;
    while (CurrentRoomIndex != GameIndex::Room::room_game_master && steps < 2000) steps += Runner_StepFrames(1);
    Runner_StepFrames(100);
    CObjectInstance* controller = Instance_GetById(kController);
    if (!controller) return 1;

    // The controller stays in a state of its own from here: the main menu's
    // text goes and the box takes the screen's size, as the information
    // screen leaves it.
    {
        gamecode::Event event(controller, controller);
        Vimble::state_init(GameIndex::Script::st_default);
        for (gamecode::With with(gamecode::integer(Vimble::global.menu_box_text)); with.next();)
            Vimble::instance_destroy();
        Vimble::menu_box_init(320, 234, 506, 131, 30);
    }
    Runner_StepFrames(60);
    const Figures box = Frames(frames);

    CObjectInstance* screen = nullptr;
    {
        gamecode::Event event(controller, controller);
        Vimble::global.menu_box_text = Vimble::instance_create(0, 0, GameIndex::Object::obj_instructions);
        screen = Instance_GetById(static_cast<int>(gamecode::Value(Vimble::global.menu_box_text).real()));
    }
    if (!screen) return 1;
    Runner_StepFrames(40);
    std::printf("%s, %d frames each (wall and CPU of the main thread a frame; the page's Draw on its own):\n", device,
                frames);
    std::printf("  menu box without a screen: %.1f us wall, %.1f us CPU\n", box.wallUs, box.cpuUs);
    const std::string figure = std::string("howto_page.") + device + ".";
    Bench_Figure(figure + "menu_box.wall", box.wallUs, "us");
    Bench_Figure(figure + "menu_box.cpu", box.cpuUs, "us");
    int result = 0;
    for (int page : {0, 2, 14}) {
        {
            gamecode::Event event(screen, screen);
            Vimble::self.page = page;
            Vimble::self.page_shown = page;
        }
        Runner_StepFrames(2);
        const Figures f = Frames(frames);
        std::printf("  page %2d: %.1f us wall, %.1f us CPU, Draw %.1f us CPU\n", page, f.wallUs, f.cpuUs, f.drawUs);
        const std::string pageFigure = figure + "page_" + std::to_string(page) + ".";
        Bench_Figure(pageFigure + "wall", f.wallUs, "us");
        Bench_Figure(pageFigure + "cpu", f.cpuUs, "us");
        Bench_Figure(pageFigure + "draw", f.drawUs, "us");
        if (f.drawUs <= 0) result = 1;
    }
    Runner_CloseGame();
    return result;
}

}  // namespace

int main(int argc, char** argv) { return BenchVimble_Main(argc, argv, Run); }
