// Death and rescue on the game's own code and data: ships that die and blink
// back in, the figures that fight, shout and are picked up, gems, power-ups,
// the winners' fly-off and the briefing's ships. The game opens straight into
// its game room with the master controller idle; things are placed through
// the game-code layer and the players' input arrays are what each test sets.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "Files/Object/Object_Instance.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Sound/Audio_Records.h"
#include "game/GameCode.h"
#include "tests/VimbleGame.h"

namespace Vimble {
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

const int kColours[] = {16768132, 496894, 1237926, 16230135};
const int kShips[] = {O::obj_p1, O::obj_p2, O::obj_p3, O::obj_p4};

void ToTheGameRoom(CObjectInstance*, CObjectInstance*) { Run_RoomGoto(GameIndex::Room::room_game_master); }
void Idle(CObjectInstance*, CObjectInstance*) {}

struct Voice {
    int id, sound;
    float gain;
};

class VimbleDeath : public VimbleGame {
protected:
    void SetUp() override {
        VimbleGame::SetUp();
        Replace("vns_Room_room_init_Create", ToTheGameRoom);
        Replace("vns_Object_obj_controller_Step_0", Idle);
        // The factories would bring their own rocks, enemies and pickups.
        Replace("vns_Object_obj_rock_factory_Create_0", Idle);
        Replace("vns_Object_obj_rock_factory_Alarm_0", Idle);
        Replace("vns_Object_obj_enemy_factory_Create_0", Idle);
        Replace("vns_Object_obj_pickup_factory_Create_0", Idle);
        Replace("vns_Object_obj_pickup_factory_Step_0", Idle);
    }

    void OpenField() {
        ASSERT_TRUE(Open());
        for (int k = 0; k < 5 && CurrentRoomIndex != GameIndex::Room::room_game_master; ++k) ASSERT_EQ(Step(), 1);
        ASSERT_EQ(CurrentRoomIndex, GameIndex::Room::room_game_master);
        ASSERT_EQ(Step(), 1);
        auto as = As(AnyInstance());
        global.game_over = 0;
        global.game_mode = 0;
        global.game_mission = 0;
        global.score_multiplier = 1;
        global.scroll_speed = 1;
        global.game_score_arcade = 0;
        global.lives_arcade = 3;
        for (int p = 0; p < 4; ++p) {
            global.p_up[p] = 0, global.p_down[p] = 0, global.p_left[p] = 0, global.p_right[p] = 0;
            global.p_rs[p] = 0, global.p_o[p] = 0, global.p_u[p] = 0;
            global.p_lstick_x[p] = 0, global.p_lstick_y[p] = 0;
            global.game_score[p] = 0, global.lives[p] = 3, global.spacemen[p] = 0;
            global.game_score_rescue[p] = 0, global.game_score_noprisoner[p] = 0, global.game_score_lsd[p] = 0;
            global.cannon[p] = 0, global.grinding[p] = 0;
        }
    }

    static CObjectInstance* Make(int object, double x, double y) {
        auto as = As(AnyInstance());
        const Value id = Vimble::instance_create(x, y, object);
        return Instance_GetById(static_cast<int>(id.real()));
    }
    static bool Exists(double id) {
        auto as = As(AnyInstance());
        return Vimble::instance_exists(id).real() > 0.5;
    }
    static void Destroy(CObjectInstance* i) {
        auto as = As(i);
        Vimble::instance_destroy();
    }
    template <typename V>
    static Value Get(CObjectInstance* i, const V& var) {
        auto as = As(i);
        return var;
    }
    template <typename V>
    static double R(CObjectInstance* i, const V& var) {
        return Get(i, var).real();
    }
    template <typename V>
    static void Set(CObjectInstance* i, const V& var, const Value& v) {
        auto as = As(i);
        var = v;
    }
    template <typename V>
    static double G(const V& var) {
        auto as = As(AnyInstance());
        return Value(var).real();
    }
    template <typename V>
    static void SetG(const V& var, const Value& v) {
        auto as = As(AnyInstance());
        var = v;
    }
    static CObjectInstance* Named(const Value& id) { return Instance_GetById(static_cast<int>(id.real())); }
    // Every live instance of an object (or its children).
    static std::vector<CObjectInstance*> All(int object) {
        std::vector<CObjectInstance*> all;
        auto as = As(AnyInstance());
        const int n = static_cast<int>(Vimble::instance_number(object).real());
        for (int k = 0; k < n; ++k) all.push_back(Named(Vimble::instance_find(object, k)));
        return all;
    }
    // A ship past its spawn blink.
    CObjectInstance* LiveShip(int object = O::obj_p1, double x = 320, double y = 296) {
        CObjectInstance* ship = Make(object, x, y);
        EXPECT_NE(ship, nullptr);
        Step(151);
        EXPECT_EQ(R(ship, self.alive), 1);
        return ship;
    }
    // The collision stage's call, as the ship.
    static void Die(CObjectInstance* ship) { VimbleGame::Run(Vimble::vns_Script_die, ship); }
    // A touch of the ship's hitbox on a collectable, as the engine runs it.
    static void Touch(void (*event)(CObjectInstance*, CObjectInstance*), CObjectInstance* what,
                      CObjectInstance* ship) {
        event(what, Named(Get(ship, self.hitbox)));
    }

