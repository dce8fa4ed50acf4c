// The enemies on the game's own code and data: the attack schedule, the
// waves, the regular enemies, the bosses, their bullets and the pickup
// factory. The game opens straight into its game room with the master
// controller's Step idle; `game_over` stays set unless a test runs the
// schedules, so the room's own factories keep quiet while a test places its
// enemies and ships through the game-code layer. Scripts other parts of the
// game supply (die, assign_kill_points) are replaced by recorders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Sound/Audio_Records.h"
#include "System/Window/Window.h"
#include "game/GameCode.h"
#include "tests/GLTestSupport.h"
#include "tests/VimbleField.h"

namespace Vimble {
// Tests call these event functions directly, with the factory or enemy as both self and other.
// That runs one event alone, with no step around it, so thousands of draws can be sampled while no
// alarm counts down and nothing moves.
void vns_Object_obj_enemy_factory_Alarm_0(CObjectInstance*, CObjectInstance*);
void vns_Object_obj_enemy_factory_Alarm_1(CObjectInstance*, CObjectInstance*);
void vns_Object_obj_enemy_factory_Alarm_2(CObjectInstance*, CObjectInstance*);
void vns_Object_obj_enemy_factory_Alarm_4(CObjectInstance*, CObjectInstance*);
void vns_Object_obj_pirate_Alarm_0(CObjectInstance*, CObjectInstance*);
void vns_Object_obj_pirate_Alarm_1(CObjectInstance*, CObjectInstance*);
void vns_Object_obj_tank_Alarm_3(CObjectInstance*, CObjectInstance*);
void vns_Object_obj_pickup_factory_Step_0(CObjectInstance*, CObjectInstance*);
}  // namespace Vimble

namespace {

using gamecode::Value;
using Vimble::global;
using Vimble::self;
namespace O = GameIndex::Object;
namespace Spr = GameIndex::Sprite;
namespace Snd = GameIndex::Sound;

// Filled by the two recorders below. They are plain functions that hold no state of their own, so
// the lists live at file level and outlast a test. SetUp therefore clears them, and tests clear
// them again between stages.
struct Calls {
    std::vector<double> deaths;  // self of each call of die
    std::vector<double> kills;   // the victim of each assign_kill_points
};
Calls g_calls;

// Inside this function the parameter hides Vimble::self, so the id comes from the instance the
// script was called on. Nothing else happens: the ship stays in play, and a ship that goes on
// touching a bullet may be listed more than once. Tests therefore look at the first entry, not the
// count.
ScriptValue* RecordDie(CObjectInstance* self, CObjectInstance*, ScriptValue* result, int, ScriptValue**) {
    g_calls.deaths.push_back(self->id);
    return result;
}
ScriptValue* RecordKill(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc, ScriptValue** argv) {
    gamecode::Script script(s, o, result, argc, argv);
    // The victim is the game-code layer's `other`, not an argument of the call. In the tests that
    // use this list the script runs for the player's bullet, and the id recorded is that of the
    // enemy it struck.
    g_calls.kills.push_back(Value(Vimble::other.id).real());
    return script.Return();
}

// Common ground for the enemy tests. SetUp swaps functions before any game exists, and OpenField,
// called first in a test body, starts the game and puts its globals into a known state. The
// helpers below need an instance in play, so they are for use after OpenField.
class VimbleEnemies : public VimbleField {
protected:
    void SetUp() override {
        VimbleGame::SetUp();
        g_calls = {};
        // All replacements are made before Open starts the game, so the room's creation code and
        // the controller's first Step already run in their replaced form.
        Replace("vns_Room_room_init_Create", ToTheGameRoom);
        Replace("vns_Object_obj_controller_Step_0", Idle);
        Replace("vns_Script_die", RecordDie);
        Replace("vns_Script_assign_kill_points", RecordKill);
        // No rock or wreck comes of its own to meet the enemies' shots.
        Quiet(SendsRocks | SendsWrecks);
    }

    // Brings the game to the game room and fixes what the tests rely on: no run in progress, mode
    // 0, mission 0, scroll 1 and a known random seed. It returns void because gtest's ASSERT
    // macros leave a function with a plain return.
    void OpenField() {
        ASSERT_TRUE(Open());
        // Allows up to five steps for the room change. The ASSERT after the loop tells a late
        // arrival from a normal exit, since the loop ends quietly in both cases.
        for (int k = 0; k < 5 && CurrentRoomIndex != GameIndex::Room::room_game_master; ++k) ASSERT_EQ(Step(), 1);
        ASSERT_EQ(CurrentRoomIndex, GameIndex::Room::room_game_master);
        ASSERT_EQ(Step(), 1);
        // The scope object makes some instance the current one, so that `global` can be used
        // below. It lasts until the function ends.
        auto as = As(AnyInstance());
        global.game_over = 1;
        global.game_mode = 0;
        global.game_mission = 0;
        global.scroll_speed = 1;
        // A fixed seed makes each test's draws the same on every run, so the statistical checks
        // below give a steady answer and do not fail now and then by chance.
        Random_SetSeed(0);
        // NewVoices hands over the sounds begun since it was last called. Calling it and dropping
        // the result keeps the opening sounds out of the test's first check, and tests use the
        // same trick later before a stage that listens.
        NewVoices();
    }

    // Every instance of an object (and its children) now in play.
    static std::vector<CObjectInstance*> All(int object) {
        // The pointers are gathered before the caller does anything with them. Looking instances
        // up by position while destroying them would shift the positions and skip some, and that
        // is why DestroyAll walks this copy.
        std::vector<CObjectInstance*> all;
        for (int k = 0, n = Count(object); k < n; ++k) all.push_back(Run_InstanceFind(object, k));
        return all;
    }
    static void DestroyAll(int object) {
        for (CObjectInstance* i : All(object)) Destroy(i);
    }
    // Reads the steps left on alarm k of one instance. An alarm that is off reads -1, and one set
    // to 1 fires in the next step.
    static double Alarm(CObjectInstance* i, int k) {
        auto as = As(i);
        return Value(self.alarm[k]).real();
    }
    static void SetAlarm(CObjectInstance* i, int k, double v) {
        auto as = As(i);
        self.alarm[k] = v;
    }
    // The variable comes in by const reference and is still assigned to, so its type must allow
    // assignment through a const object. Callers pass expressions such as global.scroll_speed, and
    // the scope object must be in place before the assignment.
    template <typename V>
    static void SetG(const V& var, const Value& v) {
        auto as = As(AnyInstance());
        var = v;
    }
    static CObjectInstance* Factory() { return First(O::obj_enemy_factory); }
    static CObjectInstance* Pickups() { return First(O::obj_pickup_factory); }

