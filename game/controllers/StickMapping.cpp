// The stick's reading carried from the unit disc onto the unit square, so that a
// stick pushed into a corner of its round gate reaches full speed on both axes,
// as the steering and the calibration display both want it.
#include "game/controllers/Controllers.h"

namespace Vimble {

namespace {
// The sector bounds as the game writes them: pi/4, 3pi/4, 5pi/4 and 7pi/4.
constexpr double kPi = 3.14159265358979;
constexpr double kEast = 0.785398163397448;
constexpr double kNorth = 2.35619449019234;
constexpr double kWest = 3.92699081698724;
constexpr double kSouth = 5.49778714378214;
}  // namespace

// The three arrays stay on the caller: the display draws them after the call.
ScriptValue* vns_Script_circle_to_square(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                         ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    const Value exponent = script.argument(1);

    // Only the upper side is limited here; the clamp below limits the lower.
    // Kept at hand as well: the steps below read the limited input often.
    const Value x = min(script.argument_element(0, 0), 1), y = min(script.argument_element(0, 1), 1);
    self.in_vec[0] = x;
    self.in_vec[1] = y;
    const Value angle = arctan2(y, x) + kPi;
    // One over the larger of |sin| and |cos|: the stretch of this direction's edge.
    Value scale = 1;
    if (angle <= kEast || angle > kSouth) {
        scale = 1 / cos(angle);
    } else if (angle > kEast && angle <= kNorth) {
        scale = 1 / sin(angle);
    } else if (angle > kNorth && angle <= kWest) {
        scale = -1 / cos(angle);
    } else if (angle > kWest && angle <= kSouth) {
        scale = -1 / sin(angle);
    }
    const Value sx = clamp(x * scale, -1, 1), sy = clamp(y * scale, -1, 1);
    self.sq_vec[0] = sx;
    self.sq_vec[1] = sy;
    if (exponent == 0) return script.Return(self.sq_vec);

    // Near the centre the reading stays as it is, near the gate it goes fully square.
    const Value dist = point_distance(0, 0, x, y);
    // A negative exponent at the centre has no blend (an infinite weight): the square mapping.
    if (exponent < 0 && dist == 0) return script.Return(self.sq_vec);
    const Value k = power(dist, exponent);
    self.out_vec[0] = clamp(lerp(x, sx, k), -1, 1);
    self.out_vec[1] = clamp(lerp(y, sy, k), -1, 1);
    return script.Return(self.out_vec);
}

}  // namespace Vimble
