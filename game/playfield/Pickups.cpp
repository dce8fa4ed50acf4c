// What a ship collects and what figures say: the parent of every collectable
// (its drop position and its fall with the field), the power-ups with their
// gifts, the gems of the one global rotation, and the speech bubbles.
#include "game/playfield/Collect.h"
#include "game/playfield/Playfield.h"
#include "vimble/GameIndex.h"

namespace Vimble {

namespace {

using namespace Playfield;
namespace Object = GameIndex::Object;
namespace Sound = GameIndex::Sound;
namespace Sprite = GameIndex::Sprite;
namespace Scr = GameIndex::Script;

constexpr int LIVES_MAX_ARCADE = 9;
constexpr int CANNON_MAX = 9;
constexpr int MEGABLAST_MAX = 3;
constexpr int VALUE_GIFT = 500;
constexpr double GAIN_GIFT = 0.75;
constexpr int MISSION_LSD = 5;
constexpr int ACHIEVEMENT_GEMS = 1;
constexpr double CHANCE_QUACK = 1.0 / 15;
constexpr int kSpeechSteps = 90;
constexpr int kFadeSteps = 30;

struct GemKind {
    int sprite, points;
};
const GemKind kGems[] = {
    {Sprite::spr_gem_100, 25}, {Sprite::spr_gem_500, 50}, {Sprite::spr_gem_1000, 100}};

// A banner at the collectable, in the collector's colour in a battle.
void Banner(const Value& text, const Collector& who) {
    const Value banner = instance_create(self.x, self.y, Object::obj_flashtext);
    if (banner == -1) return;
    for (With with(integer(banner)); with.next();) {
        self.text[0] = text;
        if (global.game_mode == MULTI_PLAYER) self.image_blend = who.col;
    }
}

}  // namespace

void vns_Object_obj_pickup_base_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    event_inherited();
    self.vspeed_base = 1;
    self.vspeed = 0;
    self.hspeed = 0;
    self.value = 0;
    // Made without a place: just above the view, clear of its sides.
    if (Value(self.x).real() == 0 || Value(self.y).real() == 0) {
        self.y = -Value(self.hh);
        self.x = irandom_range(self.hw + 32, Value(view_wview[0]) - 32 - self.hw);
    }
    self.freefalling = 1;
    self.demo_mode = 0;
}

void vns_Object_obj_pickup_base_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (!(self.demo_mode > 0.5) && integer(self.freefalling) > 0) freefall(0.5);
    event_inherited();
}

// The kind is weighted towards what the player is short of; a battle only
// ever gives ammunition, survival never a ship.
void vns_Object_obj_powerup_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.powerupvalue = "";
    self.image_speed = 0.3;
    double life = 0, ammo = 0, boom = 0;
    switch (integer(global.game_mode)) {
        case SINGLE_ARCADE:
            life = 1 + (global.lives_arcade == 1 ? 1 : 0);
            ammo = 4 + (global.cannon_arcade == 0 ? 1 : 0);
            boom = 8 + (global.megablasts == 0 ? 1 : 0);
            break;
        case SINGLE_SURVIVAL:
            ammo = 1 + (global.cannon_survival == 0 ? 1 : 0);
            boom = 2 + (global.megablasts == 0 ? 1 : 0);
            break;
        case MULTI_PLAYER: ammo = 4; break;
        default: break;
    }
    const Value r = random(life + ammo + boom);
    if (r < life) {
        self.sprite_index = Sprite::spr_extra_life;
        self.powerupvalue = "extralife";
    } else if (r < life + ammo) {
        self.sprite_index = Sprite::spr_cannon;
        self.powerupvalue = "cannon";
    } else if (r < life + ammo + boom) {
        self.sprite_index = Sprite::spr_megablast;
        self.powerupvalue = "megablast";
    }
    event_inherited();
}

