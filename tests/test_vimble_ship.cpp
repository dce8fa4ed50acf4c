// The player's ship and the playfield under it, on the game's own code and
// data: the game opens straight into its game room with the master
// controller's Step idle, so the players' input arrays are what each test sets;
// ships, rocks and shots are placed through the game-code layer. Scripts that
// later parts of the game supply (die, do_grind, assign_kill_points) are
// replaced by recorders where a test needs to see them called.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Sound/Audio_Records.h"
#include "System/Window/Window.h"
#include "game/GameCode.h"
#include "tests/GLTestSupport.h"
#include "tests/VimbleField.h"

namespace Vimble {
void vns_Object_obj_star_Step_0(CObjectInstance*, CObjectInstance*);
void vns_Object_obj_scroller_Step_0(CObjectInstance*, CObjectInstance*);
ScriptValue* vns_Script_pixel_movement(CObjectInstance*, CObjectInstance*, ScriptValue*, int, ScriptValue**);
ScriptValue* vns_Script_hspeed_lock(CObjectInstance*, CObjectInstance*, ScriptValue*, int, ScriptValue**);
ScriptValue* vns_Script_bump(CObjectInstance*, CObjectInstance*, ScriptValue*, int, ScriptValue**);
}  // namespace Vimble

namespace {

using gamecode::Value;
using Vimble::global;
using Vimble::self;
namespace O = GameIndex::Object;
namespace Spr = GameIndex::Sprite;
namespace Snd = GameIndex::Sound;
namespace Scr = GameIndex::Script;

constexpr double kSecond = 0.0166666666666667;

// What the recorders saw.
struct Calls {
    std::vector<double> ids;     // the argument of each call (do_grind) or the victim (assign_kill_points)
    std::vector<double> notes;   // what the recorder read at the call
    std::vector<double> deaths;  // self of each call of die
};
Calls g_calls;

ScriptValue* Result(ScriptValue* result) { return result; }

ScriptValue* RecordDie(CObjectInstance* self, CObjectInstance*, ScriptValue* result, int, ScriptValue**) {
    g_calls.deaths.push_back(self->id);
    return Result(result);
}

// do_grind as it counts time: a call on a live ship adds a step to the grind and to the whole.
ScriptValue* GrindTime(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc, ScriptValue** argv) {
    gamecode::Script script(s, o, result, argc, argv);
    g_calls.ids.push_back(script.argument(0).real());
    if (self.alive > 0.5) {
        const int64_t p = gamecode::integer(self.player) - 1;
        global.grinding[p] = global.grinding[p] + kSecond;
        global.grind_time_cumulative[p] = global.grind_time_cumulative[p] + kSecond;
    }
    return script.Return();
}

// The victim's hit points and owner when the kill is credited.
ScriptValue* RecordKill(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc, ScriptValue** argv) {
    gamecode::Script script(s, o, result, argc, argv);
    g_calls.ids.push_back(Value(Vimble::other.id).real());
    g_calls.notes.push_back(Value(Vimble::other.hp).real());
    return script.Return();
}

void RecordVictimsShip(CObjectInstance* s, CObjectInstance* o) {
    gamecode::Event event(s, o);
    g_calls.notes.push_back(Value(self.ship).real());
}

class VimbleShip : public VimbleField {
protected:
    void SetUp() override {
        VimbleGame::SetUp();
        g_calls = {};
        Replace("vns_Room_room_init_Create", ToTheGameRoom);
        Replace("vns_Object_obj_controller_Step_0", Idle);
        // The field stays as each test lays it out: rocks stand where they
        // are put and do nothing of their own, and neither the rock factory
        // nor any factory or the wreck schedule adds anything.
        Quiet(SendsAll);
        for (const char* name :
             {"vns_Object_obj_rock_base_Create_0", "vns_Object_obj_rock_base_Step_0", "vns_Object_obj_rock_base_Destroy_0",
              "vns_Object_obj_rock_1_Create_0", "vns_Object_obj_rock_2_Create_0", "vns_Object_obj_rock_3_Create_0",
              "vns_Object_obj_rock_4_Create_0", "vns_Object_obj_rock_5_Create_0", "vns_Object_obj_rock_6_Create_0",
              "vns_Object_obj_rock_7_Create_0", "vns_Object_obj_rock_8_Create_0", "vns_Object_obj_rock_9_Create_0"})
            Replace(name, Idle);
    }

    void OpenField() {
        ASSERT_TRUE(Open());
        for (int k = 0; k < 5 && CurrentRoomIndex != GameIndex::Room::room_game_master; ++k) ASSERT_EQ(Step(), 1);
        ASSERT_EQ(CurrentRoomIndex, GameIndex::Room::room_game_master);
        ASSERT_EQ(Step(), 1);
        auto as = As(AnyInstance());
        global.game_over = 0;
        global.game_mode = 0;
    }

