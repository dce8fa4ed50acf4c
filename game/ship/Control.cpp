// The state a ship flies in: one run is one step of its control. It ends a
// finished battle, blinks the ship in, steers it inside the play area from the
// d-pad or the stick, and only once the ship is alive fires, thrusts and keeps
// the flame and the flare beside it; grinding is looked for in every step.
#include "game/ship/Ship.h"

namespace Vimble {

namespace {

using namespace Ship;
namespace Sound = GameIndex::Sound;
namespace Sprite = GameIndex::Sprite;
namespace Scr = GameIndex::Script;

constexpr double kSecond = 1.0 / 60;

// A direction is held when its value, cut to a whole number, is positive.
bool Held(const Value& v) { return integer(v) > 0; }

// The stick's deflection as a fraction of its calibrated extreme on that side.
Value Scaled(const Value& raw, const Value& low, const Value& high) {
    if (raw < 0) return clamp(raw * (-1 / low), -1, 1);
    return clamp(raw * (1 / high), -1, 1);
}

// One axis of steering. Digital input wins when exactly one of its two
// directions is held; otherwise the stick, beyond the dead zone. Each test
// looks at where the ship will be after this step's motion, and never lets it
// onto or past a limit.
Value Steer(const Value& at, const Value& speed, bool forward, bool back, const Value& stick, const Value& deadzone,
            const Value& low, const Value& high) {
    if (forward != back) {
        if (forward && at + speed < high) return speed;
        if (back && at - speed > low) return -speed;
        return 0;
    }
    const Value to = at + speed * stick;
    if (Magnitude(stick) > deadzone && low < to && to < high) return speed * stick;
    return 0;
}

// Puts an effect the ship keeps beside itself where the ship will be, or makes
// it when there is none. A reference to one already gone is left as it is.
template <typename Ref>
void Place(const Ref& effect, const Value& object, double below) {
    const Value x = self.x + self.hspeed, y = self.y + below + self.vspeed;
    if (Names(effect)) {
        for (With with(integer(effect)); with.next();) {
            self.x = x;
            self.y = y;
        }
    } else {
        effect = instance_create(x, y, object);
    }
}

template <typename Ref>
void Remove(const Ref& effect) {
    if (!Names(effect)) return;
    DestroyNamed(effect);
    effect = -1;
}

void Thrust(bool held) {
    const bool battle = global.game_mode == MULTI_PLAYER;
    const bool single = global.game_mode == SINGLE_ARCADE || global.game_mode == SINGLE_SURVIVAL;
    if (!battle && !single) return;
    if (held) {
        if (single) {
            global.thrust_time += kSecond;
            global.cumulative_thrust_time += kSecond;
            global.longest_thrust = max(global.thrust_time, global.longest_thrust);
            if (self.player == 1) {
                global.achievements_longest_thrust =
                    max(global.achievements_longest_thrust, global.longest_thrust);
                global.achievements_cumulative_thrust =
                    max(global.achievements_cumulative_thrust, global.cumulative_thrust_time);
            }
            // Unbroken thrust raises the multiplier after 3, 8 and 14 seconds.
            if (global.score_multiplier < 4) {
                const Value was = global.score_multiplier;
                const Value t = global.thrust_time;
                const int now = t < 3 ? 1 : t < 8 ? 2 : t < 14 ? 3 : 4;
                global.score_multiplier = now;
                if (was != now && now >= 2) {
                    const int jingle[] = {Sound::sfx_score_multiply_x2, Sound::sfx_score_multiply_x3,
                                          Sound::sfx_score_multiply_x4};
                    PlayAt(jingle[now - 2], 0.75);
                }
            }
        }
        Remove(self.flaring);
        Place(self.thrusting, self.my_thrust, 16);
        self.ship_xspeed = min(self.ship_xspeed * 1.045, 4);
        self.ship_yspeed = min(self.ship_yspeed * 1.045, 4);
        if (single) global.scroll_speed = min(global.scroll_speed * 1.04, MAX_SCROLL_SPEED);
    } else {
        if (single) {
            global.thrust_time = 0;
            global.score_multiplier = 1;
        }
        self.ship_xspeed = max(self.ship_xspeed / 1.015, SHIP_SPEED);
        self.ship_yspeed = max(self.ship_yspeed / 1.015, SHIP_SPEED);
        if (single) global.scroll_speed = max(global.scroll_speed / 1.06, SCROLL_SPEED);
        Remove(self.thrusting);
    }
}

// Pushing up lights the flare below the ship; a single player's thrusting ship
// shows its flame instead.
void Flare(bool up, const Value& down) {
    if (!(global.game_mode == MULTI_PLAYER || self.thrusting == -1)) return;
    if ((up && !(down > 0.5)) || self.axish < STICK_UP_PAST_DEADZONE)
        Place(self.flaring, self.my_flare, 17);
    else
        Remove(self.flaring);
}

}  // namespace

ScriptValue* vns_Script_st_normal_control(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                          ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    const int64_t p = PlayerIndex();
    const bool battle = global.game_mode == MULTI_PLAYER;

    // A battle that has ended takes every ship out of play, the winners to their fly-off.
    if (battle && global.game_over > 0.5) {
        if (global.game_win[p] == 1) {
            if (Names(self.thrusting)) DestroyNamed(self.thrusting);
            if (Names(self.flaring)) DestroyNamed(self.flaring);
            self.next_state = Scr::st_win_control;
        } else {
            self.next_state = Scr::st_player_death;
        }
        self.alive = 0;
        return script.Return(3);
    }

    // Spawn blink: the white silhouette, invisible in steps 0 to 3 of every 8.
    if (self.state_time == 0) {
        self.sprite_index = Sprite::spr_player_mask;
        if (battle) self.image_blend = self.col;
    }
    if (self.state_time < SPAWN_STEPS)
        self.image_alpha = real_mod(self.state_time, SPAWN_FLASH) * 2 < SPAWN_FLASH ? 0 : 1;
    if (self.state_time == SPAWN_STEPS) {
        self.alive = 1;
        self.sprite_index = self.cached_sprite_index;
        self.image_alpha = 1;
        self.image_blend = WHITE;
    }
    if (self.state_time > SPAWN_STEPS && !(self.alive > 0.5)) {
        self.next_state = Scr::st_player_death;
        return script.Return(3);
    }

    // Controls and the stick, mapped from its round gate onto the square.
    const bool right = Held(global.p_right[p]), left = Held(global.p_left[p]);
    const bool up = Held(global.p_up[p]), down = Held(global.p_down[p]);
    const bool thrust = global.p_rs[p] > 0.5;
    self.c_vec[0] = Scaled(global.p_lstick_x[p], global.min_lstick_x[p], global.max_lstick_x[p]);
    self.c_vec[1] = Scaled(global.p_lstick_y[p], global.min_lstick_y[p], global.max_lstick_y[p]);
    const Value square = circle_to_square(self.c_vec, 0);
    self.axisv = square[0];
    self.axish = square[1];
    const Value deadzone = global.p_deadzone_l[p];

    // The drift of a bump in the battle where ships push each other.
    if (battle && global.game_mission == MISSION_DESTRUCTION && self.bump_impulse > 0) {
        bump(self.bump_impulse);
        self.bump_impulse = self.bump_impulse * 0.9;
        if (self.bump_impulse < 0.1) {
            self.bump_impulse = 0;
            self.bump_direction = -1;
        }
    }

    const Value hw = self.hw, hh = self.hh;
    self.hspeed = Steer(self.x, self.ship_xspeed, right, left, self.axisv, deadzone, hw + OVERSCANX,
                        Value(view_wview[0]) - OVERSCANX - hw);
    self.vspeed = Steer(self.y, self.ship_yspeed, down, up, self.axish, deadzone, hh + OVERSCANX, BOTTOM_LIMIT);

    if (self.alive > 0.5) {
        CannonStep();
        MegablastStep();
        Thrust(thrust);
        Flare(up, global.p_down[p]);
    }
    GrindStep();
    ChargingStep();
    return script.Return(1);
}

}  // namespace Vimble
