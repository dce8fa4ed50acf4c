// Vimble's games through the real main loop: the arcade and survival games
// from the game menu to their end, the highscore, achievements and statistics
// screens, the battles and their result screens, and the test overlays. The
// ships, the rock factory and the score screens' text objects are the game
// data's: the tests give them the values their own code would (alive,
// thrusting, player, col, rocks, the tallies, the start values of a text), and
// the scores' scripts answer through recorders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Sound/Audio_Records.h"
#include "game/GameCode.h"
#include "game/GameNumbers.h"
#include "tests/VimbleGame.h"

namespace Vimble {
// Declared here so that tests can run these states directly through Run, with the state clock, the
// player flags and the globals set by hand, instead of stepping whole frames to the moment of
// interest.
ScriptValue* vns_Script_st_game_highscore(CObjectInstance*, CObjectInstance*, ScriptValue*, int, ScriptValue**);
ScriptValue* vns_Script_st_game_highscore_in(CObjectInstance*, CObjectInstance*, ScriptValue*, int, ScriptValue**);
ScriptValue* vns_Script_st_game_statistics(CObjectInstance*, CObjectInstance*, ScriptValue*, int, ScriptValue**);
ScriptValue* vns_Script_st_game_multi(CObjectInstance*, CObjectInstance*, ScriptValue*, int, ScriptValue**);
void vns_Object_obj_overscan_Draw_0(CObjectInstance*, CObjectInstance*);
}  // namespace Vimble

namespace {

using gamecode::Value;
namespace Object = GameIndex::Object;
namespace Sound = GameIndex::Sound;
namespace N = Vimble::Numbers;
using Vimble::global;
using Vimble::self;

// The logos end on a fixed frame: the master room's first step.
constexpr int F = 696;
// Instance ids, not object indices, so they go through Of and not First. State, StateTime and
// EnterState rely on the first one naming the instance whose state machine runs the game.
constexpr int Controller = 100004, RockFactory = 100010;

// One line of the input script. Two presses in neighbouring frames give "wait 0", so the result
// stays a well-formed line.
std::string Wait(int frames) { return "wait " + std::to_string(frames) + "\n"; }
// A key pressed in frame at (counting from 0) and let go in the next.
std::string Press(int at, int& from, const std::string& key) {
    // The parameter from is the first frame the script has not yet covered, so the wait is a
    // difference: with F = 696, a press at F + 91 from 0 waits 787 frames, and a following press
    // at F + 93 waits 789 - 788 = 1. The frame passed in must not lie before from, or the wait
    // would be negative.
    std::string s = Wait(at - from) + "key down " + key + "\nframe\nkey up " + key + "\n";
    // The "frame" line used up the frame of the press itself, so the next wait is counted from the
    // one after it.
    from = at + 1;
    return s;
}

// Keys pressed in the frames given, in order.
std::string Keys(std::initializer_list<std::pair<int, const char*>> presses) {
    // The frames must rise from pair to pair, because from is carried through the loop and the
    // waits are built from the differences.
    std::string script;
    int from = 0;
    for (const auto& p : presses) script += Press(p.first, from, p.second);
    return script;
}

// The scores' scripts, as recorders that answer as the scores would.
int g_highscoreChecks = 0;
// Decides what CheckHighscore answers. LoseTheGame sets it before the game starts, so both endings
// of a lost game can be played without real scores.
bool g_enterTable = false;
// The first argument of each check in the order of the calls. The tests expect 8 when a wave ends,
// 9 for survival time and 10 for a won mission, so both the kind and the number of checks can be
// compared in one go.
std::vector<double> g_achievementChecks;
// The answer of CheckAchievements. True stands for an achievement unlocked, which the arcade test
// uses to see the wave banner left out.
bool g_unlock = false;
int g_saves = 0, g_resets = 0;

// Releases what the result slot held before writing the number over it, since InitReal sets up a
// fresh value. The same pointer goes back to the caller, as the script signature demands.
ScriptValue* Answer(ScriptValue* result, double v) {
    ScriptValue_Free(result);
    ScriptValue_InitReal(result, v);
    return result;
}
// Answers through globals and not through its return value, which is 0 either way: position 3 with
// achieved 1 for a score that entered the table, position -1 with achieved 0 for one that did not.
// The counter lets a test see that a lost game consults the table once.
ScriptValue* CheckHighscore(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int, ScriptValue**) {
    gamecode::Event event(s, o);
    ++g_highscoreChecks;
    global.highscore_pos = g_enterTable ? 3 : -1;
    global.highscore_achieved = g_enterTable ? 1 : 0;
    return Answer(result, 0);
}
// Notes -1 for a call without arguments, so such a call still shows up in the list instead of
// reading past the arguments.
ScriptValue* CheckAchievements(CObjectInstance*, CObjectInstance*, ScriptValue* result, int argc,
                               ScriptValue** argv) {
    g_achievementChecks.push_back(argc > 0 ? ScriptValue_AsReal(*argv[0]) : -1);
    return Answer(result, g_unlock ? 1 : 0);
}
// Counts the call and writes no score file, so a test can tell the way back to the menu, which
// saves, from flipping between the tables, which does not.
ScriptValue* SaveHighscores(CObjectInstance*, CObjectInstance*, ScriptValue* result, int, ScriptValue**) {
    ++g_saves;
    return Answer(result, 0);
}
// Counts resets so that the statistics test can prove that one confirm is not enough and two lead
// to a single reset.
ScriptValue* ResetData(CObjectInstance*, CObjectInstance*, ScriptValue* result, int, ScriptValue**) {
    ++g_resets;
    return Answer(result, 0);
}

// The common ground of the mode tests. A test opens the game with an input script, steps to a
// frame, changes game variables and compares after the next step. Game variables of an instance
// are reached through self, which means the instance bound by As for as long as the returned
// object lives; that is why the helpers keep it in a local named as.
class VimbleModes : public VimbleGame {
protected:
    // The recorders are globals of the process and outlive a test, so their counts and answers are
    // cleared here; otherwise one test's checks would be counted in the next.
    void SetUp() override {
        VimbleGame::SetUp();
        g_highscoreChecks = 0;
        g_enterTable = false;
        g_achievementChecks.clear();
        g_unlock = false;
        g_saves = g_resets = 0;
        Replace("vns_Script_check_highscore_achieved", CheckHighscore);
        Replace("vns_Script_check_achievements", CheckAchievements);
        Replace("vns_Script_save_highscores", SaveHighscores);
        Replace("vns_Script_reset_data", ResetData);
        // The ships stand still: these tests set `alive` and `thrusting` as the
        // states read them, and the ships' own steering and Destroy would take
        // `thrusting` for the flame it names (0 and 1 name objects, the
        // controller among them).
        Replace("vns_Script_st_normal_control", IdleState);
        Replace("vns_Object_obj_player_Destroy_0", NoEvent);
    }
    // Hands the result slot back untouched, so the replaced steering script leaves the ship's
    // variables as the test set them.
    static ScriptValue* IdleState(CObjectInstance*, CObjectInstance*, ScriptValue* result, int, ScriptValue**) {
        return result;
    }
    static void NoEvent(CObjectInstance*, CObjectInstance*) {}

    static double R(const Value& v) { return v.real(); }
    static CObjectInstance* Of(int id) { return Instance_GetById(id); }
    static CObjectInstance* Ctl() { return Of(Controller); }
    // Steps counted in the current state. A state reads it before it is advanced: after a switch
    // it is 0, the first run sees 0, and this returns 1 afterwards.
    static double StateTime() {
        auto as = As(Ctl());
        return R(self.state_time);
    }
    static double State() {
        auto as = As(Ctl());
        return R(self.state_index);
    }
    // Sets the controller's state as a state before it would hand over.
    static void EnterState(int state) {
        // Both the current and the next state are set, so no switch is left pending from the state
        // before. The clock at 0 makes the following step the state's first, in which a battle,
        // for one, creates its ships.
        auto as = As(Ctl());
        self.state_index = state;
        self.next_state = state;
        self.state_time = 0;
    }
    // Reads a variable of another instance. The argument, such as self.pos, is a reference that is
    // resolved at Value(var), after As has bound self to the instance given, so callers need no
    // binding of their own. A missing instance is reported as a failure and answered with an empty
    // value, which lets the test go on to its other checks.
    template <typename V>
    static Value Var(CObjectInstance* instance, const V& var) {
        if (!instance) {
            ADD_FAILURE() << "no such instance";
            return Value();
        }
        auto as = As(instance);
        return Value(var);
    }
    // The sound instances of a sound still playing.
    static std::set<int> Voices(int sound) {
        // Ids and not a count: tests merge the sets of many steps, and a sound that was started
        // twice shows as two ids even when the first voice has ended by then.
        std::set<int> ids;
        for (AudioVoice* v : g_AudioVoices)
            if (v && AudioVoice_IsLive(v) && v->soundIndex == sound) ids.insert(v->instanceId);
        return ids;
    }
    // The first live voice of the sound, for checks of gain, priority and loop. It is nullptr when
    // none is playing.
    static const AudioVoice* Voice(int sound) {
        for (AudioVoice* v : g_AudioVoices)
            if (v && AudioVoice_IsLive(v) && v->soundIndex == sound) return v;
        return nullptr;
    }
    // The states take alive as true above 0.5. For thrusting, 0 and 1 both count as flying with
    // thrust and -1 as flying without, as the arcade table of cases shows.
    static void Ship(int object, double alive, double thrusting) {
        auto as = As(First(object));
        self.alive = alive;
        self.thrusting = thrusting;
    }

    // From the title: START GAME, then item 0 (arcade) or 1 (survival) of the
    // game menu; the game's first step has run when this returns.
    void StartOnePlayer(int item) {
        // Confirms the title's first item, then moves down once if survival is wanted, then
        // confirms in the game menu. Arcade is the item selected on entry, so it needs no move.
        int from = 0;
        std::string script = Press(F + 91, from, "z");
        if (item == 1) script += Press(F + 130, from, "40");
        script += Press(F + 152, from, "z");
        ASSERT_TRUE(Open(script));
        // The confirm in frame F + 152 starts a lead-in of 30 steps, F + 153 to F + 182, whose
        // last one switches to the game. Frame F + 183 is the game's first step, so 184 frames
        // past F must have run.
        ASSERT_TRUE(StepTo(F + 184));
        ASSERT_EQ(State(), item == 0 ? N::st_game_arcade : N::st_game_survival);
        ASSERT_EQ(StateTime(), 1);
    }

