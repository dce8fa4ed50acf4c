// Death and rescue on the game's own code and data: ships that die and blink
// back in, the figures that fight, shout and are picked up, gems, power-ups,
// the winners' fly-off and the briefing's ships. The game opens straight into
// its game room with the master controller idle; things are placed through
// the game-code layer and the players' input arrays are what each test sets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Display.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Sound/Audio_Records.h"
#include "System/Window/Window.h"
#include "game/GameCode.h"
#include "game/GameNumbers.h"
#include "tests/GLTestSupport.h"
#include "tests/VimbleField.h"
#include "tools/FrameShot/FrameShot.h"

namespace Vimble {
// The tests run these game functions themselves, so their signatures are declared here by hand.
// Scripts take self, other, a result and the argument list; events take just self and other. In
// the collision events the second instance is the one touched: for the three pick-up events the
// tests pass a ship's hitbox, not the ship.
ScriptValue* vns_Script_die(CObjectInstance*, CObjectInstance*, ScriptValue*, int, ScriptValue**);
ScriptValue* vns_Script_cosmodeath(CObjectInstance*, CObjectInstance*, ScriptValue*, int, ScriptValue**);
void vns_Object_obj_enemy_pilot_Collision_46(CObjectInstance*, CObjectInstance*);
void vns_Object_obj_fight_Collision_68(CObjectInstance*, CObjectInstance*);
void vns_Object_obj_powerup_Collision_68(CObjectInstance*, CObjectInstance*);
void vns_Object_obj_gem_Collision_68(CObjectInstance*, CObjectInstance*);
}  // namespace Vimble

namespace {

using gamecode::Value;
using Vimble::global;
using Vimble::self;
namespace O = GameIndex::Object;
namespace Spr = GameIndex::Sprite;
namespace Snd = GameIndex::Sound;
namespace Scr = GameIndex::Script;

// The players' blend colours, indexed by player number minus one: player 2 is kColours[1], 496894.
// Pilots, score texts, emoticons and the winners' flash are compared with these values, some of
// them written out again in the tests.
const int kColours[] = {16768132, 496894, 1237926, 16230135};
// In player order, so one index serves this array and the per-player globals: kShips[2] is obj_p3,
// whose lives are global.lives[2].
const int kShips[] = {O::obj_p1, O::obj_p2, O::obj_p3, O::obj_p4};

// Tests start with OpenField, then place things with Make and drive them in one of two ways: Step
// runs the whole engine frame, while Die and Touch run a single piece of game code between frames.
// The classes derived from it for play from the title keep the helpers but not its SetUp.
class VimbleDeath : public VimbleField {
protected:
    // The replacements go in before OpenField calls Open, because the first room's creation code
    // is among them and runs during the start-up.
    void SetUp() override {
        VimbleGame::SetUp();
        Replace("vns_Room_room_init_Create", ToTheGameRoom);
        Replace("vns_Object_obj_controller_Step_0", Idle);
        // The factories would bring their own rocks, enemies and pickups, and
        // a rock would fall, spin and break; here it stands where it is put.
        for (const char* name :
             {"vns_Object_obj_rock_base_Create_0", "vns_Object_obj_rock_base_Step_0", "vns_Object_obj_rock_base_Destroy_0",
              "vns_Object_obj_rock_1_Create_0"})
            Replace(name, Idle);
        Quiet(SendsRocks | SendsEnemies | SendsPickups);
    }

    // Brings every test to the same state: the game room, arcade mode, score multiplier 1, scroll
    // speed 1, three lives and no input. An ASSERT that fails in here ends this function alone;
    // the calling test carries on. Mode 0 counts in the *_arcade globals and mode 2 in the
    // per-player arrays, which is why both sets are reset.
    void OpenField() {
        ASSERT_TRUE(Open());
        // The room change takes effect between steps, so a few are allowed for it. The bound keeps
        // a start-up that fails to reach the room from looping for ever.
        for (int k = 0; k < 5 && CurrentRoomIndex != GameIndex::Room::room_game_master; ++k) ASSERT_EQ(Step(), 1);
        ASSERT_EQ(CurrentRoomIndex, GameIndex::Room::room_game_master);
        // One step inside the room comes before the globals are written, so that values set by the
        // room's first step can't overwrite the ones below.
        ASSERT_EQ(Step(), 1);
        // Game variables are reached through a current instance. The object returned by As has to
        // live as long as they are used, hence the named local kept to the end of the block.
        auto as = As(AnyInstance());
        global.game_over = 0;
        global.game_mode = 0;
        global.game_mission = 0;
        global.score_multiplier = 1;
        global.scroll_speed = 1;
        global.game_score_arcade = 0;
        global.lives_arcade = 3;
        // With the controller idle nothing refreshes these input arrays, so a value a test sets
        // here stays until the test changes it.
        for (int p = 0; p < 4; ++p) {
            global.p_up[p] = 0, global.p_down[p] = 0, global.p_left[p] = 0, global.p_right[p] = 0;
            global.p_rs[p] = 0, global.p_o[p] = 0, global.p_u[p] = 0;
            global.p_lstick_x[p] = 0, global.p_lstick_y[p] = 0;
            global.game_score[p] = 0, global.lives[p] = 3, global.spacemen[p] = 0;
            global.game_score_rescue[p] = 0, global.game_score_noprisoner[p] = 0, global.game_score_lsd[p] = 0;
            global.cannon[p] = 0, global.grinding[p] = 0;
        }
    }

