// A small owner of one particle system and its spark type: ships make two for
// the sparks that fly off while they grind, the rescue figures one for their
// jet-packs. Its users place their own emitters in the system and adjust the
// spark; the engine updates and draws the particles.
#include "game/ship/Ship.h"

namespace Vimble {

namespace {
namespace Sprite = GameIndex::Sprite;
constexpr int kYellow = 65535;
}  // namespace

void vns_Object_obj_thrust_controller_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.system = part_system_create();
    self.spark = part_type_create();
    part_type_sprite(self.spark, Sprite::spr_spark, false, false, false);
    part_type_size(self.spark, 1, 1, 0, 0);
    part_type_scale(self.spark, 1, 1);
    part_type_colour1(self.spark, kYellow);
    part_type_alpha2(self.spark, 0.25, 0);
    part_type_speed(self.spark, 0.5, 4, 0, 0);
    part_type_direction(self.spark, 0, 359, 0, 0);
    // The streak lies along its path.
    part_type_orientation(self.spark, 90, 90, 0, 0, true);
    part_type_blend(self.spark, true);
    part_type_life(self.spark, 30, 60);
    part_system_depth(self.system, 0);
}

// The particles still in flight go with the system.
void vns_Object_obj_thrust_controller_Destroy_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    part_type_destroy(self.spark);
    part_system_destroy(self.system);
}

}  // namespace Vimble
