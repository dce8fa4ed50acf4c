// The rock field: nine classes of rock that enter where the scroll brings new
// things in and break into smaller ones when destroyed on the screen, the
// megarock that lays a cluster of them in one step, and the factory that tops
// the field up towards the count the density curve asks for.
#include <cmath>
#include <initializer_list>

#include "game/GameNumbers.h"
#include "game/flow/Flow.h"
#include "game/playfield/Playfield.h"
#include "vimble/GameCodeLinks.h"
#include "vimble/GameIndex.h"

namespace Vimble {

namespace {

namespace Object = GameIndex::Object;
namespace Sprite = GameIndex::Sprite;
namespace States = GameIndex::Script;
using flow::FirstOf;

using Numbers::MULTI_PLAYER;
using Numbers::SINGLE_ARCADE;
using Numbers::SINGLE_SURVIVAL;
constexpr double CHANCE_ROCKGEM = 0.5;
constexpr double CHANCE_MEGAROCK = 1.0 / 200;
constexpr double ROCK_SPIN_CHANCE_MIN = 0.025;
constexpr double ROCK_SPIN_CHANCE_MAX = 0.5;
constexpr double ROCK_MAX_SPIN = 1;
constexpr int ALARM_TIMEOUT = 60;
constexpr double kRocksMaxTimed = 25;
constexpr double kRampTime = 180;
// The double nearest 2 pi, and the game's literal a little below pi that the
// cluster's angles are made with.
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.14159265358979;

// The live-rock count is the first factory's, written back to every factory;
// without a factory nothing counts.
void CountRocks(double change) {
    if (!(instance_exists(Object::obj_rock_factory) > 0.5)) return;
    const Value rocks = FirstOf(Object::obj_rock_factory, [] { return Value(self.rocks); }) + change;
    for (With with(Object::obj_rock_factory); with.next();) self.rocks = rocks;
}

Value ControllerStateTime() {
    return FirstOf(Object::obj_controller, [] { return Value(self.state_time); });
}

// The states in which nothing new enters the field.
bool FieldWaits() {
    const int64_t state = integer(FirstOf(Object::obj_controller, [] { return Value(self.state_index); }));
    return state == States::st_game_multi_win || state == States::st_game_multi_mission_failed ||
           state == States::st_game_story;
}

// A fragment starts where its parent died, a little faster than it, spinning
// one way or the other; the sign is added to the spin, not multiplied.
void Fragment(const Value& id, const Value& x, const Value& y, const Value& vspeedBase, const Value& factor,
              const Value& hspeed) {
    if (id == -1) return;
    const Value stateTime = ControllerStateTime();
    for (With with(integer(id)); with.next();) {
        self.x = x;
        self.y = y;
        self.vspeed_base = factor * vspeedBase;
        self.hspeed = hspeed;
        const Value most = stateTime / 60000 / self.weight + 0.25;
        // The two draws in the script's order: C++ leaves an operator's operands unordered.
        const Value turn = choose(1, -1);
        self.angular_velocity = turn + random_range(0.25, most);
    }
}

void RockClass(int weight, std::initializer_list<int> sprites = {}) {
    if (sprites.size() == 3)
        self.sprite_index = choose(sprites.begin()[0], sprites.begin()[1], sprites.begin()[2]);
    else if (sprites.size() == 4)
        self.sprite_index = choose(sprites.begin()[0], sprites.begin()[1], sprites.begin()[2], sprites.begin()[3]);
    else if (sprites.size() == 2)
        self.sprite_index = choose(sprites.begin()[0], sprites.begin()[1]);
    event_inherited();
    self.weight = weight;
}

// A cluster member shares the megarock's fall and drift and does not spin.
void Member(const Value& id, const Value& x, const Value& y, const Value& vspeedBase, const Value& hspeed) {
    if (id != -1)
        for (With with(integer(id)); with.next();) {
            self.x = x;
            self.y = y;
            self.vspeed_base = vspeedBase;
            self.angular_velocity = 0;
            self.hspeed = hspeed;
            self.is_megarock = 1;
        }
    CountRocks(1);
}

}  // namespace

void vns_Object_obj_rock_base_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    event_inherited();
    self.image_speed = 0;
    self.value = 100;
    self.weight = 1;
    self.angular_velocity = 0;
    self.is_megarock = 0;
    if (sign(global.scroll_speed) == 1)
        self.y = -Value(self.hh);
    else
        self.y = Value(view_hview[0]) + self.hh;
    self.x = irandom_range(self.hw, Value(view_wview[0]) - self.hw);
    self.vspeed_base = random_range(0, 1);
    freefall(global.rock_speed);
    const Value side = choose(-1, 1);
    self.hspeed = side * power(random(1), 4);
    if (Magnitude(self.hspeed) < 0.005) self.hspeed = 0;
    hspeed_lock(0);
    self.image_xscale = choose(1, -1);
}