    // A ship past its spawn blink, still.
    CObjectInstance* LiveShip(int object = O::obj_p1, double x = 320, double y = 296) {
        CObjectInstance* ship = Make(object, x, y);
        EXPECT_NE(ship, nullptr);
        Step(151);
        EXPECT_EQ(R(ship, self.alive), 1);
        return ship;
    }
    // Sets one of player p's input arrays.
    template <typename A>
    static void In(const A& array, int p, double v) {
        auto as = As(AnyInstance());
        array[p] = v;
    }
    static void NoInput() {
        auto as = As(AnyInstance());
        for (int p = 0; p < 4; ++p) {
            global.p_up[p] = 0, global.p_down[p] = 0, global.p_left[p] = 0, global.p_right[p] = 0;
            global.p_rs[p] = 0, global.p_o[p] = 0, global.p_u[p] = 0;
            global.p_lstick_x[p] = 0, global.p_lstick_y[p] = 0;
        }
    }
    // Every voice the game has started since the last look, once.

};

// ---------------------------------------------------------------------------
// The ship objects

TEST_F(VimbleShip, AShipBlinksInWithItsHitboxAndSparksThenTakesItsOwnSprite) {
    OpenField();
    CObjectInstance* ship = Make(O::obj_p1, 320, 296);
    ASSERT_NE(ship, nullptr);
    EXPECT_EQ(R(ship, self.hw), 8);
    EXPECT_EQ(R(ship, self.hh), 8);
    EXPECT_EQ(R(ship, self.player), 1);
    EXPECT_EQ(R(ship, self.col), 16768132);
    EXPECT_EQ(R(ship, self.my_bullet), O::obj_bullet_p1);
    EXPECT_EQ(R(ship, self.cached_sprite_index), Spr::spr_p1);
    EXPECT_EQ(R(ship, self.image_speed), 0);
    CObjectInstance* hitbox = Named(Get(ship, self.hitbox));
    ASSERT_NE(hitbox, nullptr);
    EXPECT_EQ(hitbox->object_index, O::obj_player_hitbox);
    EXPECT_EQ(R(hitbox, self.ship), ship->id);
    EXPECT_EQ(R(hitbox, self.hw), 8);
    // Player 1's grinding sparks burn pale yellow to red outside a battle.
    for (const Value& controller : {Get(ship, self.p_grind_l), Get(ship, self.p_grind_r)}) {
        CObjectInstance* c = Named(controller);
        ASSERT_NE(c, nullptr);
        const SParticleType* spark = g_ParticleTypes.items[static_cast<int>(R(c, self.spark))];
        EXPECT_EQ(spark->colourMode, PARTICLE_COLOUR_THREE);
        EXPECT_EQ(spark->colour[0], 8454143);
        EXPECT_EQ(spark->colour[1], 255);
        EXPECT_EQ(spark->colour[2], 255);
        EXPECT_EQ(spark->alpha1, 1);
        EXPECT_EQ(spark->speedMax, 15);
        EXPECT_EQ(spark->lifeMin, 45);
    }
    EXPECT_TRUE(ParticleEmitter_Exists(static_cast<int>(R(Named(Get(ship, self.p_grind_l)), self.system)),
                                       static_cast<int>(R(ship, self.p_emitter_l))));
    EXPECT_TRUE(ParticleEmitter_Exists(static_cast<int>(R(Named(Get(ship, self.p_grind_r)), self.system)),
                                       static_cast<int>(R(ship, self.p_emitter_r))));
    // Invisible in steps 0 to 3 of every 8, the white silhouette meanwhile.
    for (int t = 0; t <= 150; ++t) {
        ASSERT_EQ(Step(), 1);
        ASSERT_EQ(R(ship, self.state_time), t + 1);
        const double alpha = R(ship, self.image_alpha);
        if (t < 150) {
            EXPECT_EQ(alpha, t % 8 < 4 ? 0 : 1) << t;
            EXPECT_EQ(ship->sprite_index, Spr::spr_player_mask) << t;
            EXPECT_EQ(R(ship, self.alive), 0) << t;
        }
        if (t == 3) { EXPECT_EQ(alpha, 0); }
        if (t == 4 || t == 149) { EXPECT_EQ(alpha, 1) << t; }
    }
    EXPECT_EQ(R(ship, self.alive), 1);
    EXPECT_EQ(ship->sprite_index, Spr::spr_p1);
    EXPECT_EQ(R(ship, self.image_alpha), 1);
    EXPECT_EQ(ship->image_blend, 16777215u);
    EXPECT_EQ(Errors(), "");
}

TEST_F(VimbleShip, InABattleEachPlayersSparksAndBlinkTakeItsColour) {
    OpenField();
    {
        auto as = As(AnyInstance());
        global.game_mode = 2;
    }
    const int ships[] = {O::obj_p1, O::obj_p2, O::obj_p3, O::obj_p4};
    const int colours[] = {16768132, 496894, 1237926, 16230135};
    const int flames[] = {O::obj_thrust_p1, O::obj_thrust_p2, O::obj_thrust_p3, O::obj_thrust_p4};
    std::vector<CObjectInstance*> made;
    for (int k = 0; k < 4; ++k) {
        CObjectInstance* ship = Make(ships[k], 100 + 100 * k, 296);
        ASSERT_NE(ship, nullptr);
        made.push_back(ship);
        EXPECT_EQ(R(ship, self.player), k + 1);
        EXPECT_EQ(R(ship, self.my_thrust), flames[k]);
        CObjectInstance* c = Named(Get(ship, self.p_grind_r));
        const SParticleType* spark = g_ParticleTypes.items[static_cast<int>(R(c, self.spark))];
        EXPECT_EQ(spark->colourMode, PARTICLE_COLOUR_ONE) << k;
        EXPECT_EQ(spark->colour[0], colours[k]) << k;
    }
    ASSERT_EQ(Step(), 1);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(made[k]->image_blend, static_cast<uint32_t>(colours[k])) << k;
}

TEST_F(VimbleShip, BankFramesFollowTheCounterBothWaysAndBackToLevel) {
    OpenField();
    CObjectInstance* ship = LiveShip();
    // Right for 10 steps, left for 20, then still: the counter runs 1..10, 9..-10, -9..0.
    std::vector<std::pair<double, double>> seen;  // (hmove_timer, frame)
    auto run = [&](int steps) {
        for (int k = 0; k < steps; ++k) {
            ASSERT_EQ(Step(), 1);
            seen.push_back({R(ship, self.hmove_timer), ship->image_index});
        }
    };
    In(global.p_right, 0, 1);
    run(10);
    In(global.p_right, 0, 0);
    In(global.p_left, 0, 1);
    run(20);
    In(global.p_left, 0, 0);
    run(12);
    for (const auto& [timer, frame] : seen) {
        const int t = static_cast<int>(timer);
        const int want = t >= 7 ? 2 : t >= 3 ? 1 : t >= -2 ? 0 : t >= -6 ? 3 : 4;
        EXPECT_EQ(frame, want) << "hmove_timer " << t;
    }
    ASSERT_EQ(seen.size(), 42u);
    EXPECT_EQ(seen[9].first, 10);
    EXPECT_EQ(seen[29].first, -10);
    EXPECT_EQ(seen[41].first, 0);
    // From a full bank, still: frame 2 for 3 steps, 1 for 4, 0 from the eighth.
    In(global.p_right, 0, 1);
    run(10);
    In(global.p_right, 0, 0);
    std::vector<double> frames;
    for (int k = 0; k < 9; ++k) {
        ASSERT_EQ(Step(), 1);
        frames.push_back(ship->image_index);
    }
    EXPECT_EQ(frames, (std::vector<double>{2, 2, 2, 1, 1, 1, 1, 0, 0}));
    // The hitbox wears the frame too.
    EXPECT_EQ(Named(Get(ship, self.hitbox))->image_index, 0);
}

// A one-pixel rock: only the cockpit of the ship's own sprite collides.
TEST_F(VimbleShip, OnlyTheCockpitPixelsKillTheWingTipsOnlyGraze) {
    Replace("vns_Script_die", RecordDie);
    Replace("vns_Script_do_grind", GrindTime);
    OpenField();
    CObjectInstance* ship = LiveShip();
    const struct {
        int dx, dy;
        bool dies;
    } cases[] = {{-7, 2, false}, {7, 0, false}, {-1, 6, false}, {-1, -8, true}, {-1, -2, true}, {0, -3, true}};
    for (const auto& c : cases) {
        g_calls = {};
        CObjectInstance* rock = Make(O::obj_rock_1, ship->x + c.dx, ship->y + c.dy);
        ASSERT_NE(rock, nullptr);
        Set(rock, self.mask_index, Spr::spr_star);
        ASSERT_EQ(Step(), 1);
        EXPECT_EQ(g_calls.deaths.size(), c.dies ? 1u : 0u) << c.dx << "," << c.dy;
        // Every one of them touches the silhouette the ship grinds with.
        EXPECT_EQ(R(ship, self.grinding), 1) << c.dx << "," << c.dy;
        auto as = As(rock);
        Vimble::instance_destroy();
    }
    // In the cockpit's box but not on the ship at all: neither.
    g_calls = {};
    CObjectInstance* inBox = Make(O::obj_rock_1, ship->x + 1, ship->y - 3);
    Set(inBox, self.mask_index, Spr::spr_star);
    ASSERT_EQ(Step(), 1);
    EXPECT_TRUE(g_calls.deaths.empty());
    EXPECT_EQ(R(ship, self.grinding), 0);
}

// The ship leaves its control state when killed, and every ship when a battle ends.
TEST_F(VimbleShip, AKilledShipAndEveryShipOfAnEndedBattleLeaveTheControlState) {
    OpenField();
    CObjectInstance* ship = LiveShip();
    Step(49);
    Set(ship, self.alive, 0);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(R(ship, self.state_index), Scr::st_player_death);

    // A battle ends: the winner (still blinking) flies off without its flame and flare, the loser dies.
    {
        auto as = As(AnyInstance());
        global.game_mode = 2;
        global.game_mission = 0;
        global.game_win[0] = 0;
        global.game_win[1] = 1;
    }
    CObjectInstance* loser = Make(O::obj_p1, 200, 200);
    CObjectInstance* winner = Make(O::obj_p2, 400, 200);
    Step(151);
    In(global.p_rs, 1, 1);
    In(global.p_up, 1, 1);
    ASSERT_EQ(Step(), 1);
    const Value flame = Get(winner, self.thrusting), flare = Get(winner, self.flaring);
    ASSERT_TRUE(Exists(flame.real()) && Exists(flare.real()));
    {
        auto as = As(AnyInstance());
        global.game_over = 1;
    }
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(R(winner, self.state_index), Scr::st_win_control);
    EXPECT_EQ(R(loser, self.state_index), Scr::st_player_death);
    EXPECT_EQ(R(winner, self.alive), 0);
    EXPECT_EQ(R(loser, self.alive), 0);
    EXPECT_FALSE(Exists(flame.real()));
    EXPECT_FALSE(Exists(flare.real()));
    EXPECT_EQ(Get(winner, self.thrusting), flame) << "the references stay";
    CObjectInstance* blinking = Make(O::obj_p2, 300, 200);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(R(blinking, self.state_index), Scr::st_win_control);
}

// ---------------------------------------------------------------------------
// Steering

TEST_F(VimbleShip, SteeringStopsShortOfTheLimitsAndTheStickNeedsMoreThanTheDeadZone) {
    OpenField();
    CObjectInstance* ship = LiveShip();
    const struct {
        const char* what;
        double x, right, left, stick;
        double hspeed;
    } cases[] = {
        {"right at 598", 598, 1, 0, 0, 0},
        {"right at 597.5", 597.5, 1, 0, 0, 2},
        {"left at 42", 42, 0, 1, 0, 0},
        {"left at 42.5", 42.5, 0, 1, 0, -2},
        {"both, stick centred", 320, 1, 1, 0, 0},
        {"both, stick right", 320, 1, 1, 1, 2},
        {"stick exactly at the dead zone", 320, 0, 0, 0.2, 0},
        {"stick past the dead zone", 320, 0, 0, 0.25, 0.5},
        {"stick full left", 320, 0, 0, -1, -2},
    };
    {
        auto as = As(AnyInstance());
        global.max_lstick_x[0] = 1;
        global.min_lstick_x[0] = -1;
        global.p_deadzone_l[0] = 0.2;
    }
    for (const auto& c : cases) {
        Set(ship, self.x, c.x);
        Set(ship, self.y, 200);
        In(global.p_right, 0, c.right);
        In(global.p_left, 0, c.left);
        In(global.p_lstick_x, 0, c.stick);
        ASSERT_EQ(Step(), 1);
        EXPECT_DOUBLE_EQ(R(ship, self.hspeed), c.hspeed) << c.what;
    }
    NoInput();
    // Held down from 290: never onto 310, less than a step's speed above it.
    Set(ship, self.x, 320);
    Set(ship, self.y, 290);
    In(global.p_down, 0, 1);
    double lowest = 0;
    for (int k = 0; k < 30; ++k) {
        ASSERT_EQ(Step(), 1);
        lowest = std::max(lowest, static_cast<double>(ship->y));
    }
    EXPECT_LT(lowest, 310);
    EXPECT_GE(lowest, 308);
    In(global.p_down, 0, 0);
    In(global.p_up, 0, 1);
    double highest = 400;
    for (int k = 0; k < 200; ++k) {
        ASSERT_EQ(Step(), 1);
        highest = std::min(highest, static_cast<double>(ship->y));
    }
    EXPECT_GT(highest, 40);
    EXPECT_LE(highest, 42);
}

TEST_F(VimbleShip, EveryInputAtOnceAndSticksPastTheirExtremesKeepTheShipInsideAndFinite) {
    OpenField();
    CObjectInstance* ship = LiveShip();
    const double sticks[][2] = {{5, -5}, {-1e300, 1e300}, {1, 1}, {-3, -3}, {1e300, -1e300}};
    {
        auto as = As(AnyInstance());
        global.p_up[0] = 1, global.p_down[0] = 1, global.p_left[0] = 1, global.p_right[0] = 1;
        global.p_rs[0] = 1, global.p_o[0] = 1, global.p_u[0] = 1;
    }
    for (int k = 0; k < 600; ++k) {
        In(global.p_lstick_x, 0, sticks[(k / 60) % 5][0]);
        In(global.p_lstick_y, 0, sticks[(k / 60) % 5][1]);
        ASSERT_EQ(Step(), 1);
        ASSERT_TRUE(std::isfinite(ship->x) && std::isfinite(ship->y)) << k;
        ASSERT_GT(ship->x, 40) << k;
        ASSERT_LT(ship->x, 600) << k;
        ASSERT_GT(ship->y, 40) << k;
        ASSERT_LT(ship->y, 310) << k;
    }
    EXPECT_EQ(Errors(), "");
}

// ---------------------------------------------------------------------------
// Thrust

TEST_F(VimbleShip, ThrustRaisesTheMultiplierTheSpeedsAndTheScrollAndReleaseDropsThem) {
    OpenField();
    CObjectInstance* ship = LiveShip();
    NewVoices();
    In(global.p_rs, 0, 1);
    In(global.p_right, 0, 1);
    std::vector<int> changes;  // steps at which the multiplier changed
    double multiplier = 1;
    std::vector<Voice> jingles;
    for (int step = 1; step <= 900; ++step) {
        ASSERT_EQ(Step(), 1);
        const double m = Value(global.score_multiplier).real();
        if (m != multiplier) changes.push_back(step), multiplier = m;
        for (const Voice& v : NewVoices())
            if (v.sound == Snd::sfx_score_multiply_x2 || v.sound == Snd::sfx_score_multiply_x3 ||
                v.sound == Snd::sfx_score_multiply_x4)
                jingles.push_back(v);
        if (step == 15) { EXPECT_LT(R(ship, self.ship_xspeed), 4); }
        if (step == 16) { EXPECT_EQ(R(ship, self.ship_xspeed), 4); }
        if (step == 45) { EXPECT_LT(Value(global.scroll_speed).real(), 6); }
        if (step == 46) { EXPECT_EQ(Value(global.scroll_speed).real(), 6); }
        if (step == 1 || step == 300) {
            // The flame stands 16 pixels below where the ship now is.
            CObjectInstance* flame = Named(Get(ship, self.thrusting));
            ASSERT_NE(flame, nullptr);
            EXPECT_EQ(flame->object_index, O::obj_thrust_p1);
            EXPECT_EQ(flame->x, ship->x);
            EXPECT_EQ(flame->y, ship->y + 16);
            EXPECT_EQ(flame->image_speed, 0.25f);
        }
    }
    EXPECT_EQ(changes, (std::vector<int>{180, 480, 840}));
    ASSERT_EQ(jingles.size(), 3u);
    const int sounds[] = {Snd::sfx_score_multiply_x2, Snd::sfx_score_multiply_x3, Snd::sfx_score_multiply_x4};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(jingles[k].sound, sounds[k]);
        EXPECT_FLOAT_EQ(jingles[k].gain, 0.75f);
    }
    EXPECT_NEAR(Value(global.thrust_time).real(), 15, 1e-9);
    EXPECT_NEAR(Value(global.achievements_longest_thrust).real(), 15, 1e-9);
    // One step released: back to 1, the flame gone; the scroll takes 31 steps back to 1.
    In(global.p_rs, 0, 0);
    const Value flame = Get(ship, self.thrusting);
    for (int step = 1; step <= 31; ++step) {
        ASSERT_EQ(Step(), 1);
        if (step == 1) {
            EXPECT_EQ(Value(global.score_multiplier).real(), 1);
            EXPECT_EQ(Value(global.thrust_time).real(), 0);
            EXPECT_EQ(R(ship, self.thrusting), -1);
            EXPECT_EQ(Named(flame), nullptr);
        }
        if (step == 30) { EXPECT_GT(Value(global.scroll_speed).real(), 1); }
    }
    EXPECT_EQ(Value(global.scroll_speed).real(), 1);
    EXPECT_NEAR(Value(global.longest_thrust).real(), 15, 1e-9);
}

