// The mission briefing before every multiplayer battle: a state of the master
// controller that picks the mission, resets the game's tallies and shows the
// mission with its three-item menu, and the state that fades it all out and
// hands over to the battle.
#include "game/GameNumbers.h"
#include "game/flow/Flow.h"

namespace Vimble {

namespace {

namespace N = Numbers;
namespace Object = GameIndex::Object;
using namespace flow;

constexpr int kBoxWidth = 432, kBoxHeight = 164, kBoxSteps = 30;
constexpr int kPlayers = 4;

void DestroyAll(int object) {
    for (With with(object); with.next();) instance_destroy();
}

// A battle needs two players: a pad lost since the lobby leaves player one
// alone, and in the last-ship-standing missions that one would win at once.
bool EnoughPlayers() {
    for (int i = 1; i < kPlayers; ++i)
        if (global.p[i] != -1) return true;
    return false;
}

void BackToLobby() {
    Destroy(global.menu_box_text);
    Destroy(global.menu_box_text_menu);
    Destroy(global.menu_cursor);
    self.next_state = N::st_game_menu_multi;
}

}  // namespace

ScriptValue* vns_Script_st_game_multi_instructions(CObjectInstance* s, CObjectInstance* o, ScriptValue* result,
                                                   int argc, ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    const Value t = self.state_time;
    if (t == 0) {
        // A new game: its tallies, lives and flags start again.
        DestroyAll(Object::obj_init);
        instance_create(0, 0, Object::obj_init);
        DestroyAll(Object::obj_title);
        global.game_mode = N::MULTI_PLAYER;
        if (global.last_game_mission != -1)
            global.game_mission = real_mod(global.last_game_mission + 1, N::MISSION_COUNT);
        else
            global.game_mission = irandom(N::MISSION_COUNT - 1);
        if (Exists(global.hud)) Destroy(global.hud);
        global.hud = instance_create(0, 0, Object::obj_hud_multiplayer);
        if (menu_box_init(HalfViewWidth(), HalfViewHeight(), kBoxWidth, kBoxHeight, kBoxSteps) == 0)
            self.state_time = 29;
        return script.Return(1);
    }
    if (t < 30) return script.Return(1);
    if (t == 30) {
        if (!instance_exists(Object::obj_mission_instructions))
            global.menu_box_text = instance_create(0, 0, Object::obj_mission_instructions);
        if (!instance_exists(Object::obj_text_menu_mission_instructions))
            global.menu_box_text_menu = instance_create(0, 0, Object::obj_text_menu_mission_instructions);
        else
            self.state_time = 59;
        return script.Return(1);
    }
    if (t <= 60) return script.Return(1);

    if (!instance_exists(Object::obj_cursor))
        menu_cursor_init(HalfViewWidth() - 66, QuarterViewHeight() + 149);
    const bool left = global.p_left[0] > 0.5, right = global.p_right[0] > 0.5;
    const bool stickLeft = global.p_axisl_left[0] > 0.5, stickRight = global.p_axisl_right[0] > 0.5;
    if (left ^ right ^ stickLeft ^ stickRight) {
        const int step = right != stickRight ? 1 : 2;
        On(global.menu_box_text_menu, [&] { self.item_selected = real_mod(self.item_selected + step, 3); });
    }
    if (global.p_o[0] > 0.5) {
        Value sel = 0;
        On(global.menu_box_text_menu, [&] { sel = self.item_selected; });
        switch (integer(sel)) {
            case 2:
                global.game_mission = real_mod(global.game_mission + 1, N::MISSION_COUNT);
                Destroy(global.menu_box_text);
                self.state_time = 29;
                return script.Return(1);
            case 1:
                if (!EnoughPlayers()) {
                    BackToLobby();
                    return script.Return(0);
                }
                global.last_game_mission = global.game_mission;
                self.next_state = N::st_game_multi_instructions_out;
                return script.Return(0);
            case 0:
                BackToLobby();
                return script.Return(0);
            default:
                break;
        }
    }
    return script.Return(1);
}

ScriptValue* vns_Script_st_game_multi_instructions_out(CObjectInstance* s, CObjectInstance* o, ScriptValue* result,
                                                       int argc, ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    const Value t = self.state_time;
    if (t == 0) {
        global.game_over = 0;
        global.distance = 0;
        Destroy(global.menu_cursor);
        On(global.menu_box_text, [] { self.fade = 1; });
        On(global.menu_box_text_menu, [] { self.fade = 1; });
    } else if (t == 30) {
        menu_box_init(HalfViewWidth(), HalfViewHeight(), 0, 0, kBoxSteps);
    } else if (t == 60) {
        Destroy(global.menu_box_text);
        Destroy(global.menu_box_text_menu);
        Destroy(global.menu_box);
        // A pad lost during the fade-out leaves no battle to play either.
        self.next_state = EnoughPlayers() ? N::st_game_multi : N::st_game_menu_multi;
        return script.Return(0);
    }
    return script.Return(1);
}

}  // namespace Vimble
