// The rock field on the game's own code and data: rocks and their factory,
// the density curve, grinding, explosions, megablasts, kill points,
// achievements, banners and wrecks. The game opens straight into its game room
// with the master controller's Step idle; each test lays out what it needs
// through the game-code layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Sound/Audio_Records.h"
#include "game/GameCode.h"
#include "tests/VimbleField.h"

namespace Vimble {
// Declared by hand so the tests can call the game's functions directly. The parameter types must
// match the definitions exactly, since C++ encodes them in the linked name and a mismatch ends in
// an undefined symbol.
void vns_Object_obj_rock_factory_Alarm_0(CObjectInstance*, CObjectInstance*);
ScriptValue* vns_Script_get_rock_count_for_distance(CObjectInstance*, CObjectInstance*, ScriptValue*, int,
                                                    ScriptValue**);
ScriptValue* vns_Script_normal_dist(CObjectInstance*, CObjectInstance*, ScriptValue*, int, ScriptValue**);
ScriptValue* vns_Script_log_normal_dist(CObjectInstance*, CObjectInstance*, ScriptValue*, int, ScriptValue**);
ScriptValue* vns_Script_get_instance_overlap(CObjectInstance*, CObjectInstance*, ScriptValue*, int, ScriptValue**);
ScriptValue* vns_Script_do_grind(CObjectInstance*, CObjectInstance*, ScriptValue*, int, ScriptValue**);
ScriptValue* vns_Script_reset_grind(CObjectInstance*, CObjectInstance*, ScriptValue*, int, ScriptValue**);
ScriptValue* vns_Script_assign_kill_points(CObjectInstance*, CObjectInstance*, ScriptValue*, int, ScriptValue**);
ScriptValue* vns_Script_check_achievements(CObjectInstance*, CObjectInstance*, ScriptValue*, int, ScriptValue**);
}  // namespace Vimble

namespace {

using gamecode::Value;
using Vimble::global;
using Vimble::self;
namespace O = GameIndex::Object;
namespace Spr = GameIndex::Sprite;
namespace Snd = GameIndex::Sound;
namespace Scr = GameIndex::Script;

// One step in seconds at 60 steps a second. The literal is rounded and lies a hair above 1/60, so
// time checks compare with a small tolerance or accumulate this same value.
constexpr double kSecond = 0.0166666666666667;

// Fixture for the tests that run on an emptied game room. SetUp only registers replacements; a
// test calls OpenField itself, so it can add replacements of its own before the game opens. The
// small readers below work on the live instances, so they need an opened game.
class VimbleRocks : public VimbleField {
protected:
    void SetUp() override {
        VimbleGame::SetUp();
        // With the first room's Create replaced, the game goes to its game room without logos or
        // title. This has to be in place before Open, because that Create runs as the game starts.
        Replace("vns_Room_room_init_Create", ToTheGameRoom);
        // With the controller's Step idle, the state_index, mode and distance a test sets by hand
        // are not moved on by the controller between steps.
        Replace("vns_Object_obj_controller_Step_0", Idle);
        // The rock field alone: no enemy or pickup comes to take a shot or a blast.
        Quiet(SendsEnemies | SendsPickups);
    }

    // The game room with nothing in the field: the room's own factory holds
    // still, no wreck comes, arcade wave 1 at scroll 1.
    void OpenField() {
        ASSERT_TRUE(Open());
        // The room change takes effect over steps, so up to five are allowed. The assertion after
        // the loop catches a game that never arrives.
        for (int k = 0; k < 5 && CurrentRoomIndex != GameIndex::Room::room_game_master; ++k) ASSERT_EQ(Step(), 1);
        ASSERT_EQ(CurrentRoomIndex, GameIndex::Room::room_game_master);
        // One further step lets the room's own instances run once before they are silenced and
        // cleared below.
        ASSERT_EQ(Step(), 1);
        auto as = As(AnyInstance());
        // An alarm of -1 is off. Without this the factory would add rocks of its own in the middle
        // of a test that counts them.
        for (gamecode::With with(O::obj_rock_factory); with.next();) self.alarm[0] = -1;
        for (gamecode::With with(O::obj_scroller); with.next();) self.alarm[0] = -1;
        for (int object : {O::obj_rock_base, O::obj_wrecks, O::obj_explosion})
            for (CObjectInstance* i : All(object)) {
                // Rocks destroyed in view break into smaller ones, so each is first moved far
                // below the 360 pixel view. Destroying them in place would leave fragments in a
                // field meant to be empty.
                Set(i, self.y, 2000);
                Destroy(i);
            }
        // Reset only after the clearing loop, because destroying a rock lowers this counter. Set
        // earlier, it would end below zero.
        for (CObjectInstance* f : All(O::obj_rock_factory)) Set(f, self.rocks, 0);
        global.game_over = 0;
        // Mode 0 is arcade. With wave 1, limits 5 and 15 and distance 100, the density curve asks
        // for 5 rocks, the target that the factory test counts from.
        global.game_mode = 0;
        global.game_wave = 1;
        global.rock_min = 5;
        global.rock_max = 15;
        global.distance = 100;
        global.rock_speed = 0.4;
        global.scroll_speed = 1;
        global.score_multiplier = 1;
        // Each test its own draws, whatever ran before it in this process.
        Random_SetSeed(0);
    }