    static bool Playing(int sound) {
        for (AudioVoice* v : g_AudioVoices)
            if (v && v->active && v->soundIndex == sound) return true;
        return false;
    }
    // Instances of the object created since the ids seen.
    static std::vector<CObjectInstance*> Fresh(int object, std::set<int>* seen) {
        // An instance is fresh if its id could still be inserted into `seen`, and the same insert
        // marks it as seen. A second call in one step therefore returns nothing new. Ids are kept,
        // not pointers, so the set stays valid after instances are destroyed.
        std::vector<CObjectInstance*> fresh;
        for (CObjectInstance* i : All(object))
            if (seen->insert(i->id).second) fresh.push_back(i);
        return fresh;
    }

};

const int kEnemies[] = {O::obj_powdropper, O::obj_bomber, O::obj_pirate,  O::obj_bat,
                        O::obj_frigate,    O::obj_tank,   O::obj_leviathan, O::obj_deathwing};

// ---------------------------------------------------------------------------
// The attack schedule

TEST_F(VimbleEnemies, WhileNoGameRunsNothingComesAndTheIdleWaitFollowsTheScroll) {
    OpenField();
    ASSERT_EQ(Count(O::obj_enemy_factory), 1);
    ASSERT_EQ(Count(O::obj_pickup_factory), 1);
    // About 167 seconds at 60 steps a second, far longer than the longest idle wait of 20 seconds,
    // so the factory's alarm 0 comes due many times and must decline to attack each time.
    for (int k = 0; k < 10000; ++k) ASSERT_EQ(Step(), 1);
    for (int object : kEnemies) EXPECT_EQ(Count(object), 0) << object;
    EXPECT_EQ(Count(O::obj_vattack_wave) + Count(O::obj_hattack_wave), 0);
    const std::vector<Voice> voices = NewVoices();
    EXPECT_TRUE(Of(voices, Snd::snd_alarmloop).empty());
    EXPECT_TRUE(Of(voices, Snd::snd_vox_caution).empty());
    EXPECT_EQ(R(Pickups(), self.next_gem), -1);
    EXPECT_EQ(R(Pickups(), self.next_powdropper), -1);

    // The idle wait, a whole number of seconds: up to 10 at full scroll, up to 20 when slow, either way.
    CObjectInstance* factory = Factory();
    // The expected maxima fit 10 / |scroll| seconds held between 10 and 20. At 0.5 that is 20
    // seconds or 1200 steps, at 3 the 3.33 is raised to 10 or 600 steps, and at 0 the result is
    // held at 20.
    const struct {
        double scroll, most;
    } cases[] = {{1, 600}, {3, 600}, {0.5, 1200}, {0, 1200}, {-0.5, 1200}, {-2, 600}, {0.75, 780}};
    for (const auto& c : cases) {
        SetG(global.scroll_speed, c.scroll);
        double least = 1e9, most = 0;
        // There are at most 20 whole seconds to draw from, so 3000 draws reach both ends of the
        // range with near certainty. That is why the least and the greatest can be compared for
        // equality. game_over is still 1 here, so the event sets its own alarm again instead of
        // starting an attack.
        for (int k = 0; k < 3000; ++k) {
            Vimble::vns_Object_obj_enemy_factory_Alarm_0(factory, factory);
            const double a = Alarm(factory, 0);
            ASSERT_EQ(std::fmod(a, 60), 0) << a;
            least = std::min(least, a), most = std::max(most, a);
        }
        EXPECT_EQ(least, 60) << c.scroll;
        // At 0.75 the bound is irandom_range(1, 13.33): 13 seconds.
        EXPECT_EQ(most, c.most) << c.scroll;
    }
    EXPECT_TRUE(Of(NewVoices(), Snd::snd_alarmloop).empty());
    EXPECT_EQ(Errors(), "");
}

TEST_F(VimbleEnemies, AnAttackIsASirenThenTheCautionWithTheFirstWaveThenAFollowUp) {
    OpenField();
    CObjectInstance* factory = Factory();
    SetG(global.game_over, 0);
    // Setting the alarm to 1 makes it fire in the very next step, which spares the test the idle
    // wait of up to 20 seconds.
    SetAlarm(factory, 0, 1);
    ASSERT_EQ(Step(), 1);
    std::vector<Voice> voices = NewVoices();
    ASSERT_EQ(Of(voices, Snd::snd_alarmloop).size(), 1u);
    EXPECT_FLOAT_EQ(Of(voices, Snd::snd_alarmloop)[0].gain, 0.75f);
    // Alarm 1 is set to 60 by alarm 0's event, and the alarm stage, which
    // takes the alarms in order, counts it down once in that same step: the
    // caution follows 59 steps after the siren.
    EXPECT_EQ(Alarm(factory, 1), 59);
    // Covers steps 1 to 58 after the siren, each of which must be silent. The step after the loop
    // is the 59th, where the caution is due.
    for (int k = 1; k < 59; ++k) {
        ASSERT_EQ(Step(), 1);
        ASSERT_TRUE(Of(NewVoices(), Snd::snd_vox_caution).empty()) << k;
    }
    ASSERT_EQ(Step(), 1);
    voices = NewVoices();
    ASSERT_EQ(Of(voices, Snd::snd_vox_caution).size(), 1u);
    EXPECT_FLOAT_EQ(Of(voices, Snd::snd_vox_caution)[0].gain, 0.75f);
    // Seed 0's first attack, and its follow-up 150 steps later.
    const bool wave = Count(O::obj_hattack_wave) + Count(O::obj_vattack_wave) > 0;
    const double pirates = R(factory, self.pirate_spawn), frigates = R(factory, self.frigate_spawn);
    EXPECT_TRUE(wave || pirates > 0 || frigates > 0);
    // An attack of frigates has no follow-up, so alarm 4 must stay off. The other kinds arm it.
    if (frigates > 0) {
        EXPECT_EQ(Alarm(factory, 4), -1);
    } else {
        // Set to 150 in alarm 1's event and counted down once more in that stage.
        EXPECT_EQ(Alarm(factory, 4), 149);
        const int code = static_cast<int>(R(factory, self.secondwave));
        // Uses the same numbers as the factory's secondwave: 1 for obj_hattack_wave, 2 for
        // obj_vattack_wave and 3 for pirates. Comparing the two codes shows that the follow-up
        // differs in kind from the first attack.
        const int first = Count(O::obj_hattack_wave) ? 1 : Count(O::obj_vattack_wave) ? 2 : 3;
        EXPECT_NE(code, first);
    }
    EXPECT_EQ(Errors(), "");
}

// The first attack's kind over many draws, and the follow-up never of the same kind.
TEST_F(VimbleEnemies, TheFirstAttackKindsComeThreeTwoTwoAndOneEighths) {
    OpenField();
    CObjectInstance* factory = Factory();
    const int n = 10000;
    int kinds[5] = {};
    for (int k = 0; k < n; ++k) {
        // The kind of attack is read back from what the event leaves on the factory, so leftovers
        // of the last draw must go first. With pirate_spawn still at 3, for example, a later wave
        // would be counted as two kinds at once.
        Set(factory, self.pirate_spawn, 0);
        Set(factory, self.frigate_spawn, 0);
        Set(factory, self.secondwave, 0);
        for (int a = 1; a <= 4; ++a) SetAlarm(factory, a, -1);
        // No step runs in this loop. The alarms therefore read exactly as the event set them, 150
        // for the follow-up where the stepped test above sees 149, and wave objects stay until
        // they are destroyed at the end of the round.
        Vimble::vns_Object_obj_enemy_factory_Alarm_1(factory, factory);
        // Zero means nothing recognised yet. Each later branch first asserts the kind is still
        // zero, so a draw that started two kinds fails, and so does one that started none.
        int kind = 0;
        if (Count(O::obj_hattack_wave)) kind = 1;
        if (Count(O::obj_vattack_wave)) {
            ASSERT_EQ(kind, 0);
            kind = 2;
            CObjectInstance* w = First(O::obj_vattack_wave);
            ASSERT_GE(R(w, self.waves), 2);
            ASSERT_LE(R(w, self.waves), 4);
            ASSERT_GE(R(w, self.count), 3);
            ASSERT_LE(R(w, self.count), 6);
            ASSERT_EQ(R(w, self.obj), O::obj_bat);
        }
        if (R(factory, self.pirate_spawn) > 0) {
            ASSERT_EQ(kind, 0);
            kind = 3;
            ASSERT_LE(R(factory, self.pirate_spawn), 4);
            ASSERT_EQ(Alarm(factory, 2), 1);
        }
        if (R(factory, self.frigate_spawn) > 0) {
            ASSERT_EQ(kind, 0);
            kind = 4;
            ASSERT_EQ(Alarm(factory, 3), 1);
            ASSERT_EQ(Alarm(factory, 4), -1);
            ASSERT_EQ(R(factory, self.secondwave), 0);
        }
        ASSERT_NE(kind, 0);
        if (kind != 4) {
            // The follow-up code may go up to 7, beyond the three kinds numbered here, but it must
            // not equal the kind just sent.
            ASSERT_EQ(Alarm(factory, 4), 150);
            const double code = R(factory, self.secondwave);
            ASSERT_NE(code, kind);
            ASSERT_GE(code, 1);
            ASSERT_LE(code, 7);
        }
        ++kinds[kind];
        DestroyAll(O::obj_hattack_wave);
        DestroyAll(O::obj_vattack_wave);
    }
    // With 10000 draws the standard deviation of a 3/8 share is about 0.005, so the margin of
    // 0.015 is some three deviations wide. The share of 1/8 varies less, about 0.003.
    EXPECT_NEAR(kinds[1] / double(n), 3 / 8.0, 0.015);
    EXPECT_NEAR(kinds[2] / double(n), 2 / 8.0, 0.015);
    EXPECT_NEAR(kinds[3] / double(n), 2 / 8.0, 0.015);
    EXPECT_NEAR(kinds[4] / double(n), 1 / 8.0, 0.015);
    for (int a = 0; a <= 4; ++a) SetAlarm(factory, a, -1);
    EXPECT_EQ(Errors(), "");
}

// Steps until the factory re-arms alarm 0 after firing its attack, recording when each object of interest came.
struct Schedule {
    std::vector<std::pair<int, int>> made;  // (step, object)
    int quietAt = -1;
    double quiet = -1;
};

TEST_F(VimbleEnemies, ABossRushOfThreeBringsExactlyThreeBossesThenQuiet) {
    OpenField();
    CObjectInstance* factory = Factory();
    SetG(global.game_over, 0);
    SetG(global.game_mode, 2);
    SetG(global.game_mission, 4);
    // Alarm 0 is switched off so that its next setting can serve as the signal that the rush is
    // over. The loop below runs until it is no longer negative.
    SetAlarm(factory, 0, -1);
    Vimble::vns_Object_obj_enemy_factory_Alarm_1(factory, factory);
    ASSERT_GE(R(factory, self.bossrush), 3);
    ASSERT_LE(R(factory, self.bossrush), 6);
    ASSERT_EQ(Alarm(factory, 4), 1);
    // The drawn length is checked first and then replaced by 3, which gives the test a fixed
    // number of bosses to wait for.
    Set(factory, self.bossrush, 3);
    std::set<int> seen;
    std::vector<int> steps;
    // The third boss comes at step 1 + 300 + 300 = 601 at the latest, so 1200 steps leave ample
    // room and also stop the loop if the rush never ends.
    for (int t = 1; t <= 1200 && Alarm(factory, 0) < 0; ++t) {
        ASSERT_EQ(Step(), 1);
        for (int boss : {O::obj_tank, O::obj_leviathan, O::obj_deathwing})
            for (CObjectInstance* b : Fresh(boss, &seen)) {
                (void)b;
                // Only the step is kept, since any of the three boss kinds may come. Two bosses in
                // one step would add the same number twice and fail the spacing check.
                steps.push_back(t);
            }
    }
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0], 1);
    for (size_t k = 1; k < steps.size(); ++k) {
        EXPECT_GE(steps[k] - steps[k - 1], 120);
        EXPECT_LE(steps[k] - steps[k - 1], 300);
    }
    EXPECT_GE(Alarm(factory, 0), 299);
    EXPECT_LE(Alarm(factory, 0), 1200);
    EXPECT_LE(Alarm(factory, 4), 0);
    EXPECT_EQ(Errors(), "");
}

TEST_F(VimbleEnemies, TheGauntletSendsFrigatesNinetyStepsApartThenRestsFiveSeconds) {
    OpenField();
    CObjectInstance* factory = Factory();
    SetG(global.game_over, 0);
    SetG(global.game_mode, 2);
    SetG(global.game_mission, 8);
    std::set<int> counts;
    for (int round = 0; round < 4; ++round) {
        // As in the boss rush, a negative alarm 0 marks an attack still under way. It must be
        // reset each round, because the round before left it counting down to the next siren.
        SetAlarm(factory, 0, -1);
        Vimble::vns_Object_obj_enemy_factory_Alarm_1(factory, factory);
        const double n = R(factory, self.frigate_spawn);
        ASSERT_GE(n, 3);
        ASSERT_LE(n, 9);
        counts.insert(static_cast<int>(n));
        std::set<int> seen;
        // Marks the frigates already in play as seen, so that the steps recorded are those of this
        // round's frigates alone.
        for (CObjectInstance* f : All(O::obj_frigate)) seen.insert(f->id);
        std::vector<int> steps;
        int t = 0;
        // Nine frigates 90 steps apart span 720 steps, so the limit of 1000 is reached only if the
        // attack does not finish.
        while (Alarm(factory, 0) < 0 && t < 1000) {
            ASSERT_EQ(Step(), 1);
            ++t;
            for (CObjectInstance* f : Fresh(O::obj_frigate, &seen)) {
                (void)f;
                steps.push_back(t);
            }
        }
        ASSERT_EQ(steps.size(), static_cast<size_t>(n));
        for (size_t k = 1; k < steps.size(); ++k) EXPECT_EQ(steps[k] - steps[k - 1], 90);
        // This reads a full 300, not 299. Alarms are taken in order, so alarm 0's turn in the step
        // has passed when a later alarm's event sets it. The follow-up alarm in the siren test
        // lost one because its turn was still to come.
        EXPECT_EQ(Alarm(factory, 0), 300) << "the pause before the next siren";
        DestroyAll(O::obj_frigate);
        DestroyAll(O::obj_frigate_bullet);
    }
    EXPECT_EQ(Errors(), "");
}

TEST_F(VimbleEnemies, TopGunSendsOnlyWavesAndPirateGroupsOfUpToEight) {
    OpenField();
    CObjectInstance* factory = Factory();
    SetG(global.game_over, 0);
    SetG(global.game_mode, 2);
    SetG(global.game_mission, 1);
    std::set<int> codes, groups;
    for (int k = 0; k < 2000; ++k) {
        Vimble::vns_Object_obj_enemy_factory_Alarm_1(factory, factory);
        // In this mission the opening event sends nothing by itself here: it picks a code and sets
        // alarm 4 to 1, so the attack proper comes from alarm 4's event, called by hand below.
        ASSERT_EQ(Alarm(factory, 4), 1);
        const int code = static_cast<int>(R(factory, self.secondwave));
        ASSERT_GE(code, 1);
        ASSERT_LE(code, 3);
        codes.insert(code);
        // Alarm 0 is cleared so that the 300 read below can only come from the call that follows.
        SetAlarm(factory, 0, -1);
        Vimble::vns_Object_obj_enemy_factory_Alarm_4(factory, factory);
        if (code == 3) {
            // The size of a pirate group is read at once, before alarm 2's event has sent any of
            // them and lowered the number.
            groups.insert(static_cast<int>(R(factory, self.pirate_spawn)));
            EXPECT_EQ(Alarm(factory, 2), 1);
        } else {
            EXPECT_EQ(Alarm(factory, 0), 300);
        }
        // Waves are objects that live until a step lets them finish. Two thousand rounds without a
        // step would pile them up, so each round removes its own.
        DestroyAll(O::obj_hattack_wave);
        DestroyAll(O::obj_vattack_wave);
    }
    EXPECT_EQ(codes, (std::set<int>{1, 2, 3}));
    // A std::set is sorted, so its first and last elements are the smallest and the largest group
    // drawn. Both ends of 2 to 8 must have come up.
    EXPECT_EQ(*groups.begin(), 2);
    EXPECT_EQ(*groups.rbegin(), 8);
    // The group's last pirate: five seconds of quiet.
    Set(factory, self.pirate_spawn, 1);
    SetAlarm(factory, 0, -1);
    Vimble::vns_Object_obj_enemy_factory_Alarm_2(factory, factory);
    EXPECT_EQ(Alarm(factory, 0), 300);
    for (int a = 0; a <= 4; ++a) SetAlarm(factory, a, -1);
    EXPECT_EQ(Errors(), "");
}

