// The ship a player flies: obj_player holds every per-ship variable and runs
// the ship's states; obj_p1 to obj_p4 add what belongs to their player. The
// ship keeps its hitbox on itself, banks as it moves sideways, draws the
// grinding flash and its heat over itself, dies on what its cockpit touches,
// and frees everything it made when it goes.
#include "game/ship/Ship.h"

namespace Vimble {

namespace {

using namespace Ship;
namespace Object = GameIndex::Object;
namespace Sprite = GameIndex::Sprite;
namespace Scr = GameIndex::Script;

// The grinding sparks of one side: they fly off fast and fade over a long life.
Value GrindSparks() {
    const Value controller = instance_create(self.x, self.y, Object::obj_thrust_controller);
    if (Names(controller))
        for (With with(integer(controller)); with.next();) {
            part_type_alpha2(self.spark, 1, 0);
            part_type_speed(self.spark, 5, 15, -0.125, 0);
            part_type_life(self.spark, 45, 60);
        }
    return controller;
}

// An emitter in the particle system of the controller named.
Value EmitterIn(const Value& controller) {
    Value emitter = -1;
    if (Names(controller))
        for (With with(integer(controller)); with.next();) emitter = part_emitter_create(self.system);
    return emitter;
}

void FreeEmitter(const Value& controller, const Value& emitter) {
    if (!Names(controller)) return;
    for (With with(integer(controller)); with.next();) part_emitter_destroy(self.system, emitter);
}

struct PlayerSet {
    int player, colour, thrust, flare, bullet;
};

void PlayerCreate(const PlayerSet& set) {
    event_inherited();
    self.my_thrust = set.thrust;
    self.my_flare = set.flare;
    self.my_bullet = set.bullet;
    self.player = set.player;
    self.col = set.colour;
    // Player 1's sparks burn yellow to red in the single-player modes.
    const bool embers = set.player == 1 && global.game_mode != MULTI_PLAYER;
    const Value col = self.col;
    for (const Value& controller : {Value(self.p_grind_l), Value(self.p_grind_r)}) {
        if (!Names(controller)) continue;
        for (With with(integer(controller)); with.next();) {
            if (embers)
                part_type_colour3(self.spark, make_colour_rgb(255, 255, 128), 255, 255);
            else
                part_type_colour1(self.spark, col);
        }
    }
}

}  // namespace

void vns_Object_obj_player_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    event_inherited();
    self.ship_xspeed = SHIP_SPEED;
    self.ship_yspeed = SHIP_SPEED;
    // The code chooses every frame.
    self.image_speed = 0;
    self.hmove_timer = 0;
    self.hmove_anim_speed = 10;
    self.thrusting = -1;
    self.flaring = -1;
    self.grinding = 0;
    self.grind_overlap = 0;
    self.grind_sound = -1;
    self.my_thrust = -1;
    self.my_flare = -1;
    self.my_bullet = -1;
    self.player = 0;
    self.temperature = 0;
    self.cannon_charging = 0;
    self.alive = 0;
    self.speech_timeout = 0;
    self.speech = -1;
    self.hitbox = instance_create(self.x, self.y, Object::obj_player_hitbox);
    const Value ship = self.id;
    if (Names(self.hitbox))
        for (With with(integer(self.hitbox)); with.next();) self.ship = ship;
    self.blast = -1;
    self.cached_sprite_index = self.sprite_index;
    self.col = -1;
    self.bump_direction = -1;
    self.bump_impulse = 0;
    self.p_grind_l = GrindSparks();
    self.p_grind_r = GrindSparks();
    self.p_emitter_l = EmitterIn(self.p_grind_l);
    self.p_emitter_r = EmitterIn(self.p_grind_r);
    state_init(Scr::st_normal_control);
}