    // The game lost with the ship gone: the banner and voice once, the table
    // consulted in the 120th step, then the table or a fresh game and the menu.
    void LoseTheGame(int item, bool entered) {
        // Set before the game is opened, so the answer is in place whenever the table is
        // consulted.
        g_enterTable = entered;
        StartOnePlayer(item);
        if (item == 0) {
            // Arcade marks the game as over as soon as no lives are left, even with the ship still
            // there. Survival has no such step and decides at the end of the countdown.
            global.lives_arcade = 0;
            ASSERT_EQ(Step(), 1);  // the last ship's death sequence: nothing yet
            EXPECT_EQ(R(global.game_over), 1);
            EXPECT_EQ(Count(Object::obj_game_over), 0);
        }
        {
            // With the ship gone the state counts steps before it acts. Destroying the instance
            // directly leaves out the ship's own end, whose Destroy event is replaced in SetUp.
            auto as = As(First(Object::obj_p1));
            Vimble::instance_destroy();
        }
        // Ids taken before the end, to tell later whether these very instances survived. Opening
        // the table keeps both; going to the menu removes the display and creates a new obj_init,
        // which still gives a count of 1 but another id.
        const int hud = static_cast<int>(R(global.hud));
        const int init = First(Object::obj_init)->id;
        std::set<int> voices, banners;
        // Runs 119 steps in which nothing may be decided; the single step after the loop is the
        // 120th. The sets gather ids over the whole stretch, so their final size is the number of
        // banners and voices that appeared in it, not the number at one moment.
        for (int k = 1; k < 120; ++k) {
            ASSERT_EQ(Step(), 1);
            for (int id : Voices(Sound::snd_vox_gameover)) voices.insert(id);
            // The banner flashes and goes by itself before the table is consulted.
            if (CObjectInstance* b = First(Object::obj_game_over)) banners.insert(b->id);
            ASSERT_LE(Count(Object::obj_game_over), 1) << k;
            ASSERT_EQ(g_highscoreChecks, 0) << k;
            ASSERT_EQ(State(), item == 0 ? N::st_game_arcade : N::st_game_survival) << k;
        }
        EXPECT_EQ(banners.size(), 1u);
        EXPECT_EQ(voices.size(), 1u);
        EXPECT_EQ(Voice(Sound::snd_vox_gameover)->gain, 0.75f);
        if (item == 1) {
            EXPECT_EQ(R(global.game_over), 0);  // survival decides only now
        }
        ASSERT_EQ(Step(), 1);
        EXPECT_EQ(g_highscoreChecks, 1);
        EXPECT_EQ(R(global.game_over), 1);
        // The switch and the reset of the counter in st_prop0 belong to the same step. A counter
        // left at 120 would be carried into whichever state uses st_prop0 next.
        EXPECT_EQ(StateTime(), 0);
        {
            auto as = As(Ctl());
            EXPECT_EQ(R(self.st_prop0), 0);
        }
        if (entered) {
            EXPECT_EQ(State(), N::st_game_highscore);
            EXPECT_EQ(First(Object::obj_init)->id, init);
            EXPECT_NE(Of(hud), nullptr);
        } else {
            EXPECT_EQ(State(), N::st_game_menu_main);
            ASSERT_EQ(Count(Object::obj_init), 1);
            EXPECT_NE(First(Object::obj_init)->id, init);
            EXPECT_EQ(First(Object::obj_init)->x, 0);
            EXPECT_EQ(Of(hud), nullptr);
        }
        // One more step shows that the check is not repeated once the state has been left.
        ASSERT_EQ(Step(), 1);
        EXPECT_EQ(g_highscoreChecks, 1);
        EXPECT_EQ(Messages(), "");
        EXPECT_EQ(Close(), 0);
    }

    // A battle of the players present (0 always), with players 2-4 on virtual
    // pads and player one on the keyboard; its first step has run.
    void StartBattle(std::vector<int> players, int mission, const std::string& keys = "") {
        // A test may start several battles in a row, and pads attached for the one before would
        // otherwise still be there when the script attaches them again.
        pads.DetachAll();
        // Three pads, because player numbers 2 to 4 are mapped to pads 0 to 2 below. A player
        // whose pad is not attached would be dropped by the controller code in the next step.
        std::string script = "pad 0 attach\npad 1 attach\npad 2 attach\n" + keys;
        ASSERT_TRUE(Open(script));
        ASSERT_TRUE(StepTo(F + 2));
        {
            auto as = As(Ctl());
            // The entries of global.p are -2 for the keyboard, -1 for an absent player and
            // otherwise the pad's number. For players {0, 1, 3} this gives -2, 0, -1, 2.
            global.p[0] = -2;
            global.keyboard_player = 0;
            for (int k = 1; k < 4; ++k) global.p[k] = -1;
            for (int k : players)
                if (k > 0) global.p[k] = k - 1;
            // Mode 2 is a battle. Mode, mission and distance are set before EnterState, because
            // these are what the menus would have settled by the time the battle's first step
            // runs.
            global.game_mode = 2;
            global.game_mission = mission;
            global.distance = 0;
        }
        EnterState(N::st_game_multi);
        ASSERT_EQ(Step(), 1);
        ASSERT_EQ(State(), N::st_game_multi);
        ASSERT_EQ(StateTime(), 1);
    }
};

// ---------------------------------------------------------------------------
// Arcade

TEST_F(VimbleModes, ArcadeStartsFromTheGameMenuAndCountsEachStepOfPlay) {
    // The same key presses as StartOnePlayer(0), but written out here, since this test stops in
    // the middle of the lead-in to look at it.
    ASSERT_TRUE(Open(Keys({{F + 91, "z"}, {F + 152, "z"}})));
    ASSERT_TRUE(StepTo(F + 152));
    EXPECT_EQ(State(), N::st_game_menu);
    // Kept to prove that starting a game creates a new obj_init: the count is 1 before and after,
    // and only the id tells the two apart.
    const int init = First(Object::obj_init)->id;
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(State(), N::st_game_arcade_start);
    EXPECT_EQ(StateTime(), 1);
    ASSERT_EQ(Count(Object::obj_init), 1);
    EXPECT_NE(First(Object::obj_init)->id, init);
    EXPECT_EQ(R(global.game_mode), 0);
    EXPECT_EQ(R(global.game_over), 0);
    EXPECT_EQ(R(global.distance), 100);
    ASSERT_NE(First(Object::obj_hud_arcade), nullptr);
    EXPECT_EQ(R(global.hud), First(Object::obj_hud_arcade)->id);
    EXPECT_EQ(First(Object::obj_text_menu_game), nullptr);  // the game menu took its text away
    {
        auto as = As(First(Object::obj_menu_box));
        EXPECT_EQ(R(self.width), 0);
        EXPECT_EQ(R(self.height), 0);
    }
    // One step before the hand-over. The menu box must still be there now and be gone after the
    // next step, which pins the removal to the last step of the lead-in.
    ASSERT_TRUE(StepTo(F + 182));
    EXPECT_NE(First(Object::obj_menu_box), nullptr);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(First(Object::obj_menu_box), nullptr);
    EXPECT_EQ(First(Object::obj_text_menu_game), nullptr);
    EXPECT_EQ(State(), N::st_game_arcade);
    EXPECT_EQ(StateTime(), 0);
    // The switching step does not create the ship; the game's own first step does, at clock 0.
    EXPECT_EQ(First(Object::obj_p1), nullptr);

    ASSERT_EQ(Step(), 1);
    CObjectInstance* ship = First(Object::obj_p1);
    ASSERT_NE(ship, nullptr);
    EXPECT_EQ(ship->x, 320);
    EXPECT_EQ(ship->y, 296);
    CObjectInstance* ready = First(Object::obj_get_ready);
    ASSERT_NE(ready, nullptr);
    EXPECT_EQ(ready->x, 320);
    EXPECT_EQ(ready->y, 180);
    const AudioVoice* voice = Voice(Sound::snd_vox_get_ready);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->gain, 0.75f);
    EXPECT_EQ(voice->priority, 10);
    EXPECT_EQ(voice->loop, 0);
    EXPECT_EQ(R(global.game_score_arcade), 0);
    EXPECT_EQ(R(global.distance), 100);

    // One step of play each: the written decimals, times the multiplier.
    const struct {
        // Score and distance are gains for one step with the multiplier left out. The row {1, -1,
        // 3} adds 3 * 0.1666 = 0.5 points but shortens the distance by 0.01666 as without a
        // multiplier. The long decimals are compared exactly, so they must be the literals the
        // game adds: 5.0 / 3 is a different double from 1.66666666666667.
        double alive, thrusting, multiplier, score, distance;
    } cases[] = {
        {1, 0, 1, 1.66666666666667, -0.0333333333333333},
        {1, 1, 2, 1.66666666666667, -0.0333333333333333},
        {1, -1, 1, 0.166666666666667, -0.0166666666666667},
        {1, -1, 3, 0.166666666666667, -0.0166666666666667},
        {0, 0, 1, 0, 0},
        {0.5, 0, 1, 0, 0},  // not above 0.5: not alive
    };
    global.game_highscore_arcade = 0;  // below the first score: the table's best follows it
    for (const auto& c : cases) {
        Ship(Object::obj_p1, c.alive, c.thrusting);
        global.score_multiplier = c.multiplier;
        // All three are read before the step, because the step works from them: the new score is
        // the old one plus the gain, and the rock speed uses the clock from before it is advanced.
        // With the clock at 1 in wave 1 the speed is 1 / 12000 + 0.4.
        const double score = R(global.game_score_arcade), distance = R(global.distance), t = StateTime();
        ASSERT_EQ(Step(), 1);
        EXPECT_EQ(R(global.game_score_arcade), score + c.multiplier * c.score) << c.alive << " " << c.thrusting;
        EXPECT_EQ(R(global.distance), distance + c.distance) << c.alive << " " << c.thrusting;
        EXPECT_EQ(R(global.game_highscore_arcade), score);  // the best follows at the step's start
        EXPECT_EQ(R(global.rock_speed), std::min(4.0, t / 12000 + 1 * 0.4));
    }
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Close(), 0);
}

