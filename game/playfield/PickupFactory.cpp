// The pickup factory: four countdowns on its own clock feed the field with
// gems, stranded cosmonauts, power-ups and power droppers, each re-armed with
// a fresh length the step after it fired. No run, nothing falls.
#include "game/ship/Ship.h"
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace Vimble {

namespace {

namespace Object = GameIndex::Object;
namespace Scr = GameIndex::Script;

// Multiplayer games get power-ups and droppers twice as often.
bool Multi() { return global.game_mode == Ship::MULTI_PLAYER; }

}  // namespace

void vns_Object_obj_pickup_factory_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.next_cosmonaut = -1;
    self.next_gem = -1;
    self.next_powerup = -1;
    self.next_powdropper = -1;
    state_init(Scr::st_pickup_factory);
}

void vns_Object_obj_pickup_factory_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    state_machine();
}

ScriptValue* vns_Script_st_pickup_factory(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                          ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    if (global.game_over > 0.5) {
        self.state_time = 0;
        self.next_gem = -1;
        self.next_cosmonaut = -1;
        self.next_powerup = -1;
        self.next_powdropper = -1;
        return script.Return(1);
    }
    const Value now = self.state_time;
    if (self.next_gem == -1) self.next_gem = now + irandom_range(30, 120);
    if (self.next_cosmonaut == -1) self.next_cosmonaut = now + irandom_range(300, 600);
    if (self.next_powerup == -1)
        self.next_powerup = now + (Multi() ? irandom_range(600, 1200) : irandom_range(1200, 2400));
    if (self.next_powdropper == -1)
        self.next_powdropper = now + (Multi() ? irandom_range(300, 600) : irandom_range(600, 1200));
    // Strictly after: a countdown that equals the clock waits a step more.
    if (now > self.next_gem) {
        instance_create(0, 0, Object::obj_gem);
        self.next_gem = -1;
    }
    if (now > self.next_cosmonaut) {
        instance_create(0, 0, Object::obj_cosmonaut);
        self.next_cosmonaut = -1;
    }
    if (now > self.next_powerup) {
        instance_create(0, 0, Object::obj_powerup);
        self.next_powerup = -1;
    }
    if (now > self.next_powdropper) {
        instance_create(0, 0, Object::obj_powdropper);
        self.next_powdropper = -1;
    }
    return script.Return(1);
}

}  // namespace Vimble
