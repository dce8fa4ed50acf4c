// What enemies fire: seven kinds under one parent. A ship that touches one
// dies (the ship sees to that); a dropper or a rock it meets is destroyed with
// it; every other enemy it passes through. Three kinds keep their fall tied
// to the field's scroll.
#include "game/enemies/Enemies.h"

namespace Vimble {

namespace {

using namespace Enemies;
namespace Sound = GameIndex::Sound;

constexpr int PIRATE_SHOT_SPEED = 3;
constexpr double TANK_SHOT_SPEED = 2.5;
constexpr double DEATHWING_SHOT_SPEED = 2.5;
constexpr double LEVIATHAN_SHOT_SPEED = 2;

// A shot with its sound: a volley sounds once unless every shot should be heard.
void Sounding(int sound, double gain, bool always) {
    event_inherited();
    if (always)
        PlayAt(sound, gain);
    else
        PlayUnlessPlaying(sound, gain);
    self.image_speed = 0.5;
}

void Quiet() {
    event_inherited();
    self.image_speed = 0.5;
}

// No points: the bullet was the enemy's own. Something already finished in
// this step (two shots striking one dropper) is not destroyed twice, and the
// second bullet flies on.
void Strike() {
    const Value victim = other.id;
    if (!(instance_exists(victim) > 0.5)) return;
    for (With with(integer(victim)); with.next();) instance_destroy();
    instance_destroy();
}

}  // namespace

void vns_Object_obj_bullet_enemy_Collision_94(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Strike();
}

void vns_Object_obj_bullet_enemy_Collision_1(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Strike();
}

void vns_Object_obj_pirate_bullet_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Sounding(Sound::snd_enemy_shot, GAIN_SND_ENEMY_SHOT, false);
    self.vspeed_base = PIRATE_SHOT_SPEED;
    self.vspeed = self.vspeed_base + global.scroll_speed;
}

void vns_Object_obj_pirate_bullet_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    freefall(1);
    event_inherited();
}

// The bat sets the aimed speeds after this.
void vns_Object_obj_bat_bullet_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Sounding(Sound::snd_enemy_shot, GAIN_SND_ENEMY_SHOT, false);
    self.vspeed_base = 0;
}

void vns_Object_obj_bat_bullet_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    freefall(1);
    event_inherited();
}

void vns_Object_obj_leviathan_bullet_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Sounding(Sound::snd_enemy_shot02, 0.5, true);
    self.speed = LEVIATHAN_SHOT_SPEED;
}

// A mine: it stands still on the scrolling field.
void vns_Object_obj_bomber_bomb_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.image_speed = 0.5;
    event_inherited();
    self.vspeed_base = 0;
}

void vns_Object_obj_bomber_bomb_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    freefall(0);
    event_inherited();
}

void vns_Object_obj_frigate_bullet_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Quiet();
    self.vspeed = 0;
}

// It sinks as its frigate does, so a volley leaves level with it.
void vns_Object_obj_frigate_bullet_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.vspeed = 0.5 * global.scroll_speed;
    event_inherited();
}

void vns_Object_obj_tank_bullet_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Sounding(Sound::snd_enemy_shot03, 0.4, false);
    self.vspeed = TANK_SHOT_SPEED;
}

void vns_Object_obj_tank_bullet_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    event_inherited();
}

void vns_Object_obj_deathwing_bullet_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Sounding(Sound::snd_enemy_shot04, 0.25, false);
    self.speed = DEATHWING_SHOT_SPEED;
}

void vns_Object_obj_deathwing_bullet_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    event_inherited();
}

}  // namespace Vimble