TEST_F(VimbleModes, ArcadeWavesEndWhenTheDistanceIsFlownAndNoRockIsLeft) {
    StartOnePlayer(0);
    CObjectInstance* factory = Of(RockFactory);
    ASSERT_NE(factory, nullptr);
    Ship(Object::obj_p1, 1, 0);
    // Rocks left: the distance keeps falling past 0, the rocks speed up with time.
    global.distance = -1;
    {
        // Three rocks hold the wave open although the distance is already below 0: a wave ends
        // when both the distance and the rocks are used up.
        auto as = As(factory);
        self.rocks = 3;
    }
    {
        auto as = As(Ctl());
        // Far enough for the cap: 60000 / 12000 + 0.4 would be 5.4, and the speed expected below
        // is 4.
        self.state_time = 60000;
    }
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(R(global.distance), -1 + -0.0333333333333333);
    EXPECT_EQ(R(global.game_wave), 1);
    EXPECT_EQ(R(global.rock_speed), 4);

    // Each wave ends in the thrusting step that uses the distance up.
    const struct {
        // The three cases split what a wave's end does. The check depends on whether the new wave
        // beats the best one, the banner on whether that check unlocked something. In the third
        // case unlock is true but unheard, since wave 4 does not beat 10 and no check is made.
        bool unlock;
        double bestWave;  // achievements_wave before
        bool checked, banner;
    } cases[] = {
        {false, 1, true, true},   // a new best wave, nothing unlocked
        {true, 1, true, false},   // the achievement's own banner instead
        {true, 10, false, true},  // no new best: no check, the banner
    };
    double wave = 1;
    for (const auto& c : cases) {
        {
            auto as = As(factory);
            self.rocks = 0;
        }
        // Less than one thrusting step of 0.0333, so the next step carries the distance below 0
        // and, with no rocks left, ends the wave.
        global.distance = 0.02;
        global.wave_ended = 1;
        g_unlock = c.unlock;
        global.achievements_wave = c.bestWave;
        g_achievementChecks.clear();
        // Banners and voices of the waves before are still there, as the cases follow each other
        // step by step. Each case therefore compares with the state before its own step.
        const int banners = Count(Object::obj_wave_complete);
        const std::set<int> before = Voices(Sound::snd_wave_complete);
        ASSERT_EQ(Step(), 1);
        wave += 1;
        EXPECT_EQ(R(global.distance), 100);
        EXPECT_EQ(R(global.game_wave), wave);
        EXPECT_EQ(R(global.achievements_wave), std::max(c.bestWave, wave));
        // The expected speed has no time term. Wave 2 must show 0.8 although the clock had been
        // set to 60000, so the end of a wave takes the speed from the wave number alone.
        EXPECT_EQ(R(global.rock_speed), std::min(4.0, wave * 0.4));
        // One more rock per wave, starting from 15: wave 2 allows 16, and the limit of 25 is
        // reached in wave 11.
        EXPECT_EQ(R(global.rock_max), std::min(25.0, wave - 1 + 15));
        EXPECT_EQ(R(global.wave_ended), 0);
        EXPECT_EQ(g_achievementChecks, c.checked ? std::vector<double>{8} : std::vector<double>{});
        EXPECT_EQ(Count(Object::obj_wave_complete), banners + (c.banner ? 1 : 0));
        const std::set<int> after = Voices(Sound::snd_wave_complete);
        EXPECT_EQ(after.size(), before.size() + (c.banner ? 1 : 0));
        if (c.banner) {
            // The find index counts from 0, so the old count is the index of the banner added
            // last.
            CObjectInstance* banner = Run_InstanceFind(Object::obj_wave_complete, banners);
            ASSERT_NE(banner, nullptr);
            EXPECT_EQ(banner->x, 320);
            EXPECT_EQ(banner->y, 180);
            for (AudioVoice* v : g_AudioVoices) {
                // Leaves out the voices that were already playing, so the gain is checked on the
                // sound this wave started.
                if (v && AudioVoice_IsLive(v) && !before.count(v->instanceId) &&
                    v->soundIndex == Sound::snd_wave_complete) {
                    EXPECT_EQ(v->gain, 0.5f);
                }
            }
        }
    }
    // A rock factory gone counts as no rocks; a ship gone as not alive.
    {
        // The state has to cope with a factory that no longer exists when it asks for the rocks.
        // The ship still thrusts, so a distance of 0 falls below zero in the step and the wave
        // ends.
        auto as = As(factory);
        Vimble::instance_destroy();
    }
    global.distance = 0;
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(R(global.game_wave), wave + 1);
    {
        auto as = As(First(Object::obj_p1));
        Vimble::instance_destroy();
    }
    const double score = R(global.game_score_arcade);
    ASSERT_EQ(Step(), 1);
    // Without a ship neither score nor distance moves, and a single step is well short of the 120
    // that would end the game, so the state is still arcade.
    EXPECT_EQ(R(global.game_score_arcade), score);
    EXPECT_EQ(R(global.distance), 100);
    EXPECT_EQ(State(), N::st_game_arcade);
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Close(), 0);
}

// The first argument picks arcade or survival, the second whether the score entered the table, so
// these four tests cover both endings of both games.
TEST_F(VimbleModes, ArcadeLostReturnsToTheMenuWithAFreshGame) { LoseTheGame(0, false); }
TEST_F(VimbleModes, ArcadeLostOpensTheTableWhenTheScoreEnteredIt) { LoseTheGame(0, true); }
TEST_F(VimbleModes, SurvivalLostReturnsToTheMenuWithAFreshGame) { LoseTheGame(1, false); }
TEST_F(VimbleModes, SurvivalLostOpensTheTableWhenTheTimeEnteredIt) { LoseTheGame(1, true); }

using VimbleModesDeathTest = VimbleModes;

TEST_F(VimbleModesDeathTest, AScoreHoldingAStringEndsTheRun) {
    // In this style the child process starts the test program afresh and runs this test up to the
    // exit statement, instead of going on from a forked copy of a process that may have other
    // threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StartOnePlayer(0);
    Ship(Object::obj_p1, 1, -1);
    // Adding the step's points to a text is an error of the script language, and that error has to
    // end the run instead of being turned into a number.
    global.game_score_arcade = "ten";
    // The child must end with code 1 and the message given. If the steps return, it prints a line
    // and leaves with 3, so surviving the error fails the test. The error dialogs are switched off
    // first, as a dialog would wait for someone to close it.
    EXPECT_EXIT(
        {
            Option_ErrorDialogs = false;
            Step(2);
            std::fprintf(stderr, "still running\n");
            std::exit(3);
        },
        ::testing::ExitedWithCode(1), "unable to add a number to string");
}

// ---------------------------------------------------------------------------
// Survival

TEST_F(VimbleModes, SurvivalTimesTheShipAndSpeedsTheRocksUpWithTime) {
    // The middle press moves from arcade to survival before the second confirm. Without it the
    // same script would start the arcade game.
    ASSERT_TRUE(Open(Keys({{F + 91, "z"}, {F + 130, "40"}, {F + 152, "z"}})));
    ASSERT_TRUE(StepTo(F + 153));
    EXPECT_EQ(State(), N::st_game_survival_start);
    EXPECT_EQ(R(global.game_mode), 1);
    EXPECT_EQ(R(global.distance), 0);
    ASSERT_NE(First(Object::obj_hud_survival), nullptr);
    const int startHud = First(Object::obj_hud_survival)->id;
    ASSERT_TRUE(StepTo(F + 183));
    EXPECT_EQ(State(), N::st_game_survival);
    // A title still about: the game's first step takes it away.
    {
        auto as = As(Ctl());
        // Two of them, so that removing just the first one found would not pass.
        Vimble::instance_create(320, 124, Object::obj_title);
        Vimble::instance_create(320, 124, Object::obj_title);
    }
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Count(Object::obj_title), 0);
    ASSERT_EQ(Count(Object::obj_hud_survival), 1);
    // The game's first step replaces the display made by the lead-in, so the id differs while the
    // count stays 1, and global.hud has to follow to the new one.
    EXPECT_NE(First(Object::obj_hud_survival)->id, startHud);
    EXPECT_EQ(R(global.hud), First(Object::obj_hud_survival)->id);
    CObjectInstance* ship = First(Object::obj_p1);
    ASSERT_NE(ship, nullptr);
    EXPECT_EQ(ship->x, 320);
    EXPECT_EQ(ship->y, 296);
    EXPECT_NE(First(Object::obj_get_ready), nullptr);
    ASSERT_NE(Voice(Sound::snd_vox_get_ready), nullptr);
    EXPECT_EQ(Voice(Sound::snd_vox_get_ready)->gain, 0.75f);
    EXPECT_EQ(R(global.game_over), 0);

    // A minute of play is a second; every step beats the record and is checked.
    Ship(Object::obj_p1, 1, -1);
    // Both bests start at 0 so that they have to follow the running values. The loop keeps the
    // time from before the last step, because the best is taken at the start of a step and so
    // trails by one.
    global.game_highscore_survival_time = 0;  // below the first time: the table's best follows it
    global.game_highscore_survival_score = 0;
    double last = 0;
    for (int k = 0; k < 60; ++k) {
        const double t = StateTime();
        last = R(global.game_score_single_survival_time);
        ASSERT_EQ(Step(), 1);
        EXPECT_EQ(R(global.rock_speed), std::min(4.0, t / 8000 + 1));
    }
    // Sixty additions of a rounded sixtieth do not come out at exactly 1. The full decimals pin
    // the amount added and that it is added step by step; the time without a kill, the distance
    // and the achievement's time must show the very same sum.
    EXPECT_EQ(R(global.game_score_single_survival_time), 1.0000000000000027);
    EXPECT_EQ(R(global.game_score_single_survival_time_nokill), 1.0000000000000027);
    EXPECT_EQ(R(global.distance), 1.0000000000000027);
    EXPECT_EQ(R(global.achievements_survival_time), 1.0000000000000027);
    EXPECT_EQ(R(global.game_highscore_survival_time), last);  // the best follows at the step's start
    // Only 59 steps' worth, for the same reason that the best time trails: the sixtieth step took
    // over the score before adding to it.
    EXPECT_NEAR(R(global.game_highscore_survival_score), 59 * 0.166666666666667, 1e-12);
    // Each step made a new record and was therefore checked, which gives sixty entries, all with
    // the argument 9.
    EXPECT_EQ(g_achievementChecks, std::vector<double>(60, 9));
    EXPECT_NEAR(R(global.game_score_single_survival), 60 * 0.166666666666667, 1e-12);

    // After a kill only the plain time grows; the best time without one stays.
    global.survival_has_killed = 1;
    // A best time far above the one being played, so beating the record cannot be what triggers a
    // check in the thirty steps that follow.
    global.achievements_survival_time = 100;  // no record: no check
    g_achievementChecks.clear();
    Ship(Object::obj_p1, 1, 0);
    const double score = R(global.game_score_single_survival);
    ASSERT_EQ(Step(30), 30);
    // Half a second on top of the first one, while the time without a kill stands still at its old
    // value. The score goes on at the thrusting rate: 30 * 1.6666 = 50 points.
    EXPECT_NEAR(R(global.game_score_single_survival_time), 1.5, 1e-12);
    EXPECT_EQ(R(global.game_score_single_survival_time_nokill), 1.0000000000000027);
    EXPECT_EQ(R(global.achievements_survival_time_nokill), 1.0000000000000027);
    EXPECT_NEAR(R(global.game_score_single_survival), score + 30 * 1.66666666666667, 1e-10);
    EXPECT_TRUE(g_achievementChecks.empty());
    EXPECT_EQ(R(global.achievements_survival_time), 100);

    // Between lives nothing grows but the rocks' speed, 4 from step 24000.
    Ship(Object::obj_p1, 0, 0);
    const double time = R(global.game_score_single_survival_time);
    // The clock is set by hand around the points where the formula changes: 7999 gives 1.999875,
    // 8000 gives 2, 23992 gives 3.999, 24000 gives 4, and 50000 would give 7.25 but is held at 4.
    for (double t : {7999.0, 8000.0, 23992.0, 24000.0, 50000.0}) {
        {
            auto as = As(Ctl());
            self.state_time = t;
        }
        ASSERT_EQ(Step(), 1);
        EXPECT_EQ(R(global.rock_speed), std::min(4.0, t / 8000 + 1)) << t;
    }
    EXPECT_EQ(R(global.rock_speed), 4);
    // The ship exists but is not alive, so the time stands still, and because the ship still
    // exists the game is not over either.
    EXPECT_EQ(R(global.game_score_single_survival_time), time);
    EXPECT_EQ(R(global.game_over), 0);
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Close(), 0);
}

// ---------------------------------------------------------------------------
// Highscore screen

// HIGH SCORES from the title: the screen's first step is frame F + 95, the
// rows come from F + 126, input from F + 157.
std::string ToHighscores(int& from) {
    // Two moves down and a confirm, with a free frame between the presses so that each one is a
    // new key press. The caller's from is advanced too, so further presses can be appended to the
    // returned script.
    std::string script = Press(F + 91, from, "40");
    script += Press(F + 93, from, "40");
    return script + Press(F + 95, from, "z");
}