    static double G(const Value& v) { return v.real(); }
    static CObjectInstance* Factory() { return First(O::obj_rock_factory); }
    // This is the factory's own tally, not a count of instances. Live(obj_rock_base) gives the
    // real number, and the long run checks that the two agree after every step.
    static double Rocks() { return R(Factory(), self.rocks); }
    static void SetRocks(double n) { Set(Factory(), self.rocks, n); }
    // Instances of an object or its children still in play (a destroyed one
    // stays in memory until the step ends).
    static std::vector<CObjectInstance*> All(int object) {
        std::vector<CObjectInstance*> all;
        auto as = As(AnyInstance());
        // In the game's language -3 addresses all instances, so the filtering by object happens
        // inside the loop, where the context's self is the instance being visited.
        for (gamecode::With with(-3); with.next();) {
            CObjectInstance* i = gamecode::g_context.self;
            if (i->deleted) continue;
            // object_is_ancestor is false for an object compared with itself, so the equality test
            // is needed to include plain instances of the object as well as its children.
            if (i->object_index == object || Vimble::object_is_ancestor(i->object_index, object).real() > 0.5)
                all.push_back(i);
        }
        return all;
    }
    static int Live(int object) { return static_cast<int>(All(object).size()); }
    // A ship past its spawn blink.
    CObjectInstance* LiveShip(double x = 320, double y = 296) {
        CObjectInstance* ship = Make(O::obj_p1, x, y);
        EXPECT_NE(ship, nullptr);
        // The wait matters because grinding does nothing for a ship whose alive is not 1. Callers
        // must expect 151 steps to have passed, so rocks and blasts are made after this call.
        Step(151);
        EXPECT_EQ(R(ship, self.alive), 1);
        return ship;
    }
    // Gives an empty string when the log holds no error and the whole log otherwise, so comparing
    // it with an empty string prints the messages when the test fails.
    std::string Errors() {
        const std::string m = Messages();
        return m.find("ERROR") == std::string::npos ? "" : m;
    }
};

// ---------------------------------------------------------------------------
// The density curve and the factory

TEST_F(VimbleRocks, TheCurveByWaveDistanceAndTime) {
    OpenField();
    // Calls the script with no instance as self; the argument is distance left in arcade and
    // seconds played in the timed modes.
    auto count = [](double distance) { return G(VimbleGame::Run(Vimble::vns_Script_get_rock_count_for_distance, nullptr, distance)); };
    // Wave 1 is piecewise linear: flat at 5 down to 95, rising to 15 at 15, flat to 10, then
    // falling to 0 at 5. Distance 55 is halfway up, 5 + 10 * 40 / 80 = 10, and 7.5 is halfway
    // down, 15 * 2.5 / 5 = 7.5. A negative distance gives 0.
    const struct {
        double distance, rocks;
    } wave1[] = {{100, 5}, {95, 5}, {55, 10}, {15, 15}, {10, 15}, {7.5, 7.5}, {5, 0}, {-0.1, 0}};
    for (const auto& c : wave1) EXPECT_NEAR(count(c.distance), c.rocks, 1e-9) << c.distance;
    // A late wave climbs far sooner: the maximum of 15 is already reached at 91, where wave 1 has
    // barely left its minimum, though at 95 it is still below it.
    global.game_wave = 20;
    EXPECT_NEAR(count(91), 15, 1e-9);
    EXPECT_LT(count(95), 15);
    global.game_mode = 1;
    // The timed curve starts at 7 and gains one rock every ten seconds up to 25: 30 s gives 7 + 3
    // = 10, 90 s gives 16, and from 180 s on it stays at 25.
    const struct {
        double time, rocks;
    } timed[] = {{0, 7}, {30, 10}, {90, 16}, {180, 25}, {400, 25}};
    for (const auto& c : timed) EXPECT_NEAR(count(c.time), c.rocks, 1e-9) << c.time;
    // Mode 2 shares the timed curve, so 90 gives 16 again, while a mode outside the known ones
    // yields 0 and thus an empty field.
    global.game_mode = 2;
    EXPECT_NEAR(count(90), 16, 1e-9);
    global.game_mode = -1;
    EXPECT_EQ(count(50), 0);
    // Both densities equal 1 / sqrt(2 * pi) here: the normal one at its mean with deviation 1, and
    // the log-normal one at 1, where the logarithm is 0 and the division by x changes nothing.
    EXPECT_NEAR(G(Run(Vimble::vns_Script_normal_dist, nullptr, 0, 0, 1)), 0.3989422804014327, 1e-15);
    EXPECT_NEAR(G(Run(Vimble::vns_Script_log_normal_dist, nullptr, 1, 0, 1)), 0.3989422804014327, 1e-15);
}

TEST_F(VimbleRocks, TheFactoryFiresOneStepAfterCreateAndAdaptsItsInterval) {
    OpenField();
    // OpenField switched the room's factory off, so a fresh one is made to see its Create and
    // first alarm. The old one must be gone first, since Factory() returns the first it finds.
    Destroy(Factory());
    ASSERT_EQ(Step(), 1);
    CObjectInstance* factory = Make(O::obj_rock_factory, 0, 64);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(R(factory, self.rate), 90);
    // The first firing sees 0 rocks against a target of 5, makes one and sets the next interval to
    // 200 / (5 + 1) = 33.3, held by the alarm as 33.
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Live(O::obj_rock_base), 1);
    EXPECT_EQ(Rocks(), 1);
    EXPECT_EQ(R(factory, self.alarm[0]), 33);  // 200 steps to cross / (4 + 1 + 1)
    // Calls the alarm event directly, so many firings can be checked without stepping the game.
    // Rocks then neither move nor leave between calls, and the tally changes only through the
    // event and SetRocks.
    auto fire = [&] { Vimble::vns_Object_obj_rock_factory_Alarm_0(factory, factory); };
    // Target 5: 4 missing, 1 missing.
    SetRocks(1);
    fire();
    EXPECT_EQ(R(factory, self.behind), 4);
    // The interval is 200 / (behind + 1) with a ceiling of 90: 4 behind gives 200 / 5 = 40, while
    // 1 behind would give 100 and is cut to 90 below.
    EXPECT_EQ(R(factory, self.rate), 40);
    SetRocks(4);
    fire();
    EXPECT_EQ(R(factory, self.rate), 90);
    // None missing: the interval eases out to 90 and stays.
    Set(factory, self.rate, 10);
    std::vector<double> rates;
    // With 10 rocks against a target of 5, each firing multiplies the interval by 10/9. From 10 it
    // takes 21 firings to reach the ceiling of 90, so 30 are enough to see it hold there.
    for (int k = 0; k < 30; ++k) {
        SetRocks(10);
        fire();
        rates.push_back(R(factory, self.rate));
    }
    EXPECT_NEAR(rates[0], 11.1111111111, 1e-9);
    EXPECT_NEAR(rates[1], 12.3456790123, 1e-9);
    EXPECT_EQ(rates.back(), 90);
    // Still 10, so none of the thirty firings added a rock to a field that already had enough.
    EXPECT_EQ(Rocks(), 10);
    // A still field: the interval stays within 90 steps and the factory fires on.
    global.scroll_speed = 0;
    for (int k = 0; k < 200; ++k) fire();
    EXPECT_EQ(R(factory, self.rate), 90);
    EXPECT_EQ(R(factory, self.alarm[0]), 90);
    global.scroll_speed = 1;
    // The story: nothing but the alarm.
    CObjectInstance* controller = First(O::obj_controller);
    // The state is set by hand on the idle controller. In the story the alarm only rearms itself
    // at 60, so rocks resume by themselves once the state changes, even though the tally of 0 asks
    // for five.
    Set(controller, self.state_index, Scr::st_game_story);
    SetRocks(0);
    const int before = Live(O::obj_rock_base);
    fire();
    EXPECT_EQ(R(factory, self.alarm[0]), 60);
    EXPECT_EQ(Live(O::obj_rock_base), before);
    EXPECT_EQ(Rocks(), 0);
    Set(controller, self.state_index, Scr::st_game_menu);
    // A megablast on the field: none.
    CObjectInstance* blast = Make(O::obj_blast, 320, 180);
    // An interval of 17 is one the formula would not produce here, so finding it in the alarm
    // shows that the event left before recalculating and simply waited the old interval again.
    Set(factory, self.rate, 17);
    fire();
    EXPECT_EQ(Live(O::obj_rock_base), before);
    EXPECT_EQ(R(factory, self.alarm[0]), 17);
    // The blast has to go before the next firings, or they would add nothing for the same reason.
    Destroy(blast);
    // Target 7.5 (survival, 5 s) with 7 rocks: one more.
    global.game_mode = 1;
    global.distance = 5;
    // The target is 7 + 5 / 10 = 7.5, so the field is behind by 0.5. Any positive shortfall makes
    // a rock; it is not rounded down to zero first.
    SetRocks(7);
    fire();
    EXPECT_EQ(R(factory, self.behind), 0.5);
    // A lower bound rather than an equality, leaving room for a firing that adds more than a
    // single rock.
    EXPECT_GE(Rocks(), 8);
    // No mode: target 0.
    global.game_mode = -1;
    SetRocks(0);
    const int now = Live(O::obj_rock_base);
    fire();
    EXPECT_EQ(R(factory, self.behind), 0);
    EXPECT_EQ(Live(O::obj_rock_base), now);
    EXPECT_EQ(Errors(), "");
}

// ---------------------------------------------------------------------------
// Rocks

TEST_F(VimbleRocks, RocksEnterWhereTheScrollBringsThemAndWeighTheirClass) {
    OpenField();
    // The order matters: the loop index plus one is the weight expected of each class.
    const int classes[] = {O::obj_rock_1, O::obj_rock_2, O::obj_rock_3, O::obj_rock_4, O::obj_rock_5,
                           O::obj_rock_6, O::obj_rock_7, O::obj_rock_8, O::obj_rock_9};
    // Scroll 0 belongs with the negative case: only a positive scroll brings rocks in from the top
    // at -hh, otherwise they start below at 360 + hh. Five draws per class sample the random x.
    for (double scroll : {1.0, 0.0, -1.0})
        for (int k = 0; k < 9; ++k)
            for (int n = 0; n < 5; ++n) {
                global.scroll_speed = scroll;
                CObjectInstance* rock = Make(classes[k], 0, 0);
                ASSERT_NE(rock, nullptr);
                const double hw = R(rock, self.hw), hh = R(rock, self.hh);
                EXPECT_EQ(R(rock, self.weight), k + 1);
                EXPECT_EQ(R(rock, self.value), 100);
                EXPECT_EQ(rock->y, scroll > 0 ? -hh : 360 + hh) << k << " " << scroll;
                EXPECT_GE(rock->x, hw);
                EXPECT_LE(rock->x, 640 - hw);
                // The entry column is a whole pixel, and the bounds above keep the full width of
                // the rock inside the 640 pixel view.
                EXPECT_EQ(rock->x, std::floor(rock->x));
                // A rock that enters does not spin; fragments get their spin from the break-up.
                EXPECT_EQ(R(rock, self.angular_velocity), 0);
                Set(rock, self.y, 2000);
                Destroy(rock);
            }
    EXPECT_EQ(Errors(), "");
}

