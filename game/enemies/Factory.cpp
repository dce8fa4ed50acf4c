// The enemy factory: a siren, a second later the spoken caution and the first
// attack, mostly a follow-up of another kind, then quiet until the next siren.
// Three battle missions keep schedules of their own.
#include "game/enemies/Enemies.h"

namespace Vimble {

namespace {

using namespace Enemies;
namespace Object = GameIndex::Object;
namespace Sound = GameIndex::Sound;

constexpr int ALARM_TIMEOUT = 60;
constexpr int FOLLOW_UP = 150;
constexpr int GAUNTLET_MIN = 3, GAUNTLET_MAX = 9;
constexpr int BOSSRUSH_MIN = 3, BOSSRUSH_MAX = 6;
constexpr int BOSSRUSH_DELAY_MIN = 120, BOSSRUSH_DELAY_MAX = 300;
constexpr int BAT_MIN_COUNT = 3, BAT_MAX_COUNT = 6;

// Slow scrolling stretches the idle wait up to twice its length.
Value IdleDelay(int steps) {
    const Value magnitude = clamp(Magnitude(global.scroll_speed), 0.5, 1);
    return irandom_range(1, Value(10) / magnitude) * steps;
}

bool InMission(int mission) {
    return global.game_mode == MULTI_PLAYER && global.game_mission == mission;
}
// The tests that truncate the mission first.
int64_t Mission() { return integer(global.game_mission); }

Value QuietAfterAttack() { return InMission(MISSION_TOPGUN) ? Value(300) : irandom_range(300, 1200); }

void BomberWave() {
    const Value wave = instance_create(0, 0, Object::obj_hattack_wave);
    for (With with(integer(wave)); with.next();) self.obj = Object::obj_bomber;
}

void BatWave(int fewestColumns) {
    const Value wave = instance_create(0, 0, Object::obj_vattack_wave);
    for (With with(integer(wave)); with.next();) {
        self.obj = Object::obj_bat;
        self.waves = irandom_range(fewestColumns, 4);
        self.count = irandom_range(BAT_MIN_COUNT, BAT_MAX_COUNT);
    }
}

}  // namespace

void vns_Object_obj_enemy_factory_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.pirate_spawn = 0;
    self.frigate_spawn = 0;
    self.secondwave = 0;
    self.bossrush = 0;
    self.alarm[0] = IdleDelay(120);
}

void vns_Object_obj_enemy_factory_Alarm_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (global.game_over > 0.5) {
        self.alarm[0] = IdleDelay(60);
        return;
    }
    PlayAt(Sound::snd_alarmloop, GAIN_SND_ALARMLOOP);
    self.alarm[1] = ALARM_TIMEOUT;
}

void vns_Object_obj_enemy_factory_Alarm_1(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    PlayAt(Sound::snd_vox_caution, GAIN_SND_VOX_CAUTION);
    // Drawn in every mode, so the missions use the generator as the others do.
    const int64_t kind = integer(choose(1, 1, 1, 2, 2, 3, 3, 4));
    if (global.game_mode == MULTI_PLAYER) {
        switch (Mission()) {
            case MISSION_TOPGUN:
                self.secondwave = choose(1, 2, 3);
                self.alarm[4] = 1;
                return;
            case MISSION_GAUNTLET:
                self.frigate_spawn = irandom_range(GAUNTLET_MIN, GAUNTLET_MAX);
                self.alarm[3] = 1;
                return;
            case MISSION_BOSSRUSH:
                self.secondwave = choose(5, 6, 7);
                self.bossrush = irandom_range(BOSSRUSH_MIN, BOSSRUSH_MAX);
                self.alarm[4] = 1;
                return;
            default: break;
        }
    }
    // The follow-up is never of the first attack's kind; a frigate group has none.
    switch (kind) {
        case 1:
            BomberWave();
            self.secondwave = choose(2, 3, 4, 5, 6, 7);
            self.alarm[4] = FOLLOW_UP;
            break;
        case 2:
            BatWave(2);
            self.secondwave = choose(1, 3, 4, 5, 6, 7);
            self.alarm[4] = FOLLOW_UP;
            break;
        case 3:
            self.pirate_spawn = irandom_range(2, 4);
            self.secondwave = choose(1, 2, 4, 5, 6, 7);
            self.alarm[2] = 1;
            self.alarm[4] = FOLLOW_UP;
            break;
        default:
            self.frigate_spawn = irandom_range(2, 4);
            self.alarm[3] = 1;
            break;
    }
}

// Each pirate of a group starts 24 pixels above the last. A pirate that does
// not fall (the field stopped or scrolling back) would leave the count endless
// or never due, and the factory silent for the rest of the room: the next then
// follows a step later.
void vns_Object_obj_enemy_factory_Alarm_2(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.pirate_spawn -= 1;
    const Value pirate = instance_create(0, 0, Object::obj_pirate);
    Value vspeed = 0;
    for (With with(integer(pirate)); with.next();) vspeed = self.vspeed;
    if (self.pirate_spawn > 0) {
        const double fall = vspeed.real();
        const double steps = fall > 0 ? std::ceil(24 / fall) : 1;
        self.alarm[2] = std::isfinite(steps) && steps >= 1 ? steps : 1;
    } else {
        self.alarm[0] = QuietAfterAttack();
    }
}

void vns_Object_obj_enemy_factory_Alarm_3(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.frigate_spawn -= 1;
    instance_create(0, 0, Object::obj_frigate);
    if (self.frigate_spawn > 0) {
        self.alarm[3] = 90;
    } else if (global.game_mode == MULTI_PLAYER) {
        switch (Mission()) {
            case MISSION_GAUNTLET: self.alarm[0] = 300; break;
            case MISSION_BOSSRUSH:
                self.secondwave = choose(5, 6, 7);
                self.alarm[4] = 300;
                break;
            default: self.alarm[0] = irandom_range(300, 1200); break;
        }
    } else {
        self.alarm[0] = irandom_range(300, 1200);
    }
}

void vns_Object_obj_enemy_factory_Alarm_4(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    const int64_t code = integer(self.secondwave);
    switch (code) {
        case 1:
            BomberWave();
            self.alarm[0] = QuietAfterAttack();
            return;
        case 2:
            BatWave(1);
            self.alarm[0] = QuietAfterAttack();
            return;
        case 3:
            self.pirate_spawn = InMission(MISSION_TOPGUN) ? irandom_range(2, 8) : irandom_range(2, 4);
            self.alarm[2] = 1;
            return;
        case 4:
            self.frigate_spawn = irandom_range(2, 4);
            self.alarm[3] = 1;
            return;
        case 5:
        case 6:
        case 7: break;
        default: return;
    }
    static const int bosses[] = {Object::obj_tank, Object::obj_leviathan, Object::obj_deathwing};
    instance_create(0, 0, bosses[code - 5]);
    if (InMission(MISSION_BOSSRUSH)) {
        self.bossrush -= 1;
        if (self.bossrush > 0) {
            self.secondwave = choose(5, 6, 7);
            self.alarm[4] = irandom_range(BOSSRUSH_DELAY_MIN, BOSSRUSH_DELAY_MAX);
            return;
        }
    }
    self.alarm[0] = irandom_range(300, 1200);
}

}  // namespace Vimble
