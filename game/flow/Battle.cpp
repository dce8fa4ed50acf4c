// The multiplayer battle: the players' ships placed side by side, the clocks
// that drive the playfield, the mission's rule tested every step for a
// winner, sudden death for the last ship in the tally missions, and the
// mission failed once no ship has been left for 90 steps.
#include "game/GameNumbers.h"
#include "game/flow/Flow.h"

namespace Vimble {

namespace {

namespace N = Numbers;
namespace Object = GameIndex::Object;
using namespace flow;

constexpr int kShips[4] = {Object::obj_p1, Object::obj_p2, Object::obj_p3, Object::obj_p4};
constexpr double kSecond = 1.0 / 60;  // a step, in seconds
constexpr int kFailSteps = 90;

// The tally missions: each player's count against the mission's goal.
constexpr int kTallyMissions = 6;
constexpr int kGoal[kTallyMissions] = {10, 10, 5, 10, 10, 20};

Value Tally(int mission, int player) {
    switch (mission) {
        case 0: return global.game_score_rescue[player];
        case 1: return global.game_score_topgun[player];
        case 2: return global.game_score_noprisoner[player];
        case 3: return global.game_score_edgegrinder[player];
        case 4: return global.game_score_bossrush[player];
        default: return global.game_score_lsd[player];
    }
}

bool LastManStanding(int mission) { return mission >= 6 && mission <= 8; }

// Players 2-4 fly when they hold a controller; the ships stand evenly spread
// by their rank among the players present, so a gap left by a player who has
// gone does not push a ship off the edge.
void PlaceShips() {
    bool present[4] = {true, false, false, false};
    int n = 1;
    for (int k = 1; k < 4; ++k)
        if ((present[k] = global.p[k] != -1)) ++n;
    const Value f = Value(1) / Value(n + 1);
    const Value y = Value(view_hview[0]) - 64;
    int rank = 0;
    for (int k = 0; k < 4; ++k)
        if (present[k]) instance_create(Value(++rank) * f * Value(view_wview[0]), y, kShips[k]);
}

bool AnyShip() {
    for (int ship : kShips)
        if (instance_exists(ship)) return true;
    return false;
}

// Sets game_win for every player who wins this step; true when anybody does.
bool Winners(int mission) {
    bool won = false;
    if (mission >= 0 && mission < kTallyMissions) {
        for (int i = 0; i < 4; ++i) {
            if (Tally(mission, i) >= kGoal[mission]) {
                global.game_win[i] = 1;
                won = true;
            }
        }
    } else if (LastManStanding(mission) && instance_number(Object::obj_player) == 1) {
        won = true;
        const Value best = max(0, global.game_score_survival[0], global.game_score_survival[1],
                               global.game_score_survival[2], global.game_score_survival[3]);
        for (int i = 0; i < 4; ++i)
            if (Value(global.game_score_survival[i]) == best) global.game_win[i] = 1;
    }
    return won;
}

// The last ship in a tally mission flies on its last life, told once.
void SuddenDeath() {
    if (instance_number(Object::obj_player) != 1) return;
    Value player, colour;
    On(instance_find(Object::obj_player, 0), [&] {
        player = self.player;
        colour = self.col;
    });
    // A ship that names no player has no lives to cut.
    const int64_t k = integer(player) - 1;
    if (!(player == Value(k + 1)) || k < 0 || k > 3) return;
    if (global.lives[k] > 1) {
        global.lives[k] = 1;
        On(Banner(Object::obj_suddendeath), [&] { self.image_blend = colour; });
        Play(GameIndex::Sound::snd_vox_caution, 0.75);
    }
}

}  // namespace

ScriptValue* vns_Script_st_game_multi(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                      ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    if (self.state_time == 0) {
        self.st_prop0 = 0;
        PlaceShips();
        Banner(Object::obj_get_ready);
        Play(GameIndex::Sound::snd_vox_get_ready, 0.75);
        return script.Return(1);
    }
    const Value missionValue = global.game_mission;
    // A mission outside the table (none chosen) has no rule and no winner.
    const int mission = missionValue == Value(integer(missionValue)) ? static_cast<int>(integer(missionValue)) : -1;
    if (LastManStanding(mission)) {
        for (int k = 0; k < 4; ++k)
            if (instance_exists(kShips[k]))
                global.game_score_survival[k] = Value(global.game_score_survival[k]) + kSecond;
    }
    global.distance += kSecond;
    global.rock_speed = min(4, self.state_time / 8000 + 1);
    const bool nobody = !AnyShip();
    if (Winners(mission)) {
        self.next_state = N::st_game_multi_win;
        return script.Return(3);
    }
    SuddenDeath();
    if (nobody) {
        self.st_prop0 += 1;
        if (self.st_prop0 == kFailSteps) {
            self.st_prop0 = 0;
            self.next_state = N::st_game_multi_mission_failed;
            return script.Return(0);
        }
    }
    return script.Return(1);
}

}  // namespace Vimble
