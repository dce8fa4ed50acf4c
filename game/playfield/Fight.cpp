// The stranded figures: cosmonauts, whom the ships rescue, and enemy pilots,
// whom they capture or shoot. Each looks for the nearest figure of the other
// kind, flies to it on its jet-pack and trades punches with it; a hit one
// reels away stunned, and three hits or a shot kill it. With nobody to fight
// a figure falls with the field.
#include <cmath>

#include "game/playfield/Collect.h"
#include "game/playfield/Playfield.h"
#include "vimble/GameIndex.h"

namespace Vimble {

namespace {

using namespace Playfield;
namespace Object = GameIndex::Object;
namespace Sound = GameIndex::Sound;
namespace Scr = GameIndex::Script;

constexpr int noone = -4;
constexpr double kDegrees = 57.2957795130823;
constexpr int MISSION_RESCUE = 0;
constexpr int MISSION_NOPRISONERS = 3;
constexpr int ACHIEVEMENT_COSMONAUTS = 3;
constexpr int ACHIEVEMENT_ENEMY_PILOTS = 4;
constexpr int VALUE_COSMONAUT = 500;
constexpr int VALUE_PILOT = 0;
constexpr int COLOUR_P1 = 16768132;
constexpr int COLOUR_P2 = 496894;

void StopExhaust() {
    const Value thrust = self.p_thrust, emitter = self.p_emitter;
    if (thrust == -1) return;
    for (With with(integer(thrust)); with.next();) part_emitter_clear(self.system, emitter);
}

// Three sparks a step from the figure's feet, away from where its head points.
void RunExhaust() {
    const Value thrust = self.p_thrust, emitter = self.p_emitter;
    if (thrust == -1) return;
    const Value x = self.x, y = self.y, angle = self.image_angle;
    for (With with(integer(thrust)); with.next();) {
        part_emitter_region(self.system, emitter, x - 1, x, y, y + 2, 0, 0);
        part_emitter_stream(self.system, emitter, self.spark, 3);
        part_type_direction(self.spark, angle - 95, angle - 85, 0, 0);
    }
}

// Turns image_angle by at most step degrees away from the angle given.
void TurnAwayFrom(const Value& from, double step) {
    const Value e = angle_difference(self.image_angle, from);
    self.image_angle += min(Magnitude(e), step) * sign(e);
}

void Speak() {
    const Value bubble = instance_create(self.x, self.y, Object::obj_speech);
    self.speech = bubble;
    const Value me = self.id;
    if (bubble != -1)
        for (With with(integer(bubble)); with.next();) self.following = me;
}

bool Outnumbered() {
    const Value cosmonauts = instance_number(Object::obj_cosmonaut);
    const Value pilots = instance_number(Object::obj_enemy_pilot);
    if (self.target_type == Object::obj_cosmonaut) return cosmonauts > pilots;
    if (self.target_type == Object::obj_enemy_pilot) return cosmonauts < pilots;
    return false;
}

void Seek() {
    if (self.target == noone || !(instance_exists(self.target) > 0.5))
        self.target = instance_nearest(self.x, self.y, self.target_type);

    if (Magnitude(self.angular_velocity) <= 0.1)
        self.angular_velocity = 0;
    else
        self.angular_velocity -= sign(self.angular_velocity) * 0.1;

    if (self.target != noone) {
        if (self.speech == -1 && Outnumbered()) Speak();
        self.freefalling = 0;
        Value tx = 0, ty = 0;
        for (With with(integer(self.target)); with.next();) {
            tx = self.x;
            ty = self.y;
        }
        const Value x = self.x, y = self.y;
        const Value d = point_distance(x, y, tx, ty);
        if (d >= 100)
            self.speed = min(1, self.speed * 1.01);
        else
            self.speed = max(0.2, self.speed * 0.99);
        const Value pd = point_direction(x, y, tx, ty);
        self.target_bearing = angle_difference(pd, self.direction);
        self.direction += random_range(1, 2) * sign(self.target_bearing);
        if (d <= 50) {
            StopExhaust();
            TurnAwayFrom(pd + 180, 2.5);
        } else {
            TurnAwayFrom(pd + 90, 2);
            RunExhaust();
        }
        return;
    }

    // Nobody to fight: a cosmonaut falls silent, and the figure drops with the field, righting itself.
    if (self.target_type == Object::obj_enemy_pilot && self.speech != -1 && instance_exists(self.speech) > 0.5)
        for (With with(integer(self.speech)); with.next();) instance_destroy();
    StopExhaust();
    self.freefalling = 1;
    if (self.image_angle != 0) self.image_angle -= sign(self.image_angle);
}

// The punch a figure lands: it almost stops and shows its punch frame.
void Puncher(const Value& speed, const Value& punched) {
    self.speed = speed;
    self.angular_velocity = 0;
    self.punched = punched;
}

// The one hit is knocked away spinning and stunned.
void Punched(const Value& speed) {
    self.speed = speed;
    self.lifeforce -= 34;
    self.stunned = irandom_range(30, 120);
    // The two draws in the script's order: C++ leaves an operator's operands unordered.
    const Value turn = choose(1, -1);
    self.angular_velocity = turn * random_range(3, 8);
}

void FigureCreate(int target_type, int value, int exhaust) {
    event_inherited();
    self.image_speed = 0.05;
    if (choose(1, 0) > 0.5) self.image_xscale = -1;
    self.value = value;
    self.speed = 0.25;
    self.target = noone;
    self.target_bearing = 0;
    self.target_type = target_type;
    const Value thrust = self.p_thrust;
    if (thrust != -1)
        for (With with(integer(thrust)); with.next();) part_type_colour1(self.spark, exhaust);
}

void DemoFigureCreate() {
    event_inherited();
    self.image_speed = 0.05;
    if (choose(1, 0) > 0.5) self.image_xscale = -1;
}

}  // namespace

void vns_Object_obj_fight_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    event_inherited();
    self.target_type = noone;
    self.target_bearing = 0;
    self.target = noone;
    self.lifeforce = 100;
    self.stunned = 0;
    self.angular_velocity = 0;
    self.punched = 0;
    self.speech = -1;
    self.p_thrust = instance_create(self.x, self.y, Object::obj_thrust_controller);
    Value emitter = -1;
    if (self.p_thrust != -1)
        for (With with(integer(self.p_thrust)); with.next();) emitter = part_emitter_create(self.system);
    self.p_emitter = emitter;
    self.ship = -1;
    self.invincible_timeout = 30;