// A pirate that does not fall would make the spacing of its group endless or
// never due: the next pirate then comes a step later.
TEST_F(VimbleEnemies, PirateSpacingFollowsTheirFallAndStaysFiniteWhenTheyDoNotFall) {
    OpenField();
    CObjectInstance* factory = Factory();
    // The faster the field scrolls, the closer together the pirates come: 39 steps at half speed,
    // 20 at 1, 10 at 2 and 7 at 3. At 0 or below, the spacing falls back to 1, the least that
    // still fires.
    const struct {
        double scroll, alarm;
    } cases[] = {{1, 20}, {2, 10}, {0.5, 39}, {3, 7}, {0, 1}, {-1, 1}, {1e-300, 1}};
    for (const auto& c : cases) {
        SetG(global.scroll_speed, c.scroll);
        // Setting the count to 3 again for each case keeps the event on its path for a group with
        // more to come. One call sends one pirate, so 2 must be left.
        Set(factory, self.pirate_spawn, 3);
        Vimble::vns_Object_obj_enemy_factory_Alarm_2(factory, factory);
        const double a = Alarm(factory, 2);
        // So small a scroll is above zero yet adds nothing noticeable to a fall speed. The test
        // asks only that the alarm can still fire, not for an exact number.
        if (c.scroll == 1e-300) {
            EXPECT_GE(a, 1) << c.scroll;
        } else {
            EXPECT_EQ(a, c.alarm) << c.scroll;
        }
        EXPECT_EQ(R(factory, self.pirate_spawn), 2);
    }
    // With the field stopped a whole group still comes and the factory goes on.
    SetG(global.scroll_speed, 0);
    SetG(global.game_over, 0);
    for (int a = 0; a <= 4; ++a) SetAlarm(factory, a, -1);
    Set(factory, self.pirate_spawn, 4);
    SetAlarm(factory, 2, 1);
    // With a spacing of 1 the four pirates come in steps 1 to 4. The last one sets alarm 0 for the
    // pause, and the fifth step begins to count it down. The bound of 290 leaves some slack around
    // the expected value.
    Step(5);
    EXPECT_EQ(R(factory, self.pirate_spawn), 0);
    EXPECT_GE(Alarm(factory, 0), 290);
    EXPECT_EQ(Errors(), "");
}

// ---------------------------------------------------------------------------
// The waves

TEST_F(VimbleEnemies, ABatWaveEntersColumnByColumnWeavingAndGoesWhenItsBatsHaveGone) {
    OpenField();
    std::set<int> shooterCounts;
    for (int round = 0; round < 6; ++round) {
        CObjectInstance* wave = Make(O::obj_vattack_wave, 0, 0);
        // The wave object is made first and then told what to send: two columns of three bats. Its
        // number of shots was drawn when it was created and is read before the first step.
        Set(wave, self.obj, O::obj_bat);
        Set(wave, self.waves, 2);
        Set(wave, self.count, 3);
        const double shots = R(wave, self.shots);
        ASSERT_GE(shots, 1);
        ASSERT_LE(shots, 4);
        std::set<int> seen;
        std::map<int, int> bornAt;  // bat id: step
        std::map<int, double> columnX;
        // Once the wave has gone its pointer must not be used, so the check at the end of the
        // round goes by this id.
        const int waveId = wave->id;
        for (int t = 1; t <= 60; ++t) {
            ASSERT_EQ(Step(), 1);
            for (CObjectInstance* bat : Fresh(O::obj_bat, &seen)) {
                bornAt[bat->id] = t;
                // Put at y -8 by its Create, then one step's motion.
                // Positions and speeds are kept in single precision.
                EXPECT_NEAR(R(bat, self.y) - R(bat, self.vspeed), -8, 1e-4);
                const double x0 = R(bat, self.x) - R(bat, self.hspeed);
                EXPECT_TRUE(std::fabs(x0 - 176) < 1e-3 || std::fabs(x0 - 464) < 1e-3) << x0;
                const int column = static_cast<int>(R(bat, self.i));
                // Gives the middle of a column when the 576 pixels between margins of 32 are split
                // evenly. With two columns, 32 + 576 * 1/4 = 176 and 32 + 576 * 3/4 = 464, the two
                // values allowed above.
                columnX[column] = 32 + 576.0 * (2 * column + 1) / 4;
                EXPECT_NEAR(x0, columnX[column], 1e-3);
            }
            if (t == 1) { ASSERT_EQ(bornAt.size(), 1u); }
            // Every living bat's sideways speed this step.
            for (CObjectInstance* bat : All(O::obj_bat)) {
                const int i = static_cast<int>(R(bat, self.i)), j = static_cast<int>(R(bat, self.j));
                double length, speed, offset, start;
                {
                    auto as = As(wave);
                    length = Value(self.wave_length[i]).real();
                    speed = Value(self.wave_speed[i]).real();
                    offset = Value(self.wave_offset[i]).real();
                    // The step at which this bat was due to enter. The wave keeps one for each
                    // bat, while the three values above belong to the whole column.
                    start = Value(self.timeattack(i, j)).real();
                }
                // The speed is the derivative of a sine sway, length * sin(offset + speed * time),
                // so `length` is how far the bat swings to each side in pixels. Time runs from the
                // bat's own entry step, which makes bats of one column follow the same path one
                // after another.
                EXPECT_NEAR(R(bat, self.hspeed), length * speed * std::cos(offset + speed * (t - start)), 1e-6);
                // The swing is between half and all of an eighth of the field: 576 / 8 = 72
                // pixels, so 36 to 72. It stays well inside a column's width of 288.
                EXPECT_GE(length, 576.0 / 8 * 0.5 - 1e-9);
                EXPECT_LE(length, 576.0 / 8 + 1e-9);
                // The speed is an angle in radians for each step, so a whole swing there and back
                // takes between 120 and 360 steps. Its sign may be either, which decides the side
                // the column turns to first.
                EXPECT_GE(std::fabs(speed), 2 * M_PI / 360 - 1e-12);
                EXPECT_LE(std::fabs(speed), 2 * M_PI / 120 + 1e-12);
            }
        }
        ASSERT_EQ(bornAt.size(), 6u);
        std::vector<std::vector<int>> byColumn(2);
        // Groups the entry steps by column. The bats are looked up by id without a check, which
        // holds because none has been destroyed by step 60.
        for (const auto& [id, t] : bornAt) byColumn[static_cast<int>(R(Instance_GetById(id), self.i))].push_back(t);
        std::vector<int> starts;
        for (auto& c : byColumn) {
            std::sort(c.begin(), c.end());
            ASSERT_EQ(c.size(), 3u);
            EXPECT_EQ(c[1] - c[0], 8);
            EXPECT_EQ(c[2] - c[1], 8);
            starts.push_back(c[0]);
        }
        std::sort(starts.begin(), starts.end());
        // One column starts in step 1 and the other 30 steps later. Either may be first, hence the
        // sort. The last bat enters at 31 + 8 + 8 = 47, so 60 steps are enough to see all six.
        EXPECT_EQ(starts, (std::vector<int>{1, 31}));
        int shooters = 0;
        for (CObjectInstance* bat : All(O::obj_bat))
            if (R(bat, self.shooter) == 1) {
                ++shooters;
                // Shooting heights keep 32 pixels from the top and bottom of a field 360 high, so
                // the greatest is 360 - 32 = 328.
                EXPECT_GE(R(bat, self.shoot_at_y), 32);
                EXPECT_LE(R(bat, self.shoot_at_y), 328);
            }
        // Bats may have fired and flown on, but none has left the field yet at 60 steps? Count the made ones.
        EXPECT_EQ(shooters, static_cast<int>(shots)) << round;
        shooterCounts.insert(shooters);
        EXPECT_TRUE(Exists(waveId));
        DestroyAll(O::obj_bat);
        DestroyAll(O::obj_bat_bullet);
        // The wave looks for its bats in its own step, so it needs one more step after they are
        // destroyed before it goes.
        ASSERT_EQ(Step(), 1);
        EXPECT_FALSE(Exists(waveId));
    }
    // A wave handed nothing is gone in its first step.
    CObjectInstance* empty = Make(O::obj_vattack_wave, 0, 0);
    const int emptyId = empty->id;
    ASSERT_EQ(Step(), 1);
    EXPECT_FALSE(Exists(emptyId));
    EXPECT_EQ(Count(O::obj_bat), 0);
    EXPECT_EQ(Errors(), "");
}