    // Reads a global as a number, under whichever instance AnyInstance gives. The result is a
    // double, so ids, flags and counts can be compared directly, but a text needs Get instead.
    template <typename V>
    static double G(const V& var) {
        auto as = As(AnyInstance());
        return Value(var).real();
    }
    // The writing half of G. The change is immediate and needs no Step, so a test can alter the
    // rules between two calls of game code.
    template <typename V>
    static void SetG(const V& var, const Value& v) {
        auto as = As(AnyInstance());
        var = v;
    }
    // Every live instance of an object (or its children).
    static std::vector<CObjectInstance*> All(int object) {
        std::vector<CObjectInstance*> all;
        auto as = As(AnyInstance());
        // The ids are turned into pointers at the moment of the call. The list is a snapshot:
        // after a Step or a Destroy an entry may point to an instance that is gone, so tests that
        // go on stepping keep the id and ask Exists.
        const int n = static_cast<int>(Vimble::instance_number(object).real());
        for (int k = 0; k < n; ++k) all.push_back(Named(Vimble::instance_find(object, k)));
        return all;
    }
    // A ship past its spawn blink.
    CObjectInstance* LiveShip(int object = O::obj_p1, double x = 320, double y = 296) {
        // Stepping through the blink moves everything else in the room 151 steps on as well. Tests
        // that need two ships alive therefore make the second with Make and share one wait, or
        // place their other figures afterwards.
        CObjectInstance* ship = Make(object, x, y);
        EXPECT_NE(ship, nullptr);
        // The blink takes 151 steps of the control state. The first death test sees the same
        // length after a respawn: state_time is 1 after one step, and 150 more steps make the ship
        // alive.
        Step(151);
        EXPECT_EQ(R(ship, self.alive), 1);
        return ship;
    }
    // The collision stage's call, as the ship.
    static void Die(CObjectInstance* ship) { VimbleGame::Run(Vimble::vns_Script_die, ship); }
    // A touch of the ship's hitbox on a collectable, as the engine runs it.
    static void Touch(void (*event)(CObjectInstance*, CObjectInstance*), CObjectInstance* what,
                      CObjectInstance* ship) {
        // The event is called directly, without a Step and without an overlap test, so it doesn't
        // matter where the two stand: a cosmonaut at (100, 100) can be touched by a ship at (320,
        // 296). What the event destroys is gone when this returns.
        event(what, Named(Get(ship, self.hitbox)));
    }

};

// ---------------------------------------------------------------------------
// Ship death

TEST_F(VimbleDeath, ARockKillsTheShipWhichExplodesLosesALifeAndBlinksBackIn) {
    // Follows one death through the engine's own collision stage, counting steps from the touch at
    // step N: the death state runs from N+1, the decision falls at N+61 and the blink begins at
    // N+62.
    OpenField();
    CObjectInstance* ship = LiveShip();
    // Each start value differs from the one expected after the death, so an update that didn't
    // happen shows: lives go from 2 to 1, the multiplier from 3 to 1, the deaths from 5 to 6. Two
    // lives also mean that the ship comes back; with one it would take the last-ship path of the
    // test further down.
    SetG(global.lives_arcade, 2);
    SetG(global.score_multiplier, 3);
    SetG(global.achievements_deaths, 5);
    Set(ship, self.hspeed, 0);
    // NewVoices gives the voices started since it was last called. The result is dropped here so
    // that sounds from the spawn aren't counted with the explosion.
    NewVoices();
    // A one-pixel rock on the cockpit.
    CObjectInstance* rock = Make(O::obj_rock_1, ship->x, ship->y - 3);
    Set(rock, self.mask_index, Spr::spr_star);
    ASSERT_EQ(Step(), 1);  // step N: the touch
    // The touch comes after the Step stage, so in this step only the alive flag has fallen. The
    // state is still the control state, and the explosion and the lost life follow in the next
    // step.
    EXPECT_EQ(R(ship, self.alive), 0);
    EXPECT_EQ(R(ship, self.state_index), Scr::st_normal_control);
    // A rock in this fixture doesn't move. Left where it is, it would still lie on the cockpit
    // when the ship is alive again after its blink and kill it a second time.
    Destroy(rock);
    const double x = ship->x, y = ship->y;
    ASSERT_EQ(All(O::obj_explosion).size(), 0u);
    ASSERT_EQ(Step(), 1);  // N+1
    EXPECT_EQ(R(ship, self.state_index), Scr::st_player_death);
    // The ship is hidden, not destroyed. The same instance waits out its death and is reused for
    // the respawn, which is why the pointer stays good through this test.
    EXPECT_EQ(R(ship, self.image_alpha), 0);
    const auto explosions = All(O::obj_explosion);
    ASSERT_EQ(explosions.size(), 1u);
    EXPECT_FLOAT_EQ(explosions[0]->friction, 0.03f);
    EXPECT_EQ(G(global.lives_arcade), 1);
    EXPECT_EQ(G(global.achievements_deaths), 6);
    EXPECT_EQ(G(global.score_multiplier), 1);
    // st_prop0 holds the outcome chosen on entering the death state: 0 for a ship that comes back,
    // 1 for the last one, which also fires the deathblast.
    EXPECT_EQ(R(ship, self.st_prop0), 0);
    EXPECT_EQ(All(O::obj_deathblast).size(), 0u);
    // The explosion has seven possible sounds. Any of them will do, but exactly one may start.
    int explodes = 0;
    for (const Voice& v : NewVoices())
        for (int e : {Snd::snd_explode_a, Snd::snd_explode_b, Snd::snd_explode_c, Snd::snd_explode_d,
                      Snd::snd_explode_e, Snd::snd_explode_f, Snd::snd_explode_g})
            if (v.sound == e) ++explodes;
    EXPECT_EQ(explodes, 1);
    // N+1 has already run, so n = 2 to 60 covers the remaining 59 steps of the 60 in the death
    // state. The position is compared exactly: a dead ship must not drift, since it respawns where
    // it died.
    for (int n = 2; n <= 60; ++n) {
        ASSERT_EQ(Step(), 1);
        ASSERT_EQ(R(ship, self.state_index), Scr::st_player_death) << n;
        ASSERT_EQ(ship->x, x);
        ASSERT_EQ(ship->y, y);
    }
    ASSERT_EQ(Step(), 1);  // N+61: decided, the control state comes next
    EXPECT_EQ(R(ship, self.state_index), Scr::st_normal_control);
    EXPECT_EQ(R(ship, self.state_time), 0);
    ASSERT_EQ(Step(), 1);  // N+62: the blink starts where it died
    EXPECT_EQ(R(ship, self.state_index), Scr::st_normal_control);
    EXPECT_EQ(R(ship, self.state_time), 1);
    EXPECT_EQ(ship->sprite_index, Spr::spr_player_mask);
    EXPECT_EQ(ship->x, x);
    // state_time is 1 here, so 150 more steps complete the 151 of the blink.
    Step(150);
    EXPECT_EQ(R(ship, self.alive), 1);
    EXPECT_EQ(Errors(), "");
}

TEST_F(VimbleDeath, TheExplosionInheritsHalfTheShipsMotionAgainstTheScroll) {
    OpenField();
    CObjectInstance* ship = LiveShip();
    SetG(global.scroll_speed, 2);
    Die(ship);
    // The speeds are set after Die and before the Step because the death state reads them when it
    // is entered. The explosion should take half of each: 3 gives 1.5 and -2 gives -1.
    Set(ship, self.hspeed, 3);
    Set(ship, self.vspeed, -2);
    // The Step runs the death state before the motion: the speeds are the ones set.
    ASSERT_EQ(Step(), 1);
    const auto explosions = All(O::obj_explosion);
    ASSERT_EQ(explosions.size(), 1u);
    // Made with (1.5, -1); friction then took 0.03 off its speed in this step's motion.
    const double h = explosions[0]->hspeed, v = explosions[0]->vspeed;
    // Friction shortens the speed but keeps its direction, so the two facts are checked apart. The
    // ratio stays 1.5 / -1 = -1.5, and the length is sqrt(1.5 * 1.5 + 1 * 1) = sqrt(3.25), about
    // 1.803, less one step's 0.03.
    EXPECT_NEAR(h / v, -1.5, 1e-6);
    EXPECT_NEAR(std::hypot(h, v), std::sqrt(3.25) - 0.03, 1e-6);
    // The wrecked ship itself is stopped at once; otherwise it would slide during its death and
    // come back somewhere else.
    EXPECT_EQ(R(ship, self.hspeed), 0);
    EXPECT_EQ(R(ship, self.vspeed), 0);
}

TEST_F(VimbleDeath, TheLastShipFiresADeathBlastAndIsGoneAMinuteOfStepsLater) {
    OpenField();
    CObjectInstance* ship = LiveShip();
    // With one life left the death takes the count to 0, and that decides for the deathblast and
    // against a respawn.
    SetG(global.lives_arcade, 1);
    NewVoices();
    // The id is kept because the instance is removed later in the test; the pointer can't be used
    // after that, while Exists can still be asked about the id.
    const double id = ship->id;
    Die(ship);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(G(global.lives_arcade), 0);
    EXPECT_EQ(R(ship, self.st_prop0), 1);
    const auto blasts = All(O::obj_deathblast);
    ASSERT_EQ(blasts.size(), 1u);
    EXPECT_EQ(R(blasts[0], self.ship), id);
    EXPECT_EQ(R(ship, self.blast), blasts[0]->id);
    const auto mega = Of(NewVoices(), Snd::snd_megablast);
    ASSERT_EQ(mega.size(), 1u);
    EXPECT_FLOAT_EQ(mega[0].gain, 1);
    // One step has run since Die, so these make 60 and the ship is still there. The next one is
    // the 61st, the same step in which a ship with lives left goes back to its control state.
    Step(59);
    EXPECT_TRUE(Exists(id));
    Step(1);
    EXPECT_FALSE(Exists(id));
    EXPECT_EQ(Count(O::obj_player), 0);
    // Lives never go below 0, and another death takes none.
    CObjectInstance* again = LiveShip();
    Die(again);
    Step(1);
    EXPECT_EQ(G(global.lives_arcade), 0);
}

// Checks what die does at the moment of the touch: no Step runs between Die and the checks, so the
// speeds of the wreck and the pilot are still untouched by friction or motion.
TEST_F(VimbleDeath, TwoTouchesInAStepLeaveOneWreckAndOnePilotInTheShipsColour) {
    OpenField();
    SetG(global.game_mode, 2);
    CObjectInstance* ship = LiveShip(O::obj_p3);
    SetG(global.scroll_speed, 2);
    SetG(global.thrust_time, 4);
    // Player 3 has index 2 in the per-player arrays.
    SetG(global.grinding[2], 1.5);
    Set(ship, self.hspeed, 4);
    Set(ship, self.vspeed, -3);
    Set(ship, self.ship_xspeed, 4);
    Set(ship, self.grinding, 1);
    Set(ship, self.cannon_charging, 1);
    const double x = ship->x, y = ship->y;
    // The first call clears the alive flag and the second finds the ship no longer alive, so it
    // must leave no second wreck or pilot. In play this happens when two things touch the hitbox
    // in the same step.
    Die(ship);
    Die(ship);
    const auto wrecks = All(O::obj_p3_death);
    ASSERT_EQ(wrecks.size(), 1u);
    EXPECT_EQ(wrecks[0]->x, x);
    EXPECT_EQ(wrecks[0]->y, y);
    // From a ship moving at (4, -3) with the scroll at 2 the wreck gets (1, -0.625). Both values
    // are exact in binary, so they can be compared without a tolerance.
    EXPECT_DOUBLE_EQ(wrecks[0]->hspeed, 1);
    EXPECT_DOUBLE_EQ(wrecks[0]->vspeed, -0.375 - 0.25);
    EXPECT_FLOAT_EQ(wrecks[0]->friction, 0.03f);
    const auto pilots = All(O::obj_cosmonaut);
    ASSERT_EQ(pilots.size(), 1u);
    CObjectInstance* pilot = pilots[0];
    EXPECT_EQ(pilot->image_blend, 1237926u);
    EXPECT_DOUBLE_EQ(pilot->hspeed, 1);
    EXPECT_FLOAT_EQ(pilot->vspeed, 0.2f);
    const double spin = R(pilot, self.angular_velocity);
    EXPECT_GE(spin, -10);
    EXPECT_LT(spin, 10);
    // The pilot carries a separate jet-pack instance, and that owns a particle type. The colour
    // has to reach the particle type too, or the exhaust would not match the figure.
    CObjectInstance* jet = Named(Get(pilot, self.p_thrust));
    ASSERT_NE(jet, nullptr);
    const SParticleType* spark = g_ParticleTypes.items[static_cast<int>(R(jet, self.spark))];
    EXPECT_EQ(spark->colourMode, PARTICLE_COLOUR_ONE);
    EXPECT_EQ(spark->colour[0], 1237926);
    // The sideways speed is halved, from 4 to 2, while the grinding and charging flags are
    // cleared. The shared thrust time and the player's grinding value are reset as well, so none
    // of them outlives the ship.
    EXPECT_EQ(R(ship, self.ship_xspeed), 2);
    EXPECT_EQ(R(ship, self.grinding), 0);
    EXPECT_EQ(R(ship, self.cannon_charging), 0);
    EXPECT_EQ(G(global.thrust_time), 0);
    EXPECT_EQ(G(global.grinding[2]), 0);

    // A pilot ejected moving left and down fast: no leftward drift, at most 1 down.
    CObjectInstance* other = LiveShip(O::obj_p1, 100, 200);
    Set(other, self.hspeed, -4);
    Set(other, self.vspeed, 5);
    Die(other);
    // The list may still hold the first pilot, made 151 or more steps earlier. back() picks the
    // one just ejected.
    CObjectInstance* second = All(O::obj_cosmonaut).back();
    EXPECT_DOUBLE_EQ(second->hspeed, 0);
    EXPECT_DOUBLE_EQ(second->vspeed, 1);
}

TEST_F(VimbleDeath, WhileAShipIsDeadTheScrollEasesBackToOne) {
    OpenField();
    // Each step divides the scroll by 1.05 and stops at 1. From 6 the 36th step leaves about 1.036
    // and the 37th would give 0.987, so it becomes exactly 1. From 1.04 one division is already
    // below 1, and 0.5 is raised to 1 in its first step.
    const struct {
        double from;
        int steps;  // steps until exactly 1
    } cases[] = {{6, 37}, {1.04, 1}, {0.5, 1}, {1, 0}};
    for (const auto& c : cases) {
        CObjectInstance* ship = LiveShip();
        SetG(global.scroll_speed, c.from);
        Die(ship);
        double previous = c.from;
        // Forty steps fit inside the 60 of the death state, so the ship is dead throughout the
        // measurement.
        for (int k = 1; k <= 40; ++k) {
            ASSERT_EQ(Step(), 1);
            const double now = G(global.scroll_speed);
            if (k < c.steps) {
                // The expected value is built from the last one read, not from the start, so each
                // step's factor is checked alone and rounding doesn't add up.
                ASSERT_NEAR(now, previous / 1.05, 1e-12) << c.from << " " << k;
                ASSERT_GT(now, 1);
            } else {
                ASSERT_EQ(now, 1) << c.from << " " << k;
            }
            previous = now;
        }
        // Together with the 40 above this passes step 61, when the dead ship blinks back or goes.
        // The next case then starts with no death still running.
        Step(30);
    }
}

TEST_F(VimbleDeath, AfterGameOverNoShipDies) {
    OpenField();
    CObjectInstance* ship = LiveShip();
    SetG(global.game_over, 1);
    // The flag is read straight after the call, with no Step between, so the control state's own
    // reaction to the end of the game doesn't come into it.
    Die(ship);
    EXPECT_EQ(R(ship, self.alive), 1);
    EXPECT_EQ(Count(O::obj_cosmonaut), 0);
    EXPECT_EQ(Count(O::obj_p1_death), 0);
    // During the spawn blink nothing happens either.
    SetG(global.game_over, 0);
    CObjectInstance* blinking = Make(O::obj_p2, 100, 200);
    Step(5);
    Die(blinking);
    EXPECT_EQ(Count(O::obj_cosmonaut), 0);
}

// Covers both ways into the death state: a touch, which costs a life, and the end of a battle,
// which sends the losers there without a cost.
TEST_F(VimbleDeath, InABattleOnlyThatPlayersLivesDropAndTheMultiplierStays) {
    OpenField();
    SetG(global.game_mode, 2);
    SetG(global.score_multiplier, 2);
    SetG(global.achievements_deaths, 0);
    CObjectInstance* p2 = LiveShip(O::obj_p2, 200, 200);
    CObjectInstance* p4 = Make(O::obj_p4, 400, 200);
    Step(151);
    Die(p2);
    ASSERT_EQ(Step(), 1);
    // Player 2 has index 1. The arcade count beside it must stay at 3, as a battle keeps its lives
    // per player, and the multiplier keeps its 2, where an arcade death would set it to 1.
    EXPECT_EQ(G(global.lives[1]), 2);
    EXPECT_EQ(G(global.lives[3]), 3);
    EXPECT_EQ(G(global.lives_arcade), 3);
    EXPECT_EQ(G(global.score_multiplier), 2);
    EXPECT_EQ(G(global.achievements_deaths), 1);
    // The battle ends: the loser explodes without losing a life and goes.
    SetG(global.game_win[3], 0);
    SetG(global.game_over, 1);
    const double id = p4->id;
    // No touch is needed here: the control state sees game_over and a game_win of 0 and changes to
    // the death state by itself within this step.
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(R(p4, self.state_index), Scr::st_player_death);
    EXPECT_EQ(G(global.lives[3]), 3);
    EXPECT_EQ(G(global.achievements_deaths), 1);
    EXPECT_EQ(All(O::obj_deathblast).size(), 0u);
    // With the step above that makes 62, past the point where a dead ship is decided on. Player 4
    // still has three lives and goes all the same, because the battle is over.
    Step(61);
    EXPECT_FALSE(Exists(id));
}

TEST_F(VimbleDeath, OneDeathStopsEveryShipsGrindingLoop) {
    OpenField();
    SetG(global.game_mode, 2);
    CObjectInstance* a = LiveShip(O::obj_p1, 200, 200);
    CObjectInstance* b = Make(O::obj_p2, 400, 200);
    Step(151);
    (void)b;
    {
        auto as = As(AnyInstance());
        // Two looping voices of the same sound stand for two ships grinding at once. They are
        // started by hand, so no rock has to be ground, and only one ship dies below; both loops
        // must stop nevertheless.
        Vimble::audio_play_sound(Snd::sfx_grind, 10, true);
        Vimble::audio_play_sound(Snd::sfx_grind, 10, true);
        ASSERT_GT(Vimble::audio_is_playing(Snd::sfx_grind).real(), 0.5);
    }
    Die(a);
    // Both loops are on their way out (a stop fades briefly).
    int grinding = 0;
    for (AudioVoice* v : g_AudioVoices)
        if (v && v->active && v->soundIndex == Snd::sfx_grind) {
            ++grinding;
            EXPECT_TRUE(v->stopping);
        }
    EXPECT_EQ(grinding, 2);
}

// ---------------------------------------------------------------------------
// Fights

TEST_F(VimbleDeath, ThreePunchesKillAndTheHitOneReelsAwayStunned) {
    // Who lands a punch is up to chance, so the test looks at the result to see who was hit and
    // then holds each of the two to the rules for its part.
    OpenField();
    CObjectInstance* pilot = Make(O::obj_enemy_pilot, 300, 200);
    CObjectInstance* cosmo = Make(O::obj_cosmonaut, 310, 200);
    SetG(global.game_score_arcade, 0);
    SetG(global.achievements_enemy_pilots, 0);
    for (int k = 0; k < 3; ++k) {
        Set(pilot, self.speed, 0.5);
        const double before[] = {R(pilot, self.lifeforce), R(cosmo, self.lifeforce)};
        // The event is called directly, so the two neither move nor turn between the punches, and
        // the speeds and spins read below are the ones the punch itself gave.
        Vimble::vns_Object_obj_enemy_pilot_Collision_46(pilot, cosmo);
        const bool pilotHit = R(pilot, self.lifeforce) < before[0];
        CObjectInstance* hit = pilotHit ? pilot : cosmo;
        CObjectInstance* puncher = pilotHit ? cosmo : pilot;
        // A punch takes 34 of the 100 life points. Two leave 32 and the third leaves -2, which is
        // why three are needed and a third one kills.
        EXPECT_EQ(R(hit, self.lifeforce), (pilotHit ? before[0] : before[1]) - 34);
        const double stun = R(hit, self.stunned);
        EXPECT_GE(stun, 30);
        EXPECT_LE(stun, 120);
        // The small margins allow for the speed being rebuilt from its stored parts. The one hit
        // is pushed off at 1.2 or more, the puncher nearly stops and loses its spin.
        EXPECT_GE(R(hit, self.speed), 1.2 - 1e-6);
        EXPECT_LE(R(puncher, self.speed), 0.1 + 1e-6);
        EXPECT_NE(R(puncher, self.punched), 0);
        EXPECT_EQ(R(puncher, self.angular_velocity), 0);
        const double spin = std::fabs(R(hit, self.angular_velocity));
        EXPECT_GE(spin, 3);
        EXPECT_LE(spin, 8);
    }
    // The same one three times dies: force it so on the pilot.
    Set(pilot, self.lifeforce, 100);
    const double seen[] = {100, 66, 32, -2};
    for (int k = 1; k < 4; ++k) {
        Set(pilot, self.lifeforce, Get(pilot, self.lifeforce) - 34);
        EXPECT_EQ(R(pilot, self.lifeforce), seen[k]);
    }
    const double id = pilot->id;
    // The cosmonaut may have taken all three punches: whole again and out of
    // reach, so only the pilot falls in this step.
    Set(cosmo, self.lifeforce, 100);
    // The cosmonaut is moved 300 pixels off, so that no new punch can be thrown in the step that
    // removes the pilot.
    Set(cosmo, self.x, 600);
    ASSERT_EQ(Step(), 1);
    EXPECT_FALSE(Exists(id));
    EXPECT_EQ(Count(O::obj_vimble_blast_smallring), 1);
    // A pilot beaten by a cosmonaut is no player's kill, so it leaves the blast ring but no
    // points, no achievement count and no score text.
    EXPECT_EQ(G(global.game_score_arcade), 0);
    EXPECT_EQ(G(global.achievements_enemy_pilots), 0);
    EXPECT_EQ(Count(O::obj_flashtext), 0);
    EXPECT_EQ(Errors(), "");
}

TEST_F(VimbleDeath, OverlappingFiguresFightItOutUntilOneFalls) {
    OpenField();
    CObjectInstance* pilot = Make(O::obj_enemy_pilot, 300, 150);
    CObjectInstance* cosmo = Make(O::obj_cosmonaut, 340, 150);
    // Either figure may be the one to fall, so the loop asks by id. The bound of 3000 steps turns
    // a fight that doesn't end into a failure instead of a hang.
    const double ids[] = {double(pilot->id), double(cosmo->id)};
    int steps = 0;
    while (Exists(ids[0]) && Exists(ids[1]) && steps < 3000) {
        ASSERT_EQ(Step(), 1);
        ++steps;
    }
    EXPECT_LT(steps, 3000);
    EXPECT_NE(Exists(ids[0]), Exists(ids[1]));
    // The survivor has nobody left: it falls with the scroll and rights itself.
    CObjectInstance* survivor = Named(Exists(ids[0]) ? ids[0] : ids[1]);
    ASSERT_NE(survivor, nullptr);
    // The last fight can leave the survivor stunned or spinning. Both are cleared and a known
    // angle is set, so that the single step below shows one degree of righting, 20 to 19.
    Set(survivor, self.stunned, 0);
    Set(survivor, self.angular_velocity, 0);
    Set(survivor, self.image_angle, 20);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(R(survivor, self.freefalling), 1);
    EXPECT_EQ(R(survivor, self.image_angle), 19);
    // A falling figure moves at the scroll speed plus 0.5: here 1 + 0.5, and 2.5 in the next test,
    // where the scroll is 2.
    EXPECT_FLOAT_EQ(survivor->vspeed, 1.5f);
    EXPECT_EQ(Errors(), "");
}

TEST_F(VimbleDeath, AFigureAloneFallsWithoutExhaust) {
    OpenField();
    SetG(global.scroll_speed, 2);
    CObjectInstance* cosmo = Make(O::obj_cosmonaut, 300, 100);
    Set(cosmo, self.image_angle, -5);
    for (int k = 1; k <= 3; ++k) {
        ASSERT_EQ(Step(), 1);
        // It turns back by one degree a step from the negative side too: -4, -3, -2.
        EXPECT_EQ(R(cosmo, self.image_angle), -5 + k);
        EXPECT_FLOAT_EQ(cosmo->vspeed, 2.5f);
    }
    CObjectInstance* jet = Named(Get(cosmo, self.p_thrust));
    ASSERT_NE(jet, nullptr);
    // No particle in the system means that the jet-pack stayed off for all three steps of the
    // fall.
    EXPECT_EQ(ParticleSystem_ParticleCount(static_cast<int>(R(jet, self.system))), 0);
    // With an opponent it flies on its jet-pack.
    Make(O::obj_enemy_pilot, 300, 300);
    Step(3);
    EXPECT_EQ(R(cosmo, self.freefalling), 0);
    EXPECT_GT(ParticleSystem_ParticleCount(static_cast<int>(R(jet, self.system))), 0);
    // Destroyed: its jet-pack goes with it.
    const double jetId = jet->id;
    Destroy(cosmo);
    EXPECT_FALSE(Exists(jetId));
}

TEST_F(VimbleDeath, ShotsHurtAFigureOnlyAfterItsFirstThirtySteps) {
    OpenField();
    CObjectInstance* pilot = Make(O::obj_enemy_pilot, 300, 100);
    const double id = pilot->id;
    CObjectInstance* bullet = Make(O::obj_pirate_bullet, 300, 100);
    // No ship has the id -1, so the shot belongs to nobody and its kill can't be credited.
    Set(bullet, self.ship, -1);
    // Both move in each step, so they are put back on top of each other before it. Without that a
    // missing hit could just mean that they had drifted apart. After these 29 steps the same
    // placement in the 30th kills.
    for (int k = 0; k < 29; ++k) {
        Set(pilot, self.x, 300);
        Set(pilot, self.y, 100);
        Set(bullet, self.x, 300);
        Set(bullet, self.y, 100);
        ASSERT_EQ(Step(), 1);
        ASSERT_TRUE(Exists(id)) << k;
    }
    Set(pilot, self.x, 300);
    Set(pilot, self.y, 100);
    Set(bullet, self.x, 300);
    Set(bullet, self.y, 100);
    ASSERT_EQ(Step(), 1);
    EXPECT_FALSE(Exists(id)) << "an enemy's shot kills too";
    EXPECT_EQ(Count(O::obj_flashtext), 0);
}

TEST_F(VimbleDeath, OnlyTheOutnumberedSideSpeaksAndOnlyOnce) {
    OpenField();
    const struct {
        int cosmonauts, pilots;
        // The expected number of bubbles, and in kind the object that may speak. With equal sides
        // nobody does, so -1 there matches no object and any bubble fails the test.
        int speakers;
        int kind;
    } cases[] = {{2, 1, 1, O::obj_enemy_pilot}, {1, 2, 1, O::obj_cosmonaut}, {2, 2, 0, -1}};
    for (const auto& c : cases) {
        std::vector<CObjectInstance*> figures;
        for (int k = 0; k < c.cosmonauts; ++k) figures.push_back(Make(O::obj_cosmonaut, 100 + 200 * k, 60));
        for (int k = 0; k < c.pilots; ++k) figures.push_back(Make(O::obj_enemy_pilot, 100 + 200 * k, 300));
        // A bubble stays for many steps and is seen again in each of them. Collecting the ids in a
        // set counts it once, while a second bubble from the same figure would bring a new id and
        // raise the count.
        std::set<double> bubbles;
        for (int k = 0; k < 100; ++k) {
            ASSERT_EQ(Step(), 1);
            for (CObjectInstance* f : figures) {
                const double b = R(f, self.speech);
                if (b != -1) {
                    bubbles.insert(b);
                    EXPECT_EQ(f->object_index, c.kind);
                }
            }
        }
        EXPECT_EQ(static_cast<int>(bubbles.size()), c.speakers) << c.cosmonauts << " " << c.pilots;
        // The figures of one case would change the balance of sides in the next, so they are
        // removed before it.
        for (CObjectInstance* f : figures) Destroy(f);
        Step(1);
    }
}

// ---------------------------------------------------------------------------
// Pick-up and death of figures

TEST_F(VimbleDeath, ALivingShipRescuesACosmonautAndCapturesAPilot) {
    OpenField();
    CObjectInstance* ship = LiveShip();
    // A rescue pays 500 times the multiplier, hence the 1000 below. The battle test after this one
    // leaves the multiplier at 1 and gets 500.
    SetG(global.score_multiplier, 2);
    SetG(global.achievements_cosmonauts, 7);
    NewVoices();
    CObjectInstance* cosmo = Make(O::obj_cosmonaut, 100, 100);
    const double cosmoId = cosmo->id;
    Touch(Vimble::vns_Object_obj_fight_Collision_68, cosmo, ship);
    EXPECT_EQ(G(global.game_score_arcade), 1000);
    EXPECT_EQ(G(global.achievements_cosmonauts), 8);
    EXPECT_EQ(Count(O::obj_emoticon_happy), 1);
    EXPECT_EQ(Count(O::obj_flashtext), 0) << "no score text for a rescue";
    auto voices = Of(NewVoices(), Snd::snd_cosmonaut_rescue);
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_FLOAT_EQ(voices[0].gain, 0.25f);
    EXPECT_FALSE(Exists(cosmoId));

    CObjectInstance* pilot = Make(O::obj_enemy_pilot, 100, 100);
    Touch(Vimble::vns_Object_obj_fight_Collision_68, pilot, ship);
    // Capturing a pilot adds neither points nor a rescued cosmonaut, so both numbers are still
    // those of the rescue above. It differs in its face and its sound as well.
    EXPECT_EQ(G(global.game_score_arcade), 1000);
    EXPECT_EQ(G(global.achievements_cosmonauts), 8);
    EXPECT_EQ(Count(O::obj_emoticon_sad), 1);
    voices = Of(NewVoices(), Snd::snd_cosmic_bomber_drop);
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_FLOAT_EQ(voices[0].gain, 0.25f);

    // A ship that is not alive passes through.
    Set(ship, self.alive, 0);
    CObjectInstance* another = Make(O::obj_cosmonaut, 100, 100);
    const double anotherId = another->id;
    // The cosmonaut survives this touch and is used again below, which shows that it was the
    // ship's state that made the difference.
    Touch(Vimble::vns_Object_obj_fight_Collision_68, another, ship);
    EXPECT_TRUE(Exists(anotherId));
    EXPECT_EQ(G(global.game_score_arcade), 1000);
    // game_mode -1 scores nothing but still rescues.
    Set(ship, self.alive, 1);
    SetG(global.game_mode, -1);
    Touch(Vimble::vns_Object_obj_fight_Collision_68, another, ship);
    EXPECT_EQ(G(global.game_score_arcade), 1000);
    EXPECT_FALSE(Exists(anotherId));
}

TEST_F(VimbleDeath, InARescueBattleTheCosmonautCountsForTheShipThatTouchedIt) {
    OpenField();
    SetG(global.game_mode, 2);
    SetG(global.game_mission, 0);
    CObjectInstance* p1 = LiveShip(O::obj_p1, 100, 200);
    CObjectInstance* p2 = Make(O::obj_p2, 400, 200);
    Step(151);
    (void)p1;
    // The cosmonaut stands right above player 1's ship, but player 2's hitbox touches it. The
    // credit follows the touch, so index 1 gets the rescue, the spaceman and the 500 points, and
    // the other three stay at 0.
    CObjectInstance* cosmo = Make(O::obj_cosmonaut, 100, 100);
    Touch(Vimble::vns_Object_obj_fight_Collision_68, cosmo, p2);
    EXPECT_EQ(G(global.game_score_rescue[1]), 1);
    EXPECT_EQ(G(global.spacemen[1]), 1);
    EXPECT_EQ(G(global.game_score[1]), 500);
    for (int p : {0, 2, 3}) {
        EXPECT_EQ(G(global.game_score_rescue[p]), 0);
        EXPECT_EQ(G(global.spacemen[p]), 0);
        EXPECT_EQ(G(global.game_score[p]), 0);
    }
    CObjectInstance* face = All(O::obj_emoticon_happy).at(0);
    EXPECT_EQ(face->image_blend, 496894u);
}

TEST_F(VimbleDeath, APilotShotByAPlayerScoresForThatPlayerOnly) {
    OpenField();
    SetG(global.game_mode, 2);
    SetG(global.game_mission, 3);
    SetG(global.achievements_enemy_pilots, 0);
    CObjectInstance* p3 = LiveShip(O::obj_p3, 100, 200);
    NewVoices();
    CObjectInstance* pilot = Make(O::obj_enemy_pilot, 300, 100);
    const double pilotId = pilot->id;
    CObjectInstance* shot = Make(O::obj_bullet_p3, 300, 100);
    // A shot names its shooter by the ship's id, and the script finds the player to credit through
    // it.
    Set(shot, self.ship, p3->id);
    {
        // The event object makes the pilot self and the shot other for the script called inside.
        // It lasts until the end of the block, so the checks after it run outside that context.
        gamecode::Event e(pilot, shot);
        gamecode::CallScript(Vimble::vns_Script_cosmodeath);
    }
    const auto texts = All(O::obj_flashtext);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(Get(texts[0], self.text[0]), Value("100"));
    EXPECT_EQ(texts[0]->image_blend, 1237926u);
    EXPECT_EQ(G(global.game_score[2]), 100);
    EXPECT_EQ(G(global.game_score_noprisoner[2]), 1);
    EXPECT_EQ(G(global.achievements_enemy_pilots), 1);
    EXPECT_FALSE(Exists(pilotId));
    const auto voices = Of(NewVoices(), Snd::snd_cosmonaut_die);
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_FLOAT_EQ(voices[0].gain, 0.3f);

    // By an enemy's bullet: ring and sound only.
    CObjectInstance* second = Make(O::obj_enemy_pilot, 300, 100);
    CObjectInstance* enemyShot = Make(O::obj_bullet_enemy, 300, 100);
    {
        gamecode::Event e(second, enemyShot);
        gamecode::CallScript(Vimble::vns_Script_cosmodeath);
    }
    EXPECT_EQ(Count(O::obj_flashtext), 1);
    EXPECT_EQ(G(global.game_score[2]), 100);
    EXPECT_EQ(G(global.achievements_enemy_pilots), 1);
    // At least two and not exactly two, because the ring of the first pilot may still be there: no
    // Step has run since.
    EXPECT_GE(Count(O::obj_vimble_blast_smallring), 2);

    // The shooter's ship gone since it fired: counted, credited to nobody, white text.
    CObjectInstance* third = Make(O::obj_enemy_pilot, 300, 100);
    CObjectInstance* orphan = Make(O::obj_bullet_p3, 300, 100);
    Set(orphan, self.ship, p3->id);
    // The ship is destroyed after its id was stored, so the shot now names an instance that no
    // longer exists. The kill still adds to the achievement count, but there is no player left to
    // pay.
    Destroy(p3);
    {
        gamecode::Event e(third, orphan);
        gamecode::CallScript(Vimble::vns_Script_cosmodeath);
    }
    EXPECT_EQ(G(global.achievements_enemy_pilots), 2);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(G(global.game_score[p]), p == 2 ? 100 : 0);
    EXPECT_EQ(G(global.game_score_noprisoner[2]), 1);
    const auto all = All(O::obj_flashtext);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1]->image_blend, 16777215u);
    EXPECT_EQ(Errors(), "");
}

