// The one-player survival game: one ship, timed until it is lost, the rocks
// speeding up as the game goes on. No waves; the best time and the score made
// with it are kept side by side.
#include "game/GameNumbers.h"
#include "game/flow/Flow.h"

namespace Vimble {

namespace {

namespace N = Numbers;
namespace Object = GameIndex::Object;
using namespace flow;

// The game's own decimals, as in the arcade game.
constexpr double kThrustScore = 1.66666666666667;
constexpr double kCruiseScore = 0.166666666666667;
constexpr double kStep = 0.0166666666666667;  // a step, in seconds
constexpr int kTimeAchievement = 9;

}  // namespace

ScriptValue* vns_Script_st_game_survival_start(CObjectInstance* s, CObjectInstance* o, ScriptValue* result,
                                               int argc, ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    return script.Return(StartOnePlayerGame(N::SINGLE_SURVIVAL, 0, Object::obj_hud_survival, N::st_game_survival));
}

ScriptValue* vns_Script_st_game_survival(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                         ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    if (self.state_time == 0) {
        self.st_prop0 = 0;
        // The logo may still be fading; the game has no room for it.
        if (instance_exists(Object::obj_title)) Destroy(Object::obj_title);
        if (Exists(global.hud)) Destroy(global.hud);
        global.hud = instance_create(0, 0, Object::obj_hud_survival);
        global.game_over = 0;
        ShipIn();
        global.distance = 0;
        return script.Return(1);
    }
    if (global.game_score_single_survival_time > global.game_highscore_survival_time) {
        global.game_highscore_survival_time = global.game_score_single_survival_time;
        global.game_highscore_survival_score = global.game_score_single_survival;
    }
    if (!instance_exists(Object::obj_p1)) {
        if (GameLost(N::st_game_highscore, N::st_game_menu_main)) return script.Return(0);
        return script.Return(1);
    }
    if (FirstOf(Object::obj_p1, [] { return Value(self.alive); }) > 0.5) {
        const bool thrusting = FirstOf(Object::obj_p1, [] { return Value(self.thrusting); }) != -1;
        global.game_score_single_survival += global.score_multiplier * (thrusting ? kThrustScore : kCruiseScore);
        global.distance += kStep;
        global.game_score_single_survival_time += kStep;
        if (global.survival_has_killed <= 0.5) global.game_score_single_survival_time_nokill += kStep;
        global.achievements_survival_time_nokill =
            max(global.achievements_survival_time_nokill, global.game_score_single_survival_time_nokill);
        const Value old = global.achievements_survival_time;
        global.achievements_survival_time =
            max(global.achievements_survival_time, global.game_score_single_survival_time);
        if (global.achievements_survival_time != old) Scores(GameIndex::Script::check_achievements, kTimeAchievement);
    }
    // The rocks speed up with the state's time even while the ship is between lives.
    global.rock_speed = min(4, self.state_time / 8000 + 1);
    return script.Return(1);
}

}  // namespace Vimble
