// The attack waves: a grid of bats entering column by column, each column a
// file that weaves as it falls, a few of them shooting; and one or two bombers
// crossing the screen in one of four formations.
#include "game/enemies/Enemies.h"

namespace Vimble {

namespace {

using namespace Enemies;
namespace Scr = GameIndex::Script;
namespace Sprite = GameIndex::Sprite;

// Both ends are included: a wave draws one to four shooter entries.
constexpr int BAT_SHOT_MIN = 1, BAT_SHOT_MAX = 4;
constexpr double Pi = 3.14159265358979323846;

// Runs once, on the state's first run, and leaves the per-column arrays the later runs read. Bats
// are numbered column by column, i * count + j, so the shuffled numbers 0 to waves * count - 1
// name distinct shooters.
void BatWaveSetup() {
    const int64_t waves = integer(self.waves), count = integer(self.count);
    const int64_t shots = integer(self.shots);
    const Value list = ds_list_create();
    for (int64_t k = 0; k < waves * count; ++k) ds_list_add(list, k);
    ds_list_shuffle(list);
    // More shooters than bats read 0 past the end: bat 0 is matched again.
    for (int64_t k = 0; k < shots; ++k) self.shooters[k] = ds_list_find_value(list, k);
    ds_list_destroy(list);
    self.distance_delta = 0;
    // The draw below takes only places still at 0, so all must be cleared first; with as many
    // places as columns, a free one is left for each.
    for (int64_t k = 0; k < waves; ++k) self.chosen[k] = 0;
    const Value width = view_wview[0];
    for (int64_t k = 0; k < waves; ++k) {
        // The columns enter in a random order; r is this column's place in it.
        int64_t r;
        do {
            r = integer(irandom(waves - 1));
        } while (self.chosen[r] != 0);
        self.chosen[r] = 1;
        for (int64_t j = 0; j < count; ++j) {
            // The run after which the bat enters: columns start 30 runs apart, bats in a column 8.
            // With r = 2 and j = 3 that is 60 + 24 = 84, so the bat enters when distance_delta
            // reaches 85.
            self.timeattack(k, j) = r * 30 + j * 8;
            self.objs(k, j) = -1;
        }
        // The amplitude of the weave, at most a quarter of a column's width. A bat may start at
        // either extreme of its swing, so it strays up to twice this, about half a column, from
        // the centre where it enters. One column draws a factor from 0.25 to 1; four columns
        // always get 1.
        self.wave_length[k] =
            (width - 64) / Value(4 * waves) * random_range(1 - (4 - Value(waves)) * 0.25, 1);
        const Value sense = choose(1, -1);
        // Radians per run; the sign decides which way the phase turns. With one column a full
        // swing takes 240 to 720 runs, with three 80 to 240.
        self.wave_speed[k] = sense * random_range(waves * Pi / 360, waves * Pi / 120);
        self.wave_offset[k] = random(2 * Pi);
    }
}

// How many entries of the shooters name this bat: each draws its height anew.
int ShooterEntries(int64_t number, int64_t shots) {
    // The result is 0 or 1 unless the shots outnumber the bats: with 2 bats and 4 shots, bat 0 has
    // 3 entries.
    int n = 0;
    for (int64_t k = 0; k < shots; ++k)
        if (self.shooters[k] == number) ++n;
    return n;
}

}  // namespace

// obj, waves and count have to be filled in before the state first runs: with obj still at -1, or
// with no bats to send, that run destroys the wave.
void vns_Object_obj_vattack_wave_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.obj = -1;
    self.count = 0;
    self.waves = 0;
    self.created = 0;
    self.timeattack[0] = -1;
    self.distance_delta = 0;
    self.objs[0] = -1;
    self.shots = irandom_range(BAT_SHOT_MIN, BAT_SHOT_MAX);
    self.shooters[0] = -1;
    state_init(Scr::st_bat_wave);
}

void vns_Object_obj_vattack_wave_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    state_machine();
}

