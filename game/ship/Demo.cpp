// The briefing's ships: no player, no weapons, no states. One sways left and
// right; when the two touch they push each other apart, and a ship that has
// swayed long enough hands its sway over to the other.
#include "game/ship/Ship.h"

namespace Vimble {

namespace {

using namespace Ship;
namespace Object = GameIndex::Object;
namespace Sprite = GameIndex::Sprite;

constexpr double PI = 3.14159265358979;
constexpr int kHandOver = 40;

// The nearest other demo ship: the search is made from far above, so the
// ship itself is never the nearest unless it is alone.
Value NearestOther() {
    self.y -= 10000;
    const Value found = instance_nearest(self.x, self.y + 10000, Object::obj_player_demo);
    self.y += 10000;
    return found;
}

}  // namespace

void vns_Object_obj_player_demo_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    event_inherited();
    self.ship_xspeed = SHIP_SPEED;
    self.hmove_timer = 0;
    self.hmove_anim_speed = 10;
    self.thrusting = -1;
    self.flaring = -1;
    self.moving = 1;
    self.moving_timer = 0;
    self.demo_timer = 0;
    self.bump_direction = -1;
    self.bump_impulse = 0;
    self.n = self.id;
    self.image_speed = 0;
    self.mask_index = Sprite::spr_player_mask;
}

void vns_Object_obj_player_demo_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (self.moving > 0.5) {
        self.hspeed = self.ship_xspeed * 0.5 * cos(self.demo_timer * PI / 120);
        self.moving_timer += 1;
        self.n = NearestOther();
        Value nx = self.x;
        if (Names(self.n))
            for (With with(integer(self.n)); with.next();) nx = self.x;
        // Weaker towards the far side from the neighbour.
        if ((nx < self.x && self.hspeed > 0) || (nx > self.x && self.hspeed < 0))
            self.hspeed = self.hspeed * 0.75;
    } else {
        self.hspeed = self.hspeed * 0.7;
    }

    if (Magnitude(self.hspeed) < 0.2) {
        const Value middle = Value(integer(Value(view_wview[0]))) >> 1;
        self.x += self.x < middle ? 0.1 : -0.1;
    }
    self.demo_timer += 1;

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
    const int64_t level = integer(round(5 / Value(self.hmove_anim_speed) * self.hmove_timer) * 0.5);
    switch (level) {
        case 0: self.image_index = 0; break;
        case 1: self.image_index = 1; break;
        case 2: self.image_index = 2; break;
        case -1: self.image_index = 3; break;
        case -2: self.image_index = 4; break;
        default: break;
    }

    if (self.bump_impulse > 0) {
        self.x -= lengthdir_x(self.bump_impulse, self.bump_direction);
        self.y -= lengthdir_y(self.bump_impulse, self.bump_direction);
        self.bump_impulse = self.bump_impulse * 0.95;
        if (self.bump_impulse < 0.1) {
            self.bump_impulse = 0;
            self.bump_direction = -1;
        }
    }
    event_inherited();
}

// Each of the two ships runs this for the other, so the sway passes at most
// once per touch: the receiver's count starts from what it kept.
void vns_Object_obj_player_demo_Collision_44(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.bump_direction = point_direction(self.x, self.y, other.x, other.y);
    self.bump_impulse = 2;
    if (self.moving_timer > kHandOver && integer(self.moving) > 0) {
        const Value phase = self.demo_timer;
        other.moving = 1;
        other.demo_timer = phase;
        self.moving = 0;
        self.moving_timer = 0;
    }
}

void vns_Object_obj_player_demo_Destroy_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (Exists(self.thrusting)) DestroyNamed(self.thrusting);
    if (Exists(self.flaring)) DestroyNamed(self.flaring);
}

}  // namespace Vimble
