// Four battle ships thrusting in Vimble's game room among 25 rocks and 100
// enemy bullets, each ship touching four of them (two rocks, two bullets), so
// every ship's grind search finds four things a step; the 200 stars and the
// space picture scroll behind. The game's own code, timed per code entry at the
// outermost call (an entry that runs inside another counts for the outer one),
// on the monotonic clock:
//   - the ships: every entry of obj_player and its hitbox, flames and sparks,
//     divided by four (goal: 20 us a ship a frame), and the Draw's part of it
//     (on the GL device a draw call can wait for the device's own work);
//   - the stars: obj_star's Step for all 200 (goal: 40 us a frame);
//   - the grind search's share: the same frames again with nothing grindable
//     (the grindable list pointing at an object with no instances), the
//     difference against the ships' time.
// Medians are given beside the means, as a busy machine moves them far less.
// The game starts straight in its game room with the master controller's Step
// idle, so the players' input is what the benchmark sets.
//
//   bench_game_ship [record|gl] [frames]
// Without a device name both run, the GL one in a child process.
#include <time.h>

#include <algorithm>
#include <cstdio>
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

// A ship of the measured scene touches bullets all the time and lives on.
ScriptValue* Undying(CObjectInstance*, CObjectInstance*, ScriptValue* result, int, ScriptValue**) { return result; }

// The bullets lie on the rocks beside the ships, which would break them both;
// the room's enemy and pickup factories send nothing into the measured scene.
void IdleTheField(CompiledCodeEntry* timed) {
    timed[C::vns_Script_die].script = Undying;
    timed[C::vns_Object_obj_bullet_enemy_Collision_1].event = Idle;
    timed[C::vns_Object_obj_enemy_factory_Alarm_0].event = Idle;
    timed[C::vns_Object_obj_pickup_factory_Step_0].event = Idle;
    // The rocks and enemy bullets stay where they are put, on the ships' wings and bodies.
    for (size_t entry : {C::vns_Object_obj_rock_base_Create_0, C::vns_Object_obj_rock_base_Step_0,
                         C::vns_Object_obj_rock_base_Destroy_0, C::vns_Object_obj_rock_1_Create_0,
                         C::vns_Object_obj_rock_2_Create_0, C::vns_Object_obj_rock_3_Create_0,
                         C::vns_Object_obj_rock_4_Create_0, C::vns_Object_obj_rock_5_Create_0,
                         C::vns_Object_obj_rock_6_Create_0, C::vns_Object_obj_rock_7_Create_0,
                         C::vns_Object_obj_rock_8_Create_0, C::vns_Object_obj_rock_9_Create_0,
                         C::vns_Object_obj_pirate_bullet_Create_0, C::vns_Object_obj_pirate_bullet_Step_0,
                         C::vns_Object_obj_bat_bullet_Create_0, C::vns_Object_obj_bat_bullet_Step_0,
                         C::vns_Object_obj_frigate_bullet_Create_0, C::vns_Object_obj_frigate_bullet_Step_0,
                         C::vns_Object_obj_tank_bullet_Create_0, C::vns_Object_obj_tank_bullet_Step_0})
        timed[entry].event = Idle;
}