TEST_F(VimbleShip, InABattleThrustTouchesNoMultiplierScrollOrStatistic) {
    OpenField();
    CObjectInstance* ship = LiveShip(O::obj_p2);
    {
        auto as = As(AnyInstance());
        global.game_mode = 2;
        global.game_mission = 0;
        global.game_win[1] = 0;
        global.scroll_speed = 1;
    }
    In(global.p_rs, 1, 1);
    Step(300);
    EXPECT_EQ(Value(global.score_multiplier).real(), 1);
    EXPECT_EQ(Value(global.scroll_speed).real(), 1);
    EXPECT_EQ(Value(global.thrust_time).real(), 0);
    EXPECT_EQ(Value(global.cumulative_thrust_time).real(), 0);
    EXPECT_EQ(R(ship, self.ship_xspeed), 4);
    CObjectInstance* flame = Named(Get(ship, self.thrusting));
    ASSERT_NE(flame, nullptr);
    EXPECT_EQ(flame->object_index, O::obj_thrust_p2);
}

// In a single-player game the flare shows while the ship pushes up without thrust.
TEST_F(VimbleShip, TheFlareBurnsBelowAShipPushingUpUntilItThrusts) {
    OpenField();
    CObjectInstance* ship = LiveShip();
    In(global.p_up, 0, 1);
    ASSERT_EQ(Step(), 1);
    CObjectInstance* flare = Named(Get(ship, self.flaring));
    ASSERT_NE(flare, nullptr);
    EXPECT_EQ(flare->object_index, O::obj_flare_p1);
    EXPECT_EQ(flare->x, ship->x);
    EXPECT_EQ(flare->y, ship->y + 17);
    In(global.p_rs, 0, 1);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(R(ship, self.flaring), -1);
    EXPECT_EQ(Count(O::obj_flare_p1), 0);
    In(global.p_rs, 0, 0);
    In(global.p_up, 0, 0);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Count(O::obj_flare_p1), 0);
    EXPECT_EQ(Count(O::obj_thrust_p1), 0);
}

// ---------------------------------------------------------------------------
// Weapons

TEST_F(VimbleShip, TheCannonSpendsAShellPerPressAndClicksWhenEmpty) {
    OpenField();
    CObjectInstance* ship = LiveShip();
    NewVoices();
    {
        auto as = As(AnyInstance());
        global.cannon_arcade = 3;
    }
    In(global.p_right, 0, 1);
    Step(20);  // moving right at speed 2
    const double x = ship->x, y = ship->y;
    In(global.p_o, 0, 1);
    ASSERT_EQ(Step(), 1);
    In(global.p_o, 0, 0);
    EXPECT_EQ(Value(global.cannon_arcade).real(), 2);
    ASSERT_EQ(Count(O::obj_bullet_p1), 1);
    CObjectInstance* shot = First(O::obj_bullet_p1);
    // Made 8 pixels above the ship's next place, then moved up 10 by the same step's motion.
    EXPECT_EQ(shot->x, x + 2);
    EXPECT_EQ(shot->y, y - 8 - 10);
    EXPECT_EQ(ship->x, x + 2);
    EXPECT_EQ(R(shot, self.ship), O::obj_p1);
    EXPECT_EQ(shot->vspeed, -10);
    std::vector<Voice> voices = NewVoices();
    ASSERT_EQ(Of(voices, Snd::snd_player_shot).size(), 1u);
    EXPECT_FLOAT_EQ(Of(voices, Snd::snd_player_shot)[0].gain, 0.3f);
    // Empty: only the click.
    {
        auto as = As(AnyInstance());
        global.cannon_arcade = 0;
    }
    In(global.p_o, 0, 1);
    ASSERT_EQ(Step(), 1);
    In(global.p_o, 0, 0);
    voices = NewVoices();
    EXPECT_EQ(Value(global.cannon_arcade).real(), 0);
    EXPECT_EQ(Count(O::obj_bullet_p1), 1);
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_EQ(voices[0].sound, Snd::snd_cannon_out_03);
    EXPECT_FLOAT_EQ(voices[0].gain, 0.75f);
}