TEST_F(VimbleEnemies, ABomberWaveWithoutStaggerSendsBothBombersAtOnceFromTheirEdges) {
    OpenField();
    std::set<int> types;
    for (int round = 0; round < 300; ++round) {
        CObjectInstance* wave = Make(O::obj_hattack_wave, 0, 0);
        Set(wave, self.obj, O::obj_bomber);
        // Without stagger the whole formation leaves in the wave's first step, which lets one step
        // show all that this wave sends.
        Set(wave, self.wave_stagger, 0);
        const int waveId = wave->id;
        std::set<int> seen;
        ASSERT_EQ(Step(), 1);
        // The wave is gone: its formation shows in its bombers.
        EXPECT_FALSE(Exists(waveId));
        const std::vector<CObjectInstance*> bombers = Fresh(O::obj_bomber, &seen);
        ASSERT_GE(bombers.size(), 1u);
        ASSERT_LE(bombers.size(), 2u);
        // Names the formation from what came out: 0 is a single bomber, 1 two flying the same way,
        // 2 two from opposite edges at different heights, and 3 two from opposite edges at the
        // same height.
        int type = 0;
        if (bombers.size() == 2) {
            if (R(bombers[0], self.hspeed) == R(bombers[1], self.hspeed))
                type = 1;
            else
                type = R(bombers[0], self.y) == R(bombers[1], self.y) ? 3 : 2;
        }
        types.insert(type);
        std::vector<double> heights;
        for (CObjectInstance* b : bombers) {
            const double speed = R(b, self.hspeed);
            // Taking away one step's motion gives the place where the bomber was created: 8 pixels
            // outside the left edge at -8, or outside the right edge of the 640 wide field at 648.
            const double x0 = R(b, self.x) - speed;
            if (speed > 0) {
                EXPECT_EQ(speed, 2);
                EXPECT_EQ(b->sprite_index, Spr::spr_bomber_LR);
                EXPECT_EQ(x0, -8);
            } else {
                EXPECT_EQ(speed, -2);
                EXPECT_EQ(b->sprite_index, Spr::spr_bomber_RL);
                EXPECT_EQ(x0, 648);
            }
            const double y = R(b, self.y);
            EXPECT_GE(y, 32);
            EXPECT_LE(y, 212);
            heights.push_back(y);
        }
        // Formations 1 and 2 keep their two bombers at least 45 pixels apart in height. Formation
        // 3 is left out because its bombers share one height.
        if (type == 1 || type == 2) { EXPECT_GE(std::fabs(heights[0] - heights[1]), 45); }
        if (type == 3) {
            EXPECT_EQ(heights[0], heights[1]);
            EXPECT_EQ(R(bombers[0], self.hspeed), -R(bombers[1], self.hspeed));
        }
        if (type == 1) { EXPECT_EQ(R(bombers[0], self.hspeed), R(bombers[1], self.hspeed)); }
        if (type == 2) { EXPECT_EQ(R(bombers[0], self.hspeed), -R(bombers[1], self.hspeed)); }
        // The one that came in at x -8 is still there after its first Step.
        std::vector<int> ids;
        // The ids are taken before the step, because a bomber that removed itself for being
        // outside the field would leave a pointer that must not be read.
        for (CObjectInstance* b : bombers) ids.push_back(b->id);
        ASSERT_EQ(Step(), 1);
        for (int id : ids) EXPECT_TRUE(Exists(id));
        DestroyAll(O::obj_bomber);
    }
    EXPECT_EQ(types, (std::set<int>{0, 1, 2, 3}));
    // Handed nothing, a wave of either kind is gone in its first step, having sent nothing.
    for (int object : {O::obj_hattack_wave, O::obj_vattack_wave}) {
        CObjectInstance* wave = Make(object, 0, 0);
        // The second kind of wave is given a size but no object to send, which shows that the
        // missing object alone is enough to make it end without sending anything.
        if (object == O::obj_vattack_wave) {
            Set(wave, self.waves, 2);
            Set(wave, self.count, 3);
        }
        const int id = wave->id;
        ASSERT_EQ(Step(), 1);
        EXPECT_FALSE(Exists(id));
        EXPECT_EQ(Count(O::obj_bomber) + Count(O::obj_bat), 0);
    }
    EXPECT_EQ(Errors(), "");
}

// ---------------------------------------------------------------------------
// The base: pilots, explosions, hits

TEST_F(VimbleEnemies, AFrigateShotDownInViewLeavesNoneOneOrTwoPilotsAtSevenTwoAndOneTenths) {
    OpenField();
    const int n = 10000;
    int pilots[3] = {};
    for (int k = 0; k < n; ++k) {
        CObjectInstance* frigate = Make(O::obj_frigate, 0, 0);
        // The frigate is made above the field, at y -20, so it is moved to the middle. Outside the
        // view it would leave no pilot and the shares could not be measured.
        Set(frigate, self.x, 320);
        Set(frigate, self.y, 180);
        // The pilots are counted before and after, so the number belongs to this frigate alone.
        const int before = Count(O::obj_enemy_pilot);
        Destroy(frigate);
        const int made = Count(O::obj_enemy_pilot) - before;
        ASSERT_LE(made, 2);
        ++pilots[made];
        DestroyAll(O::obj_enemy_pilot);
        DestroyAll(O::obj_explosion);
        if (k % 500 == 0) Step();
    }
    // The shares fit a chain of two chances of 0.3, the second taken only if the first succeeds:
    // none 0.7, one 0.3 * 0.7 = 0.21, two 0.3 * 0.3 = 0.09. Two independent chances would give
    // 0.49 and 0.42 instead.
    EXPECT_NEAR(pilots[0] / double(n), 0.70, 0.015);
    EXPECT_NEAR(pilots[1] / double(n), 0.21, 0.015);
    EXPECT_NEAR(pilots[2] / double(n), 0.09, 0.015);
    EXPECT_EQ(Errors(), "");
}

TEST_F(VimbleEnemies, OutsideTheViewOrOnTheBriefingAnEnemyGoesQuietlyYetItsDestroyRuns) {
    OpenField();
    // Four points beyond each edge, then two exactly on an edge, x 0 and y 360, which count as
    // outside too. The last case lies in the middle of the view and is quiet because of demo_mode
    // alone.
    const struct {
        double x, y;
        int demo;
    } cases[] = {{-4, 100, 0}, {700, 100, 0}, {320, -20, 0}, {320, 400, 0}, {0, 100, 0}, {320, 360, 0}, {320, 180, 1}};
    for (const auto& c : cases) {
        NewVoices();
        // A pilot comes by chance, so a single pirate without one would prove little. Two hundred
        // in a row make a wrongly allowed pilot all but certain to show.
        for (int k = 0; k < 200; ++k) {
            CObjectInstance* pirate = Make(O::obj_pirate, 0, 0);
            Set(pirate, self.x, c.x);
            Set(pirate, self.y, c.y);
            Set(pirate, self.demo_mode, c.demo);
            Destroy(pirate);
        }
        EXPECT_EQ(Count(O::obj_enemy_pilot), 0) << c.x << "," << c.y;
        EXPECT_EQ(Count(O::obj_explosion), 0) << c.x << "," << c.y;
        EXPECT_TRUE(NewVoices().empty()) << c.x << "," << c.y;
        // A dropper that leaves still drops its pickup.
        CObjectInstance* dropper = Make(O::obj_powdropper, 0, 0);
        Set(dropper, self.x, c.x);
        Set(dropper, self.y, c.y);
        Set(dropper, self.demo_mode, c.demo);
        Destroy(dropper);
        EXPECT_EQ(Count(O::obj_powerup) + Count(O::obj_cosmonaut), 1);
        EXPECT_EQ(Count(O::obj_explosion), 0);
        DestroyAll(O::obj_powerup);
        DestroyAll(O::obj_cosmonaut);
    }
    // Inside the view: the explosion takes the weight, the points, the killer and a share of the motion.
    CObjectInstance* frigate = Make(O::obj_frigate, 0, 0);
    Set(frigate, self.x, 200);
    Set(frigate, self.y, 100);
    Set(frigate, self.hspeed, 2);
    Set(frigate, self.ship, 12345);
    Destroy(frigate);
    ASSERT_EQ(Count(O::obj_explosion), 1);
    CObjectInstance* explosion = First(O::obj_explosion);
    EXPECT_EQ(R(explosion, self.size), 3);
    EXPECT_EQ(R(explosion, self.value), 500);
    EXPECT_EQ(R(explosion, self.ship), 12345);
    // The frigate's hspeed of 2 reaches the explosion as 1, so the wreckage goes on in the same
    // direction at half the speed.
    EXPECT_EQ(R(explosion, self.hspeed), 1);
    EXPECT_EQ(R(explosion, self.vspeed), 0.125);
    EXPECT_EQ(Errors(), "");
}

TEST_F(VimbleEnemies, ABossShotOnceShowsItsMaskForEightFramesAndTheSecondShotEndsIt) {
    OpenField();
    const struct {
        int boss, sprite, mask, value;
    } bosses[] = {{O::obj_tank, Spr::spr_bigship01, Spr::spr_bigship01_mask, 2000},
                  {O::obj_leviathan, Spr::spr_bigship04, Spr::spr_bigship04_mask, 1000},
                  {O::obj_deathwing, Spr::spr_bigship03, Spr::spr_bigship03_mask, 1000}};
    for (const auto& b : bosses) {
        // The kills are cleared for each boss, so the count of one below belongs to the boss now
        // under test.
        g_calls = {};
        CObjectInstance* boss = Make(b.boss, 0, 0);
        EXPECT_EQ(R(boss, self.hp), 2);
        EXPECT_EQ(R(boss, self.value), b.value);
        EXPECT_EQ(R(boss, self.weight), 5);
        // Bosses are created above or near the top edge. Sixty steps bring this one into the field
        // before it is shot at.
        Step(60);
        const int id = boss->id;
        // The bullet is placed 4 pixels below the boss's centre, close enough to meet it within
        // the next step, so the test does not depend on a long flight.
        Make(O::obj_bullet_p1, R(boss, self.x), R(boss, self.y) + 4);
        ASSERT_EQ(Step(), 1);
        EXPECT_EQ(R(boss, self.hp), 1);
        EXPECT_EQ(R(boss, self.hit_timeout), 8);
        EXPECT_TRUE(g_calls.kills.empty());
        // The hit sets the timeout to 8 and the mask then shows for exactly eight steps. The ninth
        // step must bring back the normal sprite, which fails if the countdown is off by one
        // either way.
        for (int f = 0; f < 8; ++f) {
            ASSERT_EQ(Step(), 1);
            EXPECT_EQ(boss->sprite_index, b.mask) << f;
        }
        ASSERT_EQ(Step(), 1);
        EXPECT_EQ(boss->sprite_index, b.sprite);
        Make(O::obj_bullet_p1, R(boss, self.x), R(boss, self.y) + 4);
        ASSERT_EQ(Step(), 1);
        EXPECT_FALSE(Exists(id));
        // The first hit took hp from 2 to 1 and credited nothing. The second ends the boss, and
        // the kill must be credited once, with the boss's own id.
        ASSERT_EQ(g_calls.kills.size(), 1u);
        EXPECT_EQ(g_calls.kills[0], id);
        DestroyAll(O::obj_explosion);
        DestroyAll(O::obj_enemy_pilot);
    }
    EXPECT_EQ(Errors(), "");
}

// ---------------------------------------------------------------------------
// Regular enemies

TEST_F(VimbleEnemies, APirateSteersAfterTheNearestShipBelowAndFiresOnePerShipBelow) {
    OpenField();
    CObjectInstance* pirate = Make(O::obj_pirate, 0, 0);
    EXPECT_EQ(R(pirate, self.y), -8);
    EXPECT_GE(R(pirate, self.x), 40);
    EXPECT_LE(R(pirate, self.x), 600);
    EXPECT_EQ(R(pirate, self.vspeed), 1.25);
    // Pirate and ship are put at fixed places, the ship 100 pixels lower, so that the offset to
    // the side is the only thing that changes between cases.
    Set(pirate, self.x, 300);
    Set(pirate, self.y, 100);
    CObjectInstance* ship = Make(O::obj_p1, 0, 200);
    // Ship left of the pirate by: hspeed.
    const struct {
        double left, hspeed;
        int frame;
    } cases[] = {{3, 0, 0}, {4, 0, 0}, {5, -1, 1}, {63, -1, 1}, {64, -2, 1}, {200, -2, 1},
                 {-3, 0, 0}, {-5, 1, 2}, {-64, 2, 2}};
    for (const auto& c : cases) {
        Set(ship, self.x, 300 - c.left);
        // The event is called by hand, so the pirate does not move between cases and each offset
        // stays exact.
        Vimble::vns_Object_obj_pirate_Alarm_1(pirate, pirate);
        EXPECT_EQ(R(pirate, self.hspeed), c.hspeed) << c.left;
        EXPECT_EQ(R(pirate, self.image_index), c.frame) << c.left;
        EXPECT_EQ(Alarm(pirate, 1), 10);
    }
    // Three ships below: three bullets from one point, one sound.
    Make(O::obj_p2, 100, 250);
    Make(O::obj_p3, 500, 250);
    // This fourth ship is higher than the pirate, at y 20 against 100. Four ships in play and
    // three bullets show that it draws no shot.
    CObjectInstance* above = Make(O::obj_p4, 300, 20);
    NewVoices();
    Vimble::vns_Object_obj_pirate_Alarm_0(pirate, pirate);
    std::vector<CObjectInstance*> bullets = All(O::obj_pirate_bullet);
    ASSERT_EQ(bullets.size(), 3u);
    for (CObjectInstance* b : bullets) {
        EXPECT_EQ(R(b, self.x), 300);
        EXPECT_EQ(R(b, self.y), 100);
        EXPECT_EQ(R(b, self.vspeed), 4);
    }
    EXPECT_EQ(Of(NewVoices(), Snd::snd_enemy_shot).size(), 1u);
    EXPECT_EQ(Alarm(pirate, 0), 30);
    (void)above;
    DestroyAll(O::obj_pirate_bullet);
    DestroyAll(O::obj_player);
    EXPECT_EQ(Errors(), "");
}