void vns_Object_obj_rock_base_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    freefall(global.rock_speed);
    self.image_angle += self.angular_velocity;
    event_inherited();
}

void vns_Object_obj_rock_base_Destroy_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (self.y < Value(view_hview[0])) rock_death();
    event_inherited();
    CountRocks(-1);
    if (self.is_megarock > 0.5 && random(1) < CHANCE_ROCKGEM) {
        const Value gem = instance_create(self.x, self.y, Object::obj_gem);
        const Value hspeed = self.hspeed;
        if (gem != -1)
            for (With with(integer(gem)); with.next();) {
                self.hspeed = hspeed + random_range(-0.5, 0.5);
                self.vspeed_base = random_range(0, 0.5);
            }
    }
}

void vns_Object_obj_rock_1_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    RockClass(1, {Sprite::spr_rock_16x16_01, Sprite::spr_rock_16x16_02, Sprite::spr_rock_16x16_03});
}
void vns_Object_obj_rock_2_Create_0(CObjectInstance* s, CObjectInstance* o) { Event event(s, o); RockClass(2); }
void vns_Object_obj_rock_3_Create_0(CObjectInstance* s, CObjectInstance* o) { Event event(s, o); RockClass(3); }
void vns_Object_obj_rock_4_Create_0(CObjectInstance* s, CObjectInstance* o) { Event event(s, o); RockClass(4); }
void vns_Object_obj_rock_5_Create_0(CObjectInstance* s, CObjectInstance* o) { Event event(s, o); RockClass(5); }
void vns_Object_obj_rock_6_Create_0(CObjectInstance* s, CObjectInstance* o) { Event event(s, o); RockClass(6); }
void vns_Object_obj_rock_7_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    RockClass(7, {Sprite::spr_rock_48x48_01, Sprite::spr_rock_48x48_02, Sprite::spr_rock_48x48_03,
                  Sprite::spr_rock_48x48_04});
}
void vns_Object_obj_rock_8_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    RockClass(8, {Sprite::spr_rock_56x32_01, Sprite::spr_rock_56x32_02});
}
void vns_Object_obj_rock_9_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    RockClass(9, {Sprite::spr_rock_56x48_01, Sprite::spr_rock_56x48_02});
}