TEST_F(VimbleShip, OneMegablastAtATimeAndInABattleTheButtonSpeaksOncePerSecond) {
    OpenField();
    CObjectInstance* ship = LiveShip();
    NewVoices();
    {
        auto as = As(AnyInstance());
        global.megablasts = 2;
    }
    const double x = ship->x, y = ship->y;
    In(global.p_u, 0, 1);
    ASSERT_EQ(Step(), 1);
    In(global.p_u, 0, 0);
    ASSERT_EQ(Count(O::obj_blast), 1);
    CObjectInstance* blast = First(O::obj_blast);
    EXPECT_EQ(blast->x, x);
    EXPECT_EQ(blast->y, y);
    EXPECT_EQ(R(blast, self.ship), ship->id);
    EXPECT_EQ(R(ship, self.blast), blast->id);
    EXPECT_EQ(Value(global.megablasts).real(), 1);
    std::vector<Voice> voices = NewVoices();
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_EQ(voices[0].sound, Snd::snd_megablast);
    EXPECT_FLOAT_EQ(voices[0].gain, 1.0f);
    // Pressed while it lives: nothing, not even the click.
    In(global.p_u, 0, 1);
    ASSERT_EQ(Step(), 1);
    In(global.p_u, 0, 0);
    EXPECT_EQ(Count(O::obj_blast), 1);
    EXPECT_EQ(Value(global.megablasts).real(), 1);
    EXPECT_TRUE(NewVoices().empty());
    // Gone: the next press fires the last one; then the store is empty and clicks.
    {
        auto as = As(blast);
        Vimble::instance_destroy();
    }
    In(global.p_u, 0, 1);
    ASSERT_EQ(Step(), 1);
    In(global.p_u, 0, 0);
    EXPECT_EQ(Value(global.megablasts).real(), 0);
    voices = NewVoices();
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_EQ(voices[0].sound, Snd::snd_megablast);
    {
        auto as = As(First(O::obj_blast));
        Vimble::instance_destroy();
    }
    In(global.p_u, 0, 1);
    ASSERT_EQ(Step(), 1);
    voices = NewVoices();
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_EQ(voices[0].sound, Snd::snd_cannon_out_03);

    // A battle: held for 130 steps, a bubble at steps 0, 60 and 120, no blast, no store used.
    {
        auto as = As(AnyInstance());
        global.game_mode = 2;
        global.game_win[0] = 0;
    }
    std::set<int> bubbles;
    for (int k = 0; k < 130; ++k) {
        ASSERT_EQ(Step(), 1);
        for (int i = 0; i < Count(O::obj_speech); ++i) {
            auto as = As(AnyInstance());
            bubbles.insert(static_cast<int>(Vimble::instance_find(O::obj_speech, i).real()));
        }
    }
    EXPECT_EQ(bubbles.size(), 3u);
    // The first has had its 90 steps.
    EXPECT_EQ(Count(O::obj_speech), 2);
    EXPECT_EQ(Count(O::obj_blast), 0);
    EXPECT_EQ(Value(global.megablasts).real(), 0);
    CObjectInstance* speech = Named(Get(ship, self.speech));
    ASSERT_NE(speech, nullptr);
    EXPECT_EQ(R(speech, self.following), ship->id);
}

// ---------------------------------------------------------------------------
// Grinding

TEST_F(VimbleShip, TheGrindSearchFindsEachTouchingThingOnceInTheGrindableOrder) {
    Replace("vns_Script_do_grind", GrindTime);
    // The enemy bullets lie on the rocks here, which would break them both.
    Replace("vns_Object_obj_bullet_enemy_Collision_1", Idle);
    OpenField();
    CObjectInstance* ship = LiveShip();
    const float x = ship->x, y = ship->y;
    // Made in the reverse of the order they are ground in; two of each touch, one of each does not.
    std::vector<CObjectInstance*> made;
    for (int object : {O::obj_bullet_enemy, O::obj_destroyable_enemy, O::obj_rock_1}) {
        made.push_back(Make(object, x + 3, y + 4));
        made.push_back(Make(object, x - 2, y + 3));
        made.push_back(Make(object, x + 60, y));
    }
    for (CObjectInstance* m : made) Set(m, self.mask_index, Spr::spr_star);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(R(ship, self.grinding), 1);
    std::vector<double> want = {double(made[6]->id), double(made[7]->id), double(made[3]->id),
                                double(made[4]->id), double(made[0]->id), double(made[1]->id)};
    ASSERT_EQ(g_calls.ids.size(), 6u);
    // Within one object the engine's search order: compare as sets per kind, in kind order.
    for (int kind = 0; kind < 3; ++kind) {
        std::set<double> got(g_calls.ids.begin() + 2 * kind, g_calls.ids.begin() + 2 * kind + 2);
        std::set<double> expected(want.begin() + 2 * kind, want.begin() + 2 * kind + 2);
        EXPECT_EQ(got, expected) << kind;
    }
    // All came back from their deactivation before the step ended.
    for (CObjectInstance* m : made) EXPECT_EQ(m->deactivated, 0);
    EXPECT_EQ(Count(O::obj_rock_1), 3);
}

// Deactivating takes an instance out of the next search at once, so the
// repeated search ends; a deactivation that waited would have it found again
// and again, and the search still stops after as many finds as there are.
void DeactivateLater(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    ScriptValue_InitReal(result, 0);
}

TEST_F(VimbleShip, TheGrindSearchEndsEvenIfSettingAsideWaited) {
    Replace("vns_Script_do_grind", GrindTime);
    OpenField();
    CObjectInstance* ship = LiveShip();
    CObjectInstance* a = Make(O::obj_rock_1, ship->x, ship->y);
    CObjectInstance* b = Make(O::obj_rock_1, ship->x + 2, ship->y + 2);
    Set(a, self.mask_index, Spr::spr_star);
    Set(b, self.mask_index, Spr::spr_star);
    // At once: the first found is out of the next search until activated again.
    {
        auto as = As(ship);
        self.mask_index = Spr::spr_player_mask;
        const Value first = Vimble::instance_place(self.x, self.y, O::obj_rock_base);
        ASSERT_TRUE(first == a->id || first == b->id);
        Vimble::instance_deactivate_object(first);
        const Value second = Vimble::instance_place(self.x, self.y, O::obj_rock_base);
        EXPECT_TRUE(second != first && (second == a->id || second == b->id));
        Vimble::instance_deactivate_object(second);
        EXPECT_EQ(Vimble::instance_place(self.x, self.y, O::obj_rock_base), Value(-4));
        Vimble::instance_activate_object(first);
        Vimble::instance_activate_object(second);
        self.mask_index = -1;
    }
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(g_calls.ids.size(), 2u);
    // A deactivation that does nothing: the same rock is found each time, as many times as there are rocks.
    BuiltinFunctionEntry* row = Code_Function_Get(Vimble::links::fn_instance_deactivate_object.id);
    ASSERT_NE(row, nullptr);
    const BuiltinFunctionProc real = row->function;
    row->function = DeactivateLater;
    g_calls = {};
    const int ran = Step();
    row->function = real;
    ASSERT_EQ(ran, 1);
    ASSERT_EQ(g_calls.ids.size(), 2u);
    EXPECT_EQ(g_calls.ids[0], g_calls.ids[1]);
}

TEST_F(VimbleShip, GrindingEarnsAShellEvery45StepsInAllAndHeatsTheShip) {
    Replace("vns_Script_do_grind", GrindTime);
    OpenField();
    CObjectInstance* ship = LiveShip();
    NewVoices();
    {
        auto as = As(AnyInstance());
        global.cannon_arcade = 0;
    }
    CObjectInstance* rock = Make(O::obj_rock_1, ship->x + 3, ship->y + 4);
    Set(rock, self.mask_index, Spr::spr_star);
    std::vector<int> shells;
    for (int step = 1; step <= 185; ++step) {
        ASSERT_EQ(Step(), 1);
        const std::vector<Voice> voices = Of(NewVoices(), Snd::snd_vox_cannon);
        if (!voices.empty()) {
            shells.push_back(step);
            EXPECT_FLOAT_EQ(voices[0].gain, 0.75f);
        }
        if (step == 39) { EXPECT_LT(R(ship, self.temperature), 1); }
        if (step == 40) { EXPECT_EQ(R(ship, self.temperature), 1); }
        if (step == 44) { EXPECT_NEAR(R(ship, self.cannon_charging), 44.0 / 45, 1e-12); }
    }
    EXPECT_EQ(shells, (std::vector<int>{45, 90, 136, 181}));
    EXPECT_EQ(Value(global.cannon_arcade).real(), 4);
    // The grind ends: its time and the charge cleared at once, the heat falls from the next step.
    {
        auto as = As(rock);
        Vimble::instance_destroy();
    }
    // In the cockpit's box but not on the ship at all: neither.
    g_calls = {};
    CObjectInstance* inBox = Make(O::obj_rock_1, ship->x + 1, ship->y - 3);
    Set(inBox, self.mask_index, Spr::spr_star);
    ASSERT_EQ(Step(), 1);
    EXPECT_TRUE(g_calls.deaths.empty());
    EXPECT_EQ(R(ship, self.grinding), 0);
    EXPECT_EQ(Value(global.grinding[0]).real(), 0);
    EXPECT_EQ(R(ship, self.cannon_charging), 0);
    EXPECT_EQ(R(ship, self.temperature), 1);
    Step(33);
    EXPECT_GT(R(ship, self.temperature), 0);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(R(ship, self.temperature), 0);
    // The total carries on: from 185 steps in all a new grind earns at its 41st step (226 in all).
    CObjectInstance* again = Make(O::obj_rock_1, ship->x + 3, ship->y + 4);
    Set(again, self.mask_index, Spr::spr_star);
    NewVoices();
    std::vector<int> later;
    for (int step = 1; step <= 45; ++step) {
        ASSERT_EQ(Step(), 1);
        if (!Of(NewVoices(), Snd::snd_vox_cannon).empty()) later.push_back(step);
    }
    EXPECT_EQ(later, (std::vector<int>{41}));
}

