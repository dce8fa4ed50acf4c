// The multiplayer lobby: a state of the master controller in which players two
// to four join with a press on a free controller, sticks are calibrated, and
// player one chooses START (once someone has joined) or BACK.
#include "game/GameNumbers.h"
#include "game/flow/Flow.h"

namespace Vimble {

namespace {

namespace N = Numbers;
namespace Object = GameIndex::Object;
using namespace flow;

constexpr int kTitleY = 124;
constexpr int kBoxY = 211, kBoxWidth = 202, kBoxHeight = 83, kBoxSteps = 30;
constexpr int kTextX = 248, kTextY = 178;
constexpr int kStartX = 232, kBackX = 352, kItemY = 233;
constexpr int kPlayers = 4;

void TitleAlpha(const Value& alpha) {
    On(global.title, [&] { self.image_alpha = alpha; });
}

Value Selected() {
    Value sel = 0;
    On(global.menu_box_text, [&] { sel = self.item_selected; });
    return sel;
}

void Select(int item) {
    On(global.menu_box_text, [&] { self.item_selected = item; });
    menu_cursor_init(item == 0 ? kStartX : kBackX, kItemY);
}

// One player joins (or leaves) a step at most; a calibrating player's slot is
// not offered, since the click that ends the calibration is not a join.
bool Join() {
    for (int i = 1; i < kPlayers; ++i) {
        if (global.p_cal[i] > 0.5) continue;
        if (seek_controller(i) == 1) return true;
    }
    return false;
}

// Every calibration display gives back the HUD it hid before it goes.
void EndCalibration() {
    if (!instance_exists(Object::obj_hud_calibrate)) return;
    for (With with(Object::obj_hud_calibrate); with.next();) {
        global.hud = self.saved_hud;
        instance_destroy();
    }
    calibrate_controller_stop();
}

}  // namespace

ScriptValue* vns_Script_st_game_menu_multi(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                           ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    const Value t = self.state_time;
    if (t == 0) {
        if (!Exists(global.title)) global.title = instance_create(HalfViewWidth(), kTitleY, Object::obj_title);
        TitleAlpha(0);
        const Value resized = menu_box_init(HalfViewWidth(), kBoxY, kBoxWidth, kBoxHeight, kBoxSteps);
        for (int i = 1; i < kPlayers; ++i) global.p[i] = -1;
        if (Exists(global.hud)) On(global.hud, [] { instance_destroy(); });
        global.hud = instance_create(0, 0, Object::obj_hud_multiplayer);
        // From the game menu the box already stands: the text comes at once.
        if (resized == 0) {
            self.state_time = 29;
            TitleAlpha(1);
        }
        return script.Return(1);
    }
    if (t < 30) {
        TitleAlpha(t / 30);
        return script.Return(1);
    }
    if (t == 30) {
        if (Exists(global.menu_box_text)) {
            self.state_time = 59;
        } else {
            global.menu_box_text = instance_create(kTextX, kTextY, Object::obj_text_menu_multi);
            On(global.menu_box_text, [] { self.duration = 30; });
        }
        return script.Return(1);
    }
    if (t < 60) return script.Return(1);
    if (t == 60) {
        menu_cursor_init(kBackX, kItemY);
        return script.Return(1);
    }

    for (int i = 0; i < kPlayers; ++i)
        if (global.p[i] >= 0) calibrate_controller(i);
    const bool joined = Join();
    if (global.p[1] == -1 && global.p[2] == -1 && global.p[3] == -1) {
        // Alone, player one can only go back.
        Select(1);
    } else {
        if (joined) Select(0);
        const bool left = global.p_left[0] > 0.5, right = global.p_right[0] > 0.5;
        const bool stickLeft = global.p_axisl_left[0] > 0.5, stickRight = global.p_axisl_right[0] > 0.5;
        if (left ^ right ^ stickLeft ^ stickRight) Select(Selected() == 0 ? 1 : 0);
    }
    if (global.p_o[0] > 0.5) {
        const Value sel = Selected();
        On(global.menu_box_text, [] { instance_destroy(); });
        On(global.menu_cursor, [] { instance_destroy(); });
        EndCalibration();
        if (sel == 1) {
            self.next_state = N::st_game_menu;
            if (Exists(global.hud)) On(global.hud, [] { instance_destroy(); });
        } else {
            self.next_state = N::st_game_multi_instructions;
        }
        return script.Return(3);
    }
    return script.Return(1);
}

}  // namespace Vimble