TEST_F(VimbleModes, TheHighscoreScreenBuildsItsRowsAndSavesOnTheWayBack) {
    // A section that the highscore screen knows nothing about. It has to be found unchanged after
    // the screen has written its own section into the same file.
    WriteSave("config.ini", "[vdu]\r\nscale=1.000000\r\n");
    int from = 0;
    std::string script = ToHighscores(from);
    script += Press(F + 156, from, "z");  // too early: ignored
    script += Press(F + 158, from, "z");  // BACK
    ASSERT_TRUE(Open(script));
    ASSERT_TRUE(StepTo(F + 96));
    EXPECT_EQ(State(), N::st_game_highscore);
    EXPECT_EQ(R(global.highscore_mode), 0);  // no game yet: the arcade table
    ASSERT_TRUE(StepTo(F + 126));
    EXPECT_EQ(State(), N::st_game_highscore_in);
    ASSERT_NE(First(Object::obj_highscores_text), nullptr);
    EXPECT_EQ(R(global.menu_box_text), First(Object::obj_highscores_text)->id);
    {
        auto as = As(First(Object::obj_menu_box));
        EXPECT_EQ(R(self.width), 300);
        EXPECT_EQ(R(self.height), 276);
    }
    // One row per step, twenty in all. The row's place in the table is also its place on the
    // screen, 8 pixels apart: y runs from 122 for the first to 274 for the last.
    for (int t = 0; t < 20; ++t) {
        ASSERT_EQ(Step(), 1);
        ASSERT_EQ(Count(Object::obj_highscore), t + 1);
        CObjectInstance* row = Run_InstanceFind(Object::obj_highscore, t);
        EXPECT_EQ(row->x, 200);
        EXPECT_EQ(row->y, 122 + 8 * t);
        EXPECT_EQ(Var(row, self.pos), Value(t));
        EXPECT_EQ(Var(row, self.type), Value(0));
    }
    ASSERT_TRUE(StepTo(F + 157));
    EXPECT_EQ(State(), N::st_game_highscore_in);
    EXPECT_EQ(Count(Object::obj_highscore), 20);
    // Taken while the screen is still open, to show later that going back to the menu created a
    // new obj_init.
    const int init = First(Object::obj_init)->id;
    ASSERT_TRUE(StepTo(F + 159));
    EXPECT_EQ(State(), N::st_game_highscore_out);
    EXPECT_EQ(First(Object::obj_cursor), nullptr);
    EXPECT_EQ(Var(First(Object::obj_highscores_text), self.fade), Value(1));
    // Every row leaves, its clock started again (the rows step after the
    // controller); the bottom rows, not yet open, are already gone.
    const int left = Count(Object::obj_highscore);
    // A range and not a fixed number, as it depends on how far each row had opened when the screen
    // was left. The loop below then looks at those that remain.
    EXPECT_GE(left, 10);
    EXPECT_LT(left, 20);
    for (int k = 0; k < left; ++k) {
        CObjectInstance* row = Run_InstanceFind(Object::obj_highscore, k);
        EXPECT_EQ(Var(row, self.mode), Value(1));
        EXPECT_EQ(Var(row, self.timer), Value(1));
    }
    // The last step before the menu returns. The box has shrunk from 300 by 276 to the menu's
    // size, and nothing has been saved so far; the next step does both the saving and the switch.
    ASSERT_TRUE(StepTo(F + 189));
    EXPECT_EQ(g_saves, 0);
    {
        auto as = As(First(Object::obj_menu_box));
        EXPECT_EQ(R(self.width), 202);
        EXPECT_EQ(R(self.height), 83);
    }
    // Read just before the switching step, so the difference found afterwards is what that one
    // step wrote.
    const std::string before = ReadSave("config.ini");
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(g_saves, 1);
    EXPECT_EQ(State(), N::st_game_menu_main);
    EXPECT_EQ(First(Object::obj_highscores_text), nullptr);
    ASSERT_EQ(Count(Object::obj_init), 1);
    EXPECT_NE(First(Object::obj_init)->id, init);
    const std::string after = ReadSave("config.ini");
    EXPECT_NE(after, before);
    EXPECT_NE(after.find("[highscore]\r\ncallsign="), std::string::npos) << after;
    EXPECT_NE(after.find("[vdu]\r\nscale=1.000000\r\n"), std::string::npos) << after;
    // A few more steps in the menu show that the scores are saved once on the way back and not
    // again afterwards.
    ASSERT_EQ(Step(5), 5);
    EXPECT_EQ(g_saves, 1);
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Close(), 0);
}

TEST_F(VimbleModes, TheHighscoreScreenFlipsToTheOtherTableWithoutSaving) {
    int from = 0;
    std::string script = ToHighscores(from);
    // This press falls in the first frame that takes input, the other side of the limit that the
    // test above approaches with a press one frame too early.
    script += Press(F + 157, from, "39");  // right: the other table
    script += Press(F + 159, from, "z");
    ASSERT_TRUE(Open(script));
    ASSERT_TRUE(StepTo(F + 159));
    EXPECT_EQ(R(global.menu_selected_highscore), 1);
    EXPECT_EQ(State(), N::st_game_highscore_in);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(State(), N::st_game_highscore_out);
    EXPECT_EQ(R(global.highscore_mode), 1);
    // Fade stays 0 because the page remains for the other table; in the way back to the menu the
    // same variable is 1.
    EXPECT_EQ(Var(First(Object::obj_highscores_text), self.fade), Value(0));
    // Flipping takes six steps of the leaving state, against the thirty or so of the way back to
    // the menu, since the box keeps its size and the text stays.
    ASSERT_TRUE(StepTo(F + 165));
    EXPECT_EQ(State(), N::st_game_highscore_out);
    ASSERT_EQ(Step(), 1);  // step 6: back in
    EXPECT_EQ(State(), N::st_game_highscore_in);
    EXPECT_EQ(StateTime(), 0);
    ASSERT_EQ(Step(), 1);
    // The new page's first row beside the old page's rows still folding away.
    const int rows = Count(Object::obj_highscore);
    // The new row comes last in creation order, so it is at index rows - 1, and the indices before
    // it belong to the old table.
    ASSERT_GT(rows, 1);
    CObjectInstance* row = Run_InstanceFind(Object::obj_highscore, rows - 1);
    EXPECT_EQ(Var(row, self.type), Value(1));
    EXPECT_EQ(Var(row, self.pos), Value(0));
    for (int k = 0; k < rows - 1; ++k) EXPECT_EQ(Var(Run_InstanceFind(Object::obj_highscore, k), self.mode), Value(1));
    // Long enough for the way back to the menu to have finished, had the flip led there; the
    // missing save and the page still present show that it did not.
    ASSERT_EQ(Step(40), 40);
    EXPECT_EQ(g_saves, 0);
    EXPECT_NE(First(Object::obj_highscores_text), nullptr);
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Close(), 0);
}

// The screen's states run directly with player one's flags set by hand.
TEST_F(VimbleModes, TheHighscoreScreensChoicesAndItsTable) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(StepTo(F + 2));
    CObjectInstance* ctl = Ctl();
    // Sets the flags of player one, index 0, for one direct run. They stay set until the next
    // call, so each case writes all five.
    auto flags = [](int left, int right, int stickLeft, int stickRight, int confirm) {
        global.p_left[0] = left;
        global.p_right[0] = right;
        global.p_axisl_left[0] = stickLeft;
        global.p_axisl_right[0] = stickRight;
        global.p_o[0] = confirm;
    };
    // Sets the clock and puts -7, which is no state, into next_state. If the state asks for a
    // switch the -7 is overwritten, so next() tells a switch from none.
    auto at = [&](double t) {
        auto as = As(ctl);
        self.state_time = t;
        self.next_state = -7;
    };
    auto next = [&] {
        auto as = As(ctl);
        return R(self.next_state);
    };
    {
        auto as = As(ctl);
        // The table by the last game: arcade 0, survival 1, a battle the one shown last.
        const struct {
            // Shown is the table displayed before, table the one expected. The row {2, -1, 0}
            // covers a battle before a table has ever been shown: -1 must not stay, and the arcade
            // table is taken.
            double mode, shown, table;
        } tables[] = {{0, 1, 0}, {1, 0, 1}, {2, 1, 1}, {2, 0, 0}, {2, -1, 0}};
        for (const auto& c : tables) {
            global.game_mode = c.mode;
            global.highscore_mode = c.shown;
            at(0);
            Run(Vimble::vns_Script_st_game_highscore, ctl);
            EXPECT_EQ(R(global.highscore_mode), c.table) << c.mode << " " << c.shown;
        }
        global.highscore_mode = 0;
        global.highscore_achieved = 0;
        // Left/right: a flag given twice cancels.
        const struct {
            // Key and stick of one direction cancel each other, and left cancels right. In {1, 1,
            // 1, 0} from 0, left is given by both key and stick and drops out, so right remains
            // and 1 is chosen. In {0, 1, 1, 0} right and stick-left are both in force, and the
            // selection stays where it was.
            int left, right, stickLeft, stickRight;
            double start, chosen;
        } moves[] = {{0, 1, 0, 0, 0, 1}, {1, 0, 0, 0, 1, 0}, {0, 0, 0, 1, 0, 1}, {0, 0, 1, 0, 1, 0},
                     {0, 1, 1, 0, 0, 0}, {0, 1, 1, 0, 1, 1}, {1, 1, 0, 0, 1, 1}, {1, 1, 1, 0, 0, 1}};
        for (const auto& m : moves) {
            global.menu_selected_highscore = m.start;
            flags(m.left, m.right, m.stickLeft, m.stickRight, 0);
            // The first clock value at which the state takes input; the cases further down use 30
            // to show that it is still refused one step earlier.
            at(31);
            // The state answers 1 while it stays and 3 when it has asked for a switch, as the flip
            // at the end of this test shows.
            EXPECT_EQ(R(Run(Vimble::vns_Script_st_game_highscore_in, ctl)), 1);
            EXPECT_EQ(R(global.menu_selected_highscore), m.chosen)
                << m.left << m.right << m.stickLeft << m.stickRight << " from " << m.start;
        }
        // Before step 31, while a name is entered, and on no button: a confirm does nothing.
        const struct {
            // Each row breaks one condition: clock 30 or 20 is too early, achieved 1 means a name
            // is being typed, and 2 and -1 are outside the two buttons 0 and 1.
            double t, achieved, selected;
        } ignored[] = {{30, 0, 1}, {20, 0, 0}, {31, 1, 1}, {500, 1, 0}, {31, 0, 2}, {31, 0, -1}};
        for (const auto& c : ignored) {
            global.highscore_achieved = c.achieved;
            global.menu_selected_highscore = c.selected;
            flags(0, 0, 0, 0, 1);
            at(c.t);
            EXPECT_EQ(R(Run(Vimble::vns_Script_st_game_highscore_in, ctl)), 1) << c.t;
            EXPECT_EQ(next(), -7) << c.t << " " << c.achieved << " " << c.selected;
            EXPECT_EQ(R(global.highscore_mode), 0);
        }
        // Flipping twice is the first table again.
        global.highscore_achieved = 0;
        global.menu_selected_highscore = 1;
        // Two confirms in a row on the same button. The first goes from table 0 to 1, the second
        // back to 0, so the switch toggles and does not count up.
        for (double table : {1, 0}) {
            flags(0, 0, 0, 0, 1);
            at(40);
            EXPECT_EQ(R(Run(Vimble::vns_Script_st_game_highscore_in, ctl)), 3);
            EXPECT_EQ(next(), N::st_game_highscore_out);
            EXPECT_EQ(R(global.highscore_mode), table);
        }
    }
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Close(), 0);
}

// ---------------------------------------------------------------------------
// Achievements and statistics

