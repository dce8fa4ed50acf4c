// The bomber: its wave sets its side, height and speed; it keeps its height on
// the screen and lays a mine every quarter second.
#include "game/enemies/Enemies.h"

namespace Vimble {

namespace {
using namespace Enemies;
namespace Object = GameIndex::Object;
constexpr int VALUE_BOMBER = 50;
}  // namespace

void vns_Object_obj_bomber_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    event_inherited();
    self.value = VALUE_BOMBER;
    self.weight = 1;
    self.alarm[0] = 15;
    self.image_speed = 0.05;
    self.vspeed = 0;
}

void vns_Object_obj_bomber_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (!(self.demo_mode > 0.5)) self.vspeed = global.scroll_speed - 1;
    event_inherited();
}

void vns_Object_obj_bomber_Alarm_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (self.demo_mode > 0.5) return;
    instance_create(self.x, self.y, Object::obj_bomber_bomb);
    self.alarm[0] = 15;
}

}  // namespace Vimble