TEST_F(VimbleRocks, BigRocksBreakUpOnTheScreenOnly) {
    OpenField();
    SetRocks(0);
    // Class 8 shot in view: a class 1 and two class 2 where it was.
    CObjectInstance* big = StillRock(O::obj_rock_8, 300, 150);
    // Sets the tally to the one rock in the field, whatever making it did to the counter. Its
    // death then takes one off and three fragments add three: 1 - 1 + 3 = 3.
    SetRocks(1);
    Destroy(big);
    EXPECT_EQ(Rocks(), 3);
    EXPECT_EQ(Live(O::obj_rock_1), 1);
    EXPECT_EQ(Live(O::obj_rock_2), 2);
    for (CObjectInstance* f : All(O::obj_rock_base)) {
        EXPECT_EQ(f->x, 300);
        EXPECT_EQ(f->y, 150);
        const double spin = R(f, self.angular_velocity);  // controller state_time 0
        // The spin is 0.25 plus or minus 1, giving 1.25 or -0.75. Which sign a fragment gets is
        // random, so both are accepted.
        EXPECT_TRUE(std::fabs(spin - 1.25) < 1e-12 || std::fabs(spin + 0.75) < 1e-12) << spin;
        Set(f, self.y, 2000);
        Destroy(f);
    }
    EXPECT_EQ(Rocks(), 0);
    // Small classes, and a big one removed below the view: nothing.
    for (int object : {O::obj_rock_1, O::obj_rock_2, O::obj_rock_3}) {
        SetRocks(1);
        Destroy(StillRock(object, 300, 150));
        EXPECT_EQ(Rocks(), 0);
        EXPECT_EQ(Live(O::obj_rock_base), 0);
    }
    SetRocks(1);
    // At y 380 the rock is under the 360 pixel view, so even the biggest class goes without
    // fragments and the tally just drops by one.
    Destroy(StillRock(O::obj_rock_9, 300, 380));
    EXPECT_EQ(Live(O::obj_rock_base), 0);
    EXPECT_EQ(Rocks(), 0);
    // Class 6 moving right at 1: two class 1 parting by d either way.
    CObjectInstance* six = StillRock(O::obj_rock_6, 200, 100);
    // Fragments inherit half the sideways speed, 0.5, and part by a random d between 0.25 and 0.5.
    // One gets 0.5 + d and the other 0.5 - d, so their sum is the parent's 1 whatever d is.
    Set(six, self.hspeed, 1);
    Set(six, self.vspeed_base, 0.5);
    SetRocks(1);
    Destroy(six);
    const std::vector<CObjectInstance*> parts = All(O::obj_rock_1);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(Rocks(), 2);
    const double d = std::fabs(R(parts[0], self.hspeed) - 0.5);
    EXPECT_GE(d, 0.25);
    EXPECT_LE(d, 0.5);
    // hspeed is held in single precision: each part rounds on its own.
    EXPECT_NEAR(R(parts[0], self.hspeed) + R(parts[1], self.hspeed), 1, 1e-6);
    for (CObjectInstance* f : parts) {
        // Fragments fall at least as fast as the parent's 0.5 and at most a quarter faster, 0.625.
        EXPECT_GE(R(f, self.vspeed_base), 0.5);
        EXPECT_LE(R(f, self.vspeed_base), 0.625);
    }
    EXPECT_EQ(Errors(), "");
}

TEST_F(VimbleRocks, AMegarockLaysItsRingAndCoreMovingAsOne) {
    OpenField();
    std::set<int> radii;
    // The radius is random, so many clusters are made to cover its range, including the values
    // checked after the loop. The fixed seed in OpenField keeps the draws the same from run to
    // run.
    for (int n = 0; n < 400; ++n) {
        SetRocks(0);
        CObjectInstance* mega = Make(O::obj_megarock, 0, 0);
        ASSERT_NE(mega, nullptr);
        const int r = static_cast<int>(R(mega, self.r));
        radii.insert(r);
        // The ring rounds up and the core rounds down twice through integer division. Radius 31
        // gives a ring of 7 and a core of 6 / 2 = 3; radius 75 gives 15 and 7.
        const int ring = static_cast<int>(std::ceil(r / 5.0)), core = (r / 5) / 2;
        int big = 0, middle = 0;
        const std::vector<CObjectInstance*> members = All(O::obj_rock_base);
        for (CObjectInstance* m : members) {
            const int k = m->object_index;
            // Ring and core are told apart by class alone: 6 to 9 form the ring and 3 to 5 the
            // core, so a member of class 1 or 2 would show up in neither count and in the tally
            // check below.
            big += k == O::obj_rock_6 || k == O::obj_rock_7 || k == O::obj_rock_8 || k == O::obj_rock_9;
            middle += k == O::obj_rock_3 || k == O::obj_rock_4 || k == O::obj_rock_5;
            EXPECT_EQ(R(m, self.is_megarock), 1);
            EXPECT_EQ(R(m, self.angular_velocity), 0);
            // Members must share the centre's velocity exactly, with no spin, or the cluster would
            // drift apart as it crosses the field.
            EXPECT_EQ(R(m, self.vspeed_base), R(mega, self.vspeed_base));
            EXPECT_EQ(R(m, self.hspeed), R(mega, self.hspeed));
            EXPECT_LE(std::hypot(m->x - mega->x, m->y - mega->y), r + 1e-9);
        }
        ASSERT_EQ(big, ring) << r;
        ASSERT_EQ(middle, core) << r;
        EXPECT_EQ(Rocks(), ring + core);
        // Members are removed below the view so they leave no fragments, but each may still drop a
        // gem. Those are cleared too, so that nothing piles up over 400 rounds.
        for (CObjectInstance* m : members) {
            Set(m, self.y, 2000);
            Destroy(m);
        }
        for (CObjectInstance* g : All(O::obj_gem)) Destroy(g);
        Destroy(mega);
    }
    for (int r : {30, 31, 75}) EXPECT_EQ(radii.count(r), 1u) << r;
    // The megarock is only the centre that lays the others. As it is not a rock by ancestry,
    // All(obj_rock_base) and the tally never include it.
    EXPECT_FALSE(Vimble::object_is_ancestor(O::obj_megarock, O::obj_rock_base).real() > 0.5);
    EXPECT_EQ(Errors(), "");
}

TEST_F(VimbleRocks, AClusterMemberLeavesAGemHalfTheTimeAndOtherRocksNever) {
    OpenField();
    int gems = 0;
    const int members = 10000;
    for (int n = 0; n < members; ++n) {
        CObjectInstance* rock = Make(O::obj_rock_1, 0, 0);
        // The flag alone makes a plain rock a cluster member, so the gem chance can be measured
        // without building clusters. The gem comes even below the view, unlike fragments.
        Set(rock, self.is_megarock, 1);
        Set(rock, self.y, 2000);
        Destroy(rock);
        for (CObjectInstance* g : All(O::obj_gem)) ++gems, Destroy(g);
    }
    // Over 10000 draws at one half the standard deviation of the share is 0.005, so the tolerance
    // of 0.02 is four deviations wide.
    EXPECT_NEAR(gems / double(members), 0.5, 0.02);
    for (int n = 0; n < 500; ++n) {
        CObjectInstance* rock = Make(O::obj_rock_4, 0, 0);
        Set(rock, self.y, 2000);
        Destroy(rock);
    }
    EXPECT_EQ(Live(O::obj_gem), 0);
    EXPECT_EQ(Errors(), "");
}