TEST_F(VimbleModes, StatisticsResetOnTheSecondConfirmOfAVisitAndBackLeadsToTheMenu) {
    // The whole visit as one script: down to the achievements, on to the statistics, through both
    // confirms of RESET, and out by BACK. Presses are two frames apart, so each is a new key
    // press, and the checks below stop between them.
    int from = 0;
    std::string script = Press(F + 91, from, "40");
    script += Press(F + 93, from, "40");
    script += Press(F + 95, from, "40");
    script += Press(F + 97, from, "z");
    script += Press(F + 157, from, "z");   // achievements step 60: ignored
    script += Press(F + 159, from, "z");   // STATISTICS
    // The statistics' clock reads 11 after frame F + 159, so frame F + 160 sees 11 and frame F +
    // 209 sees 60, the last value that is refused. The press at F + 211 sees 62 and counts.
    script += Press(F + 209, from, "39");  // statistics step 60: ignored
    script += Press(F + 211, from, "39");  // RESET
    script += Press(F + 213, from, "z");
    script += Press(F + 215, from, "37");  // off RESET: the page gives the first up
    script += Press(F + 217, from, "39");
    script += Press(F + 219, from, "z");   // a first again
    script += Press(F + 221, from, "39");  // stays on RESET
    script += Press(F + 223, from, "z");   // the second: reset
    script += Press(F + 225, from, "37");
    script += Press(F + 227, from, "37");
    script += Press(F + 229, from, "37");  // stays on BACK
    script += Press(F + 231, from, "z");
    ASSERT_TRUE(Open(script));
    ASSERT_TRUE(StepTo(F + 98));
    EXPECT_EQ(State(), N::st_game_achievements);
    ASSERT_TRUE(StepTo(F + 127));
    EXPECT_EQ(First(Object::obj_achievements_text), nullptr);
    ASSERT_EQ(Step(), 1);
    CObjectInstance* achievements = First(Object::obj_achievements_text);
    ASSERT_NE(achievements, nullptr);
    EXPECT_EQ(R(global.menu_box_text), achievements->id);
    EXPECT_EQ(achievements->x, 0);
    {
        auto as = As(achievements);
        // Start values that the text object's own code would give. They are in place well before
        // the page takes input, so the confirm at F + 159 finds button 1 selected.
        self.button_selected = 1;
        self.reset_count = 0;
    }
    ASSERT_TRUE(StepTo(F + 159));
    EXPECT_EQ(State(), N::st_game_achievements);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(State(), N::st_game_statistics);
    // The statistics start their clock late, at 10, so their first run ends with 11 and the text
    // is already there; the achievements, entered from the menu, needed 30 steps to show theirs.
    EXPECT_EQ(StateTime(), 11);  // the text in the first run
    EXPECT_EQ(First(Object::obj_achievements_text), nullptr);
    CObjectInstance* statistics = First(Object::obj_statistics_text);
    ASSERT_NE(statistics, nullptr);
    EXPECT_EQ(R(global.menu_box_text), statistics->id);
    {
        auto as = As(statistics);
        self.button_selected = 1;
        self.reset_count = 0;
    }
    // Reads through Var at the moment of the call, so the same lambda gives the current value at
    // each stop of the script.
    auto selected = [&] { return R(Var(statistics, self.button_selected)); };
    auto count = [&] { return R(Var(statistics, self.reset_count)); };
    ASSERT_TRUE(StepTo(F + 210));
    EXPECT_EQ(selected(), 1);
    ASSERT_TRUE(StepTo(F + 212));
    EXPECT_EQ(selected(), 2);
    ASSERT_TRUE(StepTo(F + 214));
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(g_resets, 0);
    ASSERT_TRUE(StepTo(F + 216));
    EXPECT_EQ(selected(), 1);
    // Moving off RESET sets the count back to 0. Without that, a confirm now and another much
    // later in the visit would add up to a reset.
    EXPECT_EQ(count(), 0);
    ASSERT_TRUE(StepTo(F + 220));
    EXPECT_EQ(selected(), 2);
    EXPECT_EQ(g_resets, 0);
    EXPECT_EQ(count(), 1);
    ASSERT_TRUE(StepTo(F + 224));
    EXPECT_EQ(selected(), 2);
    // The count starts over after the reset, so erasing again would take two new confirms.
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(g_resets, 1);
    ASSERT_TRUE(StepTo(F + 231));
    EXPECT_EQ(selected(), 0);
    EXPECT_EQ(State(), N::st_game_statistics);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(State(), N::st_game_infoscreen_out);
    EXPECT_EQ(Var(statistics, self.fade), Value(1));
    // The leaving state takes 30 steps, F + 232 to F + 261, and the last of them hands over to the
    // menu. This stops just before that one.
    ASSERT_TRUE(StepTo(F + 261));
    EXPECT_EQ(State(), N::st_game_infoscreen_out);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(State(), N::st_game_menu_main);
    EXPECT_EQ(StateTime(), 0);
    EXPECT_EQ(g_resets, 1);
    EXPECT_NE(First(Object::obj_title), nullptr);
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Close(), 0);
}

TEST_F(VimbleModes, StatisticsButtonsStopAtTheEndsAndOtherSelectionsDoNothing) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(StepTo(F + 2));
    CObjectInstance* ctl = Ctl();
    Value text;
    {
        auto as = As(ctl);
        // The page is made here and stored in global.menu_box_text, because the state finds its
        // text through that variable and would otherwise create or expect one of its own.
        text = Vimble::instance_create(0, 0, Object::obj_statistics_text);
        global.menu_box_text = text;
    }
    CObjectInstance* statistics = Of(static_cast<int>(R(text)));
    const struct {
        // Columns: the button selected before, the four direction flags, the confirm, the button
        // expected after and the state's answer. {2, right} stays at 2 and {0, left} at 0, and {1,
        // left key and left stick} cancels to 1. Confirming on 3 or -1 does nothing, while 1.5
        // counts as button 1. That row must come last, because it removes the page.
        double start;
        int left, right, stickLeft, stickRight, confirm;
        double selected, result;
    } cases[] = {
        {2, 0, 1, 0, 0, 0, 2, 1}, {0, 1, 0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 1, 0, 2, 1}, {1, 0, 0, 1, 0, 0, 0, 1},
        {1, 1, 0, 1, 0, 0, 1, 1}, {3, 0, 0, 0, 0, 1, 3, 1}, {-1, 0, 0, 0, 0, 1, -1, 1}, {1.5, 0, 0, 0, 0, 1, 1.5, 3},
    };
    for (const auto& c : cases) {
        {
            auto as = As(statistics);
            self.button_selected = c.start;
            self.reset_count = 0;
        }
        {
            auto as = As(ctl);
            // One past the clock value 60 that is still refused, so the flags take effect in this
            // run.
            self.state_time = 61;
            self.next_state = -7;
            global.p_left[0] = c.left;
            global.p_right[0] = c.right;
            global.p_axisl_left[0] = c.stickLeft;
            global.p_axisl_right[0] = c.stickRight;
            global.p_o[0] = c.confirm;
        }
        EXPECT_EQ(R(Run(Vimble::vns_Script_st_game_statistics, ctl)), c.result) << c.start;
        // An answer of 3 means a switch has been asked for. The text instance is destroyed with
        // it, so its variables can no longer be read and the loop ends here.
        if (c.result == 3) {
            // 1.5 is button 1: the achievements; the page goes with the switch.
            auto as = As(ctl);
            EXPECT_EQ(R(self.next_state), N::st_game_achievements);
            break;
        }
        EXPECT_EQ(R(Var(statistics, self.button_selected)), c.selected) << c.start;
        EXPECT_EQ(R(Var(statistics, self.reset_count)), 0);
    }
    {
        auto as = As(ctl);
        EXPECT_FALSE(static_cast<bool>(Vimble::instance_exists(text)));
    }
    EXPECT_EQ(g_resets, 0);
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Close(), 0);
}

// ---------------------------------------------------------------------------
// Battles

TEST_F(VimbleModes, BattleShipsStandEvenlySpreadByTheirRankAmongThePlayersPresent) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(StepTo(F + 2));
    CObjectInstance* ctl = Ctl();
    const int ships[4] = {Object::obj_p1, Object::obj_p2, Object::obj_p3, Object::obj_p4};
    const struct {
        // Players are counted from 0. With n of them present, the one of rank r, counted from 1,
        // stands at r * 640 / (n + 1): two players at 213.3 and 426.7, four at 128, 256, 384 and
        // 512. Players 0 and 2 get the places of ranks 1 and 2, not of their numbers.
        std::vector<int> players;
        std::vector<double> x;
    } cases[] = {
        {{0, 1}, {640.0 / 3, 1280.0 / 3}},
        {{0, 1, 2, 3}, {128, 256, 384, 512}},
        {{0, 1, 2}, {160, 320, 480}},
        {{0, 2}, {640.0 / 3, 1280.0 / 3}},  // players 1 and 3 alone: not the right edge
        {{0, 3}, {640.0 / 3, 1280.0 / 3}},
        {{0, 2, 3}, {160, 320, 480}},
        {{0}, {320}},
    };
    for (const auto& c : cases) {
        {
            auto as = As(ctl);
            for (int k = 0; k < 4; ++k) global.p[k] = -1;
            global.p[0] = -2;
            // The numbers are just above 0 to count as present, 6 for player two and so on; no pad
            // has to be attached, because the state is run by itself and no frame passes in which
            // the controllers would be looked at.
            for (int k : c.players) global.p[k] = k > 0 ? k + 5 : -2;
            for (int ship : ships)
                for (gamecode::With with(ship); with.next();) Vimble::instance_destroy();
            // Clock 0 is what makes the state create the ships; it has to be set back for each
            // case, as the loop uses one game throughout.
            self.state_time = 0;
        }
        EXPECT_EQ(R(Run(Vimble::vns_Script_st_game_multi, ctl)), 1);
        ASSERT_EQ(Count(Object::obj_player), static_cast<int>(c.players.size()));
        for (size_t r = 0; r < c.players.size(); ++r) {
            CObjectInstance* ship = First(ships[c.players[r]]);
            ASSERT_NE(ship, nullptr) << c.players[r];
            // Positions are held as float, so the expected double is narrowed first; 640.0 / 3 as
            // a double would not equal the stored value.
            EXPECT_EQ(ship->x, static_cast<float>(c.x[r])) << "player " << c.players[r] + 1 << " of " << c.players.size();
            EXPECT_EQ(ship->y, 296);
        }
        // No frames run between the cases, so the banners pile up: the first case leaves 1, the
        // second 2. The pointer difference is the index of the case in the array.
        EXPECT_EQ(Count(Object::obj_get_ready), 1 + static_cast<int>(&c - cases));
    }
    CObjectInstance* ready = First(Object::obj_get_ready);
    EXPECT_EQ(ready->x, 320);
    EXPECT_EQ(ready->y, 180);
    ASSERT_NE(Voice(Sound::snd_vox_get_ready), nullptr);
    EXPECT_EQ(Voice(Sound::snd_vox_get_ready)->gain, 0.75f);
    {
        auto as = As(ctl);
        EXPECT_EQ(R(self.st_prop0), 0);
    }
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Close(), 0);
}

