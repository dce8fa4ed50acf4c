// The keyboard player's arrays filled from the configured keys, merged into
// what a pad of the same player has just written.
#include "game/controllers/Controllers.h"

namespace Vimble {

using namespace Controllers;

namespace {

// Held in play, pressed once elsewhere.
Value KeyState(const Value& key, bool play) { return play ? keyboard_check(key) : keyboard_check_pressed(key); }

// A key that is down sets the element; one that is up leaves it.
template <typename Array>
void Merge(const Array& array, int64_t player, const Value& key) {
    array[player] = Value(integer(array[player]) | integer(key));
}

}  // namespace

ScriptValue* vns_Script_keyboard_to_gamepad(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                            ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    if (os_type != os_windows) return script.Return();
    const bool play = IsPlayState(script.argument(0));
    const int64_t player = integer(script.argument(1));
    if (player < 0 || player >= Players) return script.Return();
    // A keyboard-only player's arrays are this step's keys alone.
    if (global.p[player] < 0) {
        global.p_up[player] = 0;
        global.p_down[player] = 0;
        global.p_right[player] = 0;
        global.p_left[player] = 0;
        global.p_rs[player] = 0;
        global.p_o[player] = 0;
        global.p_u[player] = 0;
        global.p_y[player] = 0;
        global.p_a[player] = 0;
    }
    Merge(global.p_up, player, KeyState(global.key_up, play));
    Merge(global.p_down, player, KeyState(global.key_down, play));
    Merge(global.p_right, player, KeyState(global.key_right, play));
    Merge(global.p_left, player, KeyState(global.key_left, play));
    Merge(global.p_rs, player, KeyState(global.key_thrust, play));
    Merge(global.p_o, player, keyboard_check_pressed(global.key_cannon));
    Merge(global.p_u, player, keyboard_check_pressed(global.key_megablast));
    return script.Return();
}

}  // namespace Vimble