// A long seeded run: the factory fills the field, shots and blasts break
// rocks up, rocks leave by the bottom; the count always matches the field.
TEST_F(VimbleRocks, TheLiveCountMatchesTheFieldThroughALongRun) {
    OpenField();
    // Survival past 180 s asks for the maximum of 25 rocks, which keeps the factory busy and the
    // field crowded for the whole run.
    global.game_mode = 1;
    global.distance = 200;
    // Switches the factory back on after OpenField held it still: an alarm of 1 fires in the next
    // step and rearms itself from there.
    Set(Factory(), self.alarm[0], 1);
    SetRocks(0);
    int checked = 0, broken = 0;
    for (int step = 0; step < 10000; ++step) {
        {
            auto as = As(AnyInstance());
            // A bullet every fifth step and a blast every 900 steps, eleven in all, destroy rocks
            // in view, so break-ups, direct kills and rocks leaving by the bottom all pass through
            // the tally.
            if (step % 5 == 0) Vimble::instance_create(Vimble::irandom_range(8, 632), 350, O::obj_bullet_p1);
            if (step % 900 == 450) Vimble::instance_create(Vimble::irandom_range(100, 540), 200, O::obj_blast);
        }
        const int before = Live(O::obj_rock_base);
        ASSERT_EQ(Step(), 1);
        // Counts steps where the field grew by at least two rocks, more than one entering rock
        // accounts for. The check after the loop uses it to make sure the run really exercised
        // such steps.
        broken += Live(O::obj_rock_base) > before + 1;
        // Compared after every step, so the first step where the tally and the field part is the
        // one reported, not a later sum in which errors could cancel out.
        ASSERT_EQ(Rocks(), Live(O::obj_rock_base)) << step;
        ++checked;
    }
    EXPECT_EQ(checked, 10000);
    EXPECT_GT(broken, 10);
    EXPECT_EQ(Errors(), "");
}

// ---------------------------------------------------------------------------
// Grinding

struct GrindVoice {
    // Points into the audio voices and is null when the sound is not playing. Look it up again
    // after each change, as the voice may be reused.
    const AudioVoice* voice = nullptr;
    // The gain the voice ends at once its fade has run, not the gain at this moment.
    float target = 0;
};
// The end gain is the present gain plus the step times the frames left, so with no fade running it
// is just the present gain. If several voices play the sound, the last one in the table is
// returned.
GrindVoice Playing(int sound) {
    GrindVoice found;
    for (AudioVoice* v : g_AudioVoices)
        if (v && v->active && v->soundIndex == sound) found = {v, v->gain + v->gainStep * v->fadeFrames};
    return found;
}

TEST_F(VimbleRocks, GrindingScoresSingsBrakesAndFades) {
    OpenField();
    // With scroll and rock speed at 0 the contact between ship and rock changes only through what
    // the test does.
    global.scroll_speed = 0;
    global.rock_speed = 0;
    CObjectInstance* ship = LiveShip();
    {
        auto as = As(ship);
        self.hspeed = 0;
    }
    // A rock left of the ship that leaves the graze mask after one pixel.
    CObjectInstance* rock = nullptr;
    // Rock outlines vary with the random picture, so no fixed offset gives a known depth. The loop
    // tries offsets from 24 pixels left up to the ship itself and keeps the first rock with an
    // overlap of exactly 2.
    for (int dx = -24; dx <= 0 && !rock; ++dx) {
        CObjectInstance* r = StillRock(O::obj_rock_1, ship->x + dx, ship->y);
        auto as = As(ship);
        const Value keep = self.mask_index;
        // Collision tests use the mask of self, so the ship wears the graze mask just for the
        // measurement and gets its own back before the rock is judged.
        self.mask_index = Spr::spr_player_mask;
        const bool touching = Vimble::place_meeting(ship->x, ship->y, r->id).real() > 0.5;
        const double depth = G(gamecode::CallScript(Vimble::vns_Script_get_instance_overlap, r->id));
        self.mask_index = keep;
        if (touching && depth == 2) {
            rock = r;
        } else {
            // A rock that does not fit has to leave without fragments, or its remains would touch
            // the ship in the checks that follow.
            Set(r, self.y, 2000);
            Destroy(r);
        }
    }
    ASSERT_NE(rock, nullptr);
    // Calls the grind script as the ship, under the same mask the depth was measured with; under
    // another mask the overlap of 2 would not hold.
    auto grind = [&](CObjectInstance* target) {
        auto as = As(ship);
        const Value keep = self.mask_index;
        self.mask_index = Spr::spr_player_mask;
        gamecode::CallScript(Vimble::vns_Script_do_grind, target->id);
        self.mask_index = keep;
    };
    global.score_multiplier = 2;
    global.game_score_arcade = 0;
    grind(rock);
    EXPECT_EQ(R(ship, self.grind_overlap), 2);
    // One call is worth 100 points times the multiplier of 2, and adds one step's time to the
    // running grind.
    EXPECT_EQ(G(global.game_score_arcade), 200);
    EXPECT_NEAR(G(global.grinding[0]), kSecond, 1e-15);
    GrindVoice loop = Playing(Snd::sfx_grind);
    ASSERT_NE(loop.voice, nullptr);
    EXPECT_EQ(loop.voice->loop, 1);
    EXPECT_FLOAT_EQ(loop.voice->pitch, 1.25f);
    EXPECT_NEAR(loop.target, 0.375f, 1e-3);
    EXPECT_EQ(loop.voice->priority, 15);
    // Moving left into two rocks: the push is cut twice, everything counts twice.
    CObjectInstance* second = StillRock(O::obj_rock_1, rock->x, rock->y);
    // The first rock's twin: a rock picks its picture at random, and another
    // picture touches the ship to another depth.
    Set(second, self.sprite_index, Get(rock, self.sprite_index));
    Set(second, self.image_index, Get(rock, self.image_index));
    Set(second, self.image_angle, Get(rock, self.image_angle));
    Set(ship, self.hspeed, -1);
    const double score = G(global.game_score_arcade), time = G(global.grind_time_cumulative[0]);
    grind(rock);
    grind(second);
    // Each call cuts the push towards the rock to a quarter: -1 becomes -1/4 and then -1/16. Score
    // and time also add up per rock, 2 * 200 points and two steps' time.
    EXPECT_EQ(R(ship, self.hspeed), -1.0 / 16);
    EXPECT_EQ(G(global.game_score_arcade), score + 400);
    EXPECT_NEAR(G(global.grind_time_cumulative[0]), time + 2 * kSecond, 1e-12);
    // The achievement totals span more than one game, so they are only required to be no lower
    // than this game's figures.
    EXPECT_GE(G(global.achievements_grind_time_cumulative), G(global.grind_time_cumulative[0]));
    EXPECT_GE(G(global.achievements_longest_grind), G(global.longest_grind[0]));
    // Not alive: nothing.
    Set(ship, self.alive, 0);
    grind(rock);
    EXPECT_EQ(G(global.game_score_arcade), score + 400);
    Set(ship, self.alive, 1);
    // The end: a fade to silence with the pitch raised, still looping.
    {
        auto as = As(ship);
        // The script works on self, so it has to be called as the ship whose grind ends.
        gamecode::CallScript(Vimble::vns_Script_reset_grind);
    }
    loop = Playing(Snd::sfx_grind);
    ASSERT_NE(loop.voice, nullptr);
    // The loop flag stays set during the fade; a loop cut off here could run out before the gain
    // reaches zero.
    EXPECT_EQ(loop.voice->loop, 1);
    EXPECT_FLOAT_EQ(loop.voice->pitch, 1.5f);
    EXPECT_NEAR(loop.target, 0, 1e-3);
    EXPECT_GT(loop.voice->fadeFrames, 0);
    // The edge grinder counts until the player has won.
    global.game_mode = 2;
    global.game_mission = 3;
    global.game_win[0] = 0;
    global.game_score_edgegrinder[0] = 0;
    grind(rock);
    EXPECT_NEAR(G(global.game_score_edgegrinder[0]), kSecond, 1e-15);
    global.game_win[0] = 1;
    grind(rock);
    EXPECT_NEAR(G(global.game_score_edgegrinder[0]), kSecond, 1e-15);
    EXPECT_EQ(Errors(), "");
}