TEST_F(VimbleModes, TallyMissionsAreWonByEveryPlayerReachingTheGoalInTheStep) {
    StartBattle({0, 1, 2}, 0);
    // Below the goal: nothing; the clocks run.
    global.game_score_rescue[0] = 9;
    // Half a point short of the goal of 10. Together with 9 for player one it shows that getting
    // close does not win.
    global.game_score_rescue[2] = 9.5;
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(State(), N::st_game_multi);
    // Both clocks show one step: the step that created the ships at clock 0 left the distance at
    // 0, and this one, run at clock 1, added a sixtieth of a second.
    EXPECT_EQ(R(global.distance), 1.0 / 60);
    EXPECT_EQ(R(global.rock_speed), 1.0 / 8000 + 1);
    global.game_score_rescue[0] = 10;
    // One player exactly at the goal and one beyond it. Both have won, since reaching it is enough
    // and more points do not beat fewer, and two winners make the result a draw.
    global.game_score_rescue[2] = 12;
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(State(), N::st_game_multi_win);
    // The win is found in the battle's step and the new state runs within the same step, so its
    // clock is already 1 and the caption exists; an ordinary hand-over would show 0.
    EXPECT_EQ(StateTime(), 1);  // the result screen ran in the battle's last step
    EXPECT_EQ(R(global.game_win[0]), 1);
    EXPECT_EQ(R(global.game_win[1]), 0);
    EXPECT_EQ(R(global.game_win[2]), 1);
    EXPECT_EQ(R(global.game_over), 1);
    EXPECT_EQ(R(global.achievements_mission[0]), 1);
    EXPECT_EQ(g_achievementChecks, std::vector<double>{10});
    CObjectInstance* caption = First(Object::obj_big_text_pulse);
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->x, 320);
    EXPECT_EQ(caption->y, 90);
    {
        auto as = As(Ctl());
        EXPECT_EQ(R(self.foo), caption->id);
    }
    auto as = As(caption);
    EXPECT_EQ(Value(self.text), Value("DRAW"));
    // A draw gives the caption two fonts, numbers 1 and 3 of the table. A single winner gives it
    // one, number 2, as the next test shows.
    EXPECT_EQ(R(Vimble::array_length_1d(self.font)), 2);
    EXPECT_EQ(Value(self.font[0]), Value(global.uber_font[1]));
    EXPECT_EQ(Value(self.font[1]), Value(global.uber_font[3]));
}

TEST_F(VimbleModes, EachTallyMissionHasItsOwnGoal) {
    StartBattle({0, 1}, 1);
    const char* tallies[] = {"game_score_rescue", "game_score_topgun", "game_score_noprisoner",
                             "game_score_edgegrinder", "game_score_bossrush", "game_score_lsd"};
    // In the order of the names above, with the mission number as index into both arrays. Mission
    // 2, for example, is won with 5 on its tally and mission 5 with 20.
    const double goals[] = {10, 10, 5, 10, 10, 20};
    for (int m = 0; m < 6; ++m) {
        global.game_mission = m;
        // The result of the mission before is still in these, and the check that player one has
        // not won would otherwise look at an old value.
        for (int k = 0; k < 4; ++k) global.game_win[k] = 0;
        EnterState(N::st_game_multi);
        {
            auto as = As(Ctl());
            // Past clock 0, so the step does not treat the battle as newly begun and create its
            // ships again.
            self.state_time = 5;
        }
        // Every other mission's tally at its goal does not count.
        for (int o = 0; o < 6; ++o) SetGlobal(tallies[o], Value(o == m ? goals[m] - 0.5 : 100), 1);
        ASSERT_EQ(Step(), 1);
        EXPECT_EQ(State(), N::st_game_multi) << m;
        SetGlobal(tallies[m], Value(goals[m]), 1);
        ASSERT_EQ(Step(), 1);
        EXPECT_EQ(State(), N::st_game_multi_win) << m;
        EXPECT_EQ(R(global.game_win[1]), 1) << m;
        EXPECT_EQ(R(global.game_win[0]), 0) << m;
        EXPECT_EQ(R(global.achievements_mission[m]), 1) << m;
        auto as = As(First(Object::obj_big_text_pulse));
        EXPECT_EQ(Value(self.text), Value("WINNER"));
        EXPECT_EQ(R(Vimble::array_length_1d(self.font)), 1);
        EXPECT_EQ(Value(self.font[0]), Value(global.uber_font[2]));
        // The caption is bound as self, so this destroys it. Left alive, it would be the first one
        // found in the next mission and hide whether a new one was made.
        Vimble::instance_destroy();
    }
    EXPECT_EQ(Messages(), "");
}

TEST_F(VimbleModes, LastShipStandingMissionsGoToTheLongestAliveAndTiesDraw) {
    const struct {
        int mission;
        // Seconds survived before the step. The last ship still earns its sixtieth in this step,
        // so 5 - 1/60 becomes 5 and ties with player two, while 2 does not come near 5.
        double survival[3];
        std::vector<int> winners;
    } cases[] = {
        {6, {2, 5, 1}, {1}},
        {7, {6, 5, 1}, {0}},
        {8, {5 - 1.0 / 60, 5, 1}, {0, 1}},  // player one's last second makes a tie
    };
    for (const auto& c : cases) {
        // A new game for each case, closed at the end of the loop, so no win, caption or lost ship
        // is carried over.
        StartBattle({0, 1, 2}, c.mission);
        for (int k = 0; k < 3; ++k) global.game_score_survival[k] = c.survival[k];
        global.game_score_survival[3] = 0;
        // Player one's ship is the one left in each case. Being the last does not win by itself:
        // in the first case player two, already gone, has the longer time.
        for (int ship : {Object::obj_p2, Object::obj_p3}) {
            auto as = As(First(ship));
            Vimble::instance_destroy();
        }
        ASSERT_EQ(Step(), 1);
        EXPECT_EQ(State(), N::st_game_multi_win) << c.mission;
        // The time is added before the winners are compared, and only for the ship still flying.
        // The tie in the third case depends on this order.
        EXPECT_NEAR(R(global.game_score_survival[0]), c.survival[0] + 1.0 / 60, 1e-12);
        EXPECT_EQ(R(global.game_score_survival[1]), c.survival[1]);
        for (int k = 0; k < 4; ++k) {
            const bool won = std::find(c.winners.begin(), c.winners.end(), k) != c.winners.end();
            EXPECT_EQ(R(global.game_win[k]), won ? 1 : 0) << c.mission << " player " << k;
        }
        {
            auto as = As(First(Object::obj_big_text_pulse));
            EXPECT_EQ(Value(self.text), Value(c.winners.size() > 1 ? "DRAW" : "WINNER"));
        }
        EXPECT_EQ(R(global.lives[0]), 3);  // the battle is over: no sudden death
        EXPECT_EQ(Count(Object::obj_suddendeath), 0);
        EXPECT_EQ(Messages(), "");
        EXPECT_EQ(Close(), 0);
    }
}

TEST_F(VimbleModes, WhenTheLastShipsGoTogetherTheMissionFails90StepsLater) {
    StartBattle({0, 1}, 6);
    ASSERT_EQ(Step(10), 10);
    // The ten steps give the ships a time greater than 0. It must not grow once they are gone.
    const double survival = R(global.game_score_survival[0]);
    for (int ship : {Object::obj_p1, Object::obj_p2}) {
        auto as = As(First(ship));
        Vimble::instance_destroy();
    }
    // St_prop0 counts the steps without a ship. After the 89th the battle is still on, and the
    // 90th, after the loop, fails the mission. The survival times do not come into it, although
    // they were equal.
    for (int k = 1; k < 90; ++k) {
        ASSERT_EQ(Step(), 1);
        ASSERT_EQ(State(), N::st_game_multi) << k;
        auto as = As(Ctl());
        ASSERT_EQ(R(self.st_prop0), k);
    }
    EXPECT_EQ(R(global.game_score_survival[0]), survival);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(State(), N::st_game_multi_mission_failed);
    EXPECT_EQ(StateTime(), 0);
    {
        auto as = As(Ctl());
        EXPECT_EQ(R(self.st_prop0), 0);
    }
    // The switching step leaves the new state at clock 0 without running it. Caption, voice and
    // the game over flag come from its first own step, which follows.
    EXPECT_EQ(First(Object::obj_big_text_pulse), nullptr);
    ASSERT_EQ(Step(), 1);
    CObjectInstance* caption = First(Object::obj_big_text_pulse);
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->x, 320);
    EXPECT_EQ(caption->y, 180);
    {
        auto as = As(caption);
        EXPECT_EQ(Value(self.text), Value("MISSION FAILED"));
        EXPECT_EQ(Value(self.font[0]), Value(global.uber_font[0]));
    }
    ASSERT_NE(Voice(Sound::snd_vox_gameover), nullptr);
    EXPECT_EQ(Voice(Sound::snd_vox_gameover)->gain, 0.75f);
    EXPECT_EQ(R(global.game_over), 1);
    for (int m = 0; m < 9; ++m) EXPECT_EQ(R(global.achievements_mission[m]), 0) << m;
    EXPECT_TRUE(g_achievementChecks.empty());
    EXPECT_EQ(Messages(), "");
}

TEST_F(VimbleModes, TheLastShipOfATallyMissionFliesOnItsLastLife) {
    StartBattle({0, 1, 3}, 2);
    // Leaves player two alone in a mission won by a tally, where being the last ship does not end
    // the battle.
    for (int ship : {Object::obj_p1, Object::obj_p4}) {
        auto as = As(First(ship));
        Vimble::instance_destroy();
    }
    {
        auto as = As(First(Object::obj_p2));
        // The state takes the number and the colour from the remaining ship. Player numbers start
        // at 1 and the lives array at 0, so 2 leads to lives[1]; the colour shows up again as the
        // banner's blend.
        self.player = 2;
        self.col = 0x33CC66;
    }
    std::set<int> voices;
    // Several steps with a single ship, to show that the warning is given once. The ids of the
    // voices are gathered, and one id at the end means one start.
    for (int k = 0; k < 5; ++k) {
        ASSERT_EQ(Step(), 1);
        for (int id : Voices(Sound::snd_vox_caution)) voices.insert(id);
    }
    EXPECT_EQ(State(), N::st_game_multi);
    EXPECT_EQ(R(global.lives[1]), 1);
    EXPECT_EQ(R(global.lives[0]), 3);
    ASSERT_EQ(Count(Object::obj_suddendeath), 1);
    CObjectInstance* banner = First(Object::obj_suddendeath);
    EXPECT_EQ(banner->x, 320);
    EXPECT_EQ(banner->y, 180);
    EXPECT_EQ(R(Var(banner, self.image_blend)), 0x33CC66);
    EXPECT_EQ(voices.size(), 1u);
    EXPECT_EQ(Voice(Sound::snd_vox_caution)->gain, 0.75f);
    // The rocks: 2 at step 8000, 4 from 24000.
    for (double t : {8000.0, 24000.0, 90000.0}) {
        {
            auto as = As(Ctl());
            self.state_time = t;
        }
        ASSERT_EQ(Step(), 1);
        EXPECT_EQ(R(global.rock_speed), std::min(4.0, t / 8000 + 1));
    }
    EXPECT_EQ(Count(Object::obj_suddendeath), 1);
    EXPECT_EQ(Messages(), "");
}