TEST_F(VimbleDeath, DemoFiguresNeverMove) {
    OpenField();
    for (int kind : {O::obj_cosmonaut_demo, O::obj_enemy_pilot_demo}) {
        CObjectInstance* f = Make(kind, 200, 150);
        for (int k = 0; k < 200; ++k) {
            ASSERT_EQ(Step(), 1);
            ASSERT_EQ(f->x, 200);
            ASSERT_EQ(f->y, 150);
            // The figure stands still while its animation may run on; the frame has to stay within
            // the first two.
            ASSERT_GE(f->image_index, 0);
            ASSERT_LT(f->image_index, 2);
        }
    }
}

// ---------------------------------------------------------------------------
// Speech bubbles

TEST_F(VimbleDeath, ABubbleFadesOverItsLastHalfSecondAndAGoneOwnerLeavesItInPlace) {
    OpenField();
    CObjectInstance* owner = Make(O::obj_enemy_pilot_demo, 200, 150);
    CObjectInstance* bubble = Make(O::obj_speech, 200, 150);
    Set(bubble, self.following, owner->id);
    // A bubble lives 90 steps. The loop below names each step by the timer value it leaves, 89
    // down to 1, and the step after it removes the bubble.
    EXPECT_EQ(R(bubble, self.timer), 90);
    EXPECT_EQ(bubble->image_speed, 0);
    const double id = bubble->id;
    for (int t = 89; t >= 1; --t) {
        // The owner moves while the timer goes to 80, and the bubble must be at 260 from 79 on.
        // The owner is then destroyed at 70, and the same check shows that the bubble keeps its
        // last place.
        if (t == 80) {
            Set(owner, self.x, 260);
        }
        if (t == 70) Destroy(owner);
        ASSERT_EQ(Step(), 1);
        ASSERT_EQ(R(bubble, self.timer), t);
        // Down to 30 the bubble is fully visible. Below that its alpha is the timer divided by 30,
        // so 29 gives 29/30, about 0.967.
        if (t >= 30) { ASSERT_EQ(R(bubble, self.image_alpha), 1) << t; }
        if (t == 29) { EXPECT_NEAR(R(bubble, self.image_alpha), 29.0 / 30, 1e-6); }
        if (t <= 79) { EXPECT_EQ(bubble->x, 260); }
    }
    ASSERT_EQ(Step(), 1);
    EXPECT_FALSE(Exists(id));
}

