// A reading frame of Vimble's story crawl: 38 lines of 28 glyphs in range,
// drawn in perspective, timed on the recording device (the crawl's Draw event
// alone, in CPU time of this thread) and on the OpenGL device (llvmpipe: the
// Draw and the whole frame).
//
//   bench_story_frame [record|gl] [frames]
// Without a device name both run, the GL one in a child process.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchFigure.h"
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

namespace {

double ThreadNs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}
double NowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

constexpr size_t kDraw = GameIndex::Code::vns_Object_obj_story_Draw_0;
CompiledCodeEntry g_entries[GameIndex::CodeCount];
CompiledEventProc g_draw = nullptr;
std::vector<double> g_drawNs;

void TimedDraw(CObjectInstance* self, CObjectInstance* other) {
    const double start = ThreadNs();
    g_draw(self, other);
    g_drawNs.push_back(ThreadNs() - start);
}

const CompiledGameCode& Code() {
    static CompiledGameCode code = [] {
        CompiledGameCode c = Vimble::GameCode();
        std::copy(c.entries, c.entries + GameIndex::CodeCount, g_entries);
        g_draw = g_entries[kDraw].event;
        g_entries[kDraw].event = TimedDraw;
        c.entries = g_entries;
        return c;
    }();
    return code;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

constexpr int kController = 100004;

int Run(const char* device, int frames) {
    SoundHardware_UseLoopback = true;
    if (!Runner_OpenGame(&Code(), "")) return 1;
    Run_SleepEnabled = 0;
    int boot = 0;
    while (CurrentRoomIndex != GameIndex::Room::room_game_master && boot < 2000) boot += Runner_StepFrames(1);
    Runner_StepFrames(100);
    CObjectInstance* controller = Instance_GetById(kController);
    if (!controller) return 1;
    CObjectInstance* story = nullptr;
    {
        gamecode::Event event(controller, controller);
        story = Instance_GetById(static_cast<int>(
            Vimble::instance_create(0, 0, GameIndex::Object::obj_story).real()));
    }
    if (!story) return 1;
    // Every line a full 28 glyphs; at T 400 lines 16 to 53 are in range and
    // all stand above the bottom of the view.
    auto hold = [&] {
        gamecode::Event event(story, story);
        Vimble::self.warp_timer = 180;
        Vimble::self.timer = 400;
    };
    {
        gamecode::Event event(story, story);
        for (int n = 0; n < 181; ++n) Vimble::self.text[n] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01";
    }
    hold();
    Runner_StepFrames(30);
    RecordDevice* record = Record_Device(Graphics::g_pDevice);
    g_drawNs.clear();
    std::vector<double> frameNs, frameWallNs;
    for (int f = 0; f < frames; ++f) {
        hold();
        const double cpu = ThreadNs(), wall = NowNs();
        Runner_StepFrames(1);
        frameNs.push_back(ThreadNs() - cpu);
        frameWallNs.push_back(NowNs() - wall);
        if (record) record->ClearLog();
    }
    Runner_CloseGame();
    std::printf("%s: story reading frame, 38 lines x 28 glyphs, %d frames\n", device, frames);
    std::printf("  the crawl's Draw: median %.1f us CPU (goal on the recording device: at most 100 us)\n",
                Median(g_drawNs) / 1e3);
    Bench_Figure(std::string("story_frame.") + device + ".crawl_draw", Median(g_drawNs) / 1e3, "us");
    std::printf("  the whole frame: median %.1f us CPU, %.1f us wall\n", Median(frameNs) / 1e3,
                Median(frameWallNs) / 1e3);
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return BenchVimble_Main(argc, argv, Run); }