// A player whose pad goes leaves the ship where it is; the battle goes on.
TEST_F(VimbleModes, APlayerLostMidBattleLeavesAnUndrivenShip) {
    // Frame 720 is F + 24, well into the battle. Pad 1 belongs to player three, since StartBattle
    // gives player k + 1 the pad k - 1, counted from player two on pad 0.
    StartBattle({0, 1, 2}, 0, "wait 720\npad 1 detach\nframe\n");
    ASSERT_TRUE(StepTo(F + 40));
    EXPECT_EQ(R(global.p[2]), -1);
    EXPECT_EQ(R(global.p[1]), 0);
    EXPECT_EQ(State(), N::st_game_multi);
    EXPECT_EQ(Count(Object::obj_p3), 1);
    EXPECT_EQ(Count(Object::obj_player), 3);
    EXPECT_EQ(Messages(), "");
}

// WINNER held until player one confirms after step 60; then the caption and
// the ships fade out together and the next briefing follows.
TEST_F(VimbleModes, TheResultScreenWaitsForAConfirmThenFadesTheShipsAndCaptionOut) {
    // The result screen's first step is frame F + 3.
    const std::string keys = Keys({{F + 30, "z"}, {F + 63, "z"}, {F + 65, "z"}});
    // After frame F + 3 the result screen's clock is 1, so frame F + 30 sees 27 and F + 63 sees
    // 60, both refused. Frame F + 65 sees 62 and is the confirm that counts.
    StartBattle({0, 1}, 5, keys);
    global.game_score_lsd[1] = 20;
    ASSERT_EQ(Step(), 1);
    ASSERT_EQ(State(), N::st_game_multi_win);
    {
        auto as = As(First(Object::obj_big_text_pulse));
        EXPECT_EQ(Value(self.text), Value("WINNER"));
        EXPECT_EQ(Value(self.font[0]), Value(global.uber_font[2]));
    }
    ASSERT_TRUE(StepTo(F + 65));
    EXPECT_EQ(State(), N::st_game_multi_win);
    EXPECT_EQ(StateTime(), 62);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(State(), N::st_game_multi_win_out);
    EXPECT_EQ(StateTime(), 0);
    CObjectInstance* ship = First(Object::obj_p1);
    ASSERT_NE(ship, nullptr);
    EXPECT_EQ(ship->image_alpha, 1);
    int steps = 0;
    // The limit of 100 keeps the test from running on if the fade does not end.
    while (State() == N::st_game_multi_win_out && steps < 100) {
        ASSERT_EQ(Step(), 1);
        ++steps;
        // The step that leaves the state also removes the ships and the caption, so they must not
        // be looked up after it.
        if (State() != N::st_game_multi_win_out) break;
        EXPECT_NEAR(First(Object::obj_p1)->image_alpha, 1 - steps / 30.0, 1e-6) << steps;
        EXPECT_NEAR(First(Object::obj_p2)->image_alpha, 1 - steps / 30.0, 1e-6) << steps;
        EXPECT_EQ(Var(First(Object::obj_big_text_pulse), self.fade), Value(1));
    }
    EXPECT_EQ(steps, 31);  // the caption's alpha, 1/30 a step, is 0 after 30
    EXPECT_EQ(State(), N::st_game_multi_instructions);
    EXPECT_EQ(Count(Object::obj_big_text_pulse), 0);
    EXPECT_EQ(Count(Object::obj_player), 0);
    EXPECT_EQ(R(global.game_over), 1);
    EXPECT_EQ(Messages(), "");
}

// ---------------------------------------------------------------------------
// Test overlays

// The draw calls of one object's events, caught at the built-ins' table.
struct DrawCall {
    // One call as the event made it: the built-in's name and copies of its arguments, which stay
    // readable after the call has returned.
    std::string name;
    std::vector<Value> args;
};
std::vector<DrawCall> g_calls;
// The object index whose calls are noted. Other objects draw in the same frame, and their calls
// must not mix with those of the overlay under test.
int g_watched = -1;
// The functions that stood in the table before Watch, by the same index as the names, needed both
// to pass calls on and to put the table back.
BuiltinFunctionProc g_original[8];
// The position in this list is the number K of the watching function and has to match the order in
// WatchedLink; otherwise calls would be noted under another function's name.
const char* const kWatchedNames[] = {"draw_text", "draw_line", "draw_set_colour", "draw_set_alpha",
                                     "draw_line_width", "draw_circle"};
const FunctionLinkRecord* WatchedLink(int k) {
    const FunctionLinkRecord* links[] = {&Vimble::links::fn_draw_text, &Vimble::links::fn_draw_line,
                                         &Vimble::links::fn_draw_set_colour, &Vimble::links::fn_draw_set_alpha,
                                         &Vimble::links::fn_draw_line_width, &Vimble::links::fn_draw_circle};
    return links[k];
}
// The table holds plain function pointers, which cannot carry a captured value. Making the number
// a template parameter gives each built-in its own function that knows its name and its original.
template <int K>
void Watched(ScriptValue* result, CObjectInstance* s, CObjectInstance* o, int argc, ScriptValue* args) {
    if (s && s->object_index == g_watched) {
        DrawCall call{kWatchedNames[K], {}};
        for (int i = 0; i < argc; ++i) call.args.emplace_back(args[i]);
        g_calls.push_back(call);
    }
    // The real built-in runs for every caller, watched or not, so the frame is drawn as usual and
    // later calls find the drawing state they expect.
    g_original[K](result, s, o, argc, args);
}
// For each number the original is stored first and replaced after that. Running it twice would
// store the watching function as its own original and make it call itself without end, so
// WatchDraws guards it with watching_.
template <int... K>
void Watch(std::integer_sequence<int, K...>) {
    ((g_original[K] = Code_Function_Get(WatchedLink(K)->id)->function,
      Code_Function_Get(WatchedLink(K)->id)->function = Watched<K>),
     ...);
}
template <int... K>
void Unwatch(std::integer_sequence<int, K...>) {
    ((Code_Function_Get(WatchedLink(K)->id)->function = g_original[K]), ...);
}

class VimbleOverlays : public VimbleModes {
protected:
    void TearDown() override {
        // The table belongs to the process and not to the game of one test, so the originals go
        // back before the base class takes the game down.
        if (watching_) Unwatch(std::make_integer_sequence<int, 6>());
        VimbleModes::TearDown();
    }
    void WatchDraws(int object) {
        if (!watching_) Watch(std::make_integer_sequence<int, 6>());
        watching_ = true;
        // Naming the object and emptying the list may be repeated within a test, unlike the
        // replacement of the functions.
        g_watched = object;
        g_calls.clear();
    }
    static std::vector<DrawCall> Calls(const char* name) {
        std::vector<DrawCall> out;
        // Keeps the order of the calls, so an index into the result means the first, second and
        // further call of that function.
        for (const DrawCall& c : g_calls)
            if (c.name == name) out.push_back(c);
        return out;
    }
    bool watching_ = false;
};

TEST_F(VimbleOverlays, TheTextBlockShowsTheRateThePlayersAndTheRocks) {
    ASSERT_TRUE(Open("pad 0 attach\n"));
    ASSERT_TRUE(StepTo(F + 2));
    Value overlay;
    {
        auto as = As(Ctl());
        global.p[0] = -2;
        global.keyboard_player = 0;
        // An absent player in the middle of the list, to show below that the lines of the players
        // keep their own places.
        global.p[2] = 0;  // player three on the pad, player two absent
        global.rock_speed = 0.4;
        global.distance = 12;
        overlay = Vimble::instance_create(0, 0, Object::obj_overlay);
    }
    {
        auto as = As(Of(RockFactory));
        self.rocks = 7;
        self.rate = 30;
        self.alarm[0] = 100;  // no firing before the overlay has drawn them
    }
    CObjectInstance* instance = Of(static_cast<int>(R(overlay)));
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->depth, -1000);
    EXPECT_EQ(Var(instance, self.fps_str), Value(""));
    WatchDraws(Object::obj_overlay);
    ASSERT_EQ(Step(), 1);
    // Centred by the font's own widths (it has no brackets: they take no room).
    auto centred = [&](const std::string& text) {
        auto as = As(instance);
        // Measuring needs the font in which the block is drawn, and the result is cut to whole
        // pixels by the shift: a text 101 wide starts at (640 - 101) >> 1 = 269.
        Vimble::draw_set_font(global.font[1]);
        return (640 - static_cast<int>(Vimble::string_width(text).real())) >> 1;
    };
    std::vector<DrawCall> texts = Calls("draw_text");
    ASSERT_EQ(texts.size(), 5u);
    std::string fps;
    {
        auto as = As(instance);
        fps = Vimble::string(Vimble::fps).text();
    }
    const std::string pad = [&] {
        auto as = As(instance);
        return std::string(Vimble::string_upper(Vimble::gamepad_get_description(0)).text());
    }();
    std::string rocks;
    {
        auto as = As(instance);
        // Rocks present, then the number aimed at for this distance, then the factory's rate and
        // the speed. The middle figure is asked from the same function the game uses, with the
        // distance 12 set above.
        rocks = std::string("ROCKS:7/") + Vimble::string(Vimble::get_rock_count_for_distance(12)).text() +
                " RATE:30 SPEED:" + Vimble::string(0.4).text();
    }
    const struct {
        // In the order of drawing, which is not the order on the screen, as the rocks come last
        // but stand highest. Controller lines sit at 56 + 8 * k for player index k: the keyboard
        // player at 56, player three at 72, and the absent player two leaves 64 empty.
        std::string text;
        int y;
    } lines[] = {
        {"VIMBLE V1.9.3.0 FPS:" + fps + "  REAL:", 40},
        {"P1 -2 P2 -1 P3 0 P4 -1 KEY 1", 48},
        {"FOUND []", 56},
        {"FOUND [" + pad + "]", 72},
        {rocks, 32},
    };
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(texts[k].args[2], Value(lines[k].text)) << k;
        EXPECT_EQ(texts[k].args[1], Value(lines[k].y)) << k;
        EXPECT_EQ(texts[k].args[0], Value(centred(lines[k].text))) << k;
    }
    // Half-transparent text; the alpha it found is put back.
    std::vector<DrawCall> alphas = Calls("draw_set_alpha");
    ASSERT_EQ(alphas.size(), 2u);
    EXPECT_EQ(alphas[0].args[0], Value(0.5));
    EXPECT_EQ(alphas[1].args[0], Var(instance, self.alpha));
    EXPECT_EQ(Calls("draw_set_colour")[0].args[0], Value(16777215));
    // Half a second on, the mean of two samples follows "REAL:".
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    g_calls.clear();
    ASSERT_EQ(Step(), 1);
    texts = Calls("draw_text");
    ASSERT_EQ(texts.size(), 5u);
    const std::string line = texts[0].args[2].text();
    EXPECT_EQ(line.rfind("VIMBLE V1.9.3.0 FPS:", 0), 0u) << line;
    // "  REAL:" is 7 characters long, so a line longer than its position plus 7 has a figure
    // behind it. The value itself depends on the machine and is compared with the instance's own
    // variable instead.
    EXPECT_GT(line.size(), line.find("  REAL:") + 7) << line;
    EXPECT_TRUE(Var(instance, self.fps_str).isNumber());
    {
        auto as = As(instance);
        EXPECT_EQ(line.substr(line.find("  REAL:") + 7), Vimble::string_format(self.fps_str, 4, 0).text());
    }
    // Nobody on a controller: the version and the rocks only.
    global.p[0] = -1;
    global.p[2] = -1;
    g_calls.clear();
    ASSERT_EQ(Step(), 1);
    texts = Calls("draw_text");
    // What remains is told apart by its height: 40 for the version and 32 for the rocks.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].args[1], Value(40));
    EXPECT_EQ(texts[1].args[1], Value(32));
    EXPECT_EQ(Messages(), "");
}