TEST_F(VimbleDeath, OneBubbleInFifteenQuacksAndOnlyThoseSound) {
    OpenField();
    NewVoices();
    const int n = 10000;
    int quacks = 0;
    // Thirty frames, of which 29 is the one that quacks. If the other 29 share the remaining 14/15
    // evenly, each comes up about 322 times in 10000, so the bound of 200 at the end leaves room
    // for chance and still catches a frame that is missing or rare.
    std::vector<int> frames(30);
    for (int k = 0; k < n; ++k) {
        CObjectInstance* b = Make(O::obj_speech, 200, 150);
        const int frame = static_cast<int>(b->image_index);
        frames[frame]++;
        const auto voices = NewVoices();
        // The mixer has 128 voices and nothing here lets one finish: the
        // sound is looked at for the first hundred quacks.
        if (frame == 29 && ++quacks <= 100) {
            // The count goes up only when the frame is 29, as && tests that first. From the 101st
            // quack on neither branch applies, so the quacks are still counted but their sound is
            // no longer checked.
            ASSERT_EQ(voices.size(), 1u) << k << " " << quacks;
            ASSERT_EQ(voices[0].sound, Snd::snd_quack);
            ASSERT_FLOAT_EQ(voices[0].gain, 1);
        } else if (frame != 29) {
            ASSERT_TRUE(voices.empty());
        }
        Destroy(b);
        if (k % 500 == 0) Step(1);
    }
    // About 667 quacks are expected. The margin of 0.01 is four times the spread chance gives at
    // this number of bubbles.
    EXPECT_NEAR(static_cast<double>(quacks) / n, 1.0 / 15, 0.01);
    for (int f = 0; f < 29; ++f) EXPECT_GT(frames[f], 200) << f;
}

