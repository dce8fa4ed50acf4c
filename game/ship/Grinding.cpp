// Grinding: whatever touches the ship's whole silhouette while it misses the
// cockpit is ground. Each step of it scores, counts grind seconds, brakes the
// ship's sideways push into the object, throws sparks from the side that
// touches and sings a loop whose pitch and loudness follow the depth.
#include <cmath>

#include "game/ship/Ship.h"

namespace Vimble {

namespace {

using namespace Ship;
namespace Sound = GameIndex::Sound;

constexpr int MISSION_EDGEGRINDER = 3;
constexpr double kStep = 0.0166666666666667;
constexpr int ps_shape_line = 3;
constexpr int ps_distr_linear = 0;

// The particle system and spark type of a spark controller.
struct Sparks {
    Value system, spark;
};
Sparks SparksOf(const Value& controller) {
    Sparks sparks{-1, -1};
    if (Names(controller))
        for (With with(integer(controller)); with.next();) sparks = {Value(self.system), Value(self.spark)};
    return sparks;
}

// One side's sparks: a vertical line 7 pixels out, streaming 8 a step, or none.
void SideSparks(bool touching, const Value& controller, const Value& emitter, const Value& x, double from,
                double to) {
    const Sparks sparks = SparksOf(controller);
    if (touching) {
        const Value y = self.y;
        part_emitter_region(sparks.system, emitter, x, x, y + 1, y + 8, ps_shape_line, ps_distr_linear);
        part_type_direction(sparks.spark, from, to, 0, 10);
        part_emitter_stream(sparks.system, emitter, sparks.spark, 8);
    } else {
        part_emitter_clear(sparks.system, emitter);
    }
}

// How far past the graze mask's own width and the target's size a probe may
// slide: by then the two cannot touch, whatever the masks hold.
Value ProbeLimit(const Value& target) {
    Value size = 0;
    for (With with(integer(target)); with.next();) {
        const Value sprite = self.sprite_index;
        if (sprite >= 0) {
            const Value scale = max(Magnitude(self.image_xscale), Magnitude(self.image_yscale));
            size = max(sprite_get_width(sprite), sprite_get_height(sprite)) * scale;
        }
    }
    const Value mask = self.mask_index;
    const Value own = mask >= 0 ? sprite_get_width(mask) : sprite_get_width(self.sprite_index);
    return floor(own + size) + 3;
}

}  // namespace

// The depth of a touch: the distance the graze mask slides straight away from
// the target before it is free of it, plus 1 (so at least 2).
ScriptValue* vns_Script_get_instance_overlap(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                             ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    const Value target = script.argument(0);
    Value tx = 0, ty = 0;
    for (With with(integer(target)); with.next();) {
        tx = self.x;
        ty = self.y;
    }
    const auto single = [](const Value& v) { return Value(static_cast<double>(static_cast<float>(v.real()))); };
    const Value dir = point_direction(single(self.x), single(self.y), single(tx), single(ty));
    const Value limit = ProbeLimit(target);
    Value i = 1;
    bool overlapping = true;
    while (overlapping) {
        overlapping = static_cast<bool>(place_meeting(self.x - lengthdir_x(i, dir), self.y - lengthdir_y(i, dir), target));
        i += 1;
        if (i > limit) break;
    }
    return script.Return(i);
}

ScriptValue* vns_Script_do_grind(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                 ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    if (!(self.alive > 0.5)) return script.Return();
    const Value target = script.argument(0);
    self.grind_overlap = get_instance_overlap(target);

    const bool left = static_cast<bool>(place_meeting(self.x - 7, self.y, target));
    if (left && self.hspeed < 0) self.hspeed = self.hspeed * 0.25;
    SideSparks(left, self.p_grind_l, self.p_emitter_l, self.x - 7, 250, 275);
    const bool right = static_cast<bool>(place_meeting(self.x + 7, self.y, target));
    if (right && self.hspeed > 0) self.hspeed = self.hspeed * 0.25;
    SideSparks(right, self.p_grind_r, self.p_emitter_r, self.x + 7, 265, 290);

    if (!(audio_is_playing(self.grind_sound) > 0.5)) self.grind_sound = audio_play_sound(Sound::sfx_grind, 15, true);
    const Value depth = self.grind_overlap / self.hw;
    audio_sound_pitch(self.grind_sound, lerp(1, 2, depth));
    audio_sound_gain(self.grind_sound, lerp(0.25, 0.75, depth), 100);

    const int64_t p = PlayerIndex();
    const Value points = global.score_multiplier * 100;
    switch (integer(global.game_mode)) {
        case SINGLE_ARCADE: global.game_score_arcade += points; break;
        case SINGLE_SURVIVAL: global.game_score_single_survival += points; break;
        case MULTI_PLAYER:
            global.game_score[p] = global.game_score[p] + points;
            if (global.game_mission == MISSION_EDGEGRINDER && !(global.game_win[p] > 0.5))
                global.game_score_edgegrinder[p] = global.game_score_edgegrinder[p] + kStep;
            break;
        default: break;
    }
    GrindTime(p) = GrindTime(p) + kStep;
    global.grind_time_cumulative[p] = global.grind_time_cumulative[p] + kStep;
    global.longest_grind[p] = max(global.longest_grind[p], GrindTime(p));
    global.achievements_longest_grind = max(global.achievements_longest_grind, global.longest_grind[p]);
    global.achievements_grind_time_cumulative =
        max(global.achievements_grind_time_cumulative, global.grind_time_cumulative[p]);
    return script.Return();
}

// The loop is not stopped: it fades out while its pitch rises, and keeps
// looping silently until the next grind fades it in again.
ScriptValue* vns_Script_reset_grind(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                    ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    const Sparks left = SparksOf(self.p_grind_l), right = SparksOf(self.p_grind_r);
    part_emitter_clear(left.system, self.p_emitter_l);
    part_emitter_clear(right.system, self.p_emitter_r);
    if (audio_is_playing(self.grind_sound) > 0.5) {
        audio_sound_gain(self.grind_sound, 0, 500);
        audio_sound_pitch(self.grind_sound, lerp(1, 3, self.grind_overlap / self.hw));
    }
    return script.Return();
}

}  // namespace Vimble
