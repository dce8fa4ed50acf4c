// The one-player arcade game: three ships through numbered waves. The
// controller keeps the score and the wave's distance, ends each wave once the
// distance is flown and no rock is left, and ends the game when the last ship
// is gone.
#include "game/GameNumbers.h"
#include "game/flow/Flow.h"

namespace Vimble {

namespace {

namespace N = Numbers;
namespace Object = GameIndex::Object;
using namespace flow;

// The game's own decimals, not the fractions they stand for: scores and
// distances must come out as the game has always counted them.
constexpr double kThrustScore = 1.66666666666667;
constexpr double kCruiseScore = 0.166666666666667;
constexpr double kThrustDistance = -0.0333333333333333;
constexpr double kCruiseDistance = -0.0166666666666667;
constexpr int kWaveAchievement = 8;

// Distance flown and no rock left: the next wave, announced unless an
// achievement banner does it instead.
void WaveComplete() {
    global.distance = 100;
    global.game_wave += 1;
    const Value old = global.achievements_wave;
    global.achievements_wave = max(global.achievements_wave, global.game_wave);
    bool unlocked = false;
    if (global.achievements_wave != old) unlocked = static_cast<bool>(Scores(GameIndex::Script::check_achievements, kWaveAchievement));
    if (!unlocked) {
        Banner(Object::obj_wave_complete);
        Play(GameIndex::Sound::snd_wave_complete, 0.5);
    }
    global.rock_speed = min(4, global.game_wave * 0.4);
    global.rock_max = min(25, global.game_wave - 1 + 15);
    global.wave_ended = 0;
}

}  // namespace

ScriptValue* vns_Script_st_game_arcade_start(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                             ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    return script.Return(StartOnePlayerGame(N::SINGLE_ARCADE, 100, Object::obj_hud_arcade, N::st_game_arcade));
}

ScriptValue* vns_Script_st_game_arcade(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                       ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    if (self.state_time == 0) {
        self.st_prop0 = 0;
        ShipIn();
        return script.Return(1);
    }
    if (global.game_score_arcade > global.game_highscore_arcade)
        global.game_highscore_arcade = global.game_score_arcade;
    if (global.lives_arcade == 0) {
        global.game_over = 1;
        // The last ship's death sequence plays out before the game ends.
        if (!instance_exists(Object::obj_p1) && GameLost(N::st_game_highscore, N::st_game_menu_main))
            return script.Return(0);
        return script.Return(1);
    }
    if (FirstOf(Object::obj_p1, [] { return Value(self.alive); }) > 0.5) {
        const bool thrusting = FirstOf(Object::obj_p1, [] { return Value(self.thrusting); }) != -1;
        global.game_score_arcade += global.score_multiplier * (thrusting ? kThrustScore : kCruiseScore);
        if (global.distance != 0) global.distance += thrusting ? kThrustDistance : kCruiseDistance;
    }
    if (global.distance > 0 || FirstOf(Object::obj_rock_factory, [] { return Value(self.rocks); }) != 0)
        global.rock_speed = min(4, self.state_time / 12000 + global.game_wave * 0.4);
    else
        WaveComplete();
    return script.Return(1);
}

}  // namespace Vimble
