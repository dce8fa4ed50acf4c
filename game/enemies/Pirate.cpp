// The pirate: it falls with the field, steers after the nearest ship below it
// and drops a shot for every ship under it; with none below, it gives up the
// hunt and falls ever faster.
#include "game/enemies/Enemies.h"

namespace Vimble {

namespace {
using namespace Enemies;
namespace Object = GameIndex::Object;

constexpr int VALUE_PIRATE = 100;

// d is the pirate's offset to the right of its target.
Value SteerTowards(const Value& d) {
    if (d <= -64) return 2;
    if (d < -4) return 1;
    if (d <= 4) return 0;
    if (d < 64) return -1;
    return -2;
}
}  // namespace

void vns_Object_obj_pirate_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    event_inherited();
    self.value = VALUE_PIRATE;
    self.weight = 1;
    self.alarm[0] = 60;
    self.alarm[1] = 5;
    self.image_speed = 0;
    self.bank_counter = 0;
    self.y = -Value(self.hh);
    self.x = irandom_range(self.hw + 32, Value(view_wview[0]) - 32 - self.hw);
    self.vspeed_base = 2.5;
    // The factory reads this to space a group.
    self.vspeed = 1.25 * global.scroll_speed;
}

// On the briefing it banks one way and the other instead of falling.
void vns_Object_obj_pirate_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (!(self.demo_mode > 0.5)) {
        freefall(0.5);
    } else {
        const int64_t a = integer(real_mod(self.bank_counter * 0.15, 4));
        self.image_index = a == 1 ? 1 : a == 3 ? 2 : 0;
        self.bank_counter += 1;
    }
    event_inherited();
}

void vns_Object_obj_pirate_Alarm_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (self.demo_mode > 0.5) return;
    const Value x = self.x, y = self.y;
    for (int ship : {Object::obj_p1, Object::obj_p2, Object::obj_p3, Object::obj_p4}) {
        if (!(instance_exists(ship) > 0.5)) continue;
        Value shipY = 0;
        for (With with(ship); with.next();) {
            shipY = self.y;
            break;
        }
        if (shipY > y) instance_create(x, y, Object::obj_pirate_bullet);
    }
    self.alarm[0] = 30;
}

void vns_Object_obj_pirate_Alarm_1(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (self.demo_mode > 0.5) return;
    const Target target = NearestShipBelow();
    if (target.id != -1) {
        self.hspeed = SteerTowards(target.d);
    } else {
        self.hspeed = choose(-1, 0, 0, 1);
        self.vspeed_base = self.vspeed_base * 1.3;
    }
    const Value hspeed = self.hspeed;
    self.image_index = hspeed < 0 ? 1 : hspeed == 0 ? 0 : 2;
    self.alarm[1] = 10;
}

}  // namespace Vimble
