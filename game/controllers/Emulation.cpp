// A player's left stick as four one-step directions, like d-pad presses: a
// push past the dead zone fires once, and fires again only after the stick has
// been back inside it.
#include <cmath>

#include "game/controllers/Controllers.h"

namespace Vimble {

ScriptValue* vns_Script_emulate_analogue_to_dpad(CObjectInstance* s, CObjectInstance* o, ScriptValue* result,
                                                 int argc, ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    const int64_t player = integer(script.argument(0));
    if (player < 0) return script.Return();
    const Value dz = global.p_deadzone_l[player];
    const Value x = global.p_lstick_x[player];
    const Value y = global.p_lstick_y[player];
    // A direction lasts one step.
    if (Value(global.p_lstick_y_latched[player])) {
        global.p_axisl_up[player] = 0;
        global.p_axisl_down[player] = 0;
    }
    if (Value(global.p_lstick_x_latched[player])) {
        global.p_axisl_right[player] = 0;
        global.p_axisl_left[player] = 0;
    }
    // Released before fired: a step inside the dead zone re-arms the next.
    if (Value(std::fabs(x.real())) < dz) global.p_lstick_x_latched[player] = 0;
    if (Value(std::fabs(y.real())) < dz) global.p_lstick_y_latched[player] = 0;
    if (y < -dz && !Value(global.p_lstick_y_latched[player])) {
        global.p_axisl_up[player] = 1;
        global.p_lstick_y_latched[player] = 1;
    }
    if (y > dz && !Value(global.p_lstick_y_latched[player])) {
        global.p_axisl_down[player] = 1;
        global.p_lstick_y_latched[player] = 1;
    }
    if (x > dz && !Value(global.p_lstick_x_latched[player])) {
        global.p_axisl_right[player] = 1;
        global.p_lstick_x_latched[player] = 1;
    }
    if (x < -dz && !Value(global.p_lstick_x_latched[player])) {
        global.p_axisl_left[player] = 1;
        global.p_lstick_x_latched[player] = 1;
    }
    return script.Return();
}

}  // namespace Vimble