TEST_F(VimbleRocks, AHeldGrindEarnsShellsAtItsSteps45_90_136_181) {
    OpenField();
    global.scroll_speed = 0;
    global.rock_speed = 0;
    CObjectInstance* ship = LiveShip();
    global.cannon_arcade = 0;
    global.grinding[0] = 0;
    global.grind_time_cumulative[0] = 0;
    // Touching the wing tip, clear of the cockpit.
    CObjectInstance* rock = StillRock(O::obj_rock_1, ship->x - 13, ship->y);
    std::vector<int> shells;
    double last = 0;
    for (int step = 1; step <= 200; ++step) {
        // The rock is put back at the wing every step, so the grind goes on unbroken even if the
        // ship or the rock has been moved.
        Set(rock, self.x, ship->x - 13);
        Set(rock, self.y, ship->y);
        ASSERT_EQ(Step(), 1);
        ASSERT_EQ(R(ship, self.grinding), 1) << step;
        const double now = G(global.cannon_arcade);
        // Steps are numbered from 1 and noted when the shell count changes, so an entry is the
        // number of grinding steps behind it.
        if (now != last) shells.push_back(step), last = now;
    }
    // A shell takes about three quarters of a second, 45 steps of a sixtieth. The third comes at
    // 136 and not 135, so the gaps are 45, 45, 46 and 45; these exact steps are what the test pins
    // down.
    EXPECT_EQ(shells, (std::vector<int>{45, 90, 136, 181}));
    EXPECT_EQ(Errors(), "");
}

// ---------------------------------------------------------------------------
// Explosions and megablasts

TEST_F(VimbleRocks, AnExplosionRunsItsFiftyFourSteps) {
    OpenField();
    CObjectInstance* ship = Make(O::obj_p1, 320, 300);
    global.score_multiplier = 3;
    CObjectInstance* e = Make(O::obj_explosion, 320, 180);
    Set(e, self.value, 100);
    // The explosion holds the killer's id rather than a pointer, which lets it notice at its end
    // that the ship no longer exists.
    Set(e, self.ship, ship->id);
    const double id = e->id;
    ASSERT_EQ(Step(), 1);  // step 0
    EXPECT_EQ(Live(O::obj_vimble_blast_largering), 1);
    EXPECT_EQ(Live(O::obj_vimble_blast), 2);
    EXPECT_EQ(Live(O::obj_blend_blast), 18);
    for (CObjectInstance* b : All(O::obj_blend_blast)) {
        // The 0.05 puts back the speed lost within the first step, so each piece started at 0.5.
        EXPECT_NEAR(std::hypot(R(b, self.hspeed), R(b, self.vspeed)) + 0.05, 0.5, 1e-6);
        // Colours keep red in the low byte, so 255 is pure red and 65535 is yellow.
        EXPECT_EQ(b->image_blend == 255u || b->image_blend == 65535u, true);
    }
    for (CObjectInstance* b : All(O::obj_vimble_blast)) EXPECT_LE(std::hypot(b->x - 320, b->y - 180), 21);
    // From here the steps run to just before each event and then one over it, so that both an
    // early and a late ring or flash would fail.
    Step(11);  // steps 1..11
    EXPECT_EQ(Live(O::obj_vimble_blast_blue), 0);
    ASSERT_EQ(Step(), 1);  // 12
    EXPECT_EQ(Live(O::obj_vimble_blast_blue), 1);
    Step(8);  // 13..20
    EXPECT_EQ(Live(O::obj_vimble_blast_smallring), 0);
    ASSERT_EQ(Step(), 1);  // 21
    EXPECT_EQ(Live(O::obj_vimble_blast_smallring), 1);
    Step(31);  // 22..52
    EXPECT_TRUE(Exists(id));
    EXPECT_EQ(Live(O::obj_flashtext), 0);
    // The multiplier was 3 when the explosion was made. The text reads 100 * 4 = 400, so the
    // points shown use the value at the last step.
    global.score_multiplier = 4;  // as it stands at the end
    ASSERT_EQ(Step(), 1);  // 53
    EXPECT_FALSE(Exists(id));
    CObjectInstance* text = First(O::obj_flashtext);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(Get(text, self.text[0]), Value("400"));
    // Fire bursts by size; none while a blast lives; no text once the killer is gone.
    for (const auto& c : std::vector<std::pair<double, int>>{{2.9, 17}, {9, 54}, {1, 6}}) {
        // Pieces from the explosion before must go, or they would be counted with the new burst.
        for (CObjectInstance* b : All(O::obj_blend_blast)) Destroy(b);
        CObjectInstance* x = Make(O::obj_explosion, 100, 100);
        Set(x, self.size, c.first);
        ASSERT_EQ(Step(), 1);
        EXPECT_EQ(Live(O::obj_blend_blast), c.second) << c.first;
    }
    for (CObjectInstance* b : All(O::obj_blend_blast)) Destroy(b);
    for (CObjectInstance* t : All(O::obj_flashtext)) Destroy(t);
    // Placed in the far corner: its mere existence suppresses the fire burst, wherever the
    // explosion is.
    CObjectInstance* blast = Make(O::obj_deathblast, 600, 20);
    CObjectInstance* quiet = Make(O::obj_explosion, 100, 100);
    Set(quiet, self.value, 100);
    Set(quiet, self.ship, ship->id);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Live(O::obj_blend_blast), 0);
    EXPECT_NE(blast, nullptr);
    Destroy(ship);
    // Sixty steps outlast the 54 of an explosion, so its end has passed, where the text would have
    // appeared had the ship still existed.
    Step(60);
    EXPECT_EQ(Live(O::obj_flashtext), 0);
    EXPECT_EQ(Errors(), "");
}

TEST_F(VimbleRocks, TheMegablastGrowsFlickersShakesAndEnds) {
    OpenField();
    CObjectInstance* ship = LiveShip(320, 296);
    CObjectInstance* blast = Make(O::obj_blast, 320, 296);
    Set(blast, self.ship, ship->id);
    const double id = blast->id;
    // Scale grows by 1/30 a step. Even timers show alpha 0.01; odd ones fall slowly from 1, by
    // 1/120 a step, so timer 29 has 1 - 28 / 120 = 0.7667. The shake follows half a sine over 60
    // steps, 4 * sin(3 degrees) = 0.209 at timer 1 and the peak of 4 at 30.
    const struct {
        int timer;
        double scale, alpha, shake;
    } rows[] = {{0, 0.120833, 0.01, 0}, {1, 0.154167, 1, 0.209}, {29, 1.0875, 0.7667, 3.995}, {30, 1.120833, 0.01, 4}};
    int timer = 0;
    for (const auto& row : rows) {
        // Here timer counts the steps taken, and the step for timer n is the one that brings it to
        // n + 1. Hence the loop runs up to and including the row's own timer.
        while (timer <= row.timer) { ASSERT_EQ(Step(), 1); ++timer; }
        EXPECT_NEAR(R(blast, self.image_xscale), row.scale, 1e-6) << row.timer;
        EXPECT_NEAR(R(blast, self.image_alpha), row.alpha, 1e-4) << row.timer;
        EXPECT_NEAR(G(global.shake_max), row.shake, 1e-3) << row.timer;
        EXPECT_EQ(G(global.shaking), 1);
        EXPECT_EQ(blast->image_blend, 16768132u);
        EXPECT_EQ(blast->x, ship->x);
    }
    // After 59 steps the blast still exists and the sixtieth removes it, which must also switch
    // the shaking off.
    while (timer < 59) { ASSERT_EQ(Step(), 1); ++timer; }
    EXPECT_TRUE(Exists(id));
    ASSERT_EQ(Step(), 1);
    EXPECT_FALSE(Exists(id));
    EXPECT_EQ(G(global.shaking), 0);
    EXPECT_EQ(Errors(), "");
}