TEST_F(VimbleShip, TwoThingsGroundAtOnceCanStepOverAShellAndAFullStoreEarnsNothing) {
    Replace("vns_Script_do_grind", GrindTime);
    OpenField();
    CObjectInstance* ship = LiveShip();
    NewVoices();
    {
        auto as = As(AnyInstance());
        global.cannon_arcade = 0;
    }
    for (int k = 0; k < 2; ++k) {
        CObjectInstance* rock = Make(O::obj_rock_1, ship->x + 3 - k, ship->y + 4);
        Set(rock, self.mask_index, Spr::spr_star);
    }
    std::vector<int> shells;
    for (int step = 1; step <= 46; ++step) {
        ASSERT_EQ(Step(), 1);
        if (!Of(NewVoices(), Snd::snd_vox_cannon).empty()) shells.push_back(step);
        if (step == 22) { EXPECT_NEAR(R(ship, self.cannon_charging), 44.0 / 45, 1e-12); }
        if (step == 23) { EXPECT_NEAR(R(ship, self.cannon_charging), 1.0 / 45, 1e-12); }
    }
    // 44 to 46 in all at step 23: that shell is lost; 90 at step 45 earns one.
    EXPECT_EQ(shells, (std::vector<int>{45}));
    // Full: it heats, earns nothing, and shows no charge.
    {
        auto as = As(AnyInstance());
        global.cannon_arcade = 9;
    }
    Step(60);
    EXPECT_EQ(Value(global.cannon_arcade).real(), 9);
    EXPECT_EQ(R(ship, self.cannon_charging), 0);
    EXPECT_TRUE(Of(NewVoices(), Snd::snd_vox_cannon).empty());
    EXPECT_EQ(R(ship, self.temperature), 1);
}

// ---------------------------------------------------------------------------
// Bumps

TEST_F(VimbleShip, ABumpStopsAtThePlayAreaAndMirrorsItsDrift) {
    OpenField();
    CObjectInstance* ship = LiveShip();
    Messages();
    const struct {
        double x, y, direction, impulse;
        double result, nx, ny, after;
    } cases[] = {
        {600, 200, 180, 1, 1, 600, 200, 0},   // pushed right onto the right limit
        {300, 200, 180, 1, 0, 301, 200, 180}, // free
        {41, 200, 0, 2, 1, 40, 200, 180},     // the left limit
        {300, 309.5, 90, 1, 1, 300, 310, 270},  // the bottom
        {300, 41, 270, 3, 1, 300, 40, 90},    // the top
        {600, 310, 135, 2, 1, 600, 310, 315},   // a corner: both mirrors, 180 - 135 then 360 - 45
    };
    for (const auto& c : cases) {
        Set(ship, self.x, c.x);
        Set(ship, self.y, c.y);
        Set(ship, self.bump_direction, c.direction);
        const Value r = Run(Vimble::vns_Script_bump, ship, c.impulse);
        EXPECT_EQ(r.real(), c.result) << c.x << "," << c.y << " " << c.direction;
        EXPECT_NEAR(ship->x, c.nx, 1e-4) << c.x << "," << c.y << " " << c.direction;
        EXPECT_NEAR(ship->y, c.ny, 1e-4) << c.x << "," << c.y << " " << c.direction;
        EXPECT_NEAR(R(ship, self.bump_direction), c.after, 1e-9) << c.x << "," << c.y << " " << c.direction;
    }
    // Each call prints its direction and its impulse.
    Set(ship, self.x, 600);
    Set(ship, self.y, 200);
    Set(ship, self.bump_direction, 180);
    Messages();
    Run(Vimble::vns_Script_bump, ship, 1);
    EXPECT_EQ(Messages(), "bump direction 0\nbump impulse 1\n");
}

TEST_F(VimbleShip, InTheDestructionBattleTouchingShipsPartAndDriftElsewhereNothing) {
    OpenField();
    {
        auto as = As(AnyInstance());
        global.game_mode = 2;
        global.game_mission = 7;
        for (int p = 0; p < 4; ++p) global.game_win[p] = 0;
    }
    CObjectInstance* a = Make(O::obj_p1, 300, 200);
    CObjectInstance* b = Make(O::obj_p2, 306, 200);
    Messages();
    ASSERT_EQ(Step(), 1);
    // At rest: no drift, but parted a pixel at a time until the silhouettes no longer touch.
    EXPECT_EQ(R(a, self.bump_impulse), 0);
    EXPECT_EQ(R(b, self.bump_impulse), 0);
    EXPECT_LT(a->x, 300);
    EXPECT_GT(b->x, 306);
    const double parted = b->x - a->x;
    std::string lines = Messages();
    size_t pushes = 0;
    for (size_t at = 0; (at = lines.find("bump impulse 1\n", at)) != std::string::npos; ++at) ++pushes;
    EXPECT_EQ(pushes, static_cast<size_t>(parted - 6 + 0.5));
    EXPECT_EQ(R(a, self.bump_direction), 0);
    EXPECT_EQ(R(b, self.bump_direction), 180);
    Step(2);
    EXPECT_EQ(b->x - a->x, parted) << "they stay parted";

    // A drift of 1 lasts 22 steps.
    Messages();
    Set(a, self.bump_impulse, 1);
    Set(a, self.bump_direction, 0);
    const double from = a->x;
    int steps = 0;
    while (R(a, self.bump_impulse) > 0 && steps < 100) {
        ASSERT_EQ(Step(), 1);
        ++steps;
    }
    EXPECT_EQ(steps, 22);
    EXPECT_EQ(R(a, self.bump_direction), -1);
    EXPECT_NEAR(from - a->x, 10 * (1 - std::pow(0.9, 22)), 1e-3);
    lines = Messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 44);

    // Another battle, or the arcade: ships pass through each other.
    for (double mission : {0.0, 3.0}) {
        {
            auto as = As(AnyInstance());
            global.game_mission = mission;
        }
        Set(b, self.x, a->x + 2);
        Set(b, self.y, a->y);
        const double ax = a->x;
        ASSERT_EQ(Step(), 1);
        EXPECT_EQ(a->x, ax) << mission;
        EXPECT_EQ(b->x, ax + 2) << mission;
        EXPECT_EQ(Messages(), "") << mission;
    }
}

// ---------------------------------------------------------------------------
// Sparks and what a ship frees

TEST_F(VimbleShip, ASparkControllerKeepsItsParticlesUntilItGoesAndTheShipFreesAllItMadeButItsBlast) {
    OpenField();
    CObjectInstance* controller = Make(O::obj_thrust_controller, 100, 100);
    const int system = static_cast<int>(R(controller, self.system));
    const int spark = static_cast<int>(R(controller, self.spark));
    const SParticleType* type = g_ParticleTypes.items[spark];
    EXPECT_EQ(type->colour[0], 65535);
    EXPECT_FLOAT_EQ(type->alpha1, 0.25f);
    EXPECT_EQ(type->lifeMin, 30);
    EXPECT_EQ(type->lifeMax, 60);
    EXPECT_TRUE(type->additive);
    EXPECT_TRUE(type->orientationRelative);
    EXPECT_EQ(type->sprite, Spr::spr_spark);
    {
        auto as = As(controller);
        const Value e = Vimble::part_emitter_create(self.system);
        ASSERT_TRUE(ParticleEmitter_Exists(system, static_cast<int>(e.real())));
        ParticleEmitter_SetRegion(system, static_cast<int>(e.real()), 90, 110, 90, 110, 0, 0);
        ParticleEmitter_Stream(system, static_cast<int>(e.real()), spark, 8);
    }
    Step(10);
    EXPECT_EQ(ParticleSystem_ParticleCount(system), 80);
    {
        auto as = As(controller);
        Vimble::instance_destroy();
    }
    EXPECT_FALSE(ParticleSystem_Exists(system));
    EXPECT_FALSE(ParticleType_Exists(spark));

    // A ship takes with it its hitbox, flame, flare, sparks and speech, not its blast.
    {
        auto as = As(AnyInstance());
        global.game_mode = 2;
        global.game_win[0] = 0;
        global.megablasts = 1;
    }
    CObjectInstance* ship = LiveShip();
    In(global.p_rs, 0, 1);
    In(global.p_up, 0, 1);
    In(global.p_u, 0, 1);
    ASSERT_EQ(Step(), 1);
    const Value hitbox = Get(ship, self.hitbox), flame = Get(ship, self.thrusting), flare = Get(ship, self.flaring),
                speech = Get(ship, self.speech), left = Get(ship, self.p_grind_l), right = Get(ship, self.p_grind_r);
    for (const Value& id : {hitbox, flame, flare, speech, left, right}) ASSERT_NE(Named(id), nullptr);
    const int systems[] = {static_cast<int>(R(Named(left), self.system)),
                           static_cast<int>(R(Named(right), self.system))};
    CObjectInstance* blast = Make(O::obj_blast, 0, 0);
    Set(ship, self.blast, blast->id);
    {
        auto as = As(ship);
        Vimble::instance_destroy();
    }
    for (const Value& id : {hitbox, flame, flare, speech, left, right}) EXPECT_FALSE(Exists(id.real()));
    for (int s : systems) EXPECT_FALSE(ParticleSystem_Exists(s));
    EXPECT_TRUE(Exists(blast->id));
    EXPECT_EQ(Errors(), "");
}