    std::vector<Voice> NewVoices() {
        std::vector<Voice> voices;
        for (AudioVoice* v : g_AudioVoices) {
            if (!v || !v->active || heard_.count(v->instanceId)) continue;
            heard_.insert(v->instanceId);
            voices.push_back({v->instanceId, v->soundIndex, v->gain});
        }
        return voices;
    }
    static std::vector<Voice> Of(const std::vector<Voice>& voices, int sound) {
        std::vector<Voice> of;
        for (const Voice& v : voices)
            if (v.sound == sound) of.push_back(v);
        return of;
    }
    std::string Errors() {
        const std::string m = Messages();
        return m.find("ERROR") == std::string::npos ? "" : m;
    }

private:
    std::set<int> heard_;
};

// ---------------------------------------------------------------------------
// Ship death

TEST_F(VimbleDeath, ARockKillsTheShipWhichExplodesLosesALifeAndBlinksBackIn) {
    OpenField();
    CObjectInstance* ship = LiveShip();
    SetG(global.lives_arcade, 2);
    SetG(global.score_multiplier, 3);
    SetG(global.achievements_deaths, 5);
    Set(ship, self.hspeed, 0);
    NewVoices();
    // A one-pixel rock on the cockpit.
    CObjectInstance* rock = Make(O::obj_rock_1, ship->x, ship->y - 3);
    Set(rock, self.mask_index, Spr::spr_star);
    ASSERT_EQ(Step(), 1);  // step N: the touch
    EXPECT_EQ(R(ship, self.alive), 0);
    EXPECT_EQ(R(ship, self.state_index), Scr::st_normal_control);
    Destroy(rock);
    const double x = ship->x, y = ship->y;
    ASSERT_EQ(All(O::obj_explosion).size(), 0u);
    ASSERT_EQ(Step(), 1);  // N+1
    EXPECT_EQ(R(ship, self.state_index), Scr::st_player_death);
    EXPECT_EQ(R(ship, self.image_alpha), 0);
    const auto explosions = All(O::obj_explosion);
    ASSERT_EQ(explosions.size(), 1u);
    EXPECT_FLOAT_EQ(explosions[0]->friction, 0.03f);
    EXPECT_EQ(G(global.lives_arcade), 1);
    EXPECT_EQ(G(global.achievements_deaths), 6);
    EXPECT_EQ(G(global.score_multiplier), 1);
    EXPECT_EQ(R(ship, self.st_prop0), 0);
    EXPECT_EQ(All(O::obj_deathblast).size(), 0u);
    int explodes = 0;
    for (const Voice& v : NewVoices())
        for (int e : {Snd::snd_explode_a, Snd::snd_explode_b, Snd::snd_explode_c, Snd::snd_explode_d,
                      Snd::snd_explode_e, Snd::snd_explode_f, Snd::snd_explode_g})
            if (v.sound == e) ++explodes;
    EXPECT_EQ(explodes, 1);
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
    Step(150);
    EXPECT_EQ(R(ship, self.alive), 1);
    EXPECT_EQ(Errors(), "");
}

TEST_F(VimbleDeath, TheExplosionInheritsHalfTheShipsMotionAgainstTheScroll) {
    OpenField();
    CObjectInstance* ship = LiveShip();
    SetG(global.scroll_speed, 2);
    Die(ship);
    Set(ship, self.hspeed, 3);
    Set(ship, self.vspeed, -2);
    // The Step runs the death state before the motion: the speeds are the ones set.
    ASSERT_EQ(Step(), 1);
    const auto explosions = All(O::obj_explosion);
    ASSERT_EQ(explosions.size(), 1u);
    // Made with (1.5, -1); friction then took 0.03 off its speed in this step's motion.
    const double h = explosions[0]->hspeed, v = explosions[0]->vspeed;
    EXPECT_NEAR(h / v, -1.5, 1e-6);
    EXPECT_NEAR(std::hypot(h, v), std::sqrt(3.25) - 0.03, 1e-6);
    EXPECT_EQ(R(ship, self.hspeed), 0);
    EXPECT_EQ(R(ship, self.vspeed), 0);
}

TEST_F(VimbleDeath, TheLastShipFiresADeathBlastAndIsGoneAMinuteOfStepsLater) {
    OpenField();
    CObjectInstance* ship = LiveShip();
    SetG(global.lives_arcade, 1);
    NewVoices();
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

TEST_F(VimbleDeath, TwoTouchesInAStepLeaveOneWreckAndOnePilotInTheShipsColour) {
    OpenField();
    SetG(global.game_mode, 2);
    CObjectInstance* ship = LiveShip(O::obj_p3);
    SetG(global.scroll_speed, 2);
    SetG(global.thrust_time, 4);
    SetG(global.grinding[2], 1.5);
    Set(ship, self.hspeed, 4);
    Set(ship, self.vspeed, -3);
    Set(ship, self.ship_xspeed, 4);
    Set(ship, self.grinding, 1);
    Set(ship, self.cannon_charging, 1);
    const double x = ship->x, y = ship->y;
    Die(ship);
    Die(ship);
    const auto wrecks = All(O::obj_p3_death);
    ASSERT_EQ(wrecks.size(), 1u);
    EXPECT_EQ(wrecks[0]->x, x);
    EXPECT_EQ(wrecks[0]->y, y);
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
    CObjectInstance* jet = Named(Get(pilot, self.p_thrust));
    ASSERT_NE(jet, nullptr);
    const SParticleType* spark = g_ParticleTypes.items[static_cast<int>(R(jet, self.spark))];
    EXPECT_EQ(spark->colourMode, PARTICLE_COLOUR_ONE);
    EXPECT_EQ(spark->colour[0], 1237926);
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
    CObjectInstance* second = All(O::obj_cosmonaut).back();
    EXPECT_DOUBLE_EQ(second->hspeed, 0);
    EXPECT_DOUBLE_EQ(second->vspeed, 1);
}

TEST_F(VimbleDeath, WhileAShipIsDeadTheScrollEasesBackToOne) {
    OpenField();
    const struct {
        double from;
        int steps;  // steps until exactly 1
    } cases[] = {{6, 37}, {1.04, 1}, {0.5, 1}, {1, 0}};
    for (const auto& c : cases) {
        CObjectInstance* ship = LiveShip();
        SetG(global.scroll_speed, c.from);
        Die(ship);
        double previous = c.from;
        for (int k = 1; k <= 40; ++k) {
            ASSERT_EQ(Step(), 1);
            const double now = G(global.scroll_speed);
            if (k < c.steps) {
                ASSERT_NEAR(now, previous / 1.05, 1e-12) << c.from << " " << k;
                ASSERT_GT(now, 1);
            } else {
                ASSERT_EQ(now, 1) << c.from << " " << k;
            }
            previous = now;
        }
        Step(30);
    }
}

TEST_F(VimbleDeath, AfterGameOverNoShipDies) {
    OpenField();
    CObjectInstance* ship = LiveShip();
    SetG(global.game_over, 1);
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
    EXPECT_EQ(G(global.lives[1]), 2);
    EXPECT_EQ(G(global.lives[3]), 3);
    EXPECT_EQ(G(global.lives_arcade), 3);
    EXPECT_EQ(G(global.score_multiplier), 2);
    EXPECT_EQ(G(global.achievements_deaths), 1);
    // The battle ends: the loser explodes without losing a life and goes.
    SetG(global.game_win[3], 0);
    SetG(global.game_over, 1);
    const double id = p4->id;
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(R(p4, self.state_index), Scr::st_player_death);
    EXPECT_EQ(G(global.lives[3]), 3);
    EXPECT_EQ(G(global.achievements_deaths), 1);
    EXPECT_EQ(All(O::obj_deathblast).size(), 0u);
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

}  // namespace
