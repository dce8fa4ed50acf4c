// The ship's cannon, its megablast button, the search for what it grinds and
// the cannon shells that grinding earns: four steps of the control state.
#include <vector>

#include "game/ship/Ship.h"

namespace Vimble::Ship {

namespace {

namespace Object = GameIndex::Object;
namespace Sound = GameIndex::Sound;
namespace Sprite = GameIndex::Sprite;

// The shells of the mode being played: one count per mode, per player in a
// battle; any other mode has none.
class Ammunition {
public:
    explicit Ammunition(int64_t p) : p_(p), mode_(integer(global.game_mode)) {
        if (global.game_mode != MULTI_PLAYER && global.game_mode != SINGLE_SURVIVAL &&
            global.game_mode != SINGLE_ARCADE)
            mode_ = -1;
    }
    bool exists() const { return mode_ >= 0; }
    Value get() const {
        switch (mode_) {
            case MULTI_PLAYER: return global.cannon[p_];
            case SINGLE_SURVIVAL: return global.cannon_survival;
            default: return global.cannon_arcade;
        }
    }
    void set(const Value& v) const {
        switch (mode_) {
            case MULTI_PLAYER: global.cannon[p_] = v; break;
            case SINGLE_SURVIVAL: global.cannon_survival = v; break;
            default: global.cannon_arcade = v; break;
        }
    }

private:
    int64_t p_;
    int64_t mode_;
};

}  // namespace

void DestroyNamed(const Value& id) {
    if (!Names(id)) return;
    for (With with(integer(id)); with.next();) instance_destroy();
}

void PlayAt(int sound, double gain) {
    const Value voice = audio_play_sound(sound, 10, false);
    audio_sound_gain(voice, gain, 0);
}

void CannonStep() {
    const int64_t p = PlayerIndex();
    if (!(global.p_o[p] > 0.5)) return;
    const Ammunition ammo(p);
    if (!ammo.exists()) return;
    if (ammo.get() > 0) {
        ammo.set(ammo.get() - 1);
        // Where the ship stands after this step's motion, 8 pixels up.
        instance_create(self.x + self.hspeed, self.y - 8 + self.vspeed, self.my_bullet);
        PlayAt(Sound::snd_player_shot, 0.3);
    } else {
        PlayAt(Sound::snd_cannon_out_03, 0.75);
    }
}

void MegablastStep() {
    const int64_t p = PlayerIndex();
    if (!(global.p_u[p] > 0.5)) return;
    // In a battle the button makes the pilot speak instead.
    if (global.game_mode == MULTI_PLAYER) {
        if (self.speech_timeout == 0) {
            self.speech = instance_create(self.x, self.y, Object::obj_speech);
            const Value ship = self.id;
            if (Names(self.speech))
                for (With with(integer(self.speech)); with.next();) self.following = ship;
            self.speech_timeout = 60;
        }
        return;
    }
    if (global.megablasts > 0) {
        // One blast per ship at a time: no store used, not even the click.
        if (Exists(self.blast)) return;
        self.blast = instance_create(self.x, self.y, Object::obj_blast);
        PlayAt(Sound::snd_megablast, 1);
        const Value ship = self.id;
        if (Names(self.blast))
            for (With with(integer(self.blast)); with.next();) self.ship = ship;
        global.megablasts -= 1;
    } else {
        PlayAt(Sound::snd_cannon_out_03, 0.75);
    }
}

// Everything grindable under the ship's whole silhouette, each instance once:
// a found one is set aside (deactivated) so that the next search finds
// another, and all come back before any is ground. The search cannot find
// more instances than there are, so it stops there even if one it set aside
// were still found.
void GrindStep() {
    const Value keptMask = self.mask_index;
    self.mask_index = Sprite::spr_player_mask;
    std::vector<Value> found;
    const Value grindable = global.grindable;
    const int64_t kinds = integer(array_length_1d(grindable));
    for (int64_t i = 0; i < kinds; ++i) {
        const Value kind = grindable[i];
        const int64_t most = integer(instance_number(kind));
        for (int64_t n = 0; n < most; ++n) {
            const Value foo = instance_place(self.x, self.y, kind);
            self.foo = foo;
            if (foo == noone) break;
            found.push_back(foo);
            instance_deactivate_object(foo);
        }
        for (const Value& each : found) instance_activate_object(each);
    }
    if (!found.empty()) {
        self.grinding = 1;
        for (const Value& each : found) RunScript(GameIndex::Script::do_grind, each);
    } else if (self.grinding > 0.5) {
        self.grinding = 0;
        RunScript(GameIndex::Script::reset_grind);
    }
    self.mask_index = keptMask;
}

// Every 45 steps of grinding in all (0.75 s) earn a shell while the store is
// not full; the heat rises while the ship grinds and falls once the grind's
// time has been cleared.
void ChargingStep() {
    const int64_t p = PlayerIndex();
    const Ammunition ammo(p);
    if (GrindTime(p) != 0) {
        if (self.grinding > 0.5) {
            self.temperature = min(1, self.temperature + 0.025);
            const Value k = real_mod(floor(global.grind_time_cumulative[p] * 60), 45);
            if (ammo.exists()) {
                if (k == 0 && ammo.get() < CANNON_MAX) {
                    ammo.set(ammo.get() + 1);
                    PlayAt(Sound::snd_vox_cannon, GAIN_SND_VOX_CANNON);
                }
                self.cannon_charging = ammo.get() < CANNON_MAX ? k / 45 : Value(0);
            }
        } else {
            GrindTime(p) = 0;
            self.cannon_charging = 0;
        }
    } else {
        self.temperature = max(self.temperature - 0.03, 0);
    }
}

}  // namespace Vimble::Ship