// The gift, or points when the ship already holds the most it can.
void vns_Object_obj_powerup_Collision_68(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    const Collector who = CollectorOf(other.ship);
    if (!who.alive) return;
    const int64_t mode = integer(global.game_mode);
    const Value kind = self.powerupvalue;
    const Value points = global.score_multiplier * VALUE_GIFT;
    int sound = -1;
    auto refuse = [&] {
        Score(points, who.index);
        Banner(string(points), who);
        sound = Sound::snd_item_pickup;
    };
    if (kind == "extralife" && mode == SINGLE_ARCADE) {
        if (global.lives_arcade != LIVES_MAX_ARCADE) {
            global.lives_arcade += 1;
            Banner("SHIP", who);
            sound = Sound::snd_vox_extra_ship;
        } else {
            refuse();
        }
    } else if (kind == "cannon" && (mode == SINGLE_ARCADE || mode == SINGLE_SURVIVAL || mode == MULTI_PLAYER)) {
        const bool full = mode == SINGLE_ARCADE     ? global.cannon_arcade == CANNON_MAX
                          : mode == SINGLE_SURVIVAL ? global.cannon_survival == CANNON_MAX
                          : who.index >= 0          ? global.cannon[who.index] == CANNON_MAX
                                                    : true;
        if (!full) {
            if (mode == SINGLE_ARCADE)
                global.cannon_arcade = CANNON_MAX;
            else if (mode == SINGLE_SURVIVAL)
                global.cannon_survival = CANNON_MAX;
            else
                global.cannon[who.index] = CANNON_MAX;
            Banner("AMMO", who);
            sound = Sound::snd_vox_cannon;
        } else {
            refuse();
        }
    } else if (kind == "megablast" && (mode == SINGLE_ARCADE || mode == SINGLE_SURVIVAL)) {
        if (global.megablasts != MEGABLAST_MAX) {
            global.megablasts = min(MEGABLAST_MAX, global.megablasts + 1);
            Banner("BOOM", who);
            sound = Sound::snd_vox_megablast;
        } else {
            refuse();
        }
    }
    if (sound >= 0) Play(sound, GAIN_GIFT);
    instance_destroy();
}

// Every gem made anywhere takes the next kind of the one rotation.
void vns_Object_obj_gem_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.image_speed = 0.25;
    int64_t k = integer(global.next_gem_type);
    if (k < 0 || k > 2) k = 0;
    self.sprite_index = kGems[k].sprite;
    self.gem = kGems[k].points;
    global.next_gem_type = real_mod(global.next_gem_type + 1, 3);
    // After the sprite: the parents measure it.
    event_inherited();
    self.value = self.gem;
    self.hspeed = random_range(-1, 1);
    self.vspeed = 1;
    hspeed_lock(32);
    if (choose(1, 0) > 0.5) self.image_xscale = -1;
}

void vns_Object_obj_gem_Collision_68(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    const Collector who = CollectorOf(other.ship);
    if (!who.alive) return;
    Play(Sound::snd_item_pickup, GAIN_GIFT);
    const Value points = self.value * global.score_multiplier;
    Banner(string(points), who);
    Score(points, who.index);
    if (global.game_mode == MULTI_PLAYER && global.game_mission == MISSION_LSD && who.index >= 0)
        global.game_score_lsd[who.index] = global.game_score_lsd[who.index] + 1;
    global.achievements_gems += 1;
    script_execute(Scr::check_achievements, ACHIEVEMENT_GEMS);
    instance_destroy();
}

// One picture, a phrase or now and then a quack; shown for a second, then faded out.
void vns_Object_obj_speech_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    event_inherited();
    self.image_speed = 0;
    const Value last = self.image_number - 1;
    if (random(1) < CHANCE_QUACK)
        self.image_index = last;
    else
        self.image_index = irandom(self.image_number - 2);
    if (self.image_index == last) Play(Sound::snd_quack, 1);
    self.timer = kSpeechSteps;
    self.following = -1;
}

// It sits where its owner stood at the step; an owner gone leaves it in place.
void vns_Object_obj_speech_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    const Value owner = self.following;
    if (owner != -1 && instance_exists(owner) > 0.5) {
        Value x = 0, y = 0;
        for (With with(integer(owner)); with.next();) {
            x = self.x;
            y = self.y;
        }
        self.x = x;
        self.y = y;
    }
    self.timer -= 1;
    if (self.timer < kFadeSteps) self.image_alpha -= 1.0 / kFadeSteps;
    if (self.timer == 0) {
        instance_destroy();
        return;
    }
    event_inherited();
}

}  // namespace Vimble
