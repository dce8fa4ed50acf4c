// The megablast: a square that grows out of its ship for a second, flickering
// and fading, shakes the screen and destroys every destroyable it touches. The
// player's own follows the ship and credits it; the death blast stays where
// the ship ended and leaves an explosion for each victim.
#include <cmath>

#include "game/playfield/Playfield.h"
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace Vimble {

namespace {

namespace Object = GameIndex::Object;
namespace Scripts = GameIndex::Script;

constexpr int MEGABLAST_TIME = 60;
constexpr int ACHIEVEMENT_VIMBLE = 2;
constexpr int WHITE = 16777215;
constexpr double kGrowth = 0.0333333333333333;
constexpr double kPi = 3.14159265358979;

void Starts() {
    self.image_xscale = 0.0875;
    self.image_yscale = 0.0875;
    self.timer = 0;
    self.ship = -1;
}

// Growth, flicker (every other step nearly invisible, the others fading from
// 1 towards 0.52) and the shake, strongest half-way.
void Grows() {
    self.image_xscale += kGrowth;
    self.image_yscale += kGrowth;
}
void FlickersAndShakes() {
    const Value timer = self.timer;
    if (real_mod(timer, 2) == 0)
        self.image_alpha = 0.01;
    else
        self.image_alpha = 1 - Value(integer(timer) >> 1) / 60;
    global.shake_max = 4 * sin(timer * kPi / 60);
    global.shaking = 1;
    self.timer += 1;
    if (self.timer == MEGABLAST_TIME) {
        global.shaking = 0;
        instance_destroy();
    }
}

}  // namespace

void vns_Object_obj_blast_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Starts();
}

void vns_Object_obj_deathblast_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Starts();
}

// The ship outlives its blast (a dead ship is removed later than a second), so
// it is read as it is; a missing one reads as nothing.
void vns_Object_obj_blast_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    const Value ship = self.ship;
    Value col = self.image_blend, x = self.x, y = self.y;
    if (ship != -1)
        for (With with(integer(ship)); with.next();) {
            col = self.col;
            x = self.x;
            y = self.y;
        }
    if (ship != -1) self.image_blend = col;
    Grows();
    self.x = x;
    self.y = y;
    FlickersAndShakes();
}

// The colour is taken once, so it stays after the ship is gone.
void vns_Object_obj_deathblast_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    const Value ship = self.ship;
    if (self.image_blend == WHITE && ship != -1 && instance_exists(ship) > 0.5) {
        Value col = self.image_blend;
        for (With with(integer(ship)); with.next();) col = self.col;
        self.image_blend = col;
    }
    Grows();
    FlickersAndShakes();
}

// Rocks swept away count towards the rock achievement and score nothing;
// anything else is credited to the blast's ship.
void vns_Object_obj_blast_Collision_15(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (object_is_ancestor(other.object_index, Object::obj_rock_base) > 0.5) {
        global.achievements_vimble += 1;
        script_execute(Scripts::check_achievements, ACHIEVEMENT_VIMBLE);
    } else {
        other.ship = self.ship;
        script_execute(Scripts::assign_kill_points);
    }
    for (With with(integer(other.id)); with.next();) instance_destroy();
}

void vns_Object_obj_deathblast_Collision_15(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    instance_create(other.x, other.y, Object::obj_explosion);
    for (With with(integer(other.id)); with.next();) instance_destroy();
}

}  // namespace Vimble