// The dying rock's own destruction is already under way, so it is not
// destroyed a second time here.
ScriptValue* vns_Script_rock_death(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                   ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    if (!(self.weight > 3)) return script.Return();
    const Value x = self.x, y = self.y, base = self.vspeed_base, hspeed = self.hspeed;
    switch (integer(self.weight)) {
        case 4:
        case 5: {
            const Value f = instance_create(x, y, Object::obj_rock_1);
            const Value factor = random_range(1, 1.25);
            Fragment(f, x, y, base, factor, hspeed * 0.25 + random_range(-0.25, 0.25));
            CountRocks(1);
            break;
        }
        case 6:
        case 7: {
            Value d = random_range(0.25, 0.5);
            for (int k = 0; k < 2; ++k) {
                const Value f = instance_create(x, y, Object::obj_rock_1);
                const Value factor = random_range(1, 1.25);
                Fragment(f, x, y, base, factor, hspeed * 0.5 + d);
                d = -d;
                CountRocks(1);
            }
            break;
        }
        case 8: {
            const Value f = instance_create(x, y, Object::obj_rock_1);
            const Value factor = random_range(1, 1.3);
            Fragment(f, x, y, base, factor, hspeed * 0.5 + random_range(-0.25, 0.25));
            Value d = random_range(0.25, 0.5);
            for (int k = 0; k < 2; ++k) {
                const Value g = instance_create(x, y, Object::obj_rock_2);
                const Value factor2 = random_range(1, 1.25);
                Fragment(g, x, y, base, factor2, hspeed * 0.5 + d);
                d = -d;
            }
            CountRocks(3);
            break;
        }
        case 9: {
            const Value f = instance_create(x, y, Object::obj_rock_2);
            const Value d = random_range(0.25, 0.5);
            const Value factor = random_range(1, 1.3);
            Fragment(f, x, y, base, factor, hspeed * 0.5 + d);
            const Value g = instance_create(x, y, Object::obj_rock_3);
            const Value factor2 = random_range(1, 1.25);
            Fragment(g, x, y, base, factor2, hspeed * 0.5 - d);
            CountRocks(2);
            break;
        }
        default: break;
    }
    return script.Return();
}

// A ring of big rocks around a core of middle-sized ones; the core's index
// runs on from the ring's real count, so its first member may take the last
// ring slot of the list (the rock itself lives on).
void vns_Object_obj_megarock_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.y = -75;
    self.x = irandom_range(100, Value(view_wview[0]) - 100);
    self.r = irandom_range(30, 75);
    self.vspeed_base = random_range(0, 1);
    self.vspeed = self.vspeed_base * global.rock_speed + global.scroll_speed;
    const Value side = choose(-0.5, 0.5);
    self.hspeed = side * power(sin(random(45)), 8);
    if (Magnitude(self.hspeed) < 0.005) self.hspeed = 0;
    hspeed_lock(0);
    self.offset = random(kTwoPi);
    const Value r = self.r;
    const Value n = r / 5;
    const Value m = Value(integer(r / 5)) >> 1;
    const Value cx = self.x, cy = self.y, base = self.vspeed_base, hspeed = self.hspeed;
    for (Value i = 0; i < n; i += 1) {
        const Value kind = choose(Object::obj_rock_6, Object::obj_rock_7, Object::obj_rock_8, Object::obj_rock_9);
        const Value rock = instance_create(cx, cy, kind);
        self.rock[integer(i)] = rock;
        const Value a = (i + i) * kPi / n + self.offset;
        const Value x = cx + cos(a) * random_range(r / 2, r);
        const Value y = cy + sin(a) * random_range(r / 2, r);
        Member(rock, x, y, base, hspeed);
    }
    self.offset = random(kTwoPi);
    for (Value i = n; i < n + m; i += 1) {
        const Value kind = choose(Object::obj_rock_3, Object::obj_rock_4, Object::obj_rock_5);
        const Value rock = instance_create(cx, cy, kind);
        self.rock[integer(i)] = rock;
        const Value a = (i + i) * kPi / m + self.offset;
        const Value x = cx + cos(a) * random_range(0, r / 2);
        const Value y = cy + sin(a) * random_range(0, r / 2);
        Member(rock, x, y, base, hspeed);
    }
}

void vns_Object_obj_megarock_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    instance_destroy();
}

// How many rocks the field should hold. An arcade wave starts thin, ramps up
// to its plateau, falls to nothing and stays empty while the last rocks
// leave; the timed modes rise for three minutes and stay there. Another mode
// leaves the caller's preset.
ScriptValue* vns_Script_get_rock_count_for_distance(CObjectInstance* s, CObjectInstance* o, ScriptValue* result,
                                                    int argc, ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    const Value distance = script.argument(0);
    switch (integer(global.game_mode)) {
        case MULTI_PLAYER:
        case SINGLE_SURVIVAL: return script.Return(min(kRocksMaxTimed, distance / kRampTime * 18 + 7));
        case SINGLE_ARCADE: {
            const Value p = 100 - distance;
            const Value plateau = lerp(5, 85, (min(20, global.game_wave) - 1) / 20);
            const Value low = global.rock_min, high = global.rock_max;
            if (p < 5) return script.Return(low);
            if (p < 90 - plateau) return script.Return(low + (high - low) / ((90 - plateau) - 5) * (p - 5));
            if (p < 90) return script.Return(high);
            if (p < 95) return script.Return(high - (p - 90) * high / 5);
            return script.Return(0);
        }
        default: return script.Return();
    }
}

