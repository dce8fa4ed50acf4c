// Every player's controller read once a step into the per-player arrays that
// the menus, the screens and the ships read.
#include "game/controllers/Controllers.h"

namespace Vimble {

using namespace Controllers;

// Polls each player's pad into the global arrays, with the state in argument 0 deciding whether
// directions and thrust count as held or as fresh presses, then lets keyboard_to_gamepad add the
// keyboard player's keys. Slots below zero are skipped, -1 for empty and -2 for the keyboard, and
// their elements keep whatever they held.
ScriptValue* vns_Script_read_controllers(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                         ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    const Value state = script.argument(0);
    const bool play = IsPlayState(state);
    for (int i = 0; i < Players; ++i) {
        const Value pad = global.p[i];
        if (!AtLeastZero(pad)) continue;  // no controller, or the keyboard
        // Directions and thrust are held in play, pressed once in the menus.
        if (play) {
            global.p_up[i] = gamepad_button_check(pad, gp_padu);
            global.p_down[i] = gamepad_button_check(pad, gp_padd);
            global.p_right[i] = gamepad_button_check(pad, gp_padr);
            global.p_left[i] = gamepad_button_check(pad, gp_padl);
            global.p_rs[i] = gamepad_button_check(pad, gp_shoulderr);
        } else {
            global.p_up[i] = gamepad_button_check_pressed(pad, gp_padu);
            global.p_down[i] = gamepad_button_check_pressed(pad, gp_padd);
            global.p_right[i] = gamepad_button_check_pressed(pad, gp_padr);
            global.p_left[i] = gamepad_button_check_pressed(pad, gp_padl);
            global.p_rs[i] = gamepad_button_check_pressed(pad, gp_shoulderr);
        }
        // A fresh press even in play: calibrate_controller toggles on this value, so a held click
        // would switch calibration on and off every step.
        global.p_stickl[i] = gamepad_button_check_pressed(pad, gp_stickl);
        // Stored raw, without the dead zone, and before emulate_analogue_to_dpad reads it below.
        // With a dead zone of 0.2, a push to 0.5 sets p_axisl_right for one step, and not again
        // until the stick has been back inside 0.2.
        global.p_lstick_x[i] = gamepad_axis_value(pad, gp_axislh);
        global.p_lstick_y[i] = gamepad_axis_value(pad, gp_axislv);
        global.p_o[i] = gamepad_button_check_pressed(pad, gp_face1);
        global.p_u[i] = gamepad_button_check_pressed(pad, gp_face3);
        global.p_y[i] = gamepad_button_check_pressed(pad, gp_face4);
        global.p_a[i] = gamepad_button_check_pressed(pad, gp_face2);
        global.p_ls[i] = gamepad_button_check_pressed(pad, gp_shoulderl);
        global.p_rst[i] = gamepad_button_check_pressed(pad, gp_shoulderrb);
        global.p_lst[i] = gamepad_button_check_pressed(pad, gp_shoulderlb);
        global.p_st[i] = gamepad_button_check_pressed(pad, gp_start);
        global.p_se[i] = gamepad_button_check_pressed(pad, gp_select);
        // Only player 0's stick drives the menus.
        if (i == 0) emulate_analogue_to_dpad(0);
    }
    // Must follow the loop: the keys are ORed into the pad's values, and a later pad read would
    // overwrite them.
    if (AtLeastZero(global.keyboard_player)) keyboard_to_gamepad(state, global.keyboard_player);
    return script.Return();
}

}  // namespace Vimble
