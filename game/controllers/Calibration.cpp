// A player's left stick measured while the player asks for it: a click starts
// the recording of how far the stick travels and how much it wanders at rest,
// a second click ends it, and what was recorded stays in force.
#include <cmath>

#include "game/controllers/Controllers.h"
#include "vimble/GameIndex.h"

namespace Vimble {

using namespace Controllers;

namespace {

// Half the extremes before any calibration (1/1.07): every calibration keeps
// at least half a nominal deflection on each side.
constexpr double kStartExtreme = 0.467289719626168;
constexpr double kMargin = 0.1;
constexpr double kLeastDeadZone = 0.2;
constexpr double kMostDeadZone = 0.6;
// Steps the dead zone must hold still before it counts as settled.
constexpr int kSettled = 10;

}  // namespace

ScriptValue* vns_Script_calibrate_controller(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                             ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    const int64_t n = integer(script.argument(0));
    if (n < 0 || n >= Players) return script.Return();
    // Keyboard players and empty slots have no stick to measure, whatever the
    // arrays still hold from an earlier pad.
    if (global.p[n] < 0) return script.Return();
    if (global.p_stickl[n] > 0.5) {
        if (!(global.p_cal[n] > 0.5)) {
            global.max_lstick_x[n] = kStartExtreme;
            global.min_lstick_x[n] = -kStartExtreme;
            global.max_lstick_y[n] = kStartExtreme;
            global.min_lstick_y[n] = -kStartExtreme;
            global.p_deadzone_timer[n] = 0;
            if (!instance_exists(GameIndex::Object::obj_hud_calibrate))
                instance_create(0, 0, GameIndex::Object::obj_hud_calibrate);
        }
        global.p_cal[n] = global.p_cal[n] > 0.5 ? 0 : 1;
    }
    if (global.p_cal[n] > 0.5) {
        const Value x = global.p_lstick_x[n], y = global.p_lstick_y[n];
        global.max_lstick_x[n] = max(global.max_lstick_x[n], x);
        global.min_lstick_x[n] = min(global.min_lstick_x[n], x);
        global.max_lstick_y[n] = max(global.max_lstick_y[n], y);
        global.min_lstick_y[n] = min(global.min_lstick_y[n], y);
        if (global.p_deadzone_timer[n] < kSettled) {
            const Value d = min(max(std::fabs(x.real()) + kMargin, std::fabs(y.real()) + kMargin, kLeastDeadZone), kMostDeadZone);
            if (global.p_deadzone_l[n] == d)
                global.p_deadzone_timer[n] = global.p_deadzone_timer[n] + 1;
            else
                global.p_deadzone_timer[n] = 0;
            global.p_deadzone_l[n] = d;
        }
    }
    return script.Return();
}

// Ends every calibration; what was recorded stays. The display is its caller's.
ScriptValue* vns_Script_calibrate_controller_stop(CObjectInstance* s, CObjectInstance* o, ScriptValue* result,
                                                  int argc, ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    for (int i = 0; i < Players; ++i) global.p_cal[i] = 0;
    return script.Return();
}

}  // namespace Vimble
