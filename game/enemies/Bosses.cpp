// The three boss ships. The tank and the leviathan come down a lane, hold,
// drift after the nearest ship below them with thruster flames showing, fire
// on a fixed timetable and sink out; the deathwing comes down the middle,
// fires two rings and climbs back out. All leave puffs while they move.
#include "game/enemies/Enemies.h"

namespace Vimble {

namespace {

using namespace Enemies;
namespace Object = GameIndex::Object;
namespace Sprite = GameIndex::Sprite;

constexpr int VALUE_TANK = 2000;
constexpr int VALUE_DEATHWING = 1000;
constexpr int VALUE_LEVIATHAN = 1000;
// AimedShot writes this over the speed the bullet's own Create event sets, so a change to the
// leviathan's shots has to be made here.
constexpr double LEVIATHAN_SHOT_SPEED = 2;

// Called last in each Create event. It leaves hspeed alone, which Steer sets later for the tank
// and the leviathan.
void Enter(const Value& x) {
    self.y = -Value(self.hh);
    self.x = x;
    self.vspeed = 1;
    self.image_speed = 0.2;
}

// The tank and the leviathan: where their flames sit beside and below them.
struct Flames {
    int object;
    double created;  // side flames made at this distance
    double bottom;   // the lower flame's depth below the centre
    double bottomX;  // and its offset when made
};
// The 20 and the 0.5 hold only at creation, since Thrusters moves the new flame in the same call,
// to 24 pixels beside the ship or straight below its centre.
constexpr Flames kTankFlames{Object::obj_thrust_p2, 20, 25, 0.5};
constexpr Flames kLeviathanFlames{Object::obj_thrust_p4, 24, 22, 0};

Value Flame(int object, const Value& x, const Value& y, const Value& angle) {
    const Value flame = instance_create(x, y, object);
    // Angle 0 is not written, so the lower flame keeps whatever angle its object starts with.
    if (angle != 0)
        for (With with(integer(flame)); with.next();) self.image_angle = angle;
    return flame;
}

// Each flame is put one step's motion ahead of the ship, so after the motion
// it stands at its place beside it.
void MoveFlame(const Value& flame, const Value& x, const Value& y) {
    // Inside the loop self is the flame, not the ship, so the position has to be worked out by the
    // caller and passed in.
    for (With with(integer(flame)); with.next();) {
        self.x = x;
        self.y = y;
    }
}

// A side flame burns on the side away from the drift: moving right shows the left flame, moving
// left the right one. Each field holds one flame's id or -1, and it goes back to -1 when its flame
// is destroyed, so a later turn makes a new one.
void Thrusters(const Flames& f) {
    const Value x = self.x, y = self.y, hspeed = self.hspeed, vspeed = self.vspeed;
    if (hspeed > 0) {
        if (Names(self.thruster_right)) {
            DestroyNamed(self.thruster_right);
            self.thruster_right = -1;
        }
        if (!Exists(self.thruster_left)) self.thruster_left = Flame(f.object, x - f.created, y, -90);
        // With the ship at x 320 and hspeed 0.5 the flame goes to 296.5; the ship then moves to
        // 320.5, and the gap is 24 again.
        MoveFlame(self.thruster_left, x - 24 + hspeed, y + vspeed);
    } else if (hspeed < 0) {
        if (Names(self.thruster_left)) {
            DestroyNamed(self.thruster_left);
            self.thruster_left = -1;
        }
        if (!Exists(self.thruster_right)) self.thruster_right = Flame(f.object, x + f.created, y, 90);
        MoveFlame(self.thruster_right, x + 24 + hspeed, y + vspeed);
    } else {
        if (Names(self.thruster_left)) DestroyNamed(self.thruster_left);
        if (Names(self.thruster_right)) DestroyNamed(self.thruster_right);
        self.thruster_left = -1;
        self.thruster_right = -1;
    }
    // Below, it burns while the ship climbs, and on one's own while player 1
    // thrusts in a single-player game, as if answering him.
    bool burns = vspeed < 0;
    if (!burns && global.game_mode != MULTI_PLAYER && instance_exists(Object::obj_p1) > 0.5) {
        for (With with(Object::obj_p1); with.next();) {
            // Only the first instance found decides; a thrusting value of -1 means no thrust.
            burns = self.thrusting != -1;
            break;
        }
    }
    if (burns) {
        if (!Exists(self.thruster_bottom)) self.thruster_bottom = Flame(f.object, x + f.bottomX, y + f.bottom, 0);
        MoveFlame(self.thruster_bottom, x + hspeed, y + f.bottom + vspeed);
    } else if (Names(self.thruster_bottom)) {
        DestroyNamed(self.thruster_bottom);
        self.thruster_bottom = -1;
    }
}

// The flames are instances of their own, and only the ship's Step event moves or removes them, so
// they have to go when the ship does. The deathwing has no flames and does not call this.
void DestroyFlames() {
    if (Names(self.thruster_bottom)) DestroyNamed(self.thruster_bottom);
    if (Names(self.thruster_left)) DestroyNamed(self.thruster_left);
    if (Names(self.thruster_right)) DestroyNamed(self.thruster_right);
}

// Run by alarm 3, which it sets again, so the drift is chosen anew every 10 steps and holds in
// between.
void Steer() {
    const Target target = NearestShipBelow();
    const Value d = target.d;
    // d is own x less the target's: a boss at 300 with a ship at 340 gets -40 and drifts right at
    // 0.5. Within 8 pixels either way it stops, which keeps it from swinging to and fro over the
    // target.
    self.hspeed = d < -8 ? 0.5 : d <= 8 ? 0 : -0.5;
    // With no target d is 9999, which the line above would take for a ship far to the left.
    if (target.id == -1) self.hspeed = 0;
    self.alarm[3] = 10;
}

// Left and right puffs, behind the way the ship moves.
void Exhausts(int object, bool behind) {
    const Value vspeed = self.vspeed, hspeed = self.hspeed, x = self.x, y = self.y;
    // A holding boss leaves no puffs, but the alarm below is still set, so they start again once
    // it moves.
    if (vspeed != 0) {
        for (int i = 0; i < 2; ++i) {
            // Each side has at most one puff at a time; a new one waits until the last has gone.
            if (Exists(self.engine[i])) continue;
            // i gives x - 8 and x + 8. With behind set, the puff follows the direction of travel:
            // sinking at 1 it starts 16 above and drifts up at 0.5, climbing at -1 it starts 16
            // below and drifts down at 0.5. Otherwise it is put 16 above whichever way the ship
            // goes, and at vspeed 1 it gets vspeed 0 and hangs still.
            self.engine[i] = behind ? MakePuff(object, x - 8 + 16 * i, y - 16 * sign(vspeed), hspeed, -0.5 * vspeed)
                                    : MakePuff(object, x - 8 + 16 * i, y - 16, hspeed, vspeed - 1);
        }
    }
    self.alarm[1] = 20;
}

// The inherited event runs first so that the values set here replace its defaults. A count of 1 is
// not written, as the enemies' base Create event already sets has_pilot to 1.
void BossCreate(const Value& hp, int mask, int value, int pilots) {
    event_inherited();
    self.hp = hp;
    self.hit_mask = mask;
    self.value = value;
    self.weight = 5;
    if (pilots != 1) self.has_pilot = pilots;
    // No puff yet, so the first Exhausts call can make both.
    self.engine[0] = -1;
    self.engine[1] = -1;
}

void AimedShot(int alarm) {
    if (instance_exists(Object::obj_player) > 0.5) {
        const Value x = self.x, y = self.y;
        const Value bullet = instance_create(x, y, Object::obj_leviathan_bullet);
        // The nearest ship in any direction, unlike Steer, which looks only at ships level with
        // the boss or below it.
        const Value nearest = instance_nearest(x, y, Object::obj_player);
        Value nx = x, ny = y;
        for (With with(integer(nearest)); with.next();) {
            nx = self.x;
            ny = self.y;
        }
        // Up to 2 degrees off either way, in whole degrees.
        const Value direction = point_direction(x, y, nx, ny) + irandom_range(-2, 2);
        for (With with(integer(bullet)); with.next();) {
            self.direction = direction;
            self.speed = LEVIATHAN_SHOT_SPEED;
        }
    }
    // Set even when there was no ship to fire at, so the timetable keeps its rhythm. The index
    // must be that of the alarm event making the call.
    self.alarm[alarm] = 120;
}

}  // namespace

// --- The tank ---

void vns_Object_obj_tank_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    BossCreate(global.hp_tank, Sprite::spr_bigship01_mask, VALUE_TANK, 2);
    self.thruster_left = -1;
    self.thruster_right = -1;
    self.thruster_bottom = -1;
    // Alarms 0 and 2 each repeat every 120 steps, so the fans come in pairs 10 steps apart: at 10
    // and 20, 130 and 140, and so on. Alarms 4 and 5 run once: the tank stops at 120 and sinks
    // again at 360, a hold of 240 steps, while it goes on steering and firing.
    self.alarm[0] = 10;
    self.alarm[2] = 20;
    self.alarm[1] = 5;
    self.alarm[3] = 5;
    self.alarm[4] = 120;
    self.alarm[5] = 360;
    Enter(Lane());
}