// Things the ship keeps may be gone when it next looks: it goes on without them.
TEST_F(VimbleShip, WhatTheShipKeepsMayVanishUnderIt) {
    OpenField();
    CObjectInstance* ship = LiveShip();
    In(global.p_rs, 0, 1);
    ASSERT_EQ(Step(), 1);
    const Value flame = Get(ship, self.thrusting);
    for (const Value& id : {flame, Get(ship, self.hitbox), Get(ship, self.p_grind_l)}) {
        auto as = As(Named(id));
        Vimble::instance_destroy();
    }
    Step(5);
    // A reference to one gone stays; no new flame is made while it is not -1.
    EXPECT_EQ(Get(ship, self.thrusting), flame);
    EXPECT_EQ(Count(O::obj_thrust_p1), 0);
    In(global.p_rs, 0, 0);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(R(ship, self.thrusting), -1);
    {
        auto as = As(ship);
        Vimble::instance_destroy();
    }
    Step(2);
    EXPECT_EQ(Errors(), "");
}

// ---------------------------------------------------------------------------
// Shots

TEST_F(VimbleShip, AShotTakesAHitPointFlashesTheTargetAndLeavesItsPuff) {
    Replace("vns_Script_assign_kill_points", RecordKill);
    Replace("vns_Object_obj_rock_base_Destroy_0", RecordVictimsShip);
    OpenField();
    CObjectInstance* rock = Make(O::obj_rock_1, 320, 100);
    const int rockId = rock->id;
    Set(rock, self.hp, 3);
    Set(rock, self.ship, -1);
    CObjectInstance* shot = Make(O::obj_bullet_p1, 320, 110);
    const float sx = shot->x, sy = shot->y;
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(R(rock, self.hp), 2);
    EXPECT_EQ(R(rock, self.hit_timeout), 8);
    EXPECT_EQ(R(rock, self.ship), O::obj_p1);
    EXPECT_TRUE(g_calls.ids.empty());
    EXPECT_EQ(Count(O::obj_bullet_p1), 0);
    ASSERT_EQ(Count(O::obj_p1_expires), 1);
    CObjectInstance* puff = First(O::obj_p1_expires);
    EXPECT_EQ(puff->x, sx);
    EXPECT_EQ(puff->y, sy - 10);
    EXPECT_EQ(puff->image_speed, 0.5f);
    // Two shots in one step, two hit points: the second kills, credited first.
    Make(O::obj_bullet_p2, 320, 110);
    Make(O::obj_bullet_p3, 320, 110);
    ASSERT_EQ(Step(), 1);
    EXPECT_FALSE(Exists(rockId));
    ASSERT_EQ(g_calls.ids.size(), 1u);
    EXPECT_EQ(g_calls.ids[0], rockId);
    EXPECT_EQ(g_calls.notes[0], 1) << "credited before the hit point is taken";
    ASSERT_EQ(g_calls.notes.size(), 2u);
    EXPECT_TRUE(g_calls.notes[1] == O::obj_p2 || g_calls.notes[1] == O::obj_p3) << "the killer, in its Destroy";
    EXPECT_EQ(Count(O::obj_p2_expires) + Count(O::obj_p3_expires), 2);
    // Unhit, a shot flies on until it is wholly above the view's top margin.
    const int away = Make(O::obj_bullet_p4, 50, 0)->id;
    int steps = 0;
    while (Exists(away) && steps < 100) {
        ASSERT_EQ(Step(), 1);
        ++steps;
    }
    EXPECT_EQ(steps, 17);  // -160 after 16 steps of motion, removed in the 17th step's Step
    ASSERT_EQ(Count(O::obj_p4_expires), 1);
    EXPECT_EQ(First(O::obj_p4_expires)->y, -160);
}

// The frame counter is single precision: 35 steps of 0.2 make 6.9999976, so a
// wreck reaches its eighth frame (7) in its 36th step.
TEST_F(VimbleShip, PuffsAndWrecksShowAllButTheirLastFrame) {
    OpenField();
    const struct {
        int object;
        int lastStep;
        float speed;
    } cases[] = {{O::obj_p1_expires, 10, 0.5f}, {O::obj_p3_expires, 10, 0.5f}, {O::obj_p1_death, 36, 0.2f},
                 {O::obj_p4_death, 36, 0.2f}};
    for (const auto& c : cases) {
        CObjectInstance* effect = Make(c.object, 100, 100);
        EXPECT_EQ(effect->image_speed, c.speed);
        const int id = effect->id;
        int steps = 0;
        while (Exists(id) && steps < 100) {
            ASSERT_EQ(Step(), 1);
            ++steps;
        }
        EXPECT_EQ(steps, c.lastStep) << c.object;
    }
}

// ---------------------------------------------------------------------------
// Parents

TEST_F(VimbleShip, TheClearingRuleUsesTheHalfSizesAroundThePosition) {
    OpenField();
    CObjectInstance* probe = Make(O::obj_player_hitbox, 100, 100);
    // A 24-pixel sprite measured again in the Step: 12.
    Set(probe, self.sprite_index, Spr::spr_rock_24x24);
    Set(probe, self.hw, -1);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(R(probe, self.hw), 12);
    EXPECT_EQ(R(probe, self.hh), 12);
    {
        auto as = As(probe);
        Vimble::instance_destroy();
    }
    const struct {
        bool wide;
        double x, y;
        bool removed;
    } cases[] = {{true, -12.5, 100, true},  {true, -12, 100, false},  {true, 802.5, 100, true},
                 {true, 802, 100, false},   {false, 100, -158, false}, {false, 100, -158.5, true},
                 {false, 100, 368, false},  {false, 100, 368.5, true}};
    for (const auto& c : cases) {
        CObjectInstance* i = Make(O::obj_player_hitbox, 100, 100);
        const int id = i->id;
        if (c.wide) {
            Set(i, self.sprite_index, Spr::spr_rock_24x24);
            Set(i, self.hw, 12);
        }
        Set(i, self.x, c.x);
        Set(i, self.y, c.y);
        ASSERT_EQ(Step(), 1);
        EXPECT_EQ(!Exists(id), c.removed) << c.x << "," << c.y;
        if (Exists(id)) {
            auto as = As(i);
            Vimble::instance_destroy();
        }
    }
    // Without a sprite both are -1 and measured again at every step.
    CObjectInstance* bare = Make(O::obj_bullet_player, 100, 100);
    EXPECT_EQ(R(bare, self.hw), -1);
    EXPECT_EQ(R(bare, self.hh), -1);
    EXPECT_EQ(R(bare, self.ship), -1);
}

TEST_F(VimbleShip, ADestroyableFlashesForEightStepsAndExplodesOnlyInsideTheView) {
    OpenField();
    CObjectInstance* d = Make(O::obj_destroyable, 100, 100);
    EXPECT_EQ(R(d, self.hp), 1);
    EXPECT_EQ(R(d, self.hit_timeout), -1);
    Set(d, self.sprite_index, Spr::spr_rock_16x16_01);
    Set(d, self.cached_sprite_index, Spr::spr_rock_16x16_01);
    Set(d, self.hit_mask, Spr::spr_player_mask);
    Set(d, self.hit_timeout, 8);
    for (int step = 1; step <= 10; ++step) {
        ASSERT_EQ(Step(), 1);
        EXPECT_EQ(d->sprite_index, step <= 8 ? Spr::spr_player_mask : Spr::spr_rock_16x16_01) << step;
    }
    EXPECT_EQ(R(d, self.hit_timeout), -1);
    NewVoices();
    const struct {
        double x, y;
        bool blast, explodes, sound;
    } cases[] = {{0, 100, false, false, false}, {0.5, 100, false, true, true}, {100, 360, false, false, false},
                 {100, 359.5, false, true, true}, {100, 100, true, true, false}};
    for (const auto& c : cases) {
        CObjectInstance* blast = c.blast ? Make(O::obj_blast, 0, 0) : nullptr;
        CObjectInstance* v = Make(O::obj_destroyable, 100, 100);
        Set(v, self.x, c.x);
        Set(v, self.y, c.y);
        Set(v, self.weight, 5);
        Set(v, self.value, 100);
        Set(v, self.ship, O::obj_p1);
        Set(v, self.hspeed, 2);
        Set(v, self.vspeed, 4);
        const int before = Count(O::obj_explosion);
        {
            auto as = As(v);
            Vimble::instance_destroy();
        }
        const std::vector<Voice> voices = NewVoices();
        EXPECT_EQ(Count(O::obj_explosion) - before, c.explodes ? 1 : 0) << c.x << "," << c.y;
        EXPECT_EQ(voices.size(), c.sound ? 1u : 0u) << c.x << "," << c.y;
        if (c.sound) {
            EXPECT_GE(voices[0].sound, Snd::snd_explode_a);
            EXPECT_FLOAT_EQ(voices[0].gain, 0.75f);
        }
        if (c.explodes) {
            CObjectInstance* e = nullptr;
            for (int k = 0; k < Count(O::obj_explosion); ++k) e = Run_InstanceFind(O::obj_explosion, k);
            EXPECT_EQ(R(e, self.size), 5);
            EXPECT_EQ(R(e, self.value), 100);
            EXPECT_EQ(R(e, self.ship), O::obj_p1);
            EXPECT_EQ(e->hspeed, 1);
            EXPECT_EQ(e->vspeed, 1);
            EXPECT_FLOAT_EQ(e->friction, 0.03f);
        }
        if (blast) {
            auto as = As(blast);
            Vimble::instance_destroy();
        }
    }
}