TEST_F(VimbleRocks, WhatTheBlastsDestroyAndWhoIsCredited) {
    OpenField();
    CObjectInstance* ship = LiveShip(320, 296);
    global.score_multiplier = 1;
    global.game_score_arcade = 0;
    global.achievements_vimble = 0;
    CObjectInstance* rock = StillRock(O::obj_rock_2, 320, 250);
    // A pirate held in place: its own Create sends it in from above the view.
    CObjectInstance* enemy = Make(O::obj_pirate, 330, 270);
    {
        // Position, speed and both alarms are overridden after Create, so the pirate stays within
        // the blast's reach and its alarms do nothing of their own.
        auto as = As(enemy);
        self.x = 330;
        self.y = 270;
        self.vspeed_base = 0;
        self.alarm[0] = -1;
        self.alarm[1] = -1;
    }
    Set(enemy, self.hp, 2);
    Set(enemy, self.value, 100);
    CObjectInstance* shot = Make(O::obj_pirate_bullet, 310, 280);
    CObjectInstance* gem = Make(O::obj_gem, 300, 280);
    // The ids are read now because the instances may be freed in the steps that follow, and a
    // pointer could no longer be asked.
    const double shotId = shot->id, gemId = gem->id, rockId = rock->id, enemyId = enemy->id;
    CObjectInstance* blast = Make(O::obj_blast, 320, 296);
    Set(blast, self.ship, ship->id);
    Step(3);
    EXPECT_FALSE(Exists(rockId));
    EXPECT_FALSE(Exists(enemyId));
    // The rock raises the statistic of destroyed rocks but brings no points, so the score of 100
    // is the pirate's value alone.
    EXPECT_EQ(G(global.achievements_vimble), 1);
    EXPECT_EQ(G(global.game_score_arcade), 100);  // the enemy's points only
    EXPECT_TRUE(Exists(shotId));
    EXPECT_TRUE(Exists(gemId));
    // Neither is for the ship to collect or take from here on.
    Destroy(shot);
    Destroy(gem);
    // Lets the megablast run its 60 steps out, so that the rocks placed next are destroyed by the
    // death blast and nothing else.
    Step(60);
    // The death blast: an explosion each, no credit, its colour kept.
    CObjectInstance* death = Make(O::obj_deathblast, 320, 296);
    Set(death, self.ship, ship->id);
    // Explosions left from the first half are cleared, so those counted at the end come from the
    // two new rocks. Class 1 leaves no fragments that would add to them.
    for (CObjectInstance* x : All(O::obj_explosion)) Destroy(x);
    StillRock(O::obj_rock_1, 300, 280);
    StillRock(O::obj_rock_1, 340, 280);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(death->image_blend, 16768132u);
    Step(3);
    EXPECT_EQ(Live(O::obj_rock_base), 0);
    EXPECT_GE(Live(O::obj_explosion), 2);
    EXPECT_EQ(G(global.achievements_vimble), 1);
    EXPECT_EQ(G(global.game_score_arcade), 100);
    // The colour was taken from the ship when the blast began, and has to survive the ship's
    // removal.
    Destroy(ship);
    Step(2);
    EXPECT_EQ(death->image_blend, 16768132u);
    EXPECT_EQ(Errors(), "");
}

// ---------------------------------------------------------------------------
// Kill points and achievements

struct Unlocks {
    // The achievement numbers asked for, in order of the calls.
    std::vector<double> numbers;
};
Unlocks g_unlocks;
// Takes the place of check_achievements and notes its first argument. Returning 0 means nothing
// was unlocked, so no banner appears and only the request itself is tested.
ScriptValue* RecordCheck(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc, ScriptValue** argv) {
    gamecode::Script script(s, o, result, argc, argv);
    g_unlocks.numbers.push_back(script.argument(0).real());
    return script.Return(0);
}

TEST_F(VimbleRocks, KillPointsByModeMissionAndKind) {
    Replace("vns_Script_check_achievements", RecordCheck);
    OpenField();
    // The record is shared by the whole program, so it is emptied here and again before each case
    // that reads it.
    g_unlocks = {};
    CObjectInstance* p3 = Make(O::obj_p3, 200, 296);
    // Runs the script as the game's collision does, with the weapon as self and the victim as
    // other. The victim is not destroyed, so only the crediting is observed.
    auto kill = [&](CObjectInstance* weapon, int object, double value) {
        CObjectInstance* victim = Make(object, 100, 100);
        Set(victim, self.value, value);
        gamecode::Event event(weapon, victim);
        gamecode::CallScript(Vimble::vns_Script_assign_kill_points);
    };
    CObjectInstance* bullet = Make(O::obj_bullet_p1, 10, 10);
    // Arcade, x3, a frigate.
    global.score_multiplier = 3;
    global.game_score_arcade = 0;
    global.achievements_frigates = 0;
    kill(bullet, O::obj_frigate, 500);
    // 500 points times the multiplier of 3.
    EXPECT_EQ(G(global.game_score_arcade), 1500);
    EXPECT_EQ(G(global.achievements_frigates), 1);
    EXPECT_EQ(g_unlocks.numbers, std::vector<double>{6});
    // Survival, a rock.
    global.game_mode = 1;
    global.score_multiplier = 2;
    global.game_score_single_survival = 0;
    global.survival_has_killed = 0;
    global.achievements_vimble = 0;
    g_unlocks = {};
    kill(bullet, O::obj_rock_1, 100);
    EXPECT_EQ(G(global.game_score_single_survival), 200);
    EXPECT_EQ(G(global.survival_has_killed), 1);
    EXPECT_EQ(G(global.achievements_vimble), 1);
    EXPECT_EQ(g_unlocks.numbers, std::vector<double>{2});
    // Boss rush, player 3's blast on a tank.
    global.game_mode = 2;
    global.game_mission = 4;
    global.score_multiplier = 1;
    for (int p = 0; p < 4; ++p) global.game_score[p] = 0, global.game_score_bossrush[p] = 0;
    global.achievements_boss = 0;
    CObjectInstance* blast = Make(O::obj_blast, 600, 20);
    Set(blast, self.ship, p3->id);
    kill(blast, O::obj_tank, 2000);
    EXPECT_EQ(G(global.game_score[2]), 2000);
    EXPECT_EQ(G(global.game_score_bossrush[2]), 1);
    EXPECT_EQ(G(global.game_score[0]), 0);
    EXPECT_EQ(G(global.achievements_boss), 1);
    // A dropper: points only.
    g_unlocks = {};
    // The dropper adds its 100 to the 2000 already there, but asks for no achievement.
    kill(blast, O::obj_powdropper, 100);
    EXPECT_EQ(G(global.game_score[2]), 2100);
    EXPECT_TRUE(g_unlocks.numbers.empty());
    // Top gun counts fighters; the ship gone for good: nobody credited, the statistic counts.
    global.game_mission = 1;
    global.achievements_fighters = 0;
    for (int p = 0; p < 4; ++p) global.game_score_topgun[p] = 0;
    kill(blast, O::obj_bat, 50);
    EXPECT_EQ(G(global.game_score_topgun[2]), 1);
    // The blast still carries the id of the removed ship, so the lookup finds nobody. Scores must
    // stay as they were, while the fighter statistic rises from 1 to 2 because it belongs to no
    // player.
    Destroy(p3);
    Step(1);
    kill(blast, O::obj_bat, 50);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(G(global.game_score_topgun[p]), p == 2 ? 1 : 0);
    EXPECT_EQ(G(global.game_score[2]), 2150);
    EXPECT_EQ(G(global.achievements_fighters), 2);
    EXPECT_EQ(Errors(), "");
}

