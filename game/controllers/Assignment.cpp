// Which controller each player has: claimed by a press on it, given back by
// players 1 to 3 the same way, dropped when it goes, all forgotten at once.
#include <cmath>

#include "game/controllers/Controllers.h"

namespace Vimble {

using namespace Controllers;

namespace {

// The engine answers for 30 candidate devices, though only four slots ever hold one.
constexpr int Candidates = 30;

bool ButtonPressed(const Value& d, bool dpad) {
    for (int b : {gp_face1, gp_face2, gp_face3, gp_face4})
        if (gamepad_button_check_pressed(d, b)) return true;
    if (dpad)
        for (int b : {gp_padu, gp_padd, gp_padl, gp_padr})
            if (gamepad_button_check_pressed(d, b)) return true;
    for (int b : {gp_shoulderr, gp_shoulderl, gp_shoulderrb, gp_shoulderlb})
        if (gamepad_button_check_pressed(d, b)) return true;
    return false;
}

bool StickPushed(const Value& d) {
    return Value(std::fabs(gamepad_axis_value(d, gp_axislh).real())) > 0.4 ||
           Value(std::fabs(gamepad_axis_value(d, gp_axislv).real())) > 0.4;
}

// A player that has lost its pad keeps nothing of it: no held direction or
// stick reads on from the step before the loss.
void ClearInputs(int64_t n) {
    global.p_up[n] = 0;
    global.p_down[n] = 0;
    global.p_right[n] = 0;
    global.p_left[n] = 0;
    global.p_rs[n] = 0;
    global.p_o[n] = 0;
    global.p_u[n] = 0;
    global.p_y[n] = 0;
    global.p_a[n] = 0;
    global.p_stickl[n] = 0;
    global.p_ls[n] = 0;
    global.p_rst[n] = 0;
    global.p_lst[n] = 0;
    global.p_st[n] = 0;
    global.p_se[n] = 0;
    global.p_lstick_x[n] = 0;
    global.p_lstick_y[n] = 0;
    if (n == 0) {
        global.p_axisl_up[0] = 0;
        global.p_axisl_down[0] = 0;
        global.p_axisl_left[0] = 0;
        global.p_axisl_right[0] = 0;
        global.p_lstick_x_latched[0] = 0;
        global.p_lstick_y_latched[0] = 0;
    }
}

}  // namespace

ScriptValue* vns_Script_seek_controller(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                        ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    const int64_t player = integer(script.argument(0));
    if (player < 0 || player >= Players) return script.Return(0);
    // Scan for the first device a press or a push stopped at. Player 0's device
    // and the other players' are passed over, player 0's scan included: it
    // never takes a pad another player holds.
    int found = -1;
    bool byStick = false;
    for (int d = 0; d < Candidates && found < 0; ++d) {
        bool held = Value(global.p[0]) == d;
        for (int other = 1; other < Players; ++other)
            if (other != player && Value(global.p[other]) == d) held = true;
        if (held) continue;
        if (ButtonPressed(d, player == 0)) {
            found = d;
        } else if (StickPushed(d)) {
            found = d;
            byStick = true;
        }
    }
    if (found >= 0) {
        if (player == 0) {
            global.p[0] = found;
            global.control_interface = string_pos("OUYA", gamepad_get_description(global.p[0])) != 0 ? "OUYA" : "XBOX";
            return script.Return(1);
        }
        // Players 1 to 3 give their own pad back by a press on it, and join on a free one.
        if (Value(global.p[player]) == found && !byStick) {
            global.p[player] = -1;
            return script.Return(1);
        }
        if (Value(global.p[player]) == -1) {
            global.p[player] = found;
            return script.Return(1);
        }
        return script.Return(0);
    }
    const bool keyboardFree = global.keyboard_player == -1 || global.keyboard_player == player;
    if (os_type == os_windows && keyboardFree && keyboard_check_pressed(vk_anykey)) {
        if (player == 0) {
            global.p[0] = -2;
            global.keyboard_player = 0;
            global.control_interface = "KEYS";
            return script.Return(1);
        }
        if (Value(global.p[player]) == -2) {
            global.p[player] = -1;
            global.keyboard_player = -1;
            return script.Return(1);
        }
        if (Value(global.p[player]) == -1) {
            global.p[player] = -2;
            global.keyboard_player = player;
            return script.Return(1);
        }
    }
    return script.Return(0);
}

ScriptValue* vns_Script_validate_controllers(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                             ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    for (self.i = 0; self.i < Players; self.i += 1) {
        const int64_t n = integer(self.i);
        if (self.i == global.keyboard_player) continue;
        if (!gamepad_is_connected(global.p[n])) {
            if (Value(global.p[n]) != -1) ClearInputs(n);
            global.p[n] = -1;
        }
    }
    return script.Return();
}

ScriptValue* vns_Script_forget_controllers(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                           ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    global.keyboard_player = -1;
    for (int n = 0; n < Players; ++n) {
        global.p[n] = -1;
        global.p_up[n] = 0;
        global.p_down[n] = 0;
        global.p_right[n] = 0;
        global.p_left[n] = 0;
        global.p_rs[n] = 0;
        global.p_o[n] = 0;
        global.p_u[n] = 0;
        global.p_y[n] = 0;
        global.p_a[n] = 0;
    }
    return script.Return();
}

}  // namespace Vimble
