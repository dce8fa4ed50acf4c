// The power dropper: it sinks a little faster than the field with a puff
// trailing above it, and whatever ends it, it leaves a power-up or a
// cosmonaut where it was.
#include "game/enemies/Enemies.h"

namespace Vimble {

namespace {
using namespace Enemies;
namespace Object = GameIndex::Object;
constexpr int VALUE_DROPPER = 100;
}  // namespace

void vns_Object_obj_powdropper_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    event_inherited();
    self.has_pilot = 0;
    self.value = VALUE_DROPPER;
    self.weight = 1;
    self.engine = -1;
    self.alarm[1] = 5;
    self.image_speed = 0;
    self.y = -Value(self.hh);
    self.x = Lane();
    self.vspeed = 1.5 * global.scroll_speed;
}

void vns_Object_obj_powdropper_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.vspeed = 1.5 * global.scroll_speed;
    event_inherited();
}

void vns_Object_obj_powdropper_Alarm_1(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (self.vspeed != 0 && !Exists(self.engine))
        self.engine = MakePuff(Object::obj_p4_expires, self.x, self.y - 16, self.hspeed, self.vspeed - 1);
    self.alarm[1] = 20;
}

void vns_Object_obj_powdropper_Destroy_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (Exists(self.engine)) DestroyNamed(self.engine);
    const Value x = self.x, y = self.y;
    instance_create(x, y, random(1) < 0.5 ? Object::obj_powerup : Object::obj_cosmonaut);
    event_inherited();
}

}  // namespace Vimble