void vns_Object_obj_player_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    state_machine();

    // Banking: the counter runs towards the side the ship moves to, back to level when it stops.
    if (self.hspeed == 0) {
        if (self.hmove_timer < 0)
            self.hmove_timer += 1;
        else if (self.hmove_timer > 0)
            self.hmove_timer -= 1;
    } else if (self.hspeed > 0) {
        if (self.hmove_timer < self.hmove_anim_speed) self.hmove_timer += 1;
    } else if (self.hmove_timer > -Value(self.hmove_anim_speed)) {
        self.hmove_timer -= 1;
    }
    // Half steps to the even neighbour: timers -2 to 2 are level, 3 to 6 a first bank, 7 on the full one.
    const int64_t level = integer(round(self.hmove_timer * 5 / self.hmove_anim_speed) * 0.5);
    switch (level) {
        case 0: self.image_index = 0; break;
        case 1: self.image_index = 1; break;
        case 2: self.image_index = 2; break;
        case -1: self.image_index = 3; break;
        case -2: self.image_index = 4; break;
        default: break;
    }
    if (self.speech_timeout > 0) self.speech_timeout -= 1;

    // The hitbox moves with the ship, so both stand together when collisions run.
    if (Names(self.hitbox)) {
        const Value x = self.x, y = self.y, hs = self.hspeed, vs = self.vspeed, frame = self.image_index;
        for (With with(integer(self.hitbox)); with.next();) {
            self.x = x;
            self.y = y;
            self.vspeed = vs;
            self.hspeed = hs;
            self.image_index = frame;
        }
    }
    event_inherited();
}

void vns_Object_obj_player_Draw_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    draw_self();
    if (!(self.alive > 0.5)) return;
    const Value x = round(self.x), y = round(self.y);
    // The grinding flash shows for two steps and hides for two.
    if (self.grinding > 0.5 && real_mod(floor(GrindTime(PlayerIndex()) * 30), 2) == 1) {
        if (global.game_mode == MULTI_PLAYER)
            draw_sprite_ext(Sprite::spr_player_mask, self.image_index, x, y, 1, 1, 0, self.col, 1);
        else
            draw_sprite(Sprite::spr_player_mask, self.image_index, x, y);
    }
    draw_sprite_ext(Sprite::spr_glow, self.image_index, x, y, 1, 1, 0, self.col, self.temperature);
}

void vns_Object_obj_player_Destroy_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    DestroyNamed(self.hitbox);
    if (Exists(self.thrusting)) DestroyNamed(self.thrusting);
    if (Exists(self.flaring)) DestroyNamed(self.flaring);
    FreeEmitter(self.p_grind_l, self.p_emitter_l);
    FreeEmitter(self.p_grind_r, self.p_emitter_r);
    DestroyNamed(self.p_grind_l);
    DestroyNamed(self.p_grind_r);
    if (Exists(self.speech)) DestroyNamed(self.speech);
}

// Only the cockpit collides: what touches it kills the ship.
void vns_Object_obj_player_Collision_102(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    RunScript(Scr::die);
}

void vns_Object_obj_player_Collision_93(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    RunScript(Scr::die);
}

void vns_Object_obj_player_Collision_1(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    RunScript(Scr::die);
}

void vns_Object_obj_p1_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    PlayerCreate({1, COLOUR_P1, Object::obj_thrust_p1, Object::obj_flare_p1, Object::obj_bullet_p1});
}

void vns_Object_obj_p2_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    PlayerCreate({2, COLOUR_P2, Object::obj_thrust_p2, Object::obj_flare_p2, Object::obj_bullet_p2});
}

void vns_Object_obj_p3_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    PlayerCreate({3, COLOUR_P3, Object::obj_thrust_p3, Object::obj_flare_p3, Object::obj_bullet_p3});
}

void vns_Object_obj_p4_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    PlayerCreate({4, COLOUR_P4, Object::obj_thrust_p4, Object::obj_flare_p4, Object::obj_bullet_p4});
}

}  // namespace Vimble