void vns_Object_obj_tank_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Thrusters(kTankFlames);
    event_inherited();
}

void vns_Object_obj_tank_Alarm_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    tank_fire();
    self.alarm[0] = 120;
}
void vns_Object_obj_tank_Alarm_2(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    tank_fire();
    self.alarm[2] = 120;
}
void vns_Object_obj_tank_Alarm_1(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Exhausts(Object::obj_p2_expires, false);
}
void vns_Object_obj_tank_Alarm_3(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Steer();
}
void vns_Object_obj_tank_Alarm_4(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.vspeed = 0;
}
void vns_Object_obj_tank_Alarm_5(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.vspeed = 1;
}

void vns_Object_obj_tank_Destroy_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    DestroyFlames();
    event_inherited();
}

// A fan of five below the tank, carried along by its own drift.
ScriptValue* vns_Script_tank_fire(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                  ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    if (instance_exists(Object::obj_player) > 0.5) {
        const Value x = self.x, y = self.y, hspeed = self.hspeed;
        for (double k : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
            const Value bullet = instance_create(x, y + 8, Object::obj_tank_bullet);
            // Only the sideways speed is set; the fall comes from the bullet's Create event. With
            // the tank drifting at 0.5 the five speeds are -0.5, 0, 0.5, 1 and 1.5.
            for (With with(integer(bullet)); with.next();) self.hspeed = k + hspeed;
        }
    }
    return script.Return();
}

