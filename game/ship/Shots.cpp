// Each player's small effect objects (wreck, thrust flame, flare, shot puff)
// and cannon shot, and the shot they all share: it flies straight up, takes a
// hit point from the first rock or enemy it meets, and leaves its puff.
#include "game/ship/Ship.h"

namespace Vimble {

namespace {

using namespace Ship;
namespace Object = GameIndex::Object;

void Wreck() {
    event_inherited();
    self.image_speed = 0.2;
}

void Animated(double speed) { self.image_speed = speed; }

void Puff() {
    event_inherited();
    self.image_speed = 0.5;
}

void Shot(int ship) {
    event_inherited();
    self.ship = ship;
}

// The puff stays where the shot ended, by a hit or off the view.
void ShotEnds(int puff) {
    event_inherited();
    instance_create(self.x, self.y, puff);
}

}  // namespace

void vns_Object_obj_p1_death_Create_0(CObjectInstance* s, CObjectInstance* o) { Event event(s, o); Wreck(); }
void vns_Object_obj_p2_death_Create_0(CObjectInstance* s, CObjectInstance* o) { Event event(s, o); Wreck(); }
void vns_Object_obj_p3_death_Create_0(CObjectInstance* s, CObjectInstance* o) { Event event(s, o); Wreck(); }
void vns_Object_obj_p4_death_Create_0(CObjectInstance* s, CObjectInstance* o) { Event event(s, o); Wreck(); }

// Flames and flares loop until their ship removes them.
void vns_Object_obj_thrust_p1_Create_0(CObjectInstance* s, CObjectInstance* o) { Event event(s, o); Animated(0.25); }
void vns_Object_obj_thrust_p2_Create_0(CObjectInstance* s, CObjectInstance* o) { Event event(s, o); Animated(0.25); }
void vns_Object_obj_thrust_p3_Create_0(CObjectInstance* s, CObjectInstance* o) { Event event(s, o); Animated(0.25); }
void vns_Object_obj_thrust_p4_Create_0(CObjectInstance* s, CObjectInstance* o) { Event event(s, o); Animated(0.25); }
void vns_Object_obj_flare_p1_Create_0(CObjectInstance* s, CObjectInstance* o) { Event event(s, o); Animated(0.25); }
void vns_Object_obj_flare_p2_Create_0(CObjectInstance* s, CObjectInstance* o) { Event event(s, o); Animated(0.25); }
void vns_Object_obj_flare_p3_Create_0(CObjectInstance* s, CObjectInstance* o) { Event event(s, o); Animated(0.25); }
void vns_Object_obj_flare_p4_Create_0(CObjectInstance* s, CObjectInstance* o) { Event event(s, o); Animated(0.25); }

void vns_Object_obj_p1_expires_Create_0(CObjectInstance* s, CObjectInstance* o) { Event event(s, o); Puff(); }
void vns_Object_obj_p2_expires_Create_0(CObjectInstance* s, CObjectInstance* o) { Event event(s, o); Puff(); }
void vns_Object_obj_p3_expires_Create_0(CObjectInstance* s, CObjectInstance* o) { Event event(s, o); Puff(); }
void vns_Object_obj_p4_expires_Create_0(CObjectInstance* s, CObjectInstance* o) { Event event(s, o); Puff(); }

void vns_Object_obj_bullet_p1_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Shot(Object::obj_p1);
}
void vns_Object_obj_bullet_p2_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Shot(Object::obj_p2);
}
void vns_Object_obj_bullet_p3_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Shot(Object::obj_p3);
}
void vns_Object_obj_bullet_p4_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Shot(Object::obj_p4);
}

void vns_Object_obj_bullet_p1_Destroy_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    ShotEnds(Object::obj_p1_expires);
}
void vns_Object_obj_bullet_p2_Destroy_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    ShotEnds(Object::obj_p2_expires);
}
void vns_Object_obj_bullet_p3_Destroy_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    ShotEnds(Object::obj_p3_expires);
}
void vns_Object_obj_bullet_p4_Destroy_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    ShotEnds(Object::obj_p4_expires);
}

// Ten pixels a step straight up, by the engine's motion alone.
void vns_Object_obj_bullet_player_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    event_inherited();
    self.image_speed = 0;
    self.vspeed = -10;
}

// The kill is credited before the hit point is taken, and the struck object
// learns who hit it before it is destroyed, so its own Destroy sees its killer.
void vns_Object_obj_bullet_player_Collision_15(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    const Value victim = other.id;
    // Something another shot of this step has already finished is not hit again.
    if (!(instance_exists(victim) > 0.5)) return;
    if (other.hp == 1) RunScript(GameIndex::Script::assign_kill_points);
    const Value ship = self.ship;
    for (With with(integer(victim)); with.next();) {
        self.ship = ship;
        self.hp -= 1;
        if (self.hp == 0)
            instance_destroy();
        else
            self.hit_timeout = HIT_FLASH;
    }
    instance_destroy();
}

}  // namespace Vimble
