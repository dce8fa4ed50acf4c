// The master controller: keeps the players' controllers assigned and read, then
// runs its state (the menus, the modes and the screens).
#include "game/GameNumbers.h"
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace Vimble {

namespace {
constexpr int kOsAndroid = 4;
}

void vns_Object_obj_controller_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (os_type != kOsAndroid) instance_create(0, 0, GameIndex::Object::obj_pause_controller);
    state_init(Numbers::st_game_menu_main);
}

// The states always see this step's input, read after any controller change of this step.
void vns_Object_obj_controller_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    validate_controllers();
    if (global.p[0] == -1) seek_controller(0);
    read_controllers(self.state_index);
    state_machine();
}

void vns_Object_obj_controller_Destroy_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    instance_create(0, 0, GameIndex::Object::obj_hud_music);
}

}  // namespace Vimble
