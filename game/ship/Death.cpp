// How a ship dies: the touch marks it dead, throws off its wreck and its
// pilot and silences everything it had running; its next step blows it up,
// takes a life in the mode being played and, a second later, blinks it back
// in or, on the last life, removes it after its death blast.
#include "game/ship/Ship.h"

namespace Vimble {

namespace {

using namespace Ship;
namespace Object = GameIndex::Object;
namespace Sound = GameIndex::Sound;
namespace Scr = GameIndex::Script;

// Counted in state_time, which the state below compares for equality, so the ship leaves the state
// on the step where the count is exactly 60.
constexpr int kDeathSteps = 60;
constexpr int ACHIEVEMENT_DEATHS = 0;

// Any value other than 2, 3 or 4 gets the first player's wreck, including the 0 that the ship's
// Create event starts with.
int WreckOf(const Value& player) {
    if (player == 4) return Object::obj_p4_death;
    if (player == 3) return Object::obj_p3_death;
    if (player == 2) return Object::obj_p2_death;
    return Object::obj_p1_death;
}

// The particle system belongs to the controller, so the loop steps into it to make self.system its
// own field.
void ClearEmitter(const Value& controller, const Value& emitter) {
    if (!Names(controller)) return;
    for (With with(integer(controller)); with.next();) part_emitter_clear(self.system, emitter);
}

// A life of the count given; true when none is left.
template <typename Count>
bool TakeLife(const Count& count) {
    // The assignment writes through to the variable passed in. From 3 it leaves 2 and gives false;
    // from 1 or 0 it leaves 0 and gives true, so the count stays at zero or above.
    count = max(0, count - 1);
    return count == 0;
}

}  // namespace

ScriptValue* vns_Script_die(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                            ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    // Several collision events run this script, so a second touch finds alive at 0 and leaves
    // without another wreck or pilot.
    if (global.game_over > 0.5 || !(integer(self.alive) > 0)) return script.Return();
    self.alive = 0;
    if (Exists(self.speech)) DestroyNamed(self.speech);

    // Copied first because inside the loops below self is the wreck or the pilot, no longer the
    // ship.
    const Value x = self.x, y = self.y, hs = self.hspeed, vs = self.vspeed, scroll = global.scroll_speed;
    const Value wreck = instance_create(x, y, WreckOf(self.player));
    if (Names(wreck))
        for (With with(integer(wreck)); with.next();) {
            self.hspeed = hs * 0.25;
            // With vs 4 and scroll 2 this gives 0.5 - 0.25 = 0.25.
            self.vspeed = vs * 0.125 - scroll * 0.125;
            self.friction = 0.03;
        }

    if (Exists(self.thrusting)) {
        DestroyNamed(self.thrusting);
        // The Destroy event tests this field again, so it must not go on naming the destroyed
        // instance.
        self.thrusting = -1;
    }
    if (Exists(self.flaring)) {
        DestroyNamed(self.flaring);
        self.flaring = -1;
    }
    self.ship_xspeed = SHIP_SPEED;
    self.ship_yspeed = SHIP_SPEED;
    self.grinding = 0;
    // Sparks already in flight finish their lives.
    ClearEmitter(self.p_grind_l, self.p_emitter_l);
    ClearEmitter(self.p_grind_r, self.p_emitter_r);
    self.cannon_charging = 0;
    // Every ship's grinding loop stops, not only this one's.
    if (audio_is_playing(Sound::sfx_grind) > 0.5) audio_stop_sound(Sound::sfx_grind);
    global.thrust_time = 0;
    // This clears the current run; the longest and cumulative grind times that do_grind keeps are
    // untouched.
    if (PlayerIndex() >= 0) GrindTime(PlayerIndex()) = 0;

    // The pilot bails out in the ship's colour, drifting down and spinning.
    const Value col = self.col;
    const Value pilot = instance_create(x, y, Object::obj_cosmonaut);
    if (Names(pilot))
        for (With with(integer(pilot)); with.next();) {
            self.image_blend = col;
            self.hspeed = clamp(hs * 0.5, 0, 1);
            // The floor of 0.2 makes the pilot sink even from a rising ship: vs -3 halves to -1.5
            // and is raised to 0.2.
            self.vspeed = clamp(vs * 0.5, 0.2, 1);
            self.angular_velocity = random_range(-10, 10);
            // Here self is the pilot, so this is the pilot's own controller; the inner loop enters
            // it to reach its spark type.
            const Value thrust = self.p_thrust;
            if (Names(thrust))
                for (With jet(integer(thrust)); jet.next();) part_type_colour1(self.spark, col);
        }
    return script.Return();
}

// st_prop0 carries the verdict from the first step to the last: 1 means the ship is removed,
// anything else that it returns to normal control.
ScriptValue* vns_Script_st_player_death(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                                        ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    if (self.state_time == 0) {
        // The ship is hidden, not destroyed, because it has to keep running this state until the
        // count ends.
        self.image_alpha = 0;
        static const int sounds[] = {Sound::snd_explode_a, Sound::snd_explode_b, Sound::snd_explode_c,
                                     Sound::snd_explode_d, Sound::snd_explode_e, Sound::snd_explode_f,
                                     Sound::snd_explode_g};
        // irandom includes its upper bound, so 0 to 6 covers the seven sounds; the range check
        // below keeps the index inside the array.
        const int64_t k = integer(irandom(6));
        audio_play_sound(sounds[k >= 0 && k <= 6 ? k : 0], 10, false);

        // Read before the ship's own speed is zeroed below, or the explosion would inherit no
        // drift from it.
        const Value hs = self.hspeed, vs = self.vspeed, scroll = global.scroll_speed;
        const Value explosion = instance_create(self.x, self.y, Object::obj_explosion);
        if (Names(explosion))
            for (With with(integer(explosion)); with.next();) {
                self.hspeed = hs * 0.5;
                self.vspeed = vs * 0.25 - scroll * 0.25;
                self.friction = 0.03;
            }
        self.hspeed = 0;
        self.vspeed = 0;

        // Once the game is over a death costs no life and is not counted, but the ship is still
        // marked for removal.
        if (global.game_over > 0.5) {
            self.st_prop0 = 1;
        } else {
            // Stays true for the three modes listed; any other mode takes no life and adds nothing
            // to the death count.
            bool counted = true;
            switch (integer(global.game_mode)) {
                case SINGLE_ARCADE:
                    if (TakeLife(global.lives_arcade)) self.st_prop0 = 1;
                    global.score_multiplier = 1;
                    break;
                case SINGLE_SURVIVAL:
                    if (TakeLife(global.lives_survival)) self.st_prop0 = 1;
                    global.score_multiplier = 1;
                    break;
                case MULTI_PLAYER:
                    // A ship of no player has no entry to take a life from.
                    if (PlayerIndex() >= 0 && TakeLife(global.lives[PlayerIndex()])) self.st_prop0 = 1;
                    break;
                default: counted = false; break;
            }
            if (counted) {
                global.achievements_deaths += 1;
                RunScript(Scr::check_achievements, ACHIEVEMENT_DEATHS);
            }
        }
    }

    if (!(global.game_over > 0.5) && self.state_time < kDeathSteps) {
        // This relies on the life having been taken earlier in the same step, since st_prop0 is
        // set there.
        if (self.st_prop0 == 1 && self.state_time == 0) {
            self.blast = instance_create(self.x, self.y, Object::obj_deathblast);
            PlayAt(Sound::snd_megablast, 1);
            const Value ship = self.id;
            if (Names(self.blast))
                for (With with(integer(self.blast)); with.next();) self.ship = ship;
        }
    } else if (self.state_time == kDeathSteps) {
        if (self.st_prop0 == 1) {
            // Destroying the ship runs its Destroy event, which frees the hitbox, emitters and
            // spark controllers.
            instance_destroy();
            self.next_state = Scr::st_default;
        } else {
            self.next_state = Scr::st_normal_control;
        }
        // The step that changes state returns 0 and skips the scroll easing below; the others
        // return 1.
        return script.Return(0);
    }

    // A faster scroll eases down by a factor of 1.05 a step: from 1.5 times SCROLL_SPEED it
    // arrives on the ninth step. A slower one is raised to SCROLL_SPEED at once by max.
    if (global.scroll_speed != SCROLL_SPEED) global.scroll_speed = max(global.scroll_speed / 1.05, SCROLL_SPEED);
    return script.Return(1);
}

}  // namespace Vimble