// ---------------------------------------------------------------------------
// Gems

TEST_F(VimbleDeath, GemsComeInOneRotationAndPayTheirPointsTimesTheMultiplier) {
    OpenField();
    SetG(global.next_gem_type, 0);
    const int sprites[] = {Spr::spr_gem_100, Spr::spr_gem_500, Spr::spr_gem_1000};
    // The points don't follow the numbers in the sprite names: spr_gem_100 pays 25. Six gems go
    // round the three kinds twice, which shows that the order repeats.
    const int points[] = {25, 50, 100};
    for (int k = 0; k < 6; ++k) {
        CObjectInstance* gem = Make(O::obj_gem, 200, 100);
        EXPECT_EQ(gem->sprite_index, sprites[k % 3]);
        EXPECT_EQ(R(gem, self.value), points[k % 3]);
        Destroy(gem);
    }
    CObjectInstance* ship = LiveShip();
    SetG(global.score_multiplier, 3);
    SetG(global.achievements_gems, 0);
    // Sets the rotation to its second kind, worth 50, so that the touch pays 50 * 3 = 150.
    SetG(global.next_gem_type, 1);
    CObjectInstance* gem = Make(O::obj_gem, 200, 100);
    Touch(Vimble::vns_Object_obj_gem_Collision_68, gem, ship);
    EXPECT_EQ(G(global.game_score_arcade), 150);
    EXPECT_EQ(G(global.achievements_gems), 1);
    const auto texts = All(O::obj_flashtext);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(Get(texts[0], self.text[0]), Value("150"));
    // Battle, LSD: one per gem whatever its points.
    SetG(global.game_mode, 2);
    SetG(global.game_mission, 5);
    double worth = 0;
    for (int k = 0; k < 3; ++k) {
        CObjectInstance* g = Make(O::obj_gem, 200, 100);
        // The value is read before the touch, because collecting destroys the gem. The three gems
        // cover one full rotation whichever kind comes first, so the sum is (25 + 50 + 100) * 3 =
        // 525.
        worth += R(g, self.value) * 3;
        Touch(Vimble::vns_Object_obj_gem_Collision_68, g, ship);
    }
    EXPECT_EQ(worth, 3 * (25 + 50 + 100));
    EXPECT_EQ(G(global.game_score_lsd[0]), 3);
    EXPECT_EQ(G(global.game_score[0]), worth);
    EXPECT_EQ(G(global.game_score_lsd[1]), 0);
    // A ship not alive collects nothing.
    Set(ship, self.alive, 0);
    CObjectInstance* kept = Make(O::obj_gem, 200, 100);
    Touch(Vimble::vns_Object_obj_gem_Collision_68, kept, ship);
    EXPECT_TRUE(Exists(kept->id));
}

