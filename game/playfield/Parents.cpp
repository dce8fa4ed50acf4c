// The parents that give nearly every moving object its common ways: movement
// on an exact sub-pixel position, effects that end with their animation,
// removal once off the view, and for what can be shot its points, hit points,
// hit flash and explosion.
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace Vimble {

namespace {

namespace Object = GameIndex::Object;

// Half the sprite's own size in whole pixels, shifted as the game does, so a
// missing sprite (-1) stays -1; scale and angle do not enter.
void MeasureHalfSizes() {
    self.hw = sprite_get_width(self.sprite_index) >> 1;
    self.hh = sprite_get_height(self.sprite_index) >> 1;
}

}  // namespace

void vns_Object_obj_pixel_movement_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    pixel_movement_init();
}

void vns_Object_obj_pixel_movement_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    pixel_movement();
}

// The frame is advanced before the Step and a destroyed instance is not drawn,
// so the last frame never shows.
void vns_Object_obj_expires_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (floor(self.image_index) == self.image_number - 1) instance_destroy();
    event_inherited();
}

void vns_Object_obj_clearable_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    event_inherited();
    MeasureHalfSizes();
}

// Things may wait up to 150 pixels beyond the right and the top edge, where
// the field brings them in, but go as soon as they have wholly left by the
// left or the bottom. The sub-pixel mover is not inherited: these move by the
// engine's motion alone.
void vns_Object_obj_clearable_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (self.hw == -1 || self.hh == -1) MeasureHalfSizes();
    const Value w = view_wview[0], h = view_hview[0];
    const Value hw = self.hw, hh = self.hh, x = self.x, y = self.y;
    if (x + hw < 0 || x > w + hw + 150 || y < -150 - hh || y > h + hh) instance_destroy();
}

void vns_Object_obj_destroyable_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    event_inherited();
    self.value = 0;
    self.weight = 0;
    self.ship = -1;
    self.hp = 1;
    self.hit_timeout = -1;
    self.hit_mask = -1;
    self.demo_mode = 0;
    self.cached_sprite_index = self.sprite_index;
}

// A hit shows the hit mask for as many steps as it set; a new hit restarts the count.
void vns_Object_obj_destroyable_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (self.hit_mask != -1 && self.hit_timeout > -1) {
        self.sprite_index = self.hit_mask;
        self.hit_timeout -= 1;
        if (self.hit_timeout == -1) self.sprite_index = self.cached_sprite_index;
    }
    event_inherited();
}

// However it ends, inside the view it explodes: quietly while a megablast
// sweeps the field. The explosion shows its points when it ends.
void vns_Object_obj_destroyable_Destroy_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (self.demo_mode > 0.5) return;
    const Value x = self.x, y = self.y;
    if (!(0 < x && x < Value(view_wview[0]) && 0 < y && y < Value(view_hview[0]))) return;
    if (!(instance_exists(Object::obj_blast) > 0.5) && !(instance_exists(Object::obj_deathblast) > 0.5))
        random_explosion_sound();
    const Value explosion = instance_create(x, y, Object::obj_explosion);
    if (explosion == -1) return;
    const Value weight = self.weight, value = self.value, ship = self.ship;
    const Value hspeed = self.hspeed, vspeed = self.vspeed;
    for (With with(integer(explosion)); with.next();) {
        self.size = weight;
        self.value = value;
        self.ship = ship;
        self.hspeed = hspeed * 0.5;
        self.vspeed = vspeed * 0.25;
        self.friction = 0.03;
    }
}

void vns_Object_obj_bullet_base_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    event_inherited();
    self.ship = -1;
}

}  // namespace Vimble