TEST_F(VimbleRocks, AchievementsAnnounceOnceAtTheirThresholds) {
    OpenField();
    auto check = [](int number) {
        return G(VimbleGame::Run(Vimble::vns_Script_check_achievements, nullptr, number));
    };
    // The gem achievement fires on exactly 100, not on 100 or more, which keeps it from being
    // announced again at 101.
    global.achievements_gems = 100;
    EXPECT_EQ(check(1), 1);
    CObjectInstance* banner = First(O::obj_achievement_unlocked);
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->x, 320);
    EXPECT_EQ(banner->y, 180);
    EXPECT_EQ(Get(banner, self.text[0]), Value("COLLECTED"));
    EXPECT_EQ(Get(banner, self.text[1]), Value("100 GEMS!"));
    EXPECT_EQ(R(banner, self.f_flash), 60);
    bool voiced = false;
    for (AudioVoice* v : g_AudioVoices)
        if (v && v->active && v->soundIndex == Snd::snd_vox_achievement_unlocked && v->gain == 0.75f) voiced = true;
    EXPECT_TRUE(voiced);
    Destroy(banner);
    global.achievements_gems = 101;
    EXPECT_EQ(check(1), 0);
    EXPECT_EQ(Live(O::obj_achievement_unlocked), 0);
    // Survival: each minute mark passed by steps of a sixtieth.
    std::map<int, std::string> said;
    double t = 0;
    for (int step = 1; step <= 21600; ++step) {
        // The time is summed step by step like a game clock, not computed as step * kSecond, so
        // the marks must cope with the rounding that builds up over 21600 additions.
        t += kSecond;
        global.achievements_survival_time = t;
        if (check(9) > 0.5) {
            CObjectInstance* b = First(O::obj_achievement_unlocked);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(Get(b, self.text[0]), Value("SURVIVED FOR"));
            said[step] = Get(b, self.text[1]).text();
            // Removed at once so that First finds the next mark's banner and not this one.
            Destroy(b);
        }
    }
    EXPECT_EQ(said, (std::map<int, std::string>{{3600, "1 MINUTE"}, {10800, "3 MINUTES"}, {21600, "6 MINUTES"}}));
    // Every mission: only with all nine counters set.
    for (int m = 0; m < 9; ++m) global.achievements_mission[m] = 1;
    EXPECT_EQ(check(10), 1);
    // The mission check has no memory: it answers yes as long as all nine counters are set, and
    // clearing a single one turns it off.
    EXPECT_EQ(check(10), 1);
    global.achievements_mission[4] = 0;
    EXPECT_EQ(check(10), 0);
    // The two mission banners go first, otherwise First would return one of them in place of the
    // wave banner.
    for (CObjectInstance* b : All(O::obj_achievement_unlocked)) Destroy(b);
    global.achievements_wave = 3;
    global.game_wave = 3;
    EXPECT_EQ(check(8), 1);
    EXPECT_EQ(Get(First(O::obj_achievement_unlocked), self.text[1]), Value("WAVE 3!"));
    const int banners = Live(O::obj_achievement_unlocked);
    // Numbers outside the known achievements must return 0 and leave the banner count alone.
    EXPECT_EQ(check(11), 0);
    EXPECT_EQ(check(-1), 0);
    EXPECT_EQ(Live(O::obj_achievement_unlocked), banners);
    EXPECT_EQ(Errors(), "");
}

// ---------------------------------------------------------------------------
// Banners, faces and wrecks

TEST_F(VimbleRocks, BannersFlashSquashShrinkAndGo) {
    OpenField();
    CObjectInstance* over = Make(O::obj_game_over, 320, 180);
    const double id = over->id;
    // Written out by channel, red in the low byte, then green and blue: 254, 148, 7.
    EXPECT_EQ(over->image_blend, static_cast<uint32_t>(254 + 148 * 256 + 7 * 65536));
    EXPECT_EQ(Get(over, self.text[0]), Value("GAME"));
    EXPECT_EQ(R(over, self.f_h), 6);
    EXPECT_EQ(R(over, self.f_h2), 12);
    std::vector<double> alphas;
    int draws = 0;
    // Counts the steps until the banner removes itself. The cap of 200 turns a banner that never
    // goes into a failed count instead of an endless loop.
    while (Exists(id) && draws < 200) {
        ASSERT_EQ(Step(), 1);
        ++draws;
        if (Exists(id) && draws <= 8) alphas.push_back(R(over, self.alpha));
        if (draws == 65 && Exists(id)) { EXPECT_NEAR(R(over, self.vscale), 0.6, 1e-9); }
    }
    EXPECT_EQ(draws, 81);
    // The blink has a period of four steps, two hidden and two shown, and begins hidden.
    EXPECT_EQ(alphas, (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1}));
    CObjectInstance* one = Make(O::obj_flashtext, 100, 100);
    Set(one, self.text[0], "300");
    const double oneId = one->id;
    draws = 0;
    while (Exists(oneId) && draws < 200) { ASSERT_EQ(Step(), 1); ++draws; }
    EXPECT_EQ(draws, 41);
    for (int face : {O::obj_emoticon_happy, O::obj_emoticon_sad}) {
        CObjectInstance* f = Make(face, 100, 100);
        const double fid = f->id;
        EXPECT_EQ(R(f, self.image_speed), 0.5);
        int steps = 0;
        // At half a frame a step, 34 steps play 17 frames, after which the face is gone.
        while (Exists(fid) && steps < 100) { ASSERT_EQ(Step(), 1); ++steps; }
        EXPECT_EQ(steps, 34) << face;
    }
    const struct {
        int object;
        const char *a, *b;
    } kinds[] = {{O::obj_suddendeath, "SUDDEN", "DEATH!"},
                 {O::obj_wave_complete, "WAVE", "COMPLETE"},
                 {O::obj_achievement_unlocked, "ACHIEVEMENT", "UNLOCKED!"},
                 {O::obj_get_ready, "GET", "READY"}};
    for (const auto& k : kinds) {
        CObjectInstance* b = Make(k.object, 320, 180);
        EXPECT_EQ(Get(b, self.text[0]), Value(k.a));
        EXPECT_EQ(Get(b, self.text[1]), Value(k.b));
        EXPECT_EQ(R(b, self.f_flash), 60);
        Destroy(b);
    }
    EXPECT_EQ(Errors(), "");
}

TEST_F(VimbleRocks, WrecksEnterAtTheEdgeAndLagBehindTheScroll) {
    OpenField();
    for (int n = 0; n < 50; ++n) {
        CObjectInstance* w = Make(O::obj_wreck03, 0, 0);
        // Wrecks start 32 pixels outside the top edge and keep 32 from either side, hence 608 =
        // 640 - 32. Their speed of 0.1 to 0.5 stays below the scroll speed of 1, which is why they
        // fall behind it.
        EXPECT_EQ(w->y, -32);
        EXPECT_GE(w->x, 32);
        EXPECT_LE(w->x, 608);
        const double v = R(w, self.vspeed);
        EXPECT_GT(v, 0.1 - 1e-12);
        EXPECT_LE(v, 0.5 + 1e-12);
        EXPECT_LE(std::fabs(R(w, self.hspeed)), 0.25);
        Destroy(w);
    }
    // In a standing field a wreck gets no vertical speed and starts below the view at 392, so it
    // must not creep into sight.
    global.scroll_speed = 0;
    CObjectInstance* still = Make(O::obj_wreck01, 0, 0);
    EXPECT_EQ(still->y, 360 + 32);
    EXPECT_EQ(R(still, self.vspeed), 0);
    Step(10);
    EXPECT_EQ(still->y, 360 + 32);
    Destroy(still);
    // The schedule: one wreck per firing, then 30..180 inside a cluster, 600..2400 after it.
    global.scroll_speed = 1;
    CObjectInstance* scroller = First(O::obj_scroller);
    int made = 0;
    for (int firing = 0; firing < 12; ++firing) {
        // Forces a firing in the next step in place of the up to 2400 steps the scroller may have
        // chosen.
        Set(scroller, self.alarm[0], 1);
        const int before = Live(O::obj_wrecks);
        ASSERT_EQ(Step(), 1);
        made += Live(O::obj_wrecks) - before;
        const double alarm = R(scroller, self.alarm[0]);
        // A spawn count other than zero means that more wrecks of the present cluster are still to
        // come, so the short wait applies; at zero the long pause begins.
        if (R(scroller, self.wreck_spawncount) != 0) {
            EXPECT_GE(alarm, 30);
            EXPECT_LE(alarm, 180);
        } else {
            EXPECT_GE(alarm, 600);
            EXPECT_LE(alarm, 2400);
        }
    }
    EXPECT_EQ(made, 12);
    // As with the rocks, the story only rearms the alarm at 60 and brings nothing.
    Set(First(O::obj_controller), self.state_index, Scr::st_game_story);
    Set(scroller, self.alarm[0], 1);
    const int before = Live(O::obj_wrecks);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Live(O::obj_wrecks), before);
    EXPECT_EQ(R(scroller, self.alarm[0]), 60);
    EXPECT_EQ(Errors(), "");
}

}  // namespace

// ---------------------------------------------------------------------------
// What the field draws, on the GL device (llvmpipe through SDL's offscreen driver).

#include "Files/Graphics/Graphics_Display.h"
#include "System/Window/Window.h"
#include "tests/GLTestSupport.h"

