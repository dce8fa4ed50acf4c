// What every enemy adds to the destroyables: the pilots that may bail out when
// it is shot down inside the view.
#include "game/enemies/Enemies.h"

namespace Vimble {

namespace {
using namespace Enemies;
namespace Object = GameIndex::Object;
namespace Sound = GameIndex::Sound;
}  // namespace

void vns_Object_obj_destroyable_enemy_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    event_inherited();
    self.has_pilot = 1;
    self.demo_mode = 0;
}

// A further pilot comes out only after the first did, and the later ones fan
// out from the first one's heading.
void vns_Object_obj_destroyable_enemy_Destroy_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (self.has_pilot > 0 && !(self.demo_mode > 0.5) && random(1) < CHANCE_ENEMY_PILOT) {
        const Value x = self.x, y = self.y;
        if (0 < x && x < Value(view_wview[0]) && 0 < y && y < Value(view_hview[0])) {
            self.first = instance_create(x, y, Object::obj_enemy_pilot);
            Value heading = 0;
            for (With with(integer(self.first)); with.next();) heading = self.direction;
            const Value pilots = self.has_pilot;
            for (int64_t i = 1; Value(i) < pilots; ++i) {
                if (!(random(1) < CHANCE_ENEMY_PILOT)) continue;
                const Value pilot = instance_create(x, y, Object::obj_enemy_pilot);
                const Value direction = (270 - heading) * Value(i + 1) / pilots;
                for (With with(integer(pilot)); with.next();) self.direction = direction;
            }
        }
    }
    event_inherited();
}

// Kept for the code table; it gives its explosion a weight rather than a size.
ScriptValue* vns_Script_enemy_death(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                    ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    const Value explosion = instance_create(self.x, self.y, Object::obj_explosion);
    const Value hspeed = self.hspeed, vspeed = self.vspeed, weight = self.weight;
    for (With with(integer(explosion)); with.next();) {
        self.hspeed = hspeed * 0.5;
        self.vspeed = vspeed * 0.25;
        self.friction = 0.03;
        self.weight = weight;
    }
    const Value sound = choose(Sound::snd_explode_a, Sound::snd_explode_b, Sound::snd_explode_c,
                               Sound::snd_explode_d, Sound::snd_explode_e, Sound::snd_explode_f,
                               Sound::snd_explode_g);
    audio_play_sound(sound, 10, false);
    instance_destroy();
    return script.Return();
}

}  // namespace Vimble
