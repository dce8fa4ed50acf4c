// A battle's winner: its death blast clears the space around it, it flashes
// in place in its player's colour, glides into the row of ships across the
// lower part of the view and then loops there for as long as the screen lasts.
#include "game/ship/Ship.h"

namespace Vimble {

namespace {

using namespace Ship;
namespace Object = GameIndex::Object;
namespace Sprite = GameIndex::Sprite;
namespace Scr = GameIndex::Script;

constexpr double PI = 3.14159265358979;
constexpr int kGlide = 120;
constexpr int kLoop = 180;
constexpr int kLoopSteps = 60;

// Three quarters down the view, in whole pixels.
Value RowHeight() { return floor(Value(integer(Value(view_hview[0]))) / 4) * 3; }

// This ship's place among all the ships in play, winners or not.
Value Place() {
    const Value me = self.id;
    const int64_t n = integer(instance_number(Object::obj_player));
    for (int64_t i = 0; i < n; ++i)
        if (instance_find(Object::obj_player, i) == me) return i;
    return 0;
}

}  // namespace

ScriptValue* vns_Script_st_win_control(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                       ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    self.depth = -1000;
    const Value t = self.state_time;

    if (t == 0) {
        self.grinding = 0;
        RunScript(Scr::reset_grind);
        self.cannon_charging = 0;
        self.blast = instance_create(self.x, self.y, Object::obj_deathblast);
        const Value ship = self.id;
        if (Names(self.blast))
            for (With with(integer(self.blast)); with.next();) self.ship = ship;
        self.st_prop0 = self.x;
        self.st_prop1 = self.y;
        return script.Return(1);
    }

    if (t < kGlide) {
        self.vspeed = 0;
        self.hspeed = 0;
        self.solid = false;
        if (real_mod(t, 8) < 4) {
            self.sprite_index = self.cached_sprite_index;
            self.image_blend = WHITE;
        } else {
            self.image_alpha = 1;
            self.sprite_index = Sprite::spr_player_mask;
            if (global.game_mode == MULTI_PLAYER) self.image_blend = self.col;
        }
        return script.Return(1);
    }

    if (t < kLoop) {
        self.sprite_index = self.cached_sprite_index;
        self.image_blend = WHITE;
        const Value p = (t - kGlide) / (kLoop - kGlide);
        const Value e = (1 - cos(p * PI)) * 0.5;
        const Value n = instance_number(Object::obj_player);
        self.x = lerp(self.st_prop0, (Place() + 1) * Value(view_wview[0]) / (n + 1), e);
        self.y = lerp(self.st_prop1, RowHeight(), e);
        const Value scale = lerp(1, 2, e);
        self.image_xscale = scale;
        self.image_yscale = scale;
        self.vspeed = 0;
        self.hspeed = 0;
        self.st_prop3 = -1;
        return script.Return(1);
    }

    const Value f = real_mod(t - kLoop, kLoopSteps) / kLoopSteps;
    if (f == 0) self.st_prop3 = self.st_prop3 * -1;
    const Value rise = sin(f * PI);
    self.y = lerp(RowHeight(), 150, rise);
    // A turn that starts slowly and ends whole at the end of the loop.
    self.image_angle = self.st_prop3 * (f * 2 * PI * sin(f * PI / 2)) * (180 / PI);
    const Value scale = lerp(2, 3, rise);
    self.image_xscale = scale;
    self.image_yscale = scale;
    return script.Return(1);
}

}  // namespace Vimble