TEST_F(VimbleEnemies, APirateWithEveryShipAboveDriftsAndFallsEverFaster) {
    OpenField();
    CObjectInstance* pirate = Make(O::obj_pirate, 0, 0);
    CObjectInstance* ship = Make(O::obj_p1, 300, 5);
    std::set<double> drifts;
    std::vector<double> bases;
    // Alarm 1 fires at steps 5, 15, 25...
    for (int t = 1; t <= 36; ++t) {
        // Both heights are set again before each step. Otherwise the falling pirate would soon
        // leave the field, and the ship could end up anywhere but above it.
        Set(pirate, self.y, 100);
        Set(ship, self.y, 5);
        ASSERT_EQ(Step(), 1);
        if (t % 10 == 5) {
            bases.push_back(R(pirate, self.vspeed_base));
            drifts.insert(R(pirate, self.hspeed));
            // The fall is half the base speed plus the scroll of 1, so the first base of 3.25
            // gives 2.625 pixels a step.
            EXPECT_NEAR(R(pirate, self.vspeed), 0.5 * R(pirate, self.vspeed_base) + 1, 1e-5) << t;
        }
    }
    ASSERT_EQ(bases.size(), 4u);
    // Each firing of alarm 1 with no ship below multiplies the base by 1.3: 2.5 * 1.3 = 3.25, then
    // 4.225, then 5.4925. There is no steering target, so the speed to the side is one of -1, 0
    // and 1.
    EXPECT_NEAR(bases[0], 3.25, 1e-12);
    EXPECT_NEAR(bases[1], 4.225, 1e-12);
    EXPECT_NEAR(bases[2], 5.4925, 1e-12);
    for (double d : drifts) EXPECT_TRUE(d == -1 || d == 0 || d == 1) << d;
    // No shots at ships above.
    EXPECT_EQ(Count(O::obj_pirate_bullet), 0);
    EXPECT_EQ(Errors(), "");
}

TEST_F(VimbleEnemies, AFrigateFiresPairsOfVolleysToBothSides) {
    OpenField();
    Make(O::obj_p1, 320, 330);
    CObjectInstance* frigate = Make(O::obj_frigate, 0, 0);
    EXPECT_EQ(R(frigate, self.y), -20);
    EXPECT_EQ(R(frigate, self.value), 500);
    EXPECT_EQ(R(frigate, self.has_pilot), 2);
    std::set<int> seen;
    std::vector<int> volleys;
    int sounds = 0;
    NewVoices();
    for (int t = 1; t <= 140; ++t) {
        // The position is read before the step because the bullets are created in the alarm stage,
        // ahead of the frigate's own motion in that step.
        const double x = R(frigate, self.x);
        ASSERT_EQ(Step(), 1);
        const std::vector<CObjectInstance*> fresh = Fresh(O::obj_frigate_bullet, &seen);
        const std::vector<Voice> drops = Of(NewVoices(), Snd::snd_cosmic_bomber_drop);
        for (const Voice& v : drops) EXPECT_FLOAT_EQ(v.gain, 0.25f);
        sounds += static_cast<int>(drops.size());
        if (fresh.empty()) continue;
        volleys.push_back(t);
        ASSERT_EQ(fresh.size(), 4u);
        // Created in the alarm stage, so they moved once: level with y -8 and y +8, two each way.
        const double fy = R(frigate, self.y) - R(frigate, self.vspeed);
        int left = 0;
        for (CObjectInstance* b : fresh) {
            const double h = R(b, self.hspeed);
            EXPECT_EQ(std::fabs(h), 2.5);
            left += h < 0;
            // Taking one step's motion from the bullet gives the point where it was created, which
            // must be the frigate's x before the step.
            EXPECT_NEAR(R(b, self.x) - h, x, 1e-9);
            const double dy = R(b, self.y) - R(b, self.vspeed) - fy;
            EXPECT_TRUE(std::fabs(std::fabs(dy) - 8) < 1e-9) << dy;
        }
        EXPECT_EQ(left, 2);
    }
    // Two volleys 5 steps apart come again every 60 steps: 10 and 15, 70 and 75, 130 and 135. The
    // loop of 140 steps takes in three full pairs.
    EXPECT_EQ(volleys, (std::vector<int>{10, 15, 70, 75, 130, 135}));
    // Once a volley at most: not while the last one still sounds.
    EXPECT_GE(sounds, 1);
    EXPECT_LE(sounds, 6);
    // Frigate bullets sink with half the scroll.
    SetG(global.scroll_speed, 2);
    ASSERT_EQ(Step(), 1);
    for (CObjectInstance* b : All(O::obj_frigate_bullet)) EXPECT_EQ(R(b, self.vspeed), 1);
    EXPECT_EQ(Errors(), "");
}

TEST_F(VimbleEnemies, ABatShooterFiresOnceWhenItFirstReachesItsHeight) {
    OpenField();
    CObjectInstance* ship = Make(O::obj_p1, 320, 300);
    CObjectInstance* bat = Make(O::obj_bat, 100, 0);
    // A second bat without the shooter flag flies along. It must add nothing to the bullet count,
    // which is checked to stay at one or below in every step.
    CObjectInstance* idle = Make(O::obj_bat, 500, 0);
    Set(bat, self.shooter, 1);
    Set(bat, self.shoot_at_y, 50);
    int firedAt = -1;
    for (int t = 1; t <= 40; ++t) {
        // Holds the bat on a straight line down, so that only its height decides when it fires.
        Set(bat, self.hspeed, 0);
        // The height is read before the step because the bat decides in its Step, before that
        // step's motion is applied.
        const double y = R(bat, self.y);
        ASSERT_EQ(Step(), 1);
        const int bullets = Count(O::obj_bat_bullet);
        if (bullets && firedAt < 0) {
            firedAt = t;
            EXPECT_GE(y, 50);
            EXPECT_LT(y - 7, 50);  // the step before it was still above
        }
        EXPECT_LE(bullets, 1);
    }
    ASSERT_GT(firedAt, 0);
    EXPECT_EQ(R(bat, self.shot), 1);
    (void)idle;
    (void)ship;
    EXPECT_EQ(Errors(), "");
}

// With no ship the shot goes straight down, within its ten degrees.
TEST_F(VimbleEnemies, ABatShooterWithNoShipFiresDownAndIsDone) {
    OpenField();
    CObjectInstance* bat = Make(O::obj_bat, 100, 0);
    Set(bat, self.shooter, 1);
    Set(bat, self.shoot_at_y, 20);
    Step(8);
    ASSERT_EQ(Count(O::obj_bat_bullet), 1);
    CObjectInstance* b = First(O::obj_bat_bullet);
    const double dir = std::atan2(R(b, self.vspeed_base) + 1, R(b, self.hspeed)) * 180 / M_PI;
    // vspeed_base = -2 dsin(dir) - scroll: on screen down means positive vspeed_base + scroll.
    EXPECT_NEAR(std::fabs(std::atan2(R(b, self.hspeed), R(b, self.vspeed_base) + 1) * 180 / M_PI), 0, 10.0001)
        << dir;
    EXPECT_EQ(R(bat, self.shot), 1);
    Step(20);
    EXPECT_EQ(Count(O::obj_bat_bullet) <= 1, true);
    EXPECT_EQ(Errors(), "");
}

TEST_F(VimbleEnemies, ABomberLaysAMineEveryQuarterSecondAndADropperPuffsAndLeavesOnePickup) {
    OpenField();
    CObjectInstance* bomber = Make(O::obj_bomber, -8, 100);
    Set(bomber, self.hspeed, 2);
    std::set<int> seen;
    std::vector<int> bombs;
    for (int t = 1; t <= 61; ++t) {
        ASSERT_EQ(Step(), 1);
        if (!Fresh(O::obj_bomber_bomb, &seen).empty()) bombs.push_back(t);
    }
    EXPECT_EQ(bombs, (std::vector<int>{15, 30, 45, 60}));
    // A mine has no speed of its own: it moves with the field, at 1 while the scroll is 1, and
    // stands still when the scroll is set to 0.
    for (CObjectInstance* b : All(O::obj_bomber_bomb)) EXPECT_EQ(R(b, self.vspeed), 1);
    SetG(global.scroll_speed, 0);
    ASSERT_EQ(Step(), 1);
    for (CObjectInstance* b : All(O::obj_bomber_bomb)) EXPECT_EQ(R(b, self.vspeed), 0);
    SetG(global.scroll_speed, 1);
    DestroyAll(O::obj_bomber);
    DestroyAll(O::obj_bomber_bomb);

    CObjectInstance* dropper = Make(O::obj_powdropper, 0, 0);
    EXPECT_EQ(R(dropper, self.y), -11);
    EXPECT_EQ(std::fmod(R(dropper, self.x), 64), 0);
    EXPECT_EQ(R(dropper, self.vspeed), 1.5);
    std::set<int> puffs;
    std::vector<int> puffSteps;
    for (int t = 1; t <= 45; ++t) {
        ASSERT_EQ(Step(), 1);
        if (!Fresh(O::obj_p4_expires, &puffs).empty()) puffSteps.push_back(t);
    }
    // The first puff comes at step 5 and the next ones every 20 steps.
    EXPECT_EQ(puffSteps, (std::vector<int>{5, 25, 45}));
    // The engine is a separate instance, known to the dropper by id. The id is read first because
    // the dropper's variables cannot be read once it is destroyed, and the engine must go with it.
    const double engine = R(dropper, self.engine);
    Destroy(dropper);
    EXPECT_FALSE(Exists(engine));
    EXPECT_EQ(Count(O::obj_powerup) + Count(O::obj_cosmonaut), 1);

    // Half and half, never both.
    int powerups = 0;
    const int n = 10000;
    for (int k = 0; k < n; ++k) {
        // The pickups of the last round are removed first, so the sum of exactly one below speaks
        // for this dropper alone.
        DestroyAll(O::obj_powerup);
        DestroyAll(O::obj_cosmonaut);
        CObjectInstance* d = Make(O::obj_powdropper, 0, 0);
        // High above the view the dropper goes without display or sound, but it must still leave
        // its pickup.
        Set(d, self.y, -100);
        Destroy(d);
        const int p = Count(O::obj_powerup), c = Count(O::obj_cosmonaut);
        ASSERT_EQ(p + c, 1);
        powerups += p;
    }
    EXPECT_NEAR(powerups / double(n), 0.5, 0.015);
    EXPECT_EQ(Errors(), "");
}

