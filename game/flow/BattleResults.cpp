// After a battle: one pulsing caption, WINNER or DRAW in the winners' colours
// or MISSION FAILED, held until player one confirms; then the caption and the
// ships still flying fade out and the next briefing follows.
#include "game/GameNumbers.h"
#include "game/flow/Flow.h"

namespace Vimble {

namespace {

namespace N = Numbers;
namespace Object = GameIndex::Object;
using namespace flow;

constexpr int kShips[4] = {Object::obj_p1, Object::obj_p2, Object::obj_p3, Object::obj_p4};
constexpr int kAllMissionsAchievement = 10;
constexpr int kHoldSteps = 60;  // a confirm before this is ignored
constexpr double kShipFade = 1.0 / 30;

// The caption waits for player one's confirm after its first second.
int AwaitConfirm() {
    if (self.state_time > kHoldSteps && global.p_o[0] > 0.5) {
        self.next_state = N::st_game_multi_win_out;
        return 0;
    }
    return 1;
}

}  // namespace

ScriptValue* vns_Script_st_game_multi_win(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                          ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    if (self.state_time == 0) {
        global.game_over = 1;
        const int64_t mission = integer(global.game_mission);
        global.achievements_mission[mission] = Value(global.achievements_mission[mission]) + 1;
        Scores(GameIndex::Script::check_achievements, kAllMissionsAchievement);
        self.foo = instance_create(HalfViewWidth(), QuarterViewHeight(), Object::obj_big_text_pulse);
        // The caption cycles through the winners' fonts in player order.
        int winners = 0;
        for (int i = 0; i < 4; ++i) {
            if (Value(global.game_win[i])) {
                const Value font = global.uber_font[i + 1];
                On(self.foo, [&] { self.font[winners] = font; });
                ++winners;
            }
        }
        On(self.foo, [&] { self.text = winners <= 1 ? "WINNER" : "DRAW"; });
        return script.Return(1);
    }
    return script.Return(AwaitConfirm());
}

ScriptValue* vns_Script_st_game_multi_mission_failed(CObjectInstance* s, CObjectInstance* o, ScriptValue* result,
                                                     int argc, ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    if (self.state_time == 0) {
        global.game_over = 1;
        self.foo = Banner(Object::obj_big_text_pulse);
        const Value font = global.uber_font[0];
        On(self.foo, [&] {
            self.text = "MISSION FAILED";
            self.font[0] = font;
        });
        Play(GameIndex::Sound::snd_vox_gameover, 0.75);
        return script.Return(1);
    }
    return script.Return(AwaitConfirm());
}

ScriptValue* vns_Script_st_game_multi_win_out(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                              ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    On(Object::obj_big_text_pulse, [] { self.fade = 1; });
    for (int ship : kShips) {
        if (!instance_exists(ship)) continue;
        const Value alpha = FirstOf(ship, [] { return Value(self.image_alpha); }) - kShipFade;
        On(ship, [&] { self.image_alpha = alpha; });
    }
    if (FirstOf(Object::obj_big_text_pulse, [] { return Value(self.alpha); }) == 0) {
        Destroy(Object::obj_big_text_pulse);
        for (int ship : kShips) Destroy(ship);
        self.next_state = N::st_game_multi_instructions;
        return script.Return(0);
    }
    return script.Return(1);
}

}  // namespace Vimble