// ---------------------------------------------------------------------------
// Power-ups

TEST_F(VimbleDeath, PowerUpKindsAreWeightedByWhatThePlayerIsShortOf) {
    OpenField();
    // With the player short of everything the weights are 2 for a ship, 5 for the cannon and 9 for
    // the megablast, 16 in all. Out of 10000 that is about 1250, 3125 and 5625, and the margin of
    // 0.015 allows 150 either way.
    SetG(global.lives_arcade, 1);
    SetG(global.cannon_arcade, 0);
    SetG(global.megablasts, 0);
    const int n = 10000;
    int counts[3] = {};
    for (int k = 0; k < n; ++k) {
        CObjectInstance* p = Make(O::obj_powerup, 100, 200);
        const std::string kind = Get(p, self.powerupvalue).text();
        counts[kind == "extralife" ? 0 : kind == "cannon" ? 1 : 2]++;
        Destroy(p);
        if (k % 500 == 0) Step(1);
    }
    EXPECT_NEAR(counts[0] / double(n), 2.0 / 16, 0.015);
    EXPECT_NEAR(counts[1] / double(n), 5.0 / 16, 0.015);
    EXPECT_NEAR(counts[2] / double(n), 9.0 / 16, 0.015);
    // A battle counts neither arcade lives nor megablasts here, so even with the player short of
    // both, each power-up must be a cannon.
    SetG(global.game_mode, 2);
    for (int k = 0; k < 200; ++k) {
        CObjectInstance* p = Make(O::obj_powerup, 100, 200);
        ASSERT_EQ(std::string(Get(p, self.powerupvalue).text()), "cannon");
        ASSERT_EQ(p->sprite_index, Spr::spr_cannon);
        Destroy(p);
    }
}

TEST_F(VimbleDeath, APowerUpGivesItsGiftOrPointsAtTheMaximum) {
    OpenField();
    CObjectInstance* ship = LiveShip();
    SetG(global.score_multiplier, 1);
    NewVoices();
    // Collects one power-up of the given kind and returns the text it showed with the sound it
    // played. It also requires that exactly one sound started, so a gift must not play the plain
    // pick-up sound on top of its own.
    auto collect = [&](const char* kind) {
        CObjectInstance* p = Make(O::obj_powerup, 100, 200);
        // Overrides the kind drawn by chance when the power-up was made.
        Set(p, self.powerupvalue, kind);
        const double id = p->id;
        Touch(Vimble::vns_Object_obj_powerup_Collision_68, p, ship);
        EXPECT_FALSE(Exists(id));
        const auto texts = All(O::obj_flashtext);
        const std::string text = texts.empty() ? "" : Get(texts.back(), self.text[0]).text();
        // The texts are removed so that the last one in the list belongs to this call the next
        // time round.
        for (CObjectInstance* t : texts) Destroy(t);
        const auto voices = NewVoices();
        EXPECT_EQ(voices.size(), 1u) << kind;
        if (!voices.empty()) { EXPECT_FLOAT_EQ(voices[0].gain, 0.75f); }
        return std::make_pair(text, voices.empty() ? -1 : voices[0].sound);
    };
    SetG(global.cannon_arcade, 3);
    // A cannon is filled up to its maximum of 9, not raised by a fixed amount. At 9 the second one
    // pays points instead: 500 times the multiplier of 2 gives 1000.
    EXPECT_EQ(collect("cannon"), std::make_pair(std::string("AMMO"), int(Snd::snd_vox_cannon)));
    EXPECT_EQ(G(global.cannon_arcade), 9);
    SetG(global.score_multiplier, 2);
    EXPECT_EQ(collect("cannon"), std::make_pair(std::string("1000"), int(Snd::snd_item_pickup)));
    EXPECT_EQ(G(global.game_score_arcade), 1000);
    SetG(global.score_multiplier, 1);
    SetG(global.megablasts, 2);
    EXPECT_EQ(collect("megablast"), std::make_pair(std::string("BOOM"), int(Snd::snd_vox_megablast)));
    EXPECT_EQ(G(global.megablasts), 3);
    EXPECT_EQ(collect("megablast").first, "500");
    EXPECT_EQ(G(global.megablasts), 3);
    SetG(global.lives_arcade, 8);
    EXPECT_EQ(collect("extralife"), std::make_pair(std::string("SHIP"), int(Snd::snd_vox_extra_ship)));
    EXPECT_EQ(collect("extralife").first, "500");
    EXPECT_EQ(G(global.lives_arcade), 9);
    // The sum of the three power-ups that came at a maximum: 1000 at multiplier 2, then 500 for
    // the megablast and 500 for the ship.
    EXPECT_EQ(G(global.game_score_arcade), 2000);
    // Two hitboxes in one step: the first collects, the second finds nothing.
    CObjectInstance* other = LiveShip(O::obj_p2, 200, 200);
    CObjectInstance* p = Make(O::obj_powerup, 100, 200);
    const double id = p->id;
    Set(p, self.powerupvalue, "cannon");
    Set(p, self.x, ship->x);
    Set(p, self.y, ship->y);
    Set(other, self.x, ship->x);
    Set(other, self.y, ship->y);
    // Starting from 0 makes a double pick-up visible: the first would fill the cannon to 9, and a
    // second would find it full and play another sound. One voice and 9 shots mean that it was
    // collected once.
    SetG(global.cannon_arcade, 0);
    NewVoices();
    ASSERT_EQ(Step(), 1);
    EXPECT_FALSE(Exists(id));
    EXPECT_EQ(G(global.cannon_arcade), 9);
    EXPECT_EQ(NewVoices().size(), 1u);
}

TEST_F(VimbleDeath, APowerUpMadeWithoutAPlaceDropsFromAboveTheView) {
    OpenField();
    SetG(global.scroll_speed, 2);
    for (int k = 0; k < 300; ++k) {
        // A position of (0, 0) is taken as no place given: the power-up goes to y = -8 and to a
        // whole x from 40 to 600. Any other position is kept, as the one placed at (100, 200)
        // below shows.
        CObjectInstance* p = Make(O::obj_powerup, 0, 0);
        ASSERT_EQ(p->y, -8);
        ASSERT_GE(p->x, 40);
        ASSERT_LE(p->x, 600);
        ASSERT_EQ(p->x, std::floor(p->x));
        Destroy(p);
    }
    CObjectInstance* placed = Make(O::obj_powerup, 100, 200);
    EXPECT_EQ(placed->x, 100);
    EXPECT_EQ(placed->y, 200);
    ASSERT_EQ(Step(), 1);
    EXPECT_FLOAT_EQ(placed->vspeed, 2.5f);
    // One step moves it by its new speed, the scroll of 2 plus 0.5, so 200 becomes 202.5.
    EXPECT_FLOAT_EQ(placed->y, 202.5f);
    CObjectInstance* demo = Make(O::obj_powerup, 100, 200);
    // With demo_mode set it stands still, whatever the scroll.
    Set(demo, self.demo_mode, 1);
    Step(5);
    EXPECT_EQ(demo->y, 200);
}

// ---------------------------------------------------------------------------
// Fly-off and the demo ship