// The entries that are the ships' own work.
bool ShipEntry(const char* name) {
    for (const char* prefix : {"vns_Object_obj_player_", "vns_Object_obj_p1_", "vns_Object_obj_p2_",
                               "vns_Object_obj_p3_", "vns_Object_obj_p4_", "vns_Object_obj_thrust_",
                               "vns_Script_st_normal_control", "vns_Script_bump"})
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

struct Pass {
    std::vector<double> shipNs, drawNs, starNs, codeNs;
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

Pass Frames(int frames) {
    Pass pass;
    RecordDevice* record = Record_Device(Graphics::g_pDevice);
    for (int f = 0; f < frames; ++f) {
        for (double& ns : g_entryNs) ns = 0;
        if (Runner_StepFrames(1) != 1) break;
        double ships = 0, stars = 0, code = 0;
        for (size_t k = 0; k < GameIndex::CodeCount; ++k) {
            code += g_entryNs[k];
            if (ShipEntry(g_original[k].name)) ships += g_entryNs[k];
        }
        stars = g_entryNs[C::vns_Object_obj_star_Step_0];
        pass.shipNs.push_back(ships / 4);
        pass.drawNs.push_back(g_entryNs[C::vns_Object_obj_player_Draw_0] / 4);
        pass.starNs.push_back(stars);
        pass.codeNs.push_back(code);
        if (record) record->ClearLog();
    }
    return pass;
}

CObjectInstance* Make(int object, double x, double y) {
    gamecode::Event event(Run_InstanceFind(-3, 0), nullptr);
    const Value id = Vimble::instance_create(x, y, object);
    return Instance_GetById(static_cast<int>(id.real()));
}

int Run(const char* device, int frames) {
    SoundHardware_UseLoopback = true;
    if (!Runner_OpenGame(&TimedCode(IdleTheField), "")) return 1;
    Run_SleepEnabled = 0;
    for (int k = 0; k < 5 && CurrentRoomIndex != GameIndex::Room::room_game_master; ++k) Runner_StepFrames(1);
    if (CurrentRoomIndex != GameIndex::Room::room_game_master) return 1;
    Runner_StepFrames(1);
    {
        gamecode::Event event(Run_InstanceFind(-3, 0), nullptr);
        Vimble::global.game_mode = 2;
        Vimble::global.game_mission = 0;
        Vimble::global.game_over = 0;
        for (int p = 0; p < 4; ++p) {
            Vimble::global.game_win[p] = 0;
            Vimble::global.p_rs[p] = 1;
        }
    }
    const int ships[] = {O::obj_p1, O::obj_p2, O::obj_p3, O::obj_p4};
    const int rocks[] = {O::obj_rock_1, O::obj_rock_2, O::obj_rock_3, O::obj_rock_4, O::obj_rock_5,
                         O::obj_rock_6, O::obj_rock_7, O::obj_rock_8, O::obj_rock_9};
    const int bullets[] = {O::obj_pirate_bullet, O::obj_bat_bullet, O::obj_frigate_bullet, O::obj_tank_bullet};
    int placedRocks = 0, placedBullets = 0;
    for (int k = 0; k < 4; ++k) {
        const double x = 128 + 128 * k, y = 260;
        Make(ships[k], x, y);
        // Two rocks at the wings, two bullets on the body.
        Make(rocks[(placedRocks++) % 9], x - 9, y + 4);
        Make(rocks[(placedRocks++) % 9], x + 9, y + 4);
        Make(bullets[(placedBullets++) % 4], x - 2, y + 2);
        Make(bullets[(placedBullets++) % 4], x + 2, y + 4);
    }
    // The rest well away from every ship.
    while (placedRocks < 25) {
        const int k = placedRocks - 8;
        Make(rocks[(placedRocks++) % 9], 40 + (k % 9) * 70, 40 + (k / 9) * 60);
    }
    while (placedBullets < 100) {
        const int k = placedBullets - 8;
        Make(bullets[(placedBullets++) % 4], 20 + (k % 23) * 26, 170 + (k / 23) * 6);
    }
    // Past the spawn blink; then the thrust has brought the scroll speed to its top.
    Runner_StepFrames(200);
    // What each ship's silhouette touches, as its grind search sees it.
    int touching = 0;
    for (int k = 0; k < 4; ++k) {
        CObjectInstance* ship = Run_InstanceFind(O::obj_player, k);
        gamecode::Event event(ship, ship);
        const Value kept = Vimble::self.mask_index;
        Vimble::self.mask_index = GameIndex::Sprite::spr_player_mask;
        int found = 0;
        for (int kind : {O::obj_rock_base, O::obj_destroyable_enemy, O::obj_bullet_enemy})
            for (int n = 0; n < Instance_Number(nullptr, nullptr, kind); ++n) {
                CObjectInstance* other = Run_InstanceFind(kind, n);
                found += Vimble::place_meeting(Vimble::self.x, Vimble::self.y, other->id).real() > 0.5;
            }
        Vimble::self.mask_index = kept;
        touching += found == 4 && Value(Vimble::self.grinding).real() > 0.5;
    }

    const Pass with = Frames(frames);
    {
        gamecode::Event event(Run_InstanceFind(-3, 0), nullptr);
        Vimble::global.grindable[0] = O::obj_title;
        Vimble::global.grindable[1] = O::obj_title;
        Vimble::global.grindable[2] = O::obj_title;
    }
    const Pass without = Frames(frames);
    Runner_CloseGame();

    const double ship = Pass::Mean(with.shipNs) / 1e3, shipMedian = Pass::Median(with.shipNs) / 1e3;
    const double bare = Pass::Mean(without.shipNs) / 1e3, bareMedian = Pass::Median(without.shipNs) / 1e3;
    std::printf("%s: 4 battle ships thrusting, 25 rocks, 100 enemy bullets, %d of 4 ships grinding four; %d frames\n",
                device, touching, static_cast<int>(with.shipNs.size()));
    std::printf("  a ship a frame: median %.2f us, mean %.2f us (goal: at most 20 us); its Draw: median %.2f us\n",
                shipMedian, ship, Pass::Median(with.drawNs) / 1e3);
    Bench_Figure(std::string("game_ship.") + device + ".ship", shipMedian, "us");
    std::printf("  200 stars a frame: median %.2f us, mean %.2f us (goal: at most 40 us)\n",
                Pass::Median(with.starNs) / 1e3, Pass::Mean(with.starNs) / 1e3);
    Bench_Figure(std::string("game_ship.") + device + ".stars", Pass::Median(with.starNs) / 1e3, "us");
    std::printf("  the grind search (four finds a ship): median %.2f us a ship, %.0f%% of the ship's time "
                "(without it: median %.2f us, mean %.2f us)\n",
                shipMedian - bareMedian, shipMedian > 0 ? 100 * (shipMedian - bareMedian) / shipMedian : 0,
                bareMedian, bare);
    std::printf("  all game code a frame: median %.2f us, mean %.2f us\n", Pass::Median(with.codeNs) / 1e3,
                Pass::Mean(with.codeNs) / 1e3);
    return touching == 4 && static_cast<int>(with.shipNs.size()) == frames ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return BenchVimble_Main(argc, argv, Run); }
