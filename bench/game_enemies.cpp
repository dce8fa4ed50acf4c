// A heavy attack in Vimble's game room: the three bosses holding the screen,
// a bat wave of 4 columns of 6 weaving down (a new one as soon as the last
// has gone), four frigates, 300 enemy bullets of every kind and four battle
// ships. The game's own code, timed per code entry at the outermost call (an
// entry that runs inside another counts for the outer one), on the monotonic
// clock: all game code a frame (goal: under 1.5 ms), and the enemies' and
// their bullets' share of it. The field stands still (scroll speed 0), so
// the bullets and frigates stay and the scene keeps its size; the factories
// are idle (no game running) and the bosses never leave. Medians are given
// beside the means, as a busy machine moves them far less.
//
//   bench_game_enemies [record|gl] [frames]
// Without a device name both run, the GL one in a child process.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchFigure.h"
#include "bench/BenchVimble.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Sound/Sound_Main.h"
#include "System/D3D9/Record/RecordDevice.h"
#include "Files/Graphics/Graphics_Display.h"
#include "bench/BenchTimedCode.h"
#include "game/GameCode.h"
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace {

namespace O = GameIndex::Object;
namespace C = GameIndex::Code;
using gamecode::Value;

using namespace BenchTimedCode;


// The entries that are the enemies' and their bullets' own work.
bool EnemyEntry(const char* name) {
    for (const char* prefix :
         {"vns_Object_obj_tank_", "vns_Object_obj_leviathan_", "vns_Object_obj_deathwing_", "vns_Object_obj_bat",
          "vns_Object_obj_frigate", "vns_Object_obj_vattack_wave_", "vns_Object_obj_pirate_bullet_",
          "vns_Object_obj_bomber_bomb_", "vns_Object_obj_leviathan_bullet_", "vns_Object_obj_tank_bullet_",
          "vns_Object_obj_deathwing_bullet_", "vns_Object_obj_bullet_enemy_", "vns_Script_st_bat_wave",
          "vns_Script_tank_fire", "vns_Script_deathwing_fire"})
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

double Mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / v.size();
}
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

CObjectInstance* Make(int object, double x, double y) {
    gamecode::Event event(Run_InstanceFind(-3, 0), nullptr);
    const Value id = Vimble::instance_create(x, y, object);
    return Instance_GetById(static_cast<int>(id.real()));
}

void BatWave() {
    CObjectInstance* wave = Make(O::obj_vattack_wave, 0, 0);
    gamecode::Event event(wave, wave);
    Vimble::self.obj = O::obj_bat;
    Vimble::self.waves = 4;
    Vimble::self.count = 6;
}

int Run(const char* device, int frames) {
    SoundHardware_UseLoopback = true;
    if (!Runner_OpenGame(&TimedCode(), "")) return 1;
    Run_SleepEnabled = 0;
    for (int k = 0; k < 5 && CurrentRoomIndex != GameIndex::Room::room_game_master; ++k) Runner_StepFrames(1);
    if (CurrentRoomIndex != GameIndex::Room::room_game_master) return 1;
    Runner_StepFrames(1);
    {
        gamecode::Event event(Run_InstanceFind(-3, 0), nullptr);
        Vimble::global.game_mode = 2;
        Vimble::global.game_mission = 0;
        Vimble::global.game_over = 1;
        Vimble::global.scroll_speed = 0;
    }
    const int ships[] = {O::obj_p1, O::obj_p2, O::obj_p3, O::obj_p4};
    for (int k = 0; k < 4; ++k) Make(ships[k], 128 + 128 * k, 300);
    for (int boss : {O::obj_tank, O::obj_leviathan, O::obj_deathwing}) {
        CObjectInstance* b = Make(boss, 0, 0);
        gamecode::Event event(b, b);
        Vimble::self.alarm[5] = -1;  // it stays
    }
    for (int k = 0; k < 4; ++k) {
        CObjectInstance* f = Make(O::obj_frigate, 0, 0);
        gamecode::Event event(f, f);
        Vimble::self.y = 60 + 40 * k;
    }
    BatWave();
    const int bullets[] = {O::obj_pirate_bullet, O::obj_bat_bullet,     O::obj_bomber_bomb,
                           O::obj_frigate_bullet, O::obj_tank_bullet,   O::obj_deathwing_bullet,
                           O::obj_leviathan_bullet};
    for (int k = 0; k < 300; ++k) {
        CObjectInstance* b = Make(bullets[k % 7], 20 + (k % 30) * 20, 20 + (k / 30) * 20);
        gamecode::Event event(b, b);
        Vimble::self.speed = 0;  // they stay where they are put
        Vimble::self.vspeed_base = 0;
    }
    // Past the ships' spawn blink and the bosses' entry.
    Runner_StepFrames(150);
    std::vector<double> codeNs, enemyNs;
    int enemies = 0, shots = 0;
    RecordDevice* record = Record_Device(Graphics::g_pDevice);
    for (int f = 0; f < frames; ++f) {
        if (Instance_Number(nullptr, nullptr, O::obj_vattack_wave) == 0) BatWave();
        for (double& ns : g_entryNs) ns = 0;
        if (Runner_StepFrames(1) != 1) break;
        double code = 0, enemy = 0;
        for (size_t k = 0; k < GameIndex::CodeCount; ++k) {
            code += g_entryNs[k];
            if (EnemyEntry(g_original[k].name)) enemy += g_entryNs[k];
        }
        codeNs.push_back(code);
        enemyNs.push_back(enemy);
        enemies += Instance_Number(nullptr, nullptr, O::obj_destroyable_enemy);
        shots += Instance_Number(nullptr, nullptr, O::obj_bullet_enemy);
        if (record) record->ClearLog();
    }
    Runner_CloseGame();
    const int n = static_cast<int>(codeNs.size());
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 0) load[0] = -1;
    std::printf("%s: 3 bosses, a 4 x 6 bat wave, 4 frigates, 4 battle ships; on average %.0f enemies and %.0f "
                "enemy bullets a frame; %d frames; load average %.2f\n",
                device, n ? double(enemies) / n : 0, n ? double(shots) / n : 0, n, load[0]);
    std::printf("  all game code a frame: median %.1f us, mean %.1f us (goal: under 1500 us)\n", Median(codeNs) / 1e3,
                Mean(codeNs) / 1e3);
    Bench_Figure(std::string("game_enemies.") + device + ".game_code", Median(codeNs) / 1e3, "us");
    std::printf("  the enemies' and their bullets' entries: median %.1f us, mean %.1f us\n", Median(enemyNs) / 1e3,
                Mean(enemyNs) / 1e3);
    return n == frames ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return BenchVimble_Main(argc, argv, Run); }