    // Heading down, between the bottom corners of an area as deep as the
    // view below half the figure's height. A figure on that line looks
    // straight to the sides.
    const double x = Value(self.x).real();
    const double h = Value(view_hview[0]).real() - std::floor(static_cast<double>(integer(self.y)) / 2);
    const double a = std::atan(x / h) * kDegrees;
    const double b = std::atan((Value(view_wview[0]).real() - x) / h) * kDegrees;
    self.direction = random_range(270 - a, 270 + b);
}

void vns_Object_obj_fight_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (self.invincible_timeout > 0) self.invincible_timeout -= 1;

    if (self.punched != 0) {
        if (self.image_index < 2) {
            const bool right = self.image_angle < 90 || self.image_angle > 270;
            self.image_xscale = right ? Value(self.punched) : -Value(self.punched);
            self.image_index = 2;
        }
        if (self.image_index > 2) self.punched = 0;
    } else {
        self.image_index = real_mod(self.image_index, 2);
    }

    if (self.stunned != 0) {
        StopExhaust();
        self.stunned -= 1;
    } else {
        Seek();
    }
    self.image_angle += self.angular_velocity;

    if (self.lifeforce <= 0) {
        // Killed by itself: its own ship is nobody's.
        CObjectInstance* me = s;
        Event own(me, me);
        cosmodeath();
        return;
    }
    event_inherited();
}

void vns_Object_obj_fight_Destroy_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    const Value thrust = self.p_thrust, emitter = self.p_emitter;
    if (thrust != -1 && instance_exists(thrust) > 0.5) {
        for (With with(integer(thrust)); with.next();) {
            part_emitter_destroy(self.system, emitter);
            instance_destroy();
        }
    }
    if (self.speech != -1 && instance_exists(self.speech) > 0.5)
        for (With with(integer(self.speech)); with.next();) instance_destroy();
}

// A living ship picks the figure up: a cosmonaut is rescued, a pilot captured.
void vns_Object_obj_fight_Collision_68(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    const Collector who = CollectorOf(other.ship);
    if (!who.alive) return;
    const bool battle = global.game_mode == MULTI_PLAYER;
    if (self.value <= 0) {
        Play(Sound::snd_cosmic_bomber_drop, 0.25);
        instance_create(self.x, self.y, Object::obj_emoticon_sad);
    } else {
        Play(Sound::snd_cosmonaut_rescue, 0.25);
        const Value face = instance_create(self.x, self.y, Object::obj_emoticon_happy);
        if (battle) {
            if (face != -1)
                for (With with(integer(face)); with.next();) self.image_blend = who.col;
            if (global.game_mission == MISSION_RESCUE && who.index >= 0)
                global.game_score_rescue[who.index] = global.game_score_rescue[who.index] + 1;
        }
        Score(self.value * global.score_multiplier, who.index);
        if (battle && who.index >= 0) global.spacemen[who.index] = global.spacemen[who.index] + 1;
        global.achievements_cosmonauts += 1;
        script_execute(Scr::check_achievements, ACHIEVEMENT_COSMONAUTS);
    }
    instance_destroy();
}