// ---------------------------------------------------------------------------
// Bosses

TEST_F(VimbleEnemies, ATankFiresFansOnItsTimetableHoldsAndSinks) {
    OpenField();
    Make(O::obj_p1, 320, 330);
    CObjectInstance* tank = Make(O::obj_tank, 0, 0);
    EXPECT_EQ(R(tank, self.y), -16);
    EXPECT_EQ(R(tank, self.vspeed), 1);
    EXPECT_EQ(R(tank, self.has_pilot), 2);
    std::set<int> seen;
    std::vector<int> fans;
    NewVoices();
    for (int t = 1; t <= 370; ++t) {
        // Keep it over the ship, so it does not drift; and on the field.
        Set(First(O::obj_p1), self.x, R(tank, self.x));
        ASSERT_EQ(Step(), 1);
        const std::vector<CObjectInstance*> fresh = Fresh(O::obj_tank_bullet, &seen);
        const std::vector<Voice> shots = Of(NewVoices(), Snd::snd_enemy_shot03);
        // The tank sinks at 1 until step 120, stands still for 240 steps and sinks again from step
        // 360. Each change is checked on both sides, so an alarm one step early or late is caught.
        if (t == 119) { EXPECT_EQ(R(tank, self.vspeed), 1); }
        if (t == 120) { EXPECT_EQ(R(tank, self.vspeed), 0); }
        if (t == 359) { EXPECT_EQ(R(tank, self.vspeed), 0); }
        if (t == 360) { EXPECT_EQ(R(tank, self.vspeed), 1); }
        if (fresh.empty()) continue;
        fans.push_back(t);
        ASSERT_EQ(fresh.size(), 5u);
        std::vector<double> h;
        for (CObjectInstance* b : fresh) {
            EXPECT_EQ(R(b, self.vspeed), 2.5);
            h.push_back(R(b, self.hspeed));
        }
        std::sort(h.begin(), h.end());
        // The five shots of a fan differ only in their speed to the side, from -1 to 1 in steps of
        // 0.5. These values are exact in binary, so the lists can be compared for equality. The
        // sort is there because the order of the instances does not matter.
        EXPECT_EQ(h, (std::vector<double>{-1, -0.5, 0, 0.5, 1}));
        // A fan has one sound at most, and it may have none. The gain is checked only when there
        // is something to hear.
        ASSERT_LE(shots.size(), 1u);
        if (!shots.empty()) { EXPECT_FLOAT_EQ(shots[0].gain, 0.4f); }
        DestroyAll(O::obj_tank_bullet);
    }
    // Fans come in pairs 10 steps apart, and a new pair begins every 120 steps: 10, 130, 250 and
    // 370. The loop ends at 370, so the last pair shows just its first fan.
    EXPECT_EQ(fans, (std::vector<int>{10, 20, 130, 140, 250, 260, 370}));
    EXPECT_EQ(Errors(), "");
}

TEST_F(VimbleEnemies, ATankDriftsAfterTheShipBelowItWithItsFlamesBeside) {
    OpenField();
    CObjectInstance* tank = Make(O::obj_tank, 0, 0);
    Set(tank, self.x, 300);
    Set(tank, self.y, 100);
    CObjectInstance* ship = Make(O::obj_p1, 0, 200);
    // The tank ignores a ship up to 8 pixels to the side and from 9 on drifts towards it at 0.5.
    // With `left` at 9 the ship is at x 291 against the tank's 300, so the tank goes left.
    const struct {
        double left, hspeed;
    } cases[] = {{8, 0}, {9, -0.5}, {-8, 0}, {-9, 0.5}, {0, 0}};
    for (const auto& c : cases) {
        Set(ship, self.x, 300 - c.left);
        Vimble::vns_Object_obj_tank_Alarm_3(tank, tank);
        EXPECT_EQ(R(tank, self.hspeed), c.hspeed) << c.left;
    }
    // At y 50 the ship is above the tank at y 100, so there is nothing to follow and the drift
    // must return to 0.
    Set(ship, self.y, 50);
    Vimble::vns_Object_obj_tank_Alarm_3(tank, tank);
    EXPECT_EQ(R(tank, self.hspeed), 0);

    // Flames: hold the tank's alarms still and steer it by hand.
    for (int a = 0; a <= 5; ++a) SetAlarm(tank, a, -1);
    Set(tank, self.vspeed, 0);
    Set(tank, self.hspeed, 0.5);
    ASSERT_EQ(Step(), 1);
    // The flame burns on the side away from the motion: a tank drifting right has its flame on the
    // left, 24 pixels from its centre. The field holds the flame's id, or -1 when there is none.
    const double left = R(tank, self.thruster_left);
    ASSERT_TRUE(Exists(left));
    EXPECT_EQ(R(tank, self.thruster_right), -1);
    EXPECT_EQ(Named(left)->object_index, O::obj_thrust_p2);
    // Adding 360 before the remainder lets an angle kept as -90 pass as the same direction as 270.
    EXPECT_EQ(std::fmod(R(Named(left), self.image_angle) + 360, 360), 270);
    EXPECT_NEAR(R(Named(left), self.x), R(tank, self.x) - 24, 1e-9);
    EXPECT_NEAR(R(Named(left), self.y), R(tank, self.y), 1e-9);
    Set(tank, self.hspeed, -0.5);
    ASSERT_EQ(Step(), 1);
    EXPECT_FALSE(Exists(left));
    EXPECT_EQ(R(tank, self.thruster_left), -1);
    const double right = R(tank, self.thruster_right);
    ASSERT_TRUE(Exists(right));
    EXPECT_NEAR(R(Named(right), self.x), R(tank, self.x) + 24, 1e-9);
    Set(tank, self.hspeed, 0);
    ASSERT_EQ(Step(), 1);
    EXPECT_FALSE(Exists(right));
    EXPECT_EQ(Count(O::obj_thrust_p2), 0);

    // The lower flame burns exactly while player 1 thrusts, outside a battle.
    Set(ship, self.thrusting, 1);
    ASSERT_EQ(Step(), 1);
    const double bottom = R(tank, self.thruster_bottom);
    ASSERT_TRUE(Exists(bottom));
    EXPECT_NEAR(R(Named(bottom), self.y), R(tank, self.y) + 25, 1e-9);
    Set(ship, self.thrusting, -1);
    ASSERT_EQ(Step(), 1);
    EXPECT_FALSE(Exists(bottom));
    // Mode 2 is the battle. Here the lower flame must stay out even though the ship is thrusting.
    SetG(global.game_mode, 2);
    Set(ship, self.thrusting, 1);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(R(tank, self.thruster_bottom), -1);
    SetG(global.game_mode, 0);
    ASSERT_EQ(Step(), 1);
    // The ship is still thrusting and the mode is back to 0, so drifting again gives two flames at
    // once, the left and the lower. This sets up the check that the tank removes both.
    Set(tank, self.hspeed, 0.5);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Count(O::obj_thrust_p2), 2);
    // Destroyed, it takes its flames with it.
    Destroy(tank);
    EXPECT_EQ(Count(O::obj_thrust_p2), 0);
    Set(ship, self.thrusting, -1);
    EXPECT_EQ(Errors(), "");
}

TEST_F(VimbleEnemies, TheDeathwingFiresTwoTurnedRingsAndClimbsOut) {
    OpenField();
    Make(O::obj_p1, 100, 330);
    CObjectInstance* wing = Make(O::obj_deathwing, 0, 0);
    EXPECT_EQ(R(wing, self.x), 320);
    EXPECT_EQ(R(wing, self.y), -8);
    EXPECT_EQ(R(wing, self.has_pilot), 1);
    std::set<int> seen;
    for (int t = 1; t <= 300; ++t) {
        ASSERT_EQ(Step(), 1);
        const std::vector<CObjectInstance*> fresh = Fresh(O::obj_deathwing_bullet, &seen);
        if (t == 180) { EXPECT_EQ(R(wing, self.vspeed), 0); }
        if (t == 271) { EXPECT_EQ(R(wing, self.vspeed), -1); }
        // Rings come in steps 210 and 240 alone. At any other step a new bullet is an error, so
        // the timetable is checked along with the shape.
        if (t != 210 && t != 240) {
            EXPECT_TRUE(fresh.empty()) << t;
            continue;
        }
        ASSERT_EQ(fresh.size(), 18u) << t;
        std::vector<double> dirs;
        for (CObjectInstance* b : fresh) {
            dirs.push_back(R(b, self.direction));
            EXPECT_EQ(R(b, self.speed), 2.5);
        }
        std::sort(dirs.begin(), dirs.end());
        // Eighteen bullets 20 degrees apart fill the circle. The first ring begins at 0 and runs
        // to 340, the second is turned by half a gap and runs from 10 to 350, so it covers the
        // spaces the first left open.
        for (int k = 0; k < 18; ++k) EXPECT_EQ(dirs[k], k * 20 + (t == 240 ? 10 : 0));
    }
    EXPECT_EQ(Errors(), "");
}

TEST_F(VimbleEnemies, TheLeviathanFiresBurstsOfSixAimedShotsAndHoldsFireWithNoShip) {
    OpenField();
    CObjectInstance* ship = Make(O::obj_p1, 320, 330);
    CObjectInstance* lev = Make(O::obj_leviathan, 0, 0);
    std::set<int> seen;
    std::vector<int> shots;
    NewVoices();
    for (int t = 1; t <= 300; ++t) {
        // Keeps the ship straight below the boss, so an aimed shot must point at 270 degrees,
        // straight down, give or take the 2 degrees allowed below.
        Set(ship, self.x, R(lev, self.x));
        ASSERT_EQ(Step(), 1);
        const std::vector<CObjectInstance*> fresh = Fresh(O::obj_leviathan_bullet, &seen);
        const size_t sounds = Of(NewVoices(), Snd::snd_enemy_shot02).size();
        EXPECT_EQ(sounds, fresh.size()) << t;
        for (CObjectInstance* b : fresh) {
            shots.push_back(t);
            EXPECT_EQ(R(b, self.speed), 2);
            EXPECT_NEAR(R(b, self.direction), 270, 2.0001);
        }
    }
    // Six shots 10 steps apart make a burst, and the next burst starts 120 steps after the first
    // one did: 120 to 170, then 240 to 290.
    EXPECT_EQ(shots, (std::vector<int>{120, 130, 140, 150, 160, 170, 240, 250, 260, 270, 280, 290}));
    // No ship: no shots, the alarms go on.
    Destroy(ship);
    // Steps 301 to 430 take in step 360, when the next burst would begin. Finding no bullets in
    // them shows that fire is held for want of a ship and not for want of time.
    for (int t = 0; t < 130; ++t) ASSERT_EQ(Step(), 1);
    EXPECT_TRUE(Fresh(O::obj_leviathan_bullet, &seen).empty());
    // By now the boss may have flown out of the field, so its alarms are looked at only if it is
    // still there. They must all be running, ready for a ship that returns.
    if (Exists(lev->id)) {
        for (int a : {0, 2, 6, 7, 8, 9}) EXPECT_GT(Alarm(lev, a), 0) << a;
    }
    EXPECT_EQ(Errors(), "");
}