TEST_F(VimbleDeath, TheWinnerFlashesGlidesToItsPlaceAndLoops) {
    OpenField();
    SetG(global.game_mode, 2);
    std::vector<CObjectInstance*> ships;
    for (int k = 0; k < 4; ++k) ships.push_back(Make(kShips[k], 100 + 100 * k, 200));
    Step(151);
    // All four win, so all four stay in the row; the one at place 1 glides to 2/5 of the width.
    for (int k = 0; k < 4; ++k) SetG(global.game_win[k], 1);
    CObjectInstance* w = nullptr;
    {
        // The row's order is that of instance_find, which need not be the order of the players.
        // That is why the colour and the sprite are read from the ship found and not assumed to be
        // player 2's.
        auto as = As(AnyInstance());
        w = Named(Vimble::instance_find(O::obj_player, 1));
    }
    ASSERT_NE(w, nullptr);
    const unsigned colour = kColours[static_cast<int>(R(w, self.player)) - 1];
    // The ship's own sprite is remembered before the win state starts switching it.
    const int sprite = static_cast<int>(R(w, self.cached_sprite_index));
    const double x0 = w->x, y0 = w->y;
    SetG(global.game_over, 1);
    ASSERT_EQ(Step(), 1);  // control state hands over; the win state runs its entry
    ASSERT_EQ(R(w, self.state_index), Scr::st_win_control);
    EXPECT_EQ(All(O::obj_deathblast).size(), 4u);
    EXPECT_EQ(w->depth, -1000);
    for (int t = 1; t <= 300; ++t) {
        ASSERT_EQ(Step(), 1);
        // The entry step left state_time at 1, so after t more steps it is t + 1. The moments
        // tested below are counted by t.
        ASSERT_EQ(R(w, self.state_time), t + 1);
        if (t < 120) {
            // For the first 120 steps the ship flashes with a period of 8: four steps in its own
            // sprite, then four as the mask sprite in the player's colour. So t = 3 shows the ship
            // and t = 4 the coloured shape.
            if (t % 8 < 4) {
                ASSERT_EQ(w->sprite_index, sprite) << t;
            } else {
                ASSERT_EQ(w->sprite_index, Spr::spr_player_mask) << t;
                ASSERT_EQ(w->image_blend, colour) << t;
            }
        }
        if (t == 179) {
            // The glide takes the 60 steps from 120 to 180 along a cosine that starts and ends
            // gently. One step before its end 59/60 of the time is gone, which gives 0.99931 of
            // the way from the start to (256, 270); 256 is 2/5 of 640.
            const double e = (1 - std::cos(59.0 / 60 * 3.14159265358979)) * 0.5;
            EXPECT_NEAR(e, 0.99931, 1e-5);
            EXPECT_NEAR(w->x, x0 + (256 - x0) * e, 1e-3);
            EXPECT_NEAR(w->y, y0 + (270 - y0) * e, 1e-3);
        }
        // The loops take 60 steps each, so 180 and 240 are both the resting point: y at 270, scale
        // 2, no tilt. Halfway, at 210, the ship is 120 higher and at scale 3, and the loop after
        // it tilts the other way.
        if (t == 180 || t == 240) {
            EXPECT_NEAR(w->y, 270, 1e-9) << t;
            EXPECT_FLOAT_EQ(w->image_xscale, 2) << t;
            EXPECT_NEAR(w->image_angle, 0, 1e-9) << t;
        }
        if (t == 210) {
            EXPECT_NEAR(w->y, 150, 1e-6);
            EXPECT_FLOAT_EQ(w->image_xscale, 3);
            EXPECT_NEAR(w->image_angle, 127.279, 1e-3);
        }
        if (t == 270) { EXPECT_NEAR(w->image_angle, -127.279, 1e-3); }
    }
    EXPECT_EQ(Count(O::obj_player), 4);
}

TEST_F(VimbleDeath, ALoneDemoShipSwaysAndTwoHandTheSwayOver) {
    OpenField();
    CObjectInstance* a = Make(O::obj_player_demo, 290, 180);
    EXPECT_EQ(a->sprite_index, Spr::spr_p1);
    EXPECT_EQ(a->depth, -1000);
    EXPECT_EQ(R(a, self.mask_index), Spr::spr_player_mask);
    for (int k = 0; k < 100; ++k) {
        // The timer is read before the step because that is the value the step uses for its speed.
        // A full sway is 240 steps, as the cosine's argument grows by pi / 120 each time.
        const double timer = R(a, self.demo_timer);
        ASSERT_EQ(Step(), 1);
        ASSERT_NEAR(a->hspeed, std::cos(timer * 3.14159265358979 / 120), 1e-6) << k;
    }
    Destroy(a);
    // Touching before 40 steps: pushed apart only.
    CObjectInstance* l = Make(O::obj_player_demo, 300, 180);
    CObjectInstance* r = Make(O::obj_player_demo, 310, 180);
    // Set by hand to get one mover and one rester. A mover that has been moving for 10 steps is
    // pushed back but keeps its role.
    Set(r, self.moving, 0);
    Set(l, self.moving_timer, 10);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(R(l, self.moving), 1);
    EXPECT_EQ(R(r, self.moving), 0);
    EXPECT_GT(R(l, self.bump_impulse), 0);
    // Past 40 steps it hands over, in phase.
    Set(l, self.moving_timer, 41);
    // The push of the step before has driven the two apart, so they are put back into contact for
    // the handover.
    Set(l, self.x, 305);
    Set(r, self.x, 310);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(R(l, self.moving), 0);
    EXPECT_EQ(R(r, self.moving), 1);
    EXPECT_EQ(R(l, self.moving_timer), 0);
    // The rester slows by 0.7 a step.
    Set(l, self.x, 100);
    Set(r, self.x, 500);
    // The push left from the contact would add to the motion, so it is cleared before the rester's
    // own slowing is measured.
    Set(l, self.bump_impulse, 0);
    Set(l, self.hspeed, 1);
    ASSERT_EQ(Step(), 1);
    EXPECT_NEAR(R(l, self.hspeed), 0.7, 1e-6);
    Step(10);
    const double x = l->x;
    ASSERT_EQ(Step(), 1);
    // The step moves the ship by its own speed and by 0.1 more. Subtracting the speed leaves the
    // drift; the ship stands near x = 100, so it goes to the right.
    EXPECT_NEAR(l->x - x - l->hspeed, 0.1, 1e-5) << "drifts to the middle";
    EXPECT_LT(std::fabs(l->hspeed), 0.2);
    // A push of 2 shrinks by 0.95 a step: 59 moves, then none.
    Set(l, self.bump_direction, 180);
    Set(l, self.bump_impulse, 2);
    int moves = 0;
    for (int k = 0; k < 80; ++k) {
        // Counted before the step, so a push that ends during a step still counts as one move.
        // After 58 steps 2 has shrunk to about 0.102; the 59th would leave 0.097, and there the
        // push is set to 0 and its direction to -1.
        if (R(l, self.bump_impulse) > 0) ++moves;
        ASSERT_EQ(Step(), 1);
    }
    EXPECT_EQ(moves, 59);
    EXPECT_EQ(R(l, self.bump_impulse), 0);
    EXPECT_EQ(R(l, self.bump_direction), -1);
}

// ---------------------------------------------------------------------------
// From the title

// The logos end on a fixed frame: the master room's first step.
constexpr int F = 696;

// Writes the input script for one key held for one frame. Waits are relative, so from carries the
// frame the script has reached and is moved past the press. Starting at 0, a press at F + 91 = 787
// writes "wait 787" and leaves 788; one at 848 then writes "wait 60". Presses must be given in
// rising order, or the wait would be negative.
std::string Press(int at, int& from, const std::string& key) {
    std::string s = "wait " + std::to_string(at - from) + "\nkey down " + key + "\nframe\nkey up " + key + "\n";
    from = at + 1;
    return s;
}

class VimbleDeathPlay : public VimbleDeath {
protected:
    // Calls the base of the base on purpose. VimbleDeath's replacements would skip the title and
    // idle the controller, while here the real menus, factories and rocks have to run.
    void SetUp() override { VimbleGame::SetUp(); }
};

TEST_F(VimbleDeathPlay, AnArcadeShipSteeredIntoRocksDiesRespawnsTwiceAndTheGameIsOver) {
    int from = 0;
    std::string script = Press(F + 91, from, "z");
    script += Press(F + 152, from, "z");
    // Key 38, the default for up, is pressed and never released, so the ship climbs for the rest
    // of the run.
    script += "wait " + std::to_string(F + 200 - from) + "\nkey down 38\nframe\n";
    ASSERT_TRUE(Open(script));
    // The second key press starts the game; by this frame the ship exists, and its lives are still
    // the 3 it began with.
    ASSERT_TRUE(StepTo(F + 184));
    ASSERT_EQ(Count(O::obj_p1), 1);
    const double lives = G(global.lives_arcade);
    ASSERT_EQ(lives, 3);
    CObjectInstance* rock = nullptr;
    int rockId = -1, deaths = 0, respawns = 0, gameOverAt = -1;
    double state = -1, alive = 0;
    for (int k = 0; k < 1200 && gameOverAt < 0; ++k) {
        // The ship is looked up again in every round, before and after the step, because it is
        // gone after its last death.
        CObjectInstance* ship = First(O::obj_p1);
        // A rock also goes when something else breaks it, or may drift past
        // the ship: then another comes.
        if (rock && !Exists(rockId)) rock = nullptr;
        if (rock && ship && rock->y > ship->y) {
            Destroy(rock);
            rock = nullptr;
        }
        // A new rock is set only for a ship that is alive and has none before it, so each life
        // meets one rock at a time and the blink passes undisturbed.
        if (ship && R(ship, self.alive) == 1 && !rock) {
            // Ahead of the climbing ship while there is room above it, else on its cockpit.
            const double ahead = ship->y > 70 ? 16 : 3;
            rock = StillRock(O::obj_rock_1, ship->x - 1, ship->y - ahead);
            rockId = rock->id;
            Set(rock, self.mask_index, Spr::spr_star);
        }
        ASSERT_EQ(Step(), 1);
        ship = First(O::obj_p1);
        if (ship) {
            const double a = R(ship, self.alive), st = R(ship, self.state_index);
            // Deaths and respawns are counted at the change from one step to the next, since both
            // conditions hold for many steps. alive starts at 0, so the first spawn isn't taken
            // for a death.
            if (alive == 1 && a == 0) {
                ++deaths;
                // The touch may have broken the rock already.
                if (rock && Exists(rockId)) Destroy(rock);
                rock = nullptr;
            }
            if (state == Scr::st_player_death && st == Scr::st_normal_control) ++respawns;
            alive = a, state = st;
        }
        if (Count(O::obj_game_over) > 0) gameOverAt = k;
    }
    EXPECT_EQ(deaths, 3);
    // One fewer than the deaths: three lives give three deaths, and after the last one the ship
    // goes instead of returning to its control state.
    EXPECT_EQ(respawns, 2);
    EXPECT_EQ(G(global.lives_arcade), 0);
    EXPECT_GE(gameOverAt, 0) << "GAME OVER shows";
    EXPECT_EQ(Count(O::obj_p1), 0);
    EXPECT_EQ(Count(O::obj_cosmonaut) + Count(O::obj_vimble_blast_smallring) >= 1, true);
    EXPECT_EQ(Errors(), "");
}

