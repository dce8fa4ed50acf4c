// The achievements list and the statistics page: two screens in the menu box
// that lead to each other, reset the saved data on a second confirm of RESET
// within one visit, and go back to the main menu through the information
// screens' way out.
#include "game/GameNumbers.h"
#include "game/flow/Flow.h"

namespace Vimble {

namespace {

namespace N = Numbers;
namespace Object = GameIndex::Object;
using namespace flow;

enum AchievementsButton { AchievementsBack = 0, ToStatistics = 1 };
enum StatisticsButton { StatisticsBack = 0, ToAchievements = 1, Reset = 2 };

// The box both screens share; true when it has to change size first.
bool OpenBox() {
    if (Exists(global.title)) On(global.title, [] { self.fade = 1; });
    return static_cast<bool>(menu_box_init(HalfViewWidth(), HalfViewHeight(), 300, 276, 30));
}

// Player 1's left/right this step: 1 right, -1 left, 0 none (a direction given
// by both d-pad and stick, or both directions, cancels out).
int Move() {
    const bool left = global.p_left[0] > 0.5, right = global.p_right[0] > 0.5;
    const bool stickLeft = global.p_axisl_left[0] > 0.5, stickRight = global.p_axisl_right[0] > 0.5;
    if (!(left ^ right ^ stickLeft ^ stickRight)) return 0;
    return left == stickLeft ? 1 : -1;
}

Value Selected(const Value& text) {
    Value selected = -1;
    On(text, [&] { selected = integer(self.button_selected); });
    return selected;
}

// Back to the main menu: the text fades while the box stays for the menu.
int Leave(const Value& text) {
    Destroy(global.menu_cursor);
    On(text, [] { self.fade = 1; });
    self.next_state = N::st_game_infoscreen_out;
    return 3;
}

// To the other screen: its text comes in the first run, the box being the same.
int SwitchTo(const Value& text, int state) {
    Destroy(global.menu_cursor);
    Destroy(text);
    self.next_state = state;
    return 3;
}

}  // namespace

ScriptValue* vns_Script_st_game_achievements(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                             ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    if (self.state_time == 0 && !OpenBox()) self.state_time = 30;
    if (self.state_time == 30 && !instance_exists(Object::obj_achievements_text))
        global.menu_box_text = instance_create(0, 0, Object::obj_achievements_text);
    if (self.state_time > 60) {
        const Value text = global.menu_box_text;
        if (const int move = Move()) On(text, [&] { self.button_selected = move > 0 ? ToStatistics : AchievementsBack; });
        if (global.p_o[0] > 0.5) {
            const Value selected = Selected(text);
            if (selected == ToStatistics) return script.Return(SwitchTo(text, N::st_game_statistics));
            if (selected == AchievementsBack) return script.Return(Leave(text));
        }
    }
    return script.Return(1);
}

ScriptValue* vns_Script_st_game_statistics(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                           ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    if (self.state_time == 0 && !OpenBox()) self.state_time = 10;
    if (self.state_time == 10 && !instance_exists(Object::obj_statistics_text))
        global.menu_box_text = instance_create(0, 0, Object::obj_statistics_text);
    if (self.state_time > 60) {
        const Value text = global.menu_box_text;
        if (const int move = Move()) {
            On(text, [&] {
                self.button_selected = move > 0 ? min(2, self.button_selected + 1) : max(0, self.button_selected - 1);
            });
        }
        if (global.p_o[0] > 0.5) {
            const Value selected = Selected(text);
            if (selected == Reset) {
                // The counter lives in the page: two confirms within one visit reset.
                bool reset = false;
                On(text, [&] {
                    self.reset_count += 1;
                    reset = self.reset_count == 2;
                });
                if (reset) {
                    Scores(GameIndex::Script::reset_data);
                    On(text, [] { self.reset_count = 0; });
                }
                return script.Return(1);
            }
            if (selected == ToAchievements) return script.Return(SwitchTo(text, N::st_game_achievements));
            if (selected == StatisticsBack) return script.Return(Leave(text));
        }
    }
    return script.Return(1);
}

}  // namespace Vimble