// --- The leviathan ---

void vns_Object_obj_leviathan_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    BossCreate(global.hp_leviathan, Sprite::spr_bigship04_mask, VALUE_LEVIATHAN, 2);
    self.thruster_left = -1;
    self.thruster_right = -1;
    self.thruster_bottom = -1;
    // Alarms 0, 2, 6, 7, 8 and 9 start 10 steps apart and each repeats after 120, which makes
    // bursts of six aimed shots: 120 to 170, then 240 to 290. The first shot falls due as alarm 4
    // ends the descent.
    self.alarm[0] = 120;
    self.alarm[2] = 130;
    self.alarm[1] = 5;
    self.alarm[3] = 5;
    self.alarm[4] = 120;
    self.alarm[5] = 360;
    self.alarm[6] = 140;
    self.alarm[7] = 150;
    self.alarm[8] = 160;
    self.alarm[9] = 170;
    Enter(Lane());
}

void vns_Object_obj_leviathan_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Thrusters(kLeviathanFlames);
    event_inherited();
}

void vns_Object_obj_leviathan_Alarm_0(CObjectInstance* s, CObjectInstance* o) { Event event(s, o); AimedShot(0); }
void vns_Object_obj_leviathan_Alarm_2(CObjectInstance* s, CObjectInstance* o) { Event event(s, o); AimedShot(2); }
void vns_Object_obj_leviathan_Alarm_6(CObjectInstance* s, CObjectInstance* o) { Event event(s, o); AimedShot(6); }
void vns_Object_obj_leviathan_Alarm_7(CObjectInstance* s, CObjectInstance* o) { Event event(s, o); AimedShot(7); }
void vns_Object_obj_leviathan_Alarm_8(CObjectInstance* s, CObjectInstance* o) { Event event(s, o); AimedShot(8); }
void vns_Object_obj_leviathan_Alarm_9(CObjectInstance* s, CObjectInstance* o) { Event event(s, o); AimedShot(9); }
void vns_Object_obj_leviathan_Alarm_1(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Exhausts(Object::obj_p4_expires, false);
}
void vns_Object_obj_leviathan_Alarm_3(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    Steer();
}
void vns_Object_obj_leviathan_Alarm_4(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.vspeed = 0;
}
void vns_Object_obj_leviathan_Alarm_5(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.vspeed = 1;
}
void vns_Object_obj_leviathan_Destroy_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    DestroyFlames();
    event_inherited();
}

// --- The deathwing ---

void vns_Object_obj_deathwing_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    BossCreate(global.hp_deathwing, Sprite::spr_bigship03_mask, VALUE_DEATHWING, 1);
    // Nothing sets alarms 0 and 2 again, so there are just two rings, at 210 and 240, both within
    // the hold from 180 to 270.
    self.alarm[0] = 210;
    self.alarm[2] = 240;
    self.alarm[1] = 5;
    self.alarm[4] = 180;
    self.alarm[5] = 270;
    Enter(320);
}

void vns_Object_obj_deathwing_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    event_inherited();
}

void vns_Object_obj_deathwing_Alarm_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    deathwing_fire(0);
}
void vns_Object_obj_deathwing_Alarm_2(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    // Starting at 10 puts this ring's shots midway between the directions of the first.
    deathwing_fire(10);
}
void vns_Object_obj_deathwing_Alarm_1(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    // This boss also climbs, so its puffs have to change ends with its direction.
    Exhausts(Object::obj_p3_expires, true);
}
void vns_Object_obj_deathwing_Alarm_4(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.vspeed = 0;
}
void vns_Object_obj_deathwing_Alarm_5(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.vspeed = -1;
}

// A ring of shots 20 degrees apart from the start angle.
ScriptValue* vns_Script_deathwing_fire(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                       ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    if (instance_exists(Object::obj_player) > 0.5) {
        const Value x = self.x, y = self.y;
        // 360 is left out because it would double the shot at 0: a start of 0 gives 0 to 340 and a
        // start of 10 gives 10 to 350, 18 shots each.
        for (Value d = script.argument(0); d < 360; d = d + 20) {
            const Value bullet = instance_create(x, y, Object::obj_deathwing_bullet);
            // The bullet's speed is already set by its Create event; only the heading is given
            // here.
            for (With with(integer(bullet)); with.next();) self.direction = d;
        }
    }
    return script.Return();
}

}  // namespace Vimble