// Any shot, a player's or an enemy's, once the figure has been out for a while.
void vns_Object_obj_fight_Collision_70(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (self.invincible_timeout == 0) cosmodeath();
}

// Self is the figure, other what killed it: a shot, or the figure itself.
ScriptValue* vns_Script_cosmodeath(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                   ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    const Value x = self.x, y = self.y, hs = self.hspeed, vs = self.vspeed;
    const Value ring = instance_create(x, y, Object::obj_vimble_blast_smallring);
    Play(Sound::snd_cosmonaut_die, 0.3);
    if (ring != -1)
        for (With with(integer(ring)); with.next();) {
            self.hspeed = hs * 0.25;
            self.vspeed = vs * 0.25;
            self.image_speed = 0.25;
        }

    const Value shooter = other.ship;
    if (self.value == 0 && shooter != -1) {
        // The shooter's ship may have gone since it fired, with its player's
        // last life: the pilot then counts, but for nobody.
        const Collector who = CollectorOf(shooter);
        const bool credited = who.index >= 0;
        const Value points = global.score_multiplier * 100;
        const Value text = instance_create(x, y, Object::obj_flashtext);
        if (text != -1)
            for (With with(integer(text)); with.next();) {
                self.text[0] = string(points);
                if (global.game_mode == MULTI_PLAYER && credited) self.image_blend = who.col;
            }
        if (credited) {
            Score(points, who.index);
            if (global.game_mode == MULTI_PLAYER && global.game_mission == MISSION_NOPRISONERS)
                global.game_score_noprisoner[who.index] = global.game_score_noprisoner[who.index] + 1;
        }
        global.achievements_enemy_pilots += 1;
        script_execute(Scr::check_achievements, ACHIEVEMENT_ENEMY_PILOTS);
    }
    if (self.speech != -1 && instance_exists(self.speech) > 0.5)
        for (With with(integer(self.speech)); with.next();) instance_destroy();
    instance_destroy();
    return script.Return();
}

void vns_Object_obj_cosmonaut_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    FigureCreate(Object::obj_enemy_pilot, VALUE_COSMONAUT, COLOUR_P1);
}

void vns_Object_obj_enemy_pilot_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    FigureCreate(Object::obj_cosmonaut, VALUE_PILOT, COLOUR_P2);
}

// The punch exchange: only the pilot's side has it, so a touching pair trades
// once a step. Both turn round; a toss decides who lands the punch, and both
// new speeds come from the pilot's.
void vns_Object_obj_enemy_pilot_Collision_46(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    static const int punches[] = {Sound::snd_punch1, Sound::snd_punch2, Sound::snd_punch3};
    const int64_t k = integer(irandom(2));
    const int sound = punches[k >= 0 && k <= 2 ? k : 0];
    if (!(audio_is_playing(sound) > 0.5)) Play(sound, 0.5);

    self.direction += 180 + random_range(-5, 5);
    other.direction += 180 + random_range(-5, 5);

    CObjectInstance* pilot = s;
    CObjectInstance* cosmo = o;
    const Value px = self.x, py = self.y, cx = other.x, cy = other.y;
    if (choose(1, 0) < 0.5) {
        const Value pilotSpeed = self.speed;
        {
            Event as(cosmo, pilot);
            const Value a = point_direction(cx, cy, px, py) + self.image_angle;
            Puncher(min(0.1, pilotSpeed - 0.1), a <= 90 ? -1 : 1);
        }
        Punched(max(1.2, pilotSpeed + 0.2));
    } else {
        const Value a = point_direction(px, py, cx, cy) + self.image_angle;
        Puncher(min(0.1, Value(self.speed) - 0.1), a >= 90 ? -1 : 1);
        const Value pilotSpeed = self.speed;
        Event as(cosmo, pilot);
        Punched(max(1.2, pilotSpeed + 0.2));
    }
}

void vns_Object_obj_cosmonaut_demo_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    DemoFigureCreate();
}

// They stay where the briefing put them: the parents' step does not run.
void vns_Object_obj_cosmonaut_demo_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.image_index = real_mod(self.image_index, 2);
}

void vns_Object_obj_enemy_pilot_demo_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    DemoFigureCreate();
}

void vns_Object_obj_enemy_pilot_demo_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.image_index = real_mod(self.image_index, 2);
}

}  // namespace Vimble
