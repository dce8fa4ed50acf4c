// The small scripts many playfield objects share: the sub-pixel mover, the
// fall relative to the scrolling field, the limit on sideways drift and the
// explosion sound.
#include "game/playfield/Playfield.h"
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace Vimble {

namespace {
namespace Sound = GameIndex::Sound;
}  // namespace

ScriptValue* vns_Script_pixel_movement_init(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                            ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    self.pixel_inited = 0;
    self.xf = 0;
    self.yf = 0;
    return script.Return();
}

// While a speed is not 0 the exact position alone drives that axis, so over
// many steps nothing is lost to rounding; a still axis follows wherever other
// code put the instance, snapped to a whole pixel.
ScriptValue* vns_Script_pixel_movement(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                       ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    if (!(self.pixel_inited > 0.5)) {
        self.xf = self.x;
        self.yf = self.y;
        self.pixel_inited = 1;
    }
    const Value hspeed = self.hspeed, vspeed = self.vspeed;
    if (hspeed == 0)
        self.xf = round(self.x);
    else
        self.xf += hspeed;
    if (vspeed == 0)
        self.yf = round(self.y);
    else
        self.yf += vspeed;
    self.x = round(self.xf);
    self.y = round(self.yf);
    return script.Return();
}

// Called every step, so the fall follows the scroll speed at once.
ScriptValue* vns_Script_freefall(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                 ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    self.vspeed = self.vspeed_base * script.argument(0) + global.scroll_speed;
    return script.Return();
}

// A sideways drift reaches at most margin pixels inside the edge it drifts to
// by the time the instance has crossed the view's height. Only the rightward
// room is kept from going below 0: close to the left edge with a margin, the
// drift turns right.
ScriptValue* vns_Script_hspeed_lock(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                    ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    const Value margin = script.argument(0);
    const Value steps = Value(view_hview[0]) / Magnitude(self.vspeed);
    const Value x = self.x, hspeed = self.hspeed;
    if (hspeed < 0) {
        const Value room = min(x, x - margin);
        self.hspeed = -min(Magnitude(hspeed), room / steps);
    } else {
        const Value room = max(0, Value(view_wview[0]) - margin - x);
        self.hspeed = min(hspeed, room / steps);
    }
    return script.Return();
}

ScriptValue* vns_Script_random_explosion_sound(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                               ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    static const int sounds[] = {Sound::snd_explode_a, Sound::snd_explode_b, Sound::snd_explode_c,
                                 Sound::snd_explode_d, Sound::snd_explode_e, Sound::snd_explode_f,
                                 Sound::snd_explode_g};
    const int64_t k = integer(irandom(6));
    const Value voice = audio_play_sound(sounds[k >= 0 && k <= 6 ? k : 0], 10, false);
    audio_sound_gain(voice, 0.75, 0);
    return script.Return();
}

}  // namespace Vimble
