// The frigate: a heavy ship that sinks at half the field's speed and fires
// pairs of volleys to both sides, two shots a side, 16 pixels apart.
#include "game/enemies/Enemies.h"

namespace Vimble {

namespace {
using namespace Enemies;
namespace Object = GameIndex::Object;
namespace Sound = GameIndex::Sound;
constexpr int VALUE_FRIGATE = 500;
constexpr double FRIGATE_SHOT_SPEED = 2.5;

// The alarm runs on with no ship to fire at, so the frigate opens fire as
// soon as one comes back.
void Volley(int alarm) {
    if (instance_exists(Object::obj_player) > 0.5) {
        PlayUnlessPlaying(Sound::snd_cosmic_bomber_drop, GAIN_SND_COSMIC_BOMBER_DROP);
        const Value x = self.x, y = self.y;
        const struct {
            double dy, hspeed;
        } shots[] = {{-8, -FRIGATE_SHOT_SPEED}, {8, -FRIGATE_SHOT_SPEED}, {-8, FRIGATE_SHOT_SPEED},
                     {8, FRIGATE_SHOT_SPEED}};
        for (const auto& shot : shots) {
            const Value bullet = instance_create(x, y + shot.dy, Object::obj_frigate_bullet);
            for (With with(integer(bullet)); with.next();) self.hspeed = shot.hspeed;
        }
    }
    self.alarm[alarm] = 60;
}
}  // namespace

void vns_Object_obj_frigate_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    event_inherited();
    self.value = VALUE_FRIGATE;
    self.weight = 3;
    self.engine = -1;
    self.has_pilot = 2;
    self.alarm[0] = 10;
    self.alarm[2] = 15;
    self.alarm[1] = 5;
    self.image_speed = 0;
    self.y = -Value(self.hh);
    self.x = Lane();
    self.vspeed = 0.5 * global.scroll_speed;
}

void vns_Object_obj_frigate_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (!(self.demo_mode > 0.5)) self.vspeed = 0.5 * global.scroll_speed;
    event_inherited();
}

void vns_Object_obj_frigate_Alarm_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Volley(0);
}

void vns_Object_obj_frigate_Alarm_2(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Volley(2);
}

void vns_Object_obj_frigate_Alarm_1(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (self.vspeed != 0 && !Exists(self.engine))
        self.engine = MakePuff(Object::obj_p1_expires, self.x, self.y - 16, self.hspeed, self.vspeed - 1);
    self.alarm[1] = 20;
}

}  // namespace Vimble