ScriptValue* vns_Script_st_bat_wave(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                    ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    // A wave handed no kind of enemy has nothing to send.
    if (self.obj < 0) {
        instance_destroy();
        return script.Return(1);
    }
    if (self.state_time == 0) BatWaveSetup();
    const int64_t waves = integer(self.waves), count = integer(self.count);
    const int64_t shots = integer(self.shots);
    // Raised before the test below, so a bat with entry time 0 enters on the first run.
    self.distance_delta += 1;
    const Value delta = self.distance_delta;
    const Value width = view_wview[0], height = view_hview[0];
    if (self.created < Value(waves * count)) {
        for (int64_t i = 0; i < waves; ++i)
            for (int64_t j = 0; j < count; ++j) {
                // An entry keeps its id after the bat is gone, so no bat is sent twice.
                if (self.objs(i, j) != -1 || !(self.timeattack(i, j) < delta)) continue;
                // The centre of column i: with a width of 640 and 3 columns, x is 128, 320 and
                // 512.
                const Value x = 32 + (width - 64) * Value(2 * i + 1) / Value(2 * waves);
                const Value bat = instance_create(x, 0, integer(self.obj));
                self.objs(i, j) = bat;
                for (With with(integer(bat)); with.next();) {
                    self.i = i;
                    self.j = j;
                }
                const int entries = ShooterEntries(i * count + j, shots);
                for (int e = 0; e < entries; ++e) {
                    // Drawn before self becomes the bat. With several entries the last height
                    // drawn stands.
                    const Value at = irandom_range(32, height - 32);
                    for (With with(integer(bat)); with.next();) {
                        self.shooter = 1;
                        self.shoot_at_y = at;
                    }
                }
                self.created += 1;
            }
    }
    // Every bat of a column follows one weaving path, each as far behind as it entered later.
    int alive = 0;
    for (int64_t i = 0; i < waves; ++i) {
        const Value length = self.wave_length[i], speed = self.wave_speed[i], offset = self.wave_offset[i];
        for (int64_t j = 0; j < count; ++j) {
            const Value bat = self.objs(i, j);
            if (bat == -1 || !(instance_exists(bat) > 0.5)) continue;
            // The derivative of length * sin(offset + speed * t), t being the runs since this
            // bat's entry time; added up step by step, it gives the sideways swing.
            const Value hspeed = length * speed * cos(offset + speed * (delta - self.timeattack(i, j)));
            for (With with(integer(bat)); with.next();) self.hspeed = hspeed;
            ++alive;
        }
    }
    // The wave has to outlive its bats because it steers them. An empty screen isn't enough to end
    // it while later bats are still to enter.
    if (self.created == Value(waves * count) && alive == 0) instance_destroy();
    return script.Return(1);
}

void vns_Object_obj_hattack_wave_Create_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    self.obj = -1;
    self.count = 1;
    self.created = 0;
    self.timeattack[0] = -1;
    self.distance_delta = 0;
    self.wave_type = -1;
    // The second bomber's delay, 0 to 60 runs; a lone bomber doesn't use it.
    self.wave_stagger = irandom(60);
    self.objs[0] = -1;
    state_init(Scr::st_bomber_wave);
}

void vns_Object_obj_hattack_wave_Step_0(CObjectInstance* s, CObjectInstance* o) {
    Event event(s, o);
    state_machine();
}

ScriptValue* vns_Script_st_bomber_wave(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                       ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    // A wave handed no kind of enemy has nothing to send.
    if (self.obj < 0) {
        instance_destroy();
        return script.Return(1);
    }
    const Value width = view_wview[0], height = view_hview[0];
    if (self.state_time == 0) {
        self.distance_delta = 0;
        // The least height difference between two bombers in types 1 and 2: with a view 480 high
        // it is 60, and heights run from 32 to 272.
        const Value gap = height >> 3;
        const Value h1 = irandom(height >> 1) + 32;
        // Type 0 sends one bomber, type 1 two the same way at different heights, type 2 two in
        // opposite directions at different heights, type 3 two in opposite directions at one
        // height.
        self.wave_type = irandom(3);
        const int64_t type = integer(self.wave_type);
        // Starting equal to h1 makes the loop below draw at least once.
        Value h2 = h1;
        if (type != 0) {
            self.count = 2;
            while (Magnitude(h2 - h1) < gap) h2 = irandom(height >> 1) + 32;
        }
        const Value speed = type == 3 ? choose(-2, 2) : choose(2, -2);
        self.wave_speeds[0] = speed;
        self.wave_positions[0] = h1;
        self.timeattack[0] = 0;
        if (type != 0) {
            self.wave_speeds[1] = type == 1 ? speed : -speed;
            self.wave_positions[1] = type == 3 ? h1 : h2;
            self.timeattack[1] = self.wave_stagger;
        }
        // Has to follow the choice of type, which may raise count to 2; the launch loop reads each
        // of these entries.
        for (int64_t k = 0; k < integer(self.count); ++k) self.objs[k] = -1;
    }
    self.distance_delta += 1;
    const Value delta = self.distance_delta;
    const int64_t count = integer(self.count);
    if (self.created < count) {
        for (int64_t k = 0; k < count; ++k) {
            if (self.objs[k] != -1 || !(self.timeattack[k] < delta)) continue;
            // The x of 0 is provisional: the edge is set below from the sign of the speed.
            const Value bomber = instance_create(0, self.wave_positions[k], integer(self.obj));
            self.objs[k] = bomber;
            const Value speed = self.wave_speeds[k];
            // It comes in at the edge it flies away from.
            for (With with(integer(bomber)); with.next();) {
                self.hspeed = speed;
                if (speed > 0) {
                    self.sprite_index = Sprite::spr_bomber_LR;
                    self.x = -8;
                } else {
                    self.sprite_index = Sprite::spr_bomber_RL;
                    self.x = width + 8;
                }
            }
            self.created += 1;
        }
    }
    // Unlike the bats, bombers aren't steered after launch, so the wave ends in the run that sends
    // the last one.
    if (self.created == count) instance_destroy();
    return script.Return(1);
}

}  // namespace Vimble