// ---------------------------------------------------------------------------
// Bullets

TEST_F(VimbleEnemies, ABatBulletFliesAtTwoPixelsAStepAndFollowsLaterScroll) {
    OpenField();
    Make(O::obj_p1, 300, 330);
    CObjectInstance* bat = Make(O::obj_bat, 300, 0);
    Set(bat, self.shooter, 1);
    // The bat starts lower than this height, so the condition to fire is met in its first step.
    Set(bat, self.shoot_at_y, -100);
    ASSERT_EQ(Step(), 1);
    ASSERT_EQ(Count(O::obj_bat_bullet), 1);
    CObjectInstance* b = First(O::obj_bat_bullet);
    // Made in the bat's Step, it has had no Step of its own: only the sideways part moved it.
    EXPECT_EQ(R(b, self.y), -8);
    EXPECT_NEAR(R(b, self.x), 300 + R(b, self.hspeed), 1e-4);
    // With the bat gone the bullet has to fly by its own values, and no second bullet can appear.
    Destroy(bat);
    for (int k = 0; k < 5; ++k) {
        const double x = R(b, self.x), y = R(b, self.y);
        ASSERT_EQ(Step(), 1);
        // The distance covered on screen is 2 pixels whatever the angle, so the scroll has already
        // been taken into account in the bullet's own vertical speed.
        EXPECT_NEAR(std::hypot(R(b, self.x) - x, R(b, self.y) - y), 2.0, 1e-4);
        EXPECT_GT(R(b, self.y), y);
    }
    const double vspeed = R(b, self.vspeed);
    SetG(global.scroll_speed, 2);
    ASSERT_EQ(Step(), 1);
    // Raising the scroll from 1 to 2 adds exactly that 1 to the fall, which shows that the scroll
    // is added anew at each step and not fixed when the shot was fired.
    EXPECT_NEAR(R(b, self.vspeed), vspeed + 1, 1e-5);
    EXPECT_EQ(Errors(), "");
}

TEST_F(VimbleEnemies, EnemyBulletsBreakDroppersAndRocksPassEnemiesAndKillShips) {
    OpenField();
    // A dropper struck by two bullets in one step: one pickup, no points, one bullet left.
    CObjectInstance* dropper = Make(O::obj_powdropper, 0, 0);
    // With its alarms off and both its speed and the scroll at 0, the dropper stays where the two
    // bullets are and does nothing else.
    for (int a = 0; a < 12; ++a) SetAlarm(dropper, a, -1);
    Set(dropper, self.x, 200);
    Set(dropper, self.y, 100);
    Set(dropper, self.vspeed, 0);
    SetG(global.scroll_speed, 0);
    CObjectInstance* b1 = Make(O::obj_tank_bullet, 200, 100);
    CObjectInstance* b2 = Make(O::obj_frigate_bullet, 202, 100);
    Set(b1, self.vspeed, 0);
    const int id1 = b1->id, id2 = b2->id, dropperId = dropper->id;
    ASSERT_EQ(Step(), 1);
    EXPECT_FALSE(Exists(dropperId));
    EXPECT_EQ(Count(O::obj_powerup) + Count(O::obj_cosmonaut), 1);
    // The two bools add up to the number of bullets left. One must survive, because the dropper
    // was already gone when the second came to strike it.
    EXPECT_EQ(Exists(id1) + Exists(id2), 1);
    EXPECT_TRUE(g_calls.kills.empty());
    DestroyAll(O::obj_bullet_enemy);

    // A rock: both gone (its Destroy is the rock field's).
    CObjectInstance* rock = StillRock(O::obj_rock_1, 400, 100);
    const int rockId = rock->id;
    CObjectInstance* b3 = Make(O::obj_pirate_bullet, 400, 100);
    const int id3 = b3->id;
    ASSERT_EQ(Step(), 1);
    EXPECT_FALSE(Exists(rockId));
    EXPECT_FALSE(Exists(id3));

    // Through other enemies.
    CObjectInstance* frigate = Make(O::obj_frigate, 0, 0);
    for (int a = 0; a < 12; ++a) SetAlarm(frigate, a, -1);
    Set(frigate, self.x, 100);
    Set(frigate, self.y, 100);
    CObjectInstance* b4 = Make(O::obj_bomber_bomb, 100, 100);
    const int id4 = b4->id, frigateId = frigate->id;
    // Several steps of overlap give a collision time to happen, if there were one. Both must still
    // exist afterwards.
    Step(3);
    EXPECT_TRUE(Exists(id4));
    EXPECT_TRUE(Exists(frigateId));

    // A ship that touches one dies.
    CObjectInstance* ship = Make(O::obj_p1, 500, 250);
    const int shipId = ship->id;
    Step(151);
    Make(O::obj_deathwing_bullet, R(ship, self.x), R(ship, self.y));
    // Cleared after the bullet is placed and before any step, so the first entry below must come
    // from this hit.
    g_calls.deaths.clear();
    Step(2);
    ASSERT_FALSE(g_calls.deaths.empty());
    EXPECT_EQ(g_calls.deaths[0], shipId);
    EXPECT_EQ(Errors(), "");
}

// ---------------------------------------------------------------------------
// The pickup factory

// What the factory made, by the Create of each kind (object, factory clock).
std::vector<std::pair<int, double>> g_made;
// The replaced Create functions are handed only instances, so the factory's clock reaches them
// through this variable, which Tick sets before it runs the factory.
double g_clock = 0;
void MadeGem(CObjectInstance*, CObjectInstance*) { g_made.push_back({O::obj_gem, g_clock}); }
void MadeCosmonaut(CObjectInstance*, CObjectInstance*) { g_made.push_back({O::obj_cosmonaut, g_clock}); }
void MadePowerup(CObjectInstance*, CObjectInstance*) { g_made.push_back({O::obj_powerup, g_clock}); }
void MadeDropper(CObjectInstance*, CObjectInstance*) { g_made.push_back({O::obj_powdropper, g_clock}); }

// The pickups' own Creates are recorders here, so the factory runs alone.
class VimblePickups : public VimbleEnemies {
protected:
    // The base SetUp comes first, and these replacements are added to its own before the test
    // opens the game.
    void SetUp() override {
        VimbleEnemies::SetUp();
        g_made.clear();
        Replace("vns_Object_obj_gem_Create_0", MadeGem);
        Replace("vns_Object_obj_cosmonaut_Create_0", MadeCosmonaut);
        Replace("vns_Object_obj_powerup_Create_0", MadePowerup);
        Replace("vns_Object_obj_powdropper_Create_0", MadeDropper);
    }
    // One Step of the factory alone, without the rest of the room. The clock is copied before the
    // event runs, so a drop is recorded with the time the factory saw when it began.
    void Tick(CObjectInstance* factory) {
        g_clock = R(factory, self.state_time);
        Vimble::vns_Object_obj_pickup_factory_Step_0(factory, factory);
    }
};

TEST_F(VimblePickups, ThePickupFactoryDropsEachKindOnItsOwnClock) {
    OpenField();
    CObjectInstance* factory = Pickups();
    // Ten thousand steps while no game runs: nothing, every countdown disarmed.
    Step(10000);
    EXPECT_TRUE(g_made.empty());
    EXPECT_EQ(R(factory, self.next_gem), -1);
    EXPECT_EQ(R(factory, self.state_time), 1);
    // The bounds are gaps between two drops of a kind, in steps. Each is the drawn wait plus 2:
    // one because the clock must pass the due time, and one because the next wait is drawn the
    // step after a drop. Gems at 32 to 122 thus stand for waits of 30 to 120.
    struct Kind {
        int object;
        int least, most;  // single player
        int leastMulti, mostMulti;
    };
    const Kind kinds[] = {{O::obj_gem, 32, 122, 32, 122},
                          {O::obj_cosmonaut, 302, 602, 302, 602},
                          {O::obj_powerup, 1202, 2402, 602, 1202},
                          {O::obj_powdropper, 602, 1202, 302, 602}};
    for (int mode : {0, 1, 2}) {
        SetG(global.game_mode, mode);
        SetG(global.game_over, 1);
        // One tick with no game running disarms the countdowns and puts the clock back to 1, so
        // each mode starts afresh and not with waits drawn for the mode before.
        Tick(factory);
        SetG(global.game_over, 0);
        g_made.clear();
        // The slowest kind comes at least every 2402 steps, so 60000 ticks give it at least 24
        // drops, more than the 20 asked for below.
        for (int t = 0; t < 60000; ++t) Tick(factory);
        for (const Kind& k : kinds) {
            std::vector<double> times;
            for (const auto& [object, at] : g_made)
                if (object == k.object) times.push_back(at);
            ASSERT_GE(times.size(), 20u) << k.object;
            // The first follows its draw plus one step after the run began at clock 1.
            const int lo = mode == 2 ? k.leastMulti : k.least, hi = mode == 2 ? k.mostMulti : k.most;
            EXPECT_GE(times[0], 1 + lo - 1) << k.object;
            EXPECT_LE(times[0], 1 + hi - 1) << k.object;
            double least = 1e9, most = 0;
            for (size_t i = 1; i < times.size(); ++i) {
                ASSERT_GT(times[i], times[i - 1]) << "two of one kind in one step";
                least = std::min(least, times[i] - times[i - 1]);
                most = std::max(most, times[i] - times[i - 1]);
            }
            EXPECT_GE(least, lo) << k.object << " " << mode;
            EXPECT_LE(most, hi) << k.object << " " << mode;
            // The whole range is used.
            EXPECT_LE(least, lo + (hi - lo) / 10) << k.object;
            EXPECT_GE(most, hi - (hi - lo) / 10) << k.object;
        }
    }
    // Equal to the clock: not yet; one more step: now.
    SetG(global.game_mode, 0);
    g_made.clear();
    const double now = R(factory, self.state_time);
    Set(factory, self.next_gem, now);
    // The other three kinds are pushed 5000 steps away, so anything made in the next few ticks
    // must be the gem.
    Set(factory, self.next_cosmonaut, now + 5000);
    Set(factory, self.next_powerup, now + 5000);
    Set(factory, self.next_powdropper, now + 5000);
    Tick(factory);
    EXPECT_TRUE(g_made.empty());
    EXPECT_EQ(R(factory, self.next_gem), now);
    Tick(factory);
    ASSERT_EQ(g_made.size(), 1u);
    EXPECT_EQ(g_made[0].first, O::obj_gem);
    EXPECT_EQ(R(factory, self.next_gem), -1);
    // Re-armed the step after.
    Tick(factory);
    // The gem was dropped at clock now + 1. This tick runs at now + 2 and draws a wait from there,
    // so the new due time must lie beyond it.
    EXPECT_GT(R(factory, self.next_gem), now + 2);
    // A run that ends disarms everything at the next step.
    SetG(global.game_over, 1);
    Tick(factory);
    EXPECT_EQ(R(factory, self.next_cosmonaut), -1);
    EXPECT_EQ(R(factory, self.next_gem), -1);
    EXPECT_EQ(R(factory, self.state_time), 1);
    EXPECT_EQ(Errors(), "");
}

