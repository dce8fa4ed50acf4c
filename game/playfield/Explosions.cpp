// An explosion is an invisible controller that throws out rings, blasts and
// additive fire bursts for 54 steps, all drifting with it, and at its end shows
// the points of the kill. Its pace is its image_speed: the states compare
// state_time x image_speed with fixed frame marks.
#include "game/GameNumbers.h"
#include "game/playfield/Playfield.h"
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace Vimble {

namespace {

namespace Object = GameIndex::Object;
namespace States = GameIndex::Script;

using Numbers::MULTI_PLAYER;
constexpr int c_red = 255;
constexpr int c_yellow = 65535;
constexpr int bm_normal = 0;
constexpr int bm_one = 2;
constexpr int bm_src_alpha = 5;

// The explosion's motion of the moment, which what it creates takes on.
struct Motion {
    Value image_speed, vspeed, hspeed, friction;
};
Motion Current() { return {self.image_speed, self.vspeed, self.hspeed, self.friction}; }

Value Made(const Value& x, const Value& y, int object, const Motion& m) {
    const Value made = instance_create(x, y, object);
    if (made != -1)
        for (With with(integer(made)); with.next();) {
            self.image_speed = m.image_speed;
            self.vspeed = m.vspeed;
            self.hspeed = m.hspeed;
            self.friction = m.friction;
        }
    return made;
}

// A whole-pixel point within radius of the explosion; the angle is drawn
// first and is taken in radians.
struct Offset {
    Value a, x, y;
};
Offset Near(double radius) {
    const Value a = random(360);
    const Value r = random(radius);
    return {a, floor(self.x + r * cos(a)), floor(self.y + r * sin(a))};
}

bool MegablastGoingOff() {
    return instance_exists(Object::obj_blast) > 0.5 || instance_exists(Object::obj_deathblast) > 0.5;
}

Value Mark() { return self.state_time * self.image_speed; }

}  // namespace

void vns_Object_obj_explosion_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.friction = 0.05;
    self.size = 3;
    self.image_speed = 0.25;
    self.ship = -1;
    self.value = 0;
    state_init(States::st_explode_start);
}

void vns_Object_obj_explosion_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    state_machine();
}

// While a megablast goes off the field is bright enough: no fire bursts.
ScriptValue* vns_Script_st_explode_start(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                         ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    const Motion m = Current();
    if (self.state_time == 0) {
        Made(self.x, self.y, Object::obj_vimble_blast_largering, m);
        for (int k = 0; k < 2; ++k) {
            const Offset at = Near(20);
            Made(at.x, at.y, Object::obj_vimble_blast, m);
        }
        if (MegablastGoingOff()) self.size = 0;
        const int64_t bursts = integer(self.size * 6);
        for (int64_t k = 0; k < bursts; ++k) {
            const Offset at = Near(20);
            const Value burst = instance_create(at.x, at.y, Object::obj_blend_blast);
            const Value colour = choose(1, 0) > 0.5 ? c_red : c_yellow;
            if (burst == -1) continue;
            for (With with(integer(burst)); with.next();) {
                self.image_blend = colour;
                self.vspeed = m.vspeed;
                self.hspeed = m.hspeed;
                self.friction = m.friction;
                self.direction = at.a;
                self.speed = 0.5;
            }
        }
        return script.Return(1);
    }
    const Value k = Mark();
    if (k == 3) {
        const Offset at = Near(20);
        Made(at.x, at.y, Object::obj_vimble_blast_blue, m);
        return script.Return(1);
    }
    if (k == 5) {
        self.next_state = States::st_explode_mid;
        return script.Return(0);
    }
    return script.Return(1);
}

// The points show as the multiplier stands at the end, and only while the
// ship that made the kill is still there.
ScriptValue* vns_Script_st_explode_mid(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                       ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    const Motion m = Current();
    if (self.state_time == 0) {
        const Offset at = Near(10);
        self.foo = Made(self.x, self.y, Object::obj_vimble_blast_smallring, m);
        self.foo = Made(at.x, at.y, Object::obj_vimble_blast, m);
        return script.Return(1);
    }
    if (Mark() == 8) {
        const Value ship = self.ship;
        if (self.value != 0 && ship != -1 && instance_exists(ship) > 0.5) {
            const Value text = string(self.value * global.score_multiplier);
            Value colour = -1;
            if (global.game_mode == MULTI_PLAYER)
                for (With with(integer(ship)); with.next();) colour = self.col;
            self.foo = instance_create(self.x, self.y, Object::obj_flashtext);
            if (self.foo != -1)
                for (With with(integer(self.foo)); with.next();) {
                    self.text[0] = text;
                    if (colour != -1) self.image_blend = colour;
                    self.vspeed = m.vspeed;
                    self.hspeed = m.hspeed;
                    self.friction = m.friction;
                }
        }
        instance_destroy();
        return script.Return();
    }
    return script.Return(1);
}

void vns_Object_obj_blend_blast_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    event_inherited();
    self.image_speed = random_range(0.05, 0.125);
}

// Added onto the picture: the burst's colour weighted by its alpha.
void vns_Object_obj_blend_blast_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    draw_set_blend_mode_ext(bm_src_alpha, bm_one);
    draw_self();
    draw_set_blend_mode(bm_normal);
}

}  // namespace Vimble
