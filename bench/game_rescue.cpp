// Forty cosmonauts fighting forty enemy pilots on their jet-packs and forty
// gems falling, in Vimble's game room with the stars and the space picture
// behind. Two figures a frame:
//   - the figures' game code: every entry of the fighters, their jet-packs,
//     bubbles and deaths and of the gems, timed at the outermost call on the
//     monotonic clock, divided by the 120 figures;
//   - the whole frame against the same room without the figures, divided by
//     the 120 figures: what a figure costs with its motion, collisions and
//     exhaust particles (goal: under 1.5 us a figure a frame). Frames are
//     timed on the thread's CPU clock, so a busy machine taking the core away
//     mid-frame does not count, and on the monotonic clock, which counts what
//     the frame waits for on other threads (the GL driver rasterizes there);
//     the entry timing stays on the monotonic clock (a CPU-clock read per
//     entry would cost more than many entries).
// The two clock reads an entry would count in the frame they time, so frames
// go in turns of fifty: half of them time their entries and give the code
// figure, the other half run the entries plain and give the frame figures
// (the empty field alike).
// Between frames (untimed) fighters are kept at full life force and the
// field is topped up, so each frame sees forty of each kind; gems that have
// fallen out are put back on top. Each of three rounds opens the game afresh
// and gives its medians; the report shows their range and the load average.
//
//   bench_game_rescue [record|gl] [frames]
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchFigure.h"
#include "bench/BenchVimble.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Sound/Sound_Main.h"
#include "System/D3D9/Record/RecordDevice.h"
#include "bench/BenchTimedCode.h"
#include "game/GameCode.h"
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace {

namespace O = GameIndex::Object;
namespace C = GameIndex::Code;
using gamecode::Value;

constexpr int kEach = 40;
constexpr int kFigures = 3 * kEach;

using namespace BenchTimedCode;

double ThreadNs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

constexpr int kRounds = 3;
// Frames a turn of timed or of plain entries lasts.
constexpr int kTimingBlock = 50;

// Only the figures of the benchmark: the factories stay idle.
void IdleTheField(CompiledCodeEntry* timed) {
    timed[C::vns_Object_obj_rock_factory_Create_0].event = Idle;
    timed[C::vns_Object_obj_rock_factory_Alarm_0].event = Idle;
    timed[C::vns_Object_obj_pickup_factory_Create_0].event = Idle;
    timed[C::vns_Object_obj_pickup_factory_Step_0].event = Idle;
    timed[C::vns_Object_obj_enemy_factory_Create_0].event = Idle;
}

bool FigureEntry(const char* name) {
    for (const char* prefix : {"vns_Object_obj_fight_", "vns_Object_obj_cosmonaut_", "vns_Object_obj_enemy_pilot_",
                               "vns_Object_obj_gem_", "vns_Object_obj_pickup_base_", "vns_Object_obj_thrust_controller_",
                               "vns_Object_obj_speech_", "vns_Script_cosmodeath"})
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

CObjectInstance* Any() { return Run_InstanceFind(-3, 0); }

CObjectInstance* Make(int object, double x, double y) {
    gamecode::Event event(Any(), nullptr);
    const Value id = Vimble::instance_create(x, y, object);
    return Instance_GetById(static_cast<int>(id.real()));
}

int Number(int object) { return Instance_Number(nullptr, nullptr, object); }

// Forty of each kind, fighters at full strength, gems inside the view.
void TopUp() {
    int k = 0;
    while (Number(O::obj_cosmonaut) < kEach) Make(O::obj_cosmonaut, 20 + (k++ * 15) % 600, 90);
    k = 0;
    while (Number(O::obj_enemy_pilot) < kEach) Make(O::obj_enemy_pilot, 27 + (k++ * 15) % 600, 230);
    k = 0;
    while (Number(O::obj_gem) < kEach) Make(O::obj_gem, 30 + (k++ * 15) % 580, 20);
    for (int kind : {O::obj_cosmonaut, O::obj_enemy_pilot})
        for (int n = 0; n < Number(kind); ++n) {
            CObjectInstance* f = Run_InstanceFind(kind, n);
            gamecode::Event event(f, f);
            Vimble::self.lifeforce = 100;
        }
    for (int n = 0; n < Number(O::obj_gem); ++n) {
        CObjectInstance* g = Run_InstanceFind(O::obj_gem, n);
        if (g->y > 300) g->y = 20;
    }
}

// Every particle the frame stepped and drew: the exhausts of the figures that
// fight now and of those that died, whose sparks live out their life.
int AllParticles() {
    int n = 0;
    for (int ps = 0; ps < g_ParticleSystems.count; ++ps) n += ParticleSystem_ParticleCount(ps);
    return n;
}

struct Pass {
    std::vector<double> codeNs, frameNs, wallNs;
    double particles = 0;  // summed over the frames
    int frames = 0;        // stepped, timed and plain
    static double Mean(const std::vector<double>& v) {
        double sum = 0;
        for (double x : v) sum += x;
        return v.empty() ? 0 : sum / v.size();
    }
    static double Median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
};

// The two passes apart, so that a profile can take either alone
// (perf report --parent='Frames<true>').
template <bool figures>
__attribute__((noinline)) Pass Frames(int frames) {
    Pass pass;
    RecordDevice* record = Record_Device(Graphics::g_pDevice);
    // The device's fill of discarded buffers is its own check, not the
    // drawing's cost (a real device renames the memory without touching it).
    if (record) record->FillDiscardedBuffers(false);
    const int block = std::max(1, std::min(kTimingBlock, frames / 2));
    for (int f = 0; f < frames; ++f) {
        if (figures) TopUp();
        // Frames in turns of a block each: the code figure from frames whose
        // entries run timed, the frame figures from frames whose entries run
        // plain. Blocks rather than single frames, so that a switch of the
        // entries (new call targets to learn) comes seldom; each block holds
        // odd and even frames alike (some of the game's work comes every
        // other step).
        const bool timed = (f / block) % 2 == 0;
        SetEntryTiming(timed);
        for (double& ns : g_entryNs) ns = 0;
        const double start = ThreadNs(), wallStart = NowNs();
        if (Runner_StepFrames(1) != 1) break;
        const double frameNs = ThreadNs() - start, wallNs = NowNs() - wallStart;
        if (timed) {
            double code = 0;
            for (size_t k = 0; k < GameIndex::CodeCount; ++k)
                if (FigureEntry(g_original[k].name)) code += g_entryNs[k];
            pass.codeNs.push_back(code);
        } else {
            pass.frameNs.push_back(frameNs);
            pass.wallNs.push_back(wallNs);
        }
        ++pass.frames;
        pass.particles += AllParticles();
        if (record) record->ClearLog();
    }
    SetEntryTiming(true);
    return pass;
}

// One round's medians, per figure a frame (us), and what the field held.
struct Round {
    double frame = 0, frameMean = 0, wall = 0, code = 0, codeMean = 0, empty = 0, emptyWall = 0;
    double particles = 0;  // a frame, on average
    int frames = 0;
};

bool OneRound(int frames, Round* round) {
    if (!Runner_OpenGame(&TimedCode(IdleTheField), "")) return false;
    Run_SleepEnabled = 0;
    for (int k = 0; k < 5 && CurrentRoomIndex != GameIndex::Room::room_game_master; ++k) Runner_StepFrames(1);
    if (CurrentRoomIndex != GameIndex::Room::room_game_master) {
        Runner_CloseGame();
        return false;
    }
    Runner_StepFrames(1);
    {
        gamecode::Event event(Any(), nullptr);
        Vimble::global.game_mode = 0;
        Vimble::global.game_over = 0;
        Vimble::global.scroll_speed = 1;
    }
    const Pass empty = Frames<false>(frames);
    TopUp();
    Runner_StepFrames(60);  // under way: closing in, exhausts running
    const Pass with = Frames<true>(frames);
    Runner_CloseGame();

    round->code = Pass::Median(with.codeNs) / 1e3 / kFigures;
    round->codeMean = Pass::Mean(with.codeNs) / 1e3 / kFigures;
    round->frame = (Pass::Median(with.frameNs) - Pass::Median(empty.frameNs)) / 1e3 / kFigures;
    round->frameMean = (Pass::Mean(with.frameNs) - Pass::Mean(empty.frameNs)) / 1e3 / kFigures;
    round->wall = (Pass::Median(with.wallNs) - Pass::Median(empty.wallNs)) / 1e3 / kFigures;
    round->empty = Pass::Median(empty.frameNs) / 1e3;
    round->emptyWall = Pass::Median(empty.wallNs) / 1e3;
    round->particles = with.frames == 0 ? 0 : with.particles / with.frames;
    round->frames = std::min(with.frames, empty.frames);
    return round->frames == frames;
}

int Run(const char* device, int frames) {
    SoundHardware_UseLoopback = true;
    std::vector<Round> rounds;
    bool complete = true;
    for (int r = 0; r < kRounds; ++r) {
        Round round;
        if (!OneRound(frames, &round)) complete = false;
        if (round.frames > 0) rounds.push_back(round);
    }
    if (rounds.empty()) return 1;
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 0) load[0] = load[1] = load[2] = -1;
    auto range = [&](double Round::*field) {
        double lo = rounds[0].*field, hi = lo;
        for (const Round& r : rounds) lo = std::min(lo, r.*field), hi = std::max(hi, r.*field);
        return std::make_pair(lo, hi);
    };
    const auto particles = range(&Round::particles);
    const auto frame = range(&Round::frame), frameMean = range(&Round::frameMean), wall = range(&Round::wall);
    const auto emptyWall = range(&Round::emptyWall);
    const auto code = range(&Round::code), codeMean = range(&Round::codeMean), empty = range(&Round::empty);
    std::printf("%s: %d cosmonauts fighting %d pilots, %d gems falling; %.0f-%.0f exhaust particles a frame; "
                "%d rounds of %d frames; load average %.2f %.2f %.2f\n",
                device, kEach, kEach, kEach, particles.first, particles.second, static_cast<int>(rounds.size()),
                frames, load[0], load[1], load[2]);
    std::printf("  a figure a frame, everything (frame less the empty field, CPU time): median %.2f-%.2f us, "
                "mean %.2f-%.2f us (goal: under 1.5 us)\n",
                frame.first, frame.second, frameMean.first, frameMean.second);
    Bench_Figure(std::string("game_rescue.") + device + ".figure_frame", frame.first, "us");
    std::printf("  a figure a frame, everything on the monotonic clock: median %.2f-%.2f us\n", wall.first, wall.second);
    std::printf("  a figure a frame, its game code: median %.2f-%.2f us, mean %.2f-%.2f us\n", code.first, code.second,
                codeMean.first, codeMean.second);
    std::printf("  the empty field a frame: median %.2f-%.2f us CPU time, %.2f-%.2f us on the monotonic clock\n",
                empty.first, empty.second, emptyWall.first, emptyWall.second);
    return complete ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return BenchVimble_Main(argc, argv, Run); }