// A battle on four virtual pads from the title, in the rescue mission: the
// cosmonaut a ship picks up counts for that ship's player alone.
class VimbleDeathPads : public VimbleDeath {
protected:
    void SetUp() override { VimbleGame::SetUp(); }
    // Reads the state of the instance with the id 100004, whose state_index tells which screen the
    // game is on. The id is written out and not looked up, so it depends on the order in which the
    // instances are created.
    static double ControllerVar(int which) {
        auto as = As(Instance_GetById(100004));
        return Value(which == 0 ? Value(self.state_index) : Value(self.state_time)).real();
    }
    static double State() { return ControllerVar(0); }
    static double StateTime() { return ControllerVar(1); }
    // Press and release get a step each, so that the game sees both changes. Two taps without the
    // release between them would look like one long press.
    void Tap(int pad, int button) {
        pads.SetButton(pad, button, true);
        ASSERT_EQ(Step(), 1);
        pads.SetButton(pad, button, false);
        ASSERT_EQ(Step(), 1);
    }
    // Returns just as quietly when the limit is reached as when the condition holds, so the caller
    // has to check the state afterwards. The condition is a plain function pointer: a lambda
    // passed here can't capture anything.
    void Until(bool (*done)(), int most = 400) {
        for (int k = 0; k < most && !done(); ++k) ASSERT_EQ(Step(), 1);
    }
};

TEST_F(VimbleDeathPads, InARescueBattleACosmonautCountsForTheShipThatPickedItUp) {
    namespace N = Vimble::Numbers;
    constexpr int A = SDL_CONTROLLER_BUTTON_A, Down = SDL_CONTROLLER_BUTTON_DPAD_DOWN;
    ASSERT_TRUE(Open("pad 0 attach\npad 1 attach\npad 2 attach\npad 3 attach\nframe\n"));
    ASSERT_TRUE(StepTo(2));
    SetG(global.last_game_mission, 8);  // the briefing proposes the one after: rescue
    ASSERT_TRUE(StepTo(F + 91));
    // Not a Tap, because the state is checked after the step of the press itself; Tap would run
    // one step more before returning.
    pads.SetButton(0, A, true);
    ASSERT_EQ(Step(), 1);
    pads.SetButton(0, A, false);
    ASSERT_EQ(State(), N::st_game_menu);
    // The next input comes only after the new screen has run for a while. The other menus below
    // are given a similar time before their buttons are pressed.
    Until([] { return StateTime() >= 62; });
    Tap(0, Down);
    Tap(0, Down);
    pads.SetButton(0, A, true);
    ASSERT_EQ(Step(), 1);
    pads.SetButton(0, A, false);
    ASSERT_EQ(State(), N::st_game_menu_multi);
    Until([] { return StateTime() >= 61; });
    for (int pad = 1; pad < 4; ++pad) Tap(pad, A);
    pads.SetButton(0, A, true);
    ASSERT_EQ(Step(), 1);
    pads.SetButton(0, A, false);
    ASSERT_EQ(State(), N::st_game_multi_instructions);
    // The mission after 8 is 0, so the choice wraps round. The test needs mission 0, as that is
    // the one that counts rescues.
    EXPECT_EQ(G(global.game_mission), 0);
    Until([] { return StateTime() >= 62; });
    pads.SetButton(0, A, true);
    ASSERT_EQ(Step(), 1);
    pads.SetButton(0, A, false);
    Until([] { return State() == N::st_game_multi; });
    ASSERT_EQ(State(), N::st_game_multi);
    Until([] {
        int alive = 0;
        for (CObjectInstance* ship : All(O::obj_player)) alive += R(ship, self.alive) == 1;
        return alive == 4;
    });
    ASSERT_EQ(Count(O::obj_player), 4);
    CObjectInstance* second = nullptr;
    for (CObjectInstance* ship : All(O::obj_player))
        if (R(ship, self.player) == 2) second = ship;
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(R(second, self.alive), 1);
    // The ships have been in play for a while and may already have points, so the rescue is
    // measured as a difference: 500 for index 1 and nothing for the others.
    const double before[] = {G(global.game_score[0]), G(global.game_score[1]), G(global.game_score[2]),
                             G(global.game_score[3])};
    // Placed right on the ship, so the engine's own collision stage does the pick-up within a few
    // steps.
    CObjectInstance* cosmo = Make(O::obj_cosmonaut, second->x, second->y);
    const double id = cosmo->id;
    for (int k = 0; k < 3 && Exists(id); ++k) ASSERT_EQ(Step(), 1);
    EXPECT_FALSE(Exists(id));
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(G(global.game_score_rescue[p]), p == 1 ? 1 : 0) << p;
        EXPECT_EQ(G(global.spacemen[p]), p == 1 ? 1 : 0) << p;
        EXPECT_EQ(G(global.game_score[p]), before[p] + (p == 1 ? 500 : 0)) << p;
    }
    CObjectInstance* face = First(O::obj_emoticon_happy);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->image_blend, static_cast<unsigned>(kColours[1]));
    EXPECT_EQ(Errors(), "");
}

// ---------------------------------------------------------------------------
// Drawn

class VimbleDeathOnGL : public OnGLDevice<VimbleDeath> {};

// A bubble stands up and right of its owner: the sprite's origin is (-11, 24).
TEST_F(VimbleDeathOnGL, ABubbleIsDrawnUpAndRightOfItsOwner) {
    OpenField();
    CObjectInstance* owner = Make(O::obj_enemy_pilot_demo, 300, 200);
    CObjectInstance* bubble = Make(O::obj_speech, 300, 200);
    Set(bubble, self.following, owner->id);
    // The frame is picked by chance when the bubble is made. Fixing it makes the number of white
    // pixels the same in each run.
    Set(bubble, self.image_index, 3);
    // These three stand outside the counted area, x from 270 to 349, so they appear in the saved
    // picture without changing the counts.
    Make(O::obj_cosmonaut_demo, 200, 200);
    Make(O::obj_gem, 420, 200);
    Make(O::obj_powerup, 460, 200);
    Step(2);
    int width = 0, height = 0;
    const std::vector<uint32_t> screen = ShootNextFrame(&width, &height);
    ASSERT_EQ(width, 640);
    ASSERT_EQ(height, 360);
    GLTest_SaveFrame("vimble_bubble", screen, width, height, 2);
    // The mask drops the top byte, so the alpha value doesn't decide whether a pixel counts as
    // white.
    auto white = [&](int x, int y) { return (screen[size_t(y) * width + x] & 0xFFFFFF) == 0xFFFFFF; };
    int inside = 0, left = 0;
    for (int y = 170; y < 215; ++y)
        for (int x = 270; x < 350; ++x) {
            if (!white(x, y)) continue;
            // The owner is at (300, 200) and the origin is (-11, 24), so the bubble's corner is at
            // 300 + 11 = 311 and 200 - 24 = 176. From there the box is 32 pixels wide and high.
            if (x >= 311 && x < 343 && y >= 176 && y < 208) ++inside;
            if (x < 311 && y < 192) ++left;
        }
    EXPECT_GT(inside, 150) << "the bubble's white";
    // Up and left of the owner only a star or two is white.
    EXPECT_LT(left, 5);
}

// ---------------------------------------------------------------------------
// Every code entry of death and rescue has its function.

TEST(VimbleDeathCode, EveryEntryOfDeathAndRescueIsWritten) {
    // These are beginnings of names. The underscore at the end of the object names leaves out
    // objects whose names merely start alike, but "obj_cosmonaut_" still takes in the demo copy,
    // which is meant to be counted.
    const char* const mine[] = {
        "vns_Script_die",          "vns_Script_st_player_death",   "vns_Script_st_win_control",
        "vns_Script_cosmodeath",   "vns_Object_obj_player_demo_",  "vns_Object_obj_fight_",
        "vns_Object_obj_cosmonaut_", "vns_Object_obj_enemy_pilot_", "vns_Object_obj_gem_",
        "vns_Object_obj_pickup_base_", "vns_Object_obj_powerup_",  "vns_Object_obj_speech_"};
    // The count is needed because the loop alone would pass if no entry matched at all. The break
    // keeps an entry that fits two beginnings from being counted twice.
    int ours = 0;
    const CompiledGameCode& code = Vimble::GameCode();
    for (int k = 0; k < code.entryCount; ++k)
        for (const char* prefix : mine)
            if (std::strncmp(code.entries[k].name, prefix, std::strlen(prefix)) == 0) {
                ++ours;
                EXPECT_TRUE(code.entries[k].event || code.entries[k].script) << code.entries[k].name;
                break;
            }
    // The four scripts; the demo ship 4, obj_fight 5, the two figures and their
    // demo copies 7, gems 2, the pickup parent 2, power-ups 2, bubbles 2.
    EXPECT_EQ(ours, 28);
}

}  // namespace