ScriptValue* vns_Script_normal_dist(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                    ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    const Value x = script.argument(0), mu = script.argument(1), sigma = script.argument(2);
    const Value a = -power(x - mu, 2);
    const Value b = power(sigma, 2);
    const Value e = a / (b * 2);
    return script.Return(1 / (sigma * sqrt(kTwoPi)) * exp(e));
}

ScriptValue* vns_Script_log_normal_dist(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                        ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    const Value x = script.argument(0), mu = script.argument(1), sigma = script.argument(2);
    const Value a = -power(ln(x) - mu, 2);
    const Value b = power(sigma, 2);
    const Value e = a / (b * 2);
    return script.Return(1 / (x * sqrt(kTwoPi) * sigma) * exp(e));
}

void vns_Object_obj_rock_factory_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.image_speed = 0;
    self.rocks = 0;
    self.behind = 0;
    self.alarm[0] = 1;
    self.rate = 90;
}

// One rock (rarely a cluster) per firing while the field is short; the more
// are missing the sooner the next. With nothing missing the interval eases
// out towards the time a rock takes to fall through at the scroll alone; a
// field that does not scroll eases out to 90 steps, so the factory keeps firing.
void vns_Object_obj_rock_factory_Alarm_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    if (FieldWaits()) {
        self.alarm[0] = ALARM_TIMEOUT;
        return;
    }
    if (instance_exists(Object::obj_blast) > 0.5) {
        self.alarm[0] = self.rate;
        return;
    }
    const Value target = get_rock_count_for_distance(global.distance);
    self.behind = max(0, target - self.rocks);
    if (self.behind > 0) {
        if (random(1) < CHANCE_MEGAROCK) {
            instance_create(0, 0, Object::obj_megarock);
        } else {
            const Value kind = choose(Object::obj_rock_1, Object::obj_rock_2, Object::obj_rock_3, Object::obj_rock_4,
                                      Object::obj_rock_5, Object::obj_rock_6, Object::obj_rock_7, Object::obj_rock_8,
                                      Object::obj_rock_9);
            const Value rock = instance_create(0, 0, kind);
            const Value stateTime = ControllerStateTime();
            const bool arcade = global.game_mode == SINGLE_ARCADE;
            const Value wave = global.game_wave;
            if (rock != -1)
                for (With with(integer(rock)); with.next();) {
                    const Value w = arcade ? wave : stateTime / (self.weight * 3000);
                    if (random(1) < min(w * ROCK_SPIN_CHANCE_MIN, ROCK_SPIN_CHANCE_MAX) &&
                        instance_exists(Object::obj_player) > 0.5) {
                        const Value cap = clamp(w / (Value(integer(self.weight)) * 8), 0.1, ROCK_MAX_SPIN);
                        const Value turn = choose(-1, 1);
                        self.angular_velocity = turn * random_range(0.1, cap);
                    }
                }
            self.rocks += 1;
        }
    }
    const Value scroll = global.scroll_speed;
    if (self.behind > 0) {
        const Value fall = sign(scroll) * 2 * global.rock_speed + scroll;
        const Value crossing = Value(view_hview[0]) / Magnitude(fall);
        self.rate = clamp(crossing / (self.behind + 1), 1, 90);
    } else {
        const bool still = Magnitude(scroll) == 0;
        self.rate = min(self.rate / 0.9, still ? Value(90) : 90 / Magnitude(scroll));
    }
    self.alarm[0] = self.rate;
}

}  // namespace Vimble
