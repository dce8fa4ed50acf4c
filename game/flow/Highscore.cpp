// The highscore screen: one of the two tables of twenty in the menu box, a
// name entered by the player who has just made it, a flip to the other table,
// and the scores and settings saved on the way back to the main menu.
#include "game/GameNumbers.h"
#include "game/flow/Flow.h"

namespace Vimble {

namespace {

namespace N = Numbers;
namespace Object = GameIndex::Object;
using namespace flow;

constexpr int kRows = 20;
constexpr int kRowX = 200, kRowY = 122, kRowPitch = 8;

enum Choice { Back = 0, OtherTable = 1 };

}  // namespace

ScriptValue* vns_Script_st_game_highscore(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                          ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    if (self.state_time == 0) {
        if (Exists(global.title)) On(global.title, [] { self.fade = 1; });
        // The table of the game just played; after a battle the one shown last.
        if (global.game_mode != N::MULTI_PLAYER)
            global.highscore_mode = global.game_mode;
        else if (global.highscore_mode == -1)
            global.highscore_mode = 0;
        if (!menu_box_init(HalfViewWidth(), HalfViewHeight(), 300, 276, 30)) self.state_time = 30;
    }
    if (self.state_time == 30) {
        if (!instance_exists(Object::obj_highscores_text))
            global.menu_box_text = instance_create(0, 0, Object::obj_highscores_text);
        self.next_state = N::st_game_highscore_in;
        return script.Return(0);
    }
    return script.Return(1);
}

ScriptValue* vns_Script_st_game_highscore_in(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                             ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    // One row a step, top row first.
    if (self.state_time < kRows) {
        const Value t = integer(self.state_time);
        const Value row = instance_create(kRowX, kRowY + kRowPitch * t, Object::obj_highscore);
        const Value table = global.highscore_mode;
        On(row, [&] {
            self.type = table;
            self.pos = t;
        });
    }
    // A name being entered has the controller to itself.
    if (self.state_time > 30 && global.highscore_achieved <= 0.5) {
        const bool left = global.p_left[0] > 0.5, right = global.p_right[0] > 0.5;
        const bool stickLeft = global.p_axisl_left[0] > 0.5, stickRight = global.p_axisl_right[0] > 0.5;
        if (left ^ right ^ stickLeft ^ stickRight) global.menu_selected_highscore = left == stickLeft ? 1 : 0;
        if (global.p_o[0] > 0.5) {
            switch (integer(global.menu_selected_highscore)) {
                case OtherTable:
                    if (global.highscore_mode == 1)
                        global.highscore_mode = 0;
                    else if (global.highscore_mode == 0)
                        global.highscore_mode = 1;
                    break;
                case Back:
                    Destroy(global.menu_cursor);
                    break;
                default:
                    return script.Return(1);
            }
            self.next_state = N::st_game_highscore_out;
            return script.Return(3);
        }
    }
    return script.Return(1);
}

ScriptValue* vns_Script_st_game_highscore_out(CObjectInstance* s, CObjectInstance* o, ScriptValue* result,
                                              int argc, ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    if (self.state_time == 0) {
        if (global.menu_selected_highscore == Back) {
            Destroy(global.menu_cursor);
            On(global.menu_box_text, [] { self.fade = 1; });
        }
        // Every row starts to leave.
        const Value n = instance_number(Object::obj_highscore);
        for (Value i = 0; i < n; i += 1) {
            On(instance_find(Object::obj_highscore, i), [] {
                self.mode = 1;
                self.timer = 0;
            });
        }
    }
    if (global.menu_selected_highscore == OtherTable) {
        // The heading stays; the other table's rows come in from the next step.
        if (self.state_time > 5) {
            self.next_state = N::st_game_highscore_in;
            return script.Return(0);
        }
    } else if (global.menu_selected_highscore == Back) {
        if (self.state_time == 30) menu_box_init(HalfViewWidth(), 211, 202, 83, 30);
        if (self.state_time > 30) {
            Destroy(global.menu_box_text);
            ResetGame(0, 0);
            Scores(GameIndex::Script::save_highscores);
            save_config();
            self.next_state = N::st_game_menu_main;
            return script.Return(0);
        }
    }
    return script.Return(1);
}

}  // namespace Vimble