TEST_F(VimbleShip, AnEffectEndsAtItsLastFrameUnlessItJumpsOverIt) {
    OpenField();
    CObjectInstance* nine = Make(O::obj_expires, 100, 100);
    const int nineId = nine->id;
    Set(nine, self.sprite_index, Spr::spr_vimble_blast);
    Set(nine, self.image_speed, 1);
    int steps = 0;
    while (Exists(nineId) && steps < 50) {
        ASSERT_EQ(Step(), 1);
        ++steps;
    }
    EXPECT_EQ(steps, 8);
    CObjectInstance* eight = Make(O::obj_expires, 100, 100);
    Set(eight, self.sprite_index, Spr::spr_p1_death);
    Set(eight, self.image_speed, 2);
    Step(50);
    EXPECT_TRUE(Exists(eight->id));
}

// ---------------------------------------------------------------------------
// Movement scripts

TEST_F(VimbleShip, TheSubPixelMoverAndTheDriftLimit) {
    OpenField();
    CObjectInstance* m = Make(O::obj_pixel_movement, 10, 50);
    Set(m, self.hspeed, 0.25);
    std::vector<double> xs;
    for (int k = 0; k < 4; ++k) {
        Run(Vimble::vns_Script_pixel_movement, m);
        xs.push_back(m->x);
    }
    EXPECT_EQ(xs, (std::vector<double>{10, 10, 11, 11}));
    EXPECT_EQ(R(m, self.xf), 11);
    // Still: the exact place follows the position, snapped.
    Set(m, self.hspeed, 0);
    Set(m, self.x, 10.6);
    Run(Vimble::vns_Script_pixel_movement, m);
    EXPECT_EQ(m->x, 11);

    const struct {
        double margin, x, hspeed, vspeed, want;
    } cases[] = {{0, 600, 0.25, 1, 40.0 / 360}, {0, 20, -0.25, 1, -20.0 / 360}, {32, 10, -0.5, 1, 22.0 / 360},
                 {0, 600, 0.25, 0, 0},           {0, 700, 0.5, 2, 0},            {0, 100, 0.01, 1, 0.01}};
    for (const auto& c : cases) {
        Set(m, self.x, c.x);
        Set(m, self.vspeed, c.vspeed);
        Set(m, self.hspeed, c.hspeed);
        Run(Vimble::vns_Script_hspeed_lock, m, c.margin);
        EXPECT_FLOAT_EQ(m->hspeed, static_cast<float>(c.want)) << c.margin << " " << c.x << " " << c.hspeed;
    }
}

// ---------------------------------------------------------------------------
// Stars and the scroller

TEST_F(VimbleShip, TwoHundredStarsWrapAndStretchWithTheScroll) {
    OpenField();
    ASSERT_EQ(Count(O::obj_star), 200);
    CObjectInstance* star = First(O::obj_star);
    const double depth = R(star, self.star_depth);
    EXPECT_GE(depth, 0);
    EXPECT_LT(depth, 48);
    EXPECT_DOUBLE_EQ(R(star, self.speed_factor), 1 - 0.73 * depth / 48);
    const int band = static_cast<int>(depth) >> 4;
    EXPECT_TRUE(star->image_index == band || star->image_index == band + 3);
    const struct {
        double y, want;
        bool newX;
    } cases[] = {{360.4, 0, true}, {725.9, 5, true}, {-0.5, 359.5, true}, {360, 360, false}, {100, 100, false}};
    {
        auto as = As(AnyInstance());
        global.scroll_speed = 1;
    }
    for (const auto& c : cases) {
        Set(star, self.x, 7);
        Set(star, self.y, c.y);
        Vimble::vns_Object_obj_star_Step_0(star, star);
        EXPECT_FLOAT_EQ(star->y, static_cast<float>(c.want)) << c.y;
        EXPECT_EQ(star->x != 7, c.newX) << c.y;
    }
    // Stretched at speed, by its own speed factor.
    Set(star, self.speed_factor, 1);
    for (double scroll : {2.0, -2.0, 1.0, 0.5}) {
        {
            auto as = As(AnyInstance());
            global.scroll_speed = scroll;
        }
        Vimble::vns_Object_obj_star_Step_0(star, star);
        EXPECT_FLOAT_EQ(star->image_yscale, std::fabs(scroll) > 1 ? 3.f : 1.f) << scroll;
        EXPECT_FLOAT_EQ(star->speed, static_cast<float>(scroll));
    }
    // A wrapped star gets a real x.
    int fractional = 0;
    for (int k = 0; k < 20; ++k) {
        Set(star, self.y, 400);
        Vimble::vns_Object_obj_star_Step_0(star, star);
        fractional += star->x != std::floor(star->x);
    }
    EXPECT_GT(fractional, 15);
}

TEST_F(VimbleShip, TheSpacePictureCopiesStayAPictureApartAndWrap) {
    OpenField();
    CObjectInstance* scroller = First(O::obj_scroller);
    ASSERT_NE(scroller, nullptr);
    const struct {
        double scroll, pos0, pos1, want0, want1;
    } cases[] = {{1, 720, 0, -719.75, 0.25},       {1, 719.5, -720.5, 719.75, -720.25},
                 {0, -360, -1080, -360, 360},      {-4, -720, 0, 719, -1},
                 {6, 100, -620, 101.5, -618.5}};
    for (const auto& c : cases) {
        {
            auto as = As(AnyInstance());
            global.scroll_speed = c.scroll;
        }
        Set(scroller, self.pos0, c.pos0);
        Set(scroller, self.pos1, c.pos1);
        Vimble::vns_Object_obj_scroller_Step_0(scroller, scroller);
        EXPECT_EQ(R(scroller, self.pos0), c.want0) << c.scroll << " " << c.pos0;
        EXPECT_EQ(R(scroller, self.pos1), c.want1) << c.scroll << " " << c.pos1;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// What the field draws, on the GL device (llvmpipe through SDL's offscreen
// driver): the space picture, the stars over it, the ship and its flame.

namespace {

class VimbleShipOnGL : public OnGLDevice<VimbleShip> {};

struct Art {
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    explicit Art(const char* name) {
        pixels = ReadArgbPng(std::string(VIMBLE_GAMEDATA_DIR) + "/vimble/art/" + name + ".png", &width, &height);
    }
    // Frame k's pixel (x, y) of a strip of frames w wide.
    uint32_t At(int frame, int w, int x, int y) const { return pixels[size_t(y) * width + size_t(frame) * w + x]; }
};

bool Near(uint32_t a, uint32_t b) {
    for (int shift : {0, 8, 16})
        if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > 2) return false;
    return true;
}

TEST_F(VimbleShipOnGL, TheShipAndItsFlameStandOnTheStarsAndTheSpacePicture) {
    OpenField();
    CObjectInstance* ship = LiveShip();
    In(global.p_rs, 0, 1);
    Step(20);
    CObjectInstance* flame = Named(Get(ship, self.thrusting));
    ASSERT_NE(flame, nullptr);
    CObjectInstance* scroller = First(O::obj_scroller);
    ASSERT_NE(scroller, nullptr);
    int width = 0, height = 0;
    const std::vector<uint32_t> screen = ShootNextFrame(&width, &height);
    ASSERT_EQ(width, 640);
    ASSERT_EQ(height, 360);
    GLTest_SaveFrame("vimble_ship", screen, width, height, 2);
    auto px = [&](int x, int y) { return screen[size_t(y) * width + x] & 0xFFFFFF; };

    // The ship: every opaque pixel of its level frame where it stands.
    const Art shipArt("spr_p1"), flameArt("spr_p1_thrust"), space("spr_space");
    ASSERT_EQ(shipArt.width, 80);
    const int sx = int(ship->x) - 8, sy = int(ship->y) - 8;
    int shipPixels = 0, wrong = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint32_t a = shipArt.At(0, 16, x, y);
            if (a >> 24 != 255) continue;
            ++shipPixels;
            if (!Near(px(sx + x, sy + y), a & 0xFFFFFF) && ++wrong <= 3)
                ADD_FAILURE() << "ship pixel " << x << "," << y << " is " << std::hex << px(sx + x, sy + y);
        }
    EXPECT_GT(shipPixels, 40);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(px(int(ship->x) - 1, int(ship->y) - 8), 0xFFFFFFu) << "the cockpit's tip";
    // The flame, 16 pixels below, in its current frame.
    const int frame = int(flame->image_index) % 4, fx = int(flame->x) - 8, fy = int(flame->y) - 8;
    int flamePixels = 0;
    wrong = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint32_t a = flameArt.At(frame, 16, x, y);
            if (a >> 24 != 255) continue;
            ++flamePixels;
            if (!Near(px(fx + x, fy + y), a & 0xFFFFFF)) ++wrong;
        }
    EXPECT_GT(flamePixels, 10);
    EXPECT_EQ(wrong, 0);
    // Elsewhere the space picture at the scroller's place, or a star over it.
    const int top = static_cast<int>(std::lround(R(scroller, self.pos0)));
    int spacePixels = 0, starPixels = 0;
    wrong = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 640; ++x) {
            const uint32_t want = space.pixels[size_t(((y - top) % 720 + 720) % 720) * 640 + x] & 0xFFFFFF;
            if (Near(px(x, y), want)) {
                ++spacePixels;
            } else {
                const uint32_t p = px(x, y);
                const int r = p >> 16, g = p >> 8 & 0xFF, b = p & 0xFF;
                if (r == g && (b == r || b == 255) && r >= 120) ++starPixels;
                else ++wrong;
            }
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(spacePixels, 120000);
    // At the thrust's scroll speed the stars are streaks several pixels long.
    EXPECT_GT(starPixels, 150);
}