// What the enemies draw, on the GL device (llvmpipe through SDL's offscreen driver).
class VimbleEnemiesOnGL : public OnGLDevice<VimbleEnemies> {};

struct Art {
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    explicit Art(const char* name) {
        pixels = ReadArgbPng(std::string(VIMBLE_GAMEDATA_DIR) + "/vimble/art/" + name + ".png", &width, &height);
    }
    // The frames of a picture lie side by side, so frame n begins n * w pixels to the right in
    // each row.
    uint32_t At(int frame, int w, int x, int y) const { return pixels[size_t(y) * width + size_t(frame) * w + x]; }
};

// Every opaque pixel of the art's frame where the instance stands, compared.
int ArtMismatches(const std::vector<uint32_t>& screen, int width, const Art& art, int frame, int w, int h,
                  int left, int top, int* opaque) {
    // Counts the pixels that differ, not the channels: the inner loop stops at the first colour
    // channel more than 2 apart.
    int wrong = 0;
    *opaque = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t a = art.At(frame, w, x, y);
            // Pixels that are not fully opaque would show what lies behind them, and those beyond
            // the 360 rows or the screen's width cannot be read, so neither are compared.
            if (a >> 24 != 255 || left + x < 0 || top + y < 0 || left + x >= width || top + y >= 360) continue;
            // The number compared goes back to the caller, who must check it. With nothing opaque
            // on screen the mismatches would also be 0.
            ++*opaque;
            const uint32_t p = screen[size_t(top + y) * width + left + x];
            for (int shift : {0, 8, 16})
                if (std::abs(int(p >> shift & 0xFF) - int(a >> shift & 0xFF)) > 2) {
                    ++wrong;
                    break;
                }
        }
    return wrong;
}

TEST_F(VimbleEnemiesOnGL, AHitBossShowsItsMaskAndADriftingTankItsFlameBeside) {
    OpenField();
    CObjectInstance* ship = Make(O::obj_p1, 200, 320);
    CObjectInstance* hit = Make(O::obj_leviathan, 0, 0);
    CObjectInstance* tank = Make(O::obj_tank, 0, 0);
    CObjectInstance* wave = Make(O::obj_vattack_wave, 0, 0);
    Set(wave, self.obj, O::obj_bat);
    // Four columns of six bats put a crowd on the field, so the bosses are compared in a busy
    // frame.
    Set(wave, self.waves, 4);
    Set(wave, self.count, 6);
    Step(100);
    for (CObjectInstance* boss : {hit, tank}) {
        // With alarms and vertical speed off, the bosses stay at the heights given below and do
        // not fire over the pixels to be compared.
        for (int a = 0; a < 12; ++a) SetAlarm(boss, a, -1);
        Set(boss, self.vspeed, 0);
    }
    Set(hit, self.x, 480);
    Set(hit, self.y, 120);
    Set(tank, self.x, 200);
    Set(tank, self.y, 160);
    Set(tank, self.hspeed, 0.5);
    // Sets the state a first hit leaves behind, without needing a bullet. Three steps use up part
    // of the 8, so the mask still shows when the frame is taken.
    Set(hit, self.hp, 1);
    Set(hit, self.hit_timeout, 8);
    Step(3);
    ASSERT_EQ(hit->sprite_index, Spr::spr_bigship04_mask);
    const double flameId = R(tank, self.thruster_left);
    ASSERT_TRUE(Exists(flameId));
    int width = 0, height = 0;
    const std::vector<uint32_t> screen = ShootNextFrame(&width, &height);
    ASSERT_EQ(width, 640);
    ASSERT_EQ(height, 360);
    GLTest_SaveFrame("vimble_enemies", screen, width, height, 2);
    // The hit leviathan, all white in its mask.
    const Art mask("spr_bigship04_mask"), tankArt("spr_bigship01"), flameArt("spr_p2_thrust");
    int opaque = 0;
    // The art is 32 by 32 and drawn around its centre, so its top left corner is 16 pixels up and
    // to the left of the instance.
    EXPECT_EQ(ArtMismatches(screen, width, mask, 0, 32, 32, int(hit->x) - 16, int(hit->y) - 16, &opaque), 0);
    EXPECT_GT(opaque, 400);
    // The tank in its own frame, and the flame 24 pixels to its left, turned to point left.
    const int frame = int(tank->image_index) % 4;
    // The tank drifts by half pixels, 1.5 in the three steps so far, so its position is rounded
    // down to find the pixel column it is drawn in.
    EXPECT_EQ(ArtMismatches(screen, width, tankArt, frame, 32, 32, int(std::floor(tank->x)) - 16,
                            int(std::floor(tank->y)) - 16, &opaque),
              0);
    EXPECT_GT(opaque, 400);
    CObjectInstance* flame = Named(flameId);
    EXPECT_NEAR(flame->x, tank->x - 24, 1e-3);
    int flamePixels = 0;
    // Looks at a box of 24 by 16 pixels that ends at x - 16, where the tank's own art begins, so
    // none of the tank's pixels can be counted as flame.
    for (int y = int(tank->y) - 8; y < int(tank->y) + 8; ++y)
        for (int x = int(tank->x) - 40; x < int(tank->x) - 16; ++x) {
            const uint32_t p = screen[size_t(y) * width + x] & 0xFFFFFF;
            if (p == 0x07 + (0x94 << 8) + (0xFE << 16)) ++flamePixels;  // player 2's orange
        }
    EXPECT_GT(flamePixels, 4);
    (void)ship;
    EXPECT_EQ(Errors(), "");
}

// From the title, an arcade game chosen with the keys: the attacks begin at
// the factory's first alarm in play and run for ten thousand steps.
class VimbleEnemiesInPlay : public VimbleGame {
protected:
    // The room's creation code and the controller's Step are left as they are, so the title, the
    // menus and the run itself work. Since die only records, a ship that is hit stays in play.
    void SetUp() override {
        VimbleGame::SetUp();
        g_calls = {};
        Replace("vns_Script_die", RecordDie);
        Replace("vns_Script_assign_kill_points", RecordKill);
    }
};

TEST_F(VimbleEnemiesInPlay, AnArcadeGameFromTheTitleGetsItsFirstSirenAtTheFactorysFirstAlarmInPlay) {
    // The logos end on frame 696; the cannon key chooses START GAME, then ARCADE.
    constexpr int F = 696;
    // The input is a script: wait until 91 frames after the logos, press the key for one frame,
    // wait 60 frames for the next menu and press it again.
    ASSERT_TRUE(Open("wait " + std::to_string(F + 91) + "\nkey down z\nframe\nkey up z\nwait 60\nkey down z\n"
                     "frame\nkey up z\n"));
    ASSERT_TRUE(StepTo(F + 10));
    CObjectInstance* factory = First(O::obj_enemy_factory);
    ASSERT_NE(factory, nullptr);
    std::set<int> heard;
    // A looping siren stays active over many steps. Keeping the voice's instance id counts each
    // siren once, in the first step it is heard.
    auto sirens = [&heard]() {
        int n = 0;
        for (AudioVoice* v : g_AudioVoices)
            if (v && v->active && v->soundIndex == Snd::snd_alarmloop && heard.insert(v->instanceId).second) ++n;
        return n;
    };
    int playFrom = -1, firstSiren = -1, firstAlarmInPlay = -1;
    std::set<int> kinds;
    for (int t = 0; t < 10000 && running(); ++t) {
        double due, over;
        {
            auto as = As(factory);
            // Both values are read before the step. An alarm that reads 1 fires in the step that
            // follows, so `due` tells in advance that the event will run.
            due = Value(self.alarm[0]).real();
            over = Value(global.game_over).real();
        }
        ASSERT_EQ(Step(), 1);
        if (playFrom < 0 && over < 0.5) playFrom = frame();
        if (due == 1 && over < 0.5 && firstAlarmInPlay < 0) firstAlarmInPlay = frame();
        const int n = sirens();
        if (n && firstSiren < 0) firstSiren = frame();
        for (int object : kEnemies)
            if (Count(object)) kinds.insert(object);
    }
    ASSERT_GT(playFrom, 0) << "the arcade game started";
    ASSERT_GT(firstSiren, 0);
    // The siren must begin in the very frame of the first alarm 0 that fires during play: not at
    // an earlier one while the title is up, and not at a later one.
    EXPECT_EQ(firstSiren, firstAlarmInPlay);
    EXPECT_GE(kinds.size(), 3u);
    // A shot that meets a pirate credits the kill before the pirate goes.
    CObjectInstance* pirate = nullptr;
    {
        auto as = As(AnyInstance());
        // This fixture is built on VimbleGame and not on the field fixture, so the pirate is made
        // through the game-code layer directly, inside a scope object.
        pirate = Instance_GetById(static_cast<int>(Vimble::instance_create(0, 0, O::obj_pirate).real()));
    }
    ASSERT_NE(pirate, nullptr);
    {
        auto as = As(pirate);
        self.x = 300;
        self.y = 100;
    }
    const int id = pirate->id;
    g_calls.kills.clear();
    {
        auto as = As(pirate);
        // The bullet is made 4 pixels below the pirate, near enough to strike it in the next step.
        // The kill must then be credited once, with the pirate's id, which is read before the
        // pirate can go.
        Vimble::instance_create(300, 104, O::obj_bullet_p1);
    }
    ASSERT_EQ(Step(), 1);
    ASSERT_EQ(g_calls.kills.size(), 1u);
    EXPECT_EQ(g_calls.kills[0], id);
    EXPECT_EQ(Messages().find("ERROR"), std::string::npos);
}

// No entry of the enemies' objects and scripts is left unwritten.
TEST_F(VimbleEnemies, EveryEnemyCodeEntryHasItsFunction) {
    std::vector<std::string> missing;
    // Goes through the names of code entries that have no function yet and keeps those that belong
    // to the enemies, so the failure message can give a count and one example.
    for (const char* name : Vimble::UnwrittenCode()) {
        const std::string n = name;
        for (const char* prefix :
             {"vns_Object_obj_enemy_factory_", "vns_Object_obj_vattack_wave_", "vns_Object_obj_hattack_wave_",
              "vns_Object_obj_destroyable_enemy_", "vns_Object_obj_powdropper_", "vns_Object_obj_bomber_",
              "vns_Object_obj_pirate_", "vns_Object_obj_bat_", "vns_Object_obj_frigate_", "vns_Object_obj_tank_",
              "vns_Object_obj_deathwing_", "vns_Object_obj_leviathan_", "vns_Object_obj_bullet_enemy_",
              "vns_Object_obj_pickup_factory_", "vns_Script_st_bat_wave", "vns_Script_st_bomber_wave",
              "vns_Script_st_pickup_factory", "vns_Script_enemy_death", "vns_Script_tank_fire",
              "vns_Script_deathwing_fire"})
            if (n.rfind(prefix, 0) == 0) missing.push_back(n);
    }
    EXPECT_TRUE(missing.empty()) << missing.size() << " e.g. " << (missing.empty() ? "" : missing[0]);
}

}  // namespace