namespace {

class VimbleRocksOnGL : public OnGLDevice<VimbleRocks> {};

// Player 1's colour, light blue, tints the blast's square over the field; the
// GET READY banner stands centred in green once it shows.
TEST_F(VimbleRocksOnGL, AMegablastTakesItsShipsColourAndABannerShowsCentred) {
    OpenField();
    CObjectInstance* ship = LiveShip(320, 296);
    int width = 0, height = 0;
    // The same view without the blast. The comparison is made pixel by pixel against it, so the
    // background's own blue does not count as tint.
    const std::vector<uint32_t> before = ShootNextFrame(&width, &height);
    // At a width of 640 a pixel of the frame is a pixel of the room, which the fixed coordinates
    // below depend on.
    ASSERT_EQ(width, 640);
    CObjectInstance* blast = Make(O::obj_blast, 320, 296);
    Set(blast, self.ship, ship->id);
    Step(9);  // the shot frame is drawn after the step of timer 9, an odd one: alpha near 1
    const std::vector<uint32_t> mid = ShootNextFrame(&width, &height);
    GLTest_SaveFrame("vimble_megablast", mid, width, height, 1);
    int bluer = 0, looked = 0;
    for (int y = 250; y < 290; ++y)
        for (int x = 300; x < 340; ++x) {
            const uint32_t p = mid[size_t(y) * width + x], q = before[size_t(y) * width + x];
            const int r = p >> 16 & 0xFF, b = p & 0xFF, rq = q >> 16 & 0xFF, bq = q & 0xFF;
            ++looked;
            // A pixel counts when its blue lead over red grew by more than 8 and its blue exceeds
            // 100. More than half of the 1600 pixels sampled must qualify, as the field behind
            // shows through unevenly.
            bluer += b - r > bq - rq + 8 && b > 100;
        }
    EXPECT_GT(bluer, looked / 2);
    // Long enough for the blast to end, so its tint cannot reach the banner's colours.
    Step(60);
    CObjectInstance* ready = Make(O::obj_get_ready, 320, 180);
    ASSERT_NE(ready, nullptr);
    // A banner is hidden for its first two steps, so the frame shot next is the first that shows
    // it.
    Step(2);
    const std::vector<uint32_t> banner = ShootNextFrame(&width, &height);
    GLTest_SaveFrame("vimble_get_ready", banner, width, height, 2);
    // Rows y-12..y-3 hold "GET" (48 px wide from x-24), rows y..y+9 "READY" (80 px from x-40).
    auto green = [&](int x, int y) {
        const uint32_t p = banner[size_t(y) * width + x];
        return (p >> 8 & 0xFF) > 200 && (p >> 16 & 0xFF) > 140 && (p >> 16 & 0xFF) < 190 && (p & 0xFF) < 60;
    };
    int top = 0, bottom = 0, outside = 0;
    for (int y = 150; y < 210; ++y)
        for (int x = 260; x < 380; ++x) {
            if (!green(x, y)) continue;
            // For a banner at 320, 180 the rows and columns above become 168 to 177 by 296 to 343,
            // and 180 to 189 by 280 to 359. A green pixel elsewhere in the search area means the
            // text is off centre.
            if (y >= 168 && y <= 177 && x >= 296 && x < 344) ++top;
            else if (y >= 180 && y <= 189 && x >= 280 && x < 360) ++bottom;
            else ++outside;
        }
    EXPECT_GT(top, 40);
    EXPECT_GT(bottom, 70);
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(Errors(), "");
}

}  // namespace

// ---------------------------------------------------------------------------
// Every code entry of the rock field has its function.

namespace {

TEST(VimbleRocksCode, EveryEntryOfTheRockFieldIsWritten) {
    const char* const mine[] = {
        "vns_Object_obj_rock_", "vns_Object_obj_megarock_", "vns_Script_rock_death",
        "vns_Script_get_rock_count_for_distance", "vns_Script_normal_dist", "vns_Script_log_normal_dist",
        "vns_Script_get_instance_overlap", "vns_Script_do_grind", "vns_Script_reset_grind",
        "vns_Object_obj_explosion_", "vns_Script_st_explode_", "vns_Object_obj_blend_blast_",
        "vns_Object_obj_blast_", "vns_Object_obj_deathblast_", "vns_Object_obj_scroller_Alarm",
        "vns_Object_obj_wrecks_", "vns_Script_assign_kill_points", "vns_Script_check_achievements",
        "vns_Object_obj_flashtext_", "vns_Object_obj_game_over_", "vns_Object_obj_suddendeath_",
        "vns_Object_obj_wave_complete_", "vns_Object_obj_achievement_unlocked_", "vns_Object_obj_get_ready_",
        "vns_Object_obj_emoticon_"};
    int ours = 0;
    const CompiledGameCode& code = Vimble::GameCode();
    for (int k = 0; k < code.entryCount; ++k)
        for (const char* prefix : mine)
            if (std::strncmp(code.entries[k].name, prefix, std::strlen(prefix)) == 0) {
                ++ours;
                EXPECT_TRUE(code.entries[k].event || code.entries[k].script) << code.entries[k].name;
                break;
            }
    // Without a minimum the test would also pass if the names changed and no entry matched at all.
    EXPECT_GE(ours, 45);
}

}  // namespace

// ---------------------------------------------------------------------------
// From the title, as a player starts it: the first arcade wave fills with rocks
// and ends once its distance is flown and the last rock has gone.

namespace {

// The ship cannot die here: rocks and enemies would otherwise end the game
// before the wave's distance is flown.
ScriptValue* Undying(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc, ScriptValue** argv) {
    gamecode::Script script(s, o, result, argc, argv);
    return script.Return();
}

// Built on VimbleGame directly, so rooms and controller run as in play: the logos, the title and
// the flown distance are the game's own. Only the ship's death is taken out.
class VimbleRocksFromTitle : public VimbleGame {
protected:
    void SetUp() override {
        VimbleGame::SetUp();
        Replace("vns_Script_die", Undying);
    }
};

TEST_F(VimbleRocksFromTitle, TheFirstWaveEndsWhenItsDistanceIsFlownAndNoRockIsLeft) {
    constexpr int F = 696;  // the master room's first step, after the logos
    // START GAME, then ARCADE.
    const std::string script = "frame\nwait " + std::to_string(F + 91 - 1) + "\nkey down z\nframe\nkey up z\nwait 60\n" +
                               "key down z\nframe\nkey up z\n";
    ASSERT_TRUE(Open(script));
    int most = 0, waveTwoAt = -1;
    bool bannerSeen = false;
    double distanceAtEnd = 0, rocksAtEnd = -1;
    // Stops as soon as wave 2 shows. The limit of 9000 frames past the logos bounds a wave that
    // never ends, and waveTwoAt staying at -1 then fails the assertion below.
    for (int frame = 0; frame < F + 9000 && waveTwoAt < 0; ++frame) {
        ASSERT_EQ(Step(), 1);
        CObjectInstance* factory = First(O::obj_rock_factory);
        // There is no factory during the logos and the title, so those frames are only stepped
        // through.
        if (!factory) continue;
        double rocks, wave, distance;
        {
            auto as = As(factory);
            rocks = Value(self.rocks).real();
            wave = Value(global.game_wave).real();
            distance = Value(global.distance).real();
        }
        most = std::max(most, static_cast<int>(rocks));
        // Rocks and distance are read in the same frame in which the wave number changed, before
        // the factory has refilled the field, so they describe the moment of the change.
        if (wave == 2) {
            waveTwoAt = frame;
            distanceAtEnd = distance;
            rocksAtEnd = rocks;
        }
        bannerSeen = bannerSeen || First(O::obj_wave_complete) != nullptr;
    }
    ASSERT_GT(waveTwoAt, 0);
    EXPECT_GE(most, 10);  // the curve's middle of wave 1
    EXPECT_EQ(rocksAtEnd, 0);
    EXPECT_EQ(distanceAtEnd, 100);  // the new wave's distance
    // The banner may come up to two steps after the wave number, so it is looked for once more
    // before deciding.
    Step(2);
    EXPECT_TRUE(bannerSeen || First(O::obj_wave_complete) != nullptr);
}

}  // namespace