// Grinding, a ship flashes white two steps in four; hot, it glows in its colour.
TEST_F(VimbleShipOnGL, AGrindingShipFlashesWhiteAndGlowsWithItsHeat) {
    // Grinding counts its time but throws no sparks across the picture.
    Replace("vns_Script_do_grind", GrindTime);
    OpenField();
    CObjectInstance* ship = LiveShip();
    // A still field: in no mode of play the ship leaves the scroll alone.
    {
        auto as = As(AnyInstance());
        global.game_mode = 3;
        global.scroll_speed = 0;
    }
    Step(2);
    int width = 0, height = 0;
    const std::vector<uint32_t> cold = ShootNextFrame(&width, &height);
    ASSERT_EQ(width, 640);
    // Something to grind beside the wing (not drawn), and a grind time whose flash shows: floor(t * 30) odd.
    CObjectInstance* rock = Make(O::obj_rock_1, ship->x + 3, ship->y + 4);
    Set(rock, self.mask_index, Spr::spr_star);
    rock->visible = 0;
    {
        auto as = As(AnyInstance());
        global.grinding[0] = 1.0 / 30;
    }
    const std::vector<uint32_t> flash = ShootNextFrame(&width, &height);
    ASSERT_EQ(R(ship, self.grinding), 1);
    // The flash hidden (floor(t * 30) even), the ship hot.
    {
        auto as = As(AnyInstance());
        global.grinding[0] = 2.0 / 30;
    }
    Set(ship, self.temperature, 1);
    const std::vector<uint32_t> hot = ShootNextFrame(&width, &height);
    GLTest_SaveFrame("vimble_ship_flash", flash, width, height, 2);
    GLTest_SaveFrame("vimble_ship_hot", hot, width, height, 2);
    const Art shipArt("spr_p1");
    const int sx = int(ship->x) - 8, sy = int(ship->y) - 8;
    int silhouette = 0, white = 0, glowing = 0, elsewhere = 0;
    // The music's caption below y 320 fades on its own.
    for (int y = 0; y < 320; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t at = size_t(y) * width + x;
            const bool inGlow = x >= sx - 4 && x < sx + 20 && y >= sy - 4 && y < sy + 20;
            const bool onShip = x >= sx && x < sx + 16 && y >= sy && y < sy + 16 &&
                                shipArt.At(0, 16, x - sx, y - sy) >> 24 == 255;
            if (onShip) {
                ++silhouette;
                const uint32_t p = flash[at];
                white += (p >> 16 & 0xFF) >= 240 && (p >> 8 & 0xFF) >= 240 && (p & 0xFF) >= 240;
            }
            if (inGlow)
                glowing += !Near(hot[at], cold[at]);
            else
                elsewhere += !Near(hot[at], cold[at]) + !Near(flash[at], cold[at]);
        }
    EXPECT_EQ(white, silhouette) << "the silhouette drawn white over the ship";
    EXPECT_GT(glowing, 100) << "the glow round it";
    EXPECT_EQ(elsewhere, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Every code entry of the ship and the field has its function.

namespace {

TEST(VimbleShipCode, EveryEntryOfTheShipAndTheFieldIsWritten) {
    const char* const mine[] = {
        "vns_Object_obj_player_", "vns_Object_obj_p1_", "vns_Object_obj_p2_", "vns_Object_obj_p3_",
        "vns_Object_obj_p4_", "vns_Object_obj_player_hitbox_", "vns_Object_obj_thrust_", "vns_Object_obj_flare_",
        "vns_Object_obj_bullet_p", "vns_Object_obj_bullet_player_", "vns_Object_obj_bullet_base_",
        "vns_Object_obj_pixel_movement_", "vns_Object_obj_expires_", "vns_Object_obj_clearable_",
        "vns_Object_obj_destroyable_Create", "vns_Object_obj_destroyable_Step", "vns_Object_obj_destroyable_Destroy",
        "vns_Object_obj_starfield_", "vns_Object_obj_star_", "vns_Object_obj_scroller_Create",
        "vns_Object_obj_scroller_Step", "vns_Object_obj_scroller_Draw", "vns_Script_st_normal_control",
        "vns_Script_bump", "vns_Script_pixel_movement", "vns_Script_freefall", "vns_Script_hspeed_lock",
        "vns_Script_random_explosion_sound"};
    int ours = 0;
    const CompiledGameCode& code = Vimble::GameCode();
    for (int k = 0; k < code.entryCount; ++k)
        for (const char* prefix : mine)
            if (std::strncmp(code.entries[k].name, prefix, std::strlen(prefix)) == 0) {
                ++ours;
                EXPECT_TRUE(code.entries[k].event || code.entries[k].script) << code.entries[k].name;
                break;
            }
    // 63 of the ship and the field, and the four of the briefing's demo ship that the ship's prefix takes in.
    EXPECT_EQ(ours, 67);
}

// ---------------------------------------------------------------------------
// From the title, as a player starts an arcade game: Z at the main menu, Z on
// ONE PLAYER ARCADE, C to thrust. The arcade states are the game flow's; until
// they are written this waits for them.

constexpr int F = 696;  // the master room's first step, after the logos

class VimbleShipFromTitle : public VimbleGame {
protected:
    // The ship alone on the moving field: no rock, enemy, pickup or wreck
    // comes to end its thrust early.
    void SetUp() override {
        VimbleGame::SetUp();
        Quiet(SendsAll);
    }
    static bool ArcadeWritten() {
        for (const char* name : Vimble::UnwrittenCode())
            if (std::strcmp(name, "vns_Script_st_game_arcade_start") == 0 ||
                std::strcmp(name, "vns_Script_st_game_arcade") == 0)
                return false;
        return true;
    }
    template <typename V>
    static double R(CObjectInstance* i, const V& var) {
        auto as = As(i);
        return Value(var).real();
    }
};

TEST_F(VimbleShipFromTitle, ShipOneBlinksInThrustsAndRaisesTheMultiplier) {
    if (!ArcadeWritten()) GTEST_SKIP() << "the arcade game's states are not written yet";
    // The ship is made at F + 183 and first steps at F + 184; alive from its step 150 (F + 334).
    const int alive = F + 334, thrustFrom = alive + 1, thrustSteps = 900;
    const std::string script = "wait " + std::to_string(F + 91) + "\nkey down z\nframe\nkey up z\nwait 60\n" +
                               "key down z\nframe\nkey up z\nwait " + std::to_string(thrustFrom - (F + 153)) +
                               "\nkey down c\nwait " + std::to_string(thrustSteps) + "\nkey up c\nframe\n";
    ASSERT_TRUE(Open("frame\n" + script));
    CObjectInstance* ship = nullptr;
    while (!ship && frame() < F + 400) {
        ASSERT_EQ(Step(), 1);
        ship = First(GameIndex::Object::obj_p1);
    }
    ASSERT_NE(ship, nullptr);
    EXPECT_EQ(ship->x, 320);
    EXPECT_EQ(ship->y, 296);
    const int made = frame();
    for (int t = 0; t <= 150; ++t) {
        ASSERT_EQ(Step(), 1);
        if (t == 3) { EXPECT_EQ(ship->image_alpha, 0); }
        if (t == 4 || t == 149) { EXPECT_EQ(ship->image_alpha, 1) << t; }
    }
    EXPECT_EQ(R(ship, self.alive), 1);
    EXPECT_EQ(ship->sprite_index, GameIndex::Sprite::spr_p1);
    EXPECT_EQ(ship->image_blend, 16777215u);
    ASSERT_TRUE(StepTo(thrustFrom - 1 + 1));
    std::vector<int> changes;
    double multiplier = Value(global.score_multiplier).real();
    for (int step = 1; step <= thrustSteps; ++step) {
        ASSERT_EQ(Step(), 1);
        const double m = Value(global.score_multiplier).real();
        if (m != multiplier) changes.push_back(step), multiplier = m;
        if (step == 16) { EXPECT_EQ(R(ship, self.ship_xspeed), 4); }
        if (step == 46) { EXPECT_EQ(Value(global.scroll_speed).real(), 6); }
    }
    EXPECT_EQ(changes, (std::vector<int>{180, 480, 840})) << "ship made at frame " << made;
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Value(global.score_multiplier).real(), 1);
    EXPECT_EQ(Value(global.thrust_time).real(), 0);
}

}  // namespace
