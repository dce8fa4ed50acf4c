// The bat: it dives fast with the field while its wave weaves it sideways; a
// shooter fires once, at the nearest ship, when it has come down to its height.
#include "game/enemies/Enemies.h"

namespace Vimble {

namespace {
using namespace Enemies;
namespace Object = GameIndex::Object;
constexpr int VALUE_BAT = 50;
constexpr int BAT_SHOT_SPEED = 2;
}  // namespace

void vns_Object_obj_bat_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    event_inherited();
    self.value = VALUE_BAT;
    self.weight = 1;
    self.has_pilot = 0;
    self.image_speed = 0.1;
    self.y = -Value(self.hh);
    self.vspeed_base = 6;
    self.vspeed = 0.5 * global.scroll_speed + 6;
    self.hspeed = 0;
    self.shooter = 0;
    self.shoot_at_y = -1;
    self.shot = 0;
}

// With no ship left to aim at, the shot goes straight down.
void vns_Object_obj_bat_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (!(self.demo_mode > 0.5)) freefall(0.5);
    if (self.shooter > 0.5 && !(self.shot > 0.5) && self.shoot_at_y <= self.y) {
        const Value x = self.x, y = self.y;
        const Value bullet = instance_create(x, y, Object::obj_bat_bullet);
        const Value nearest = instance_nearest(x, y, Object::obj_player);
        Value dir = 270;
        if (Names(nearest) && instance_exists(nearest) > 0.5) {
            Value nx = 0, ny = 0;
            for (With with(integer(nearest)); with.next();) {
                nx = self.x;
                ny = self.y;
            }
            dir = point_direction(x, y, nx, ny);
        }
        dir = dir + irandom_range(-10, 10);
        const Value base = -(BAT_SHOT_SPEED * dsin(dir)) - global.scroll_speed;
        const Value hspeed = BAT_SHOT_SPEED * dcos(dir);
        for (With with(integer(bullet)); with.next();) {
            self.vspeed_base = base;
            self.hspeed = hspeed;
        }
        self.shot = 1;
    }
    event_inherited();
}

}  // namespace Vimble