TEST_F(VimbleOverlays, TheGridStartsRedAlternatesEvery16PixelsAndLeavesItsAlpha) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(StepTo(F + 2));
    Value grid;
    {
        auto as = As(Ctl());
        // Created away from the origin, to show that the drawing does not start from the
        // instance's own position.
        grid = Vimble::instance_create(3, 5, Object::obj_overscan);
    }
    CObjectInstance* instance = Of(static_cast<int>(R(grid)));
    WatchDraws(Object::obj_overscan);
    ASSERT_EQ(Step(), 1);
    std::vector<DrawCall> lines = Calls("draw_line");
    // The view is 640 by 360: 640 / 16 gives 40 upright lines from 0 to 624, and 23 level ones
    // from 0 to 352, the last multiple of 16 below 360.
    ASSERT_EQ(lines.size(), 40u + 23u);
    // Each line follows its colour; x and y keep the first multiples of 16 past the view.
    int colour = -1;
    size_t line = 0;
    for (const DrawCall& c : g_calls) {
        if (c.name == "draw_set_colour") colour = static_cast<int>(c.args[0].real());
        if (c.name != "draw_line") continue;
        const bool vertical = line < 40;
        const int at = static_cast<int>(vertical ? line * 16 : (line - 40) * 16);
        // Bit 4 of the position changes every 16 pixels: 0 gives 255, which is red because red
        // sits in the low byte, 16 gives 16711680, which is blue, and 32 gives red again.
        EXPECT_EQ(colour, (at >> 4 & 1) ? 16711680 : 255) << line;
        const std::vector<Value> want = vertical ? std::vector<Value>{at, 0, at, 360}
                                                 : std::vector<Value>{0, at, 640, at};
        EXPECT_EQ(c.args, want) << line;
        ++line;
    }
    // One call, the one that sets 0.3. A second would be the alpha put back, which this event does
    // not do.
    EXPECT_EQ(Calls("draw_set_alpha").size(), 1u);
    EXPECT_EQ(Calls("draw_set_alpha")[0].args[0], Value(0.3));
    // The event counts in its own x and y and leaves them where its loops stopped: 40 * 16 = 640
    // and 23 * 16 = 368.
    EXPECT_EQ(instance->x, 640);
    EXPECT_EQ(instance->y, 368);
    EXPECT_EQ(Messages(), "");
}

TEST_F(VimbleOverlays, TheGraphFollowsTheModesCurve) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(StepTo(F + 2));
    {
        auto as = As(Ctl());
        Vimble::instance_create(0, 0, Object::obj_rate);
        global.game_mode = 0;
        global.distance = 40;
    }
    WatchDraws(Object::obj_rate);
    ASSERT_EQ(Step(), 1);
    std::vector<DrawCall> widths = Calls("draw_line_width");
    // Two straight lines across the view and then the curve, drawn for each whole distance from 0
    // to 100, both ends included.
    ASSERT_EQ(widths.size(), 2u + 101u);
    EXPECT_EQ(widths[0].args, (std::vector<Value>{0, 270, 640, 270, 2}));
    EXPECT_EQ(widths[1].args, (std::vector<Value>{0, 90, 640, 90, 2}));
    // The rock count script is not the flow's: its curve starts at the baseline.
    EXPECT_EQ(widths[2].args[0], Value(0));
    EXPECT_EQ(widths[2].args[1], Value(270));
    EXPECT_EQ(widths[102].args[2], Value(640));
    EXPECT_EQ(widths[102].args[4], Value(3));
    std::vector<DrawCall> circles = Calls("draw_circle");
    ASSERT_EQ(circles.size(), 1u);
    // Arcade counts the distance down from 100, so 40 left means 60 flown, and the marker stands
    // at 60 * 640 / 100 = 384.
    EXPECT_EQ(circles[0].args[0], Value(60 * 640 / 100.0));
    EXPECT_EQ(Calls("draw_set_alpha").back().args[0], Value(1));
    // Survival and battles: 180 seconds in steps of 5.
    for (double mode : {1.0, 2.0}) {
        global.game_mode = mode;
        global.distance = 90;
        g_calls.clear();
        ASSERT_EQ(Step(), 1);
        // From 0 to 180 in steps of 5 gives 180 / 5 + 1 = 37 pieces besides the two straight
        // lines.
        EXPECT_EQ(Calls("draw_line_width").size(), 2u + 37u) << mode;
        ASSERT_EQ(Calls("draw_circle").size(), 1u);
        // Time counts up in these modes, so the distance is used as it is: 90 of 180 seconds puts
        // the marker at 320, the middle of the view.
        EXPECT_EQ(Calls("draw_circle")[0].args[0], Value(90 * 640 / 180.0));
    }
    EXPECT_EQ(Messages(), "");
}

}  // namespace

// ---------------------------------------------------------------------------
// Every code entry of the game flow, the front end and the controllers has its
// function, and the game data gives each of their objects the events their
// code is written for (an event the data lacks would never run).

namespace {

// What one owner is expected to have in the game data. The test turns name and code into a prefix
// and a set of endings, so a missing ending and an additional one both show up.
struct Owner {
    const char* name;               // object, script or room creation code
    std::vector<const char*> code;  // its entries, each name less the owner's prefix; {""} for a script
};

// The entry's owner when its name is the owner's prefix followed by an event
// (an upper-case letter): obj_title owns obj_title_Step_0, not obj_title_test_Draw_0.
bool OwnedBy(const std::string& entry, const std::string& prefix) {
    // Object prefixes end in an underscore and accept an event behind it. Script prefixes do not,
    // so they match by full equality alone: st_game_highscore does not take in
    // st_game_highscore_in. The cast keeps the argument of isupper in the range it is defined for.
    return entry.compare(0, prefix.size(), prefix) == 0 &&
           (entry.size() == prefix.size() || (prefix.back() == '_' && std::isupper(uint8_t(entry[prefix.size()]))));
}

TEST(VimbleFlowCode, NoEntryOfTheFlowTheFrontEndOrTheControllersLacksAFunction) {
    const std::vector<Owner> objects = {
        // The game flow: the master controller, start-up, music, screen, pause keys, overlays.
        {"obj_controller", {"Create_0", "Destroy_0", "Step_0"}},
        {"obj_session", {"Create_0", "Other_3"}},
        {"obj_init", {"Create_0"}},
        {"music_controller", {"Create_0", "Step_0"}},
        {"obj_hud_music", {"Create_0", "Draw_0", "Step_0"}},
        {"obj_application_surface", {"Create_0", "Draw_64", "Step_0"}},
        {"obj_pause_controller", {"Create_0", "Step_0"}},
        {"obj_overscan", {"Draw_0"}},
        {"obj_overlay", {"Create_0", "Draw_0", "Step_0"}},
        {"obj_rate", {"Draw_0"}},
        // The front end: box, cursor, menus, logos, briefing, big texts, credits, pages, story.
        {"obj_menu_box", {"Create_0", "Draw_0", "Step_0"}},
        {"obj_cursor", {"Create_0"}},
        {"obj_text_menu_main", {"Create_0", "Draw_0", "Step_0"}},
        {"obj_text_menu_game", {"Create_0", "Draw_0", "Step_0"}},
        {"obj_text_menu_multi", {"Create_0", "Draw_0", "Step_0"}},
        {"obj_title", {"Create_0", "Step_0"}},
        {"logo_controller", {"Alarm_0", "Create_0"}},
        {"obj_logo_vastrel", {"Alarm_0", "Create_0", "Destroy_0", "Step_0"}},
        {"obj_logo_moskel", {"Create_0", "Destroy_0", "Step_0"}},
        {"obj_quorvane_logo", {"Create_0", "Destroy_0", "Step_0"}},
        {"obj_mission_instructions", {"Create_0", "Destroy_0", "Draw_0", "Step_0"}},
        {"obj_text_menu_mission_instructions", {"Create_0", "Draw_0", "Step_0"}},
        {"obj_big_text_pulse", {"Create_0", "Draw_0", "Step_0"}},
        {"obj_title_test", {"Create_0", "Draw_0"}},
        {"obj_uber_text_wipe", {"Create_0", "Draw_0", "Step_0"}},
        {"obj_credits", {"Create_0", "Draw_0", "Step_0"}},
        {"obj_instructions", {"Create_0", "Draw_0", "Step_0"}},
        {"obj_story", {"Create_0", "Draw_0", "Step_0"}},
        // The controllers: the calibration display and the test harness.
        {"obj_hud_calibrate", {"Create_0", "Draw_0", "Step_0"}},
        {"obj_factory", {"Create_0", "Step_0"}},
    };
    const char* const scripts[] = {
        // The state machine and the master controller's states.
        "state_init", "state_machine", "st_default", "st_game_menu_main", "st_game_menu", "st_game_arcade_start",
        "st_game_arcade", "st_game_survival_start", "st_game_survival", "st_game_highscore", "st_game_highscore_in",
        "st_game_highscore_out", "st_game_infoscreen", "st_game_infoscreen_out", "st_game_story",
        "st_game_achievements", "st_game_statistics", "st_game_menu_multi", "st_game_multi_instructions",
        "st_game_multi_instructions_out", "st_game_multi", "st_game_multi_win", "st_game_multi_mission_failed",
        "st_game_multi_win_out",
        // The front end's.
        "menu_box_init", "st_menubox_grow", "menu_cursor_init", "set_demo_mode",
        // The controllers'.
        "read_controllers", "validate_controllers", "seek_controller", "forget_controllers", "keyboard_to_gamepad",
        "emulate_analogue_to_dpad", "circle_to_square", "calibrate_controller", "calibrate_controller_stop"};

    // Prefix and expected endings side by side. Scripts and the room's code are complete names, so
    // what remains behind the prefix is the empty string.
    std::vector<std::pair<std::string, std::set<std::string>>> owners;
    owners.push_back({"vns_Room_room_init_Create", {""}});
    for (const Owner& o : objects)
        owners.push_back({std::string("vns_Object_") + o.name + "_", std::set<std::string>(o.code.begin(), o.code.end())});
    for (const char* s : scripts) owners.push_back({std::string("vns_Script_") + s, {""}});

    const CompiledGameCode& code = Vimble::GameCode();
    // One set per owner, by the same index as owners, filled with the endings that really occur in
    // the code table.
    std::vector<std::set<std::string>> seen(owners.size());
    int entries = 0;
    for (int32_t k = 0; k < code.entryCount; ++k) {
        const std::string name = code.entries[k].name;
        for (size_t o = 0; o < owners.size(); ++o) {
            if (!OwnedBy(name, owners[o].first)) continue;
            ++entries;
            seen[o].insert(name.substr(owners[o].first.size()));
            // An entry is called either as an event or as a script, so one of the two pointers is
            // enough.
            EXPECT_TRUE(code.entries[k].event || code.entries[k].script) << name << " has no function";
        }
    }
    for (size_t o = 0; o < owners.size(); ++o)
        EXPECT_EQ(seen[o], owners[o].second) << owners[o].first << ": the game data's entries";
    // The sets would swallow an entry that occurs twice, and the sum catches it: 77 object events,
    // 37 scripts and the room's creation code make 115. Adding an entry to the lists above means
    // raising this number too.
    EXPECT_EQ(entries, 115);
}

}  // namespace
