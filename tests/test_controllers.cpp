// The controller scripts on Vimble's own code: each step runs them as the
// master controller's Step does (validate, seek for player 0 while it has
// nothing, read with the current state), with pads on SDL virtual controllers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "game/GameNumbers.h"
#include "tests/VimbleGame.h"

namespace {

using gamecode::Value;
namespace N = Vimble::Numbers;
namespace O = GameIndex::Object;
using Vimble::global;

// A state in which a held direction counts for one frame only, unlike the play states. Tests that
// count pulses or follow a claim pass it to Frame.
constexpr int Menu = N::st_game_menu_main;

// Each test opens a text script of pad and key lines and plays it step by step: one Step takes the
// lines up to the next "frame", and "wait n" stands for n of them. Between steps the tests write
// the run's globals, or call the controller functions directly, from inside an As(owner_) scope.
class VimbleControllers : public VimbleGame {
protected:
    // Opens the script, finds the first obj_session instance and gives the globals their start
    // values as that instance. Tests that loop over cases call it again for each one, so nothing a
    // former case left in the arrays set here carries over.
    void Start(const std::string& script) {
        StayInFirstRoom();
        ASSERT_TRUE(Open(script));
        owner_ = First(O::obj_session);
        ASSERT_NE(owner_, nullptr);
        auto as = As(owner_);
        // The run-wide start values, as the session's Create gives them.
        for (int n = 0; n < 4; ++n) {
            // -1 stands for a player with no device. The tests also meet 0 to 3 for a pad slot and
            // -2 for the keyboard.
            global.p[n] = -1;
            global.p_up[n] = 0, global.p_down[n] = 0;
            global.p_right[n] = 0, global.p_left[n] = 0, global.p_rs[n] = 0, global.p_stickl[n] = 0;
            global.p_lstick_x[n] = 0, global.p_lstick_y[n] = 0, global.p_o[n] = 0, global.p_u[n] = 0;
            global.p_y[n] = 0, global.p_a[n] = 0, global.p_ls[n] = 0, global.p_rst[n] = 0, global.p_lst[n] = 0;
            // The emulation test places the stick at exactly 0.2 to probe the edge of the dead
            // zone, so a change of this value needs a change there too.
            global.p_st[n] = 0, global.p_se[n] = 0, global.p_deadzone_l[n] = 0.2, global.p_cal[n] = 0;
        }
        // Player 0 alone gets start values for the emulated directions and latches, because the
        // tests read and write these arrays at index 0 only.
        global.p_axisl_up[0] = 0, global.p_axisl_down[0] = 0, global.p_axisl_left[0] = 0;
        global.p_axisl_right[0] = 0, global.p_lstick_x_latched[0] = 0, global.p_lstick_y_latched[0] = 0;
        global.keyboard_player = -1;
        global.control_interface = "XBOX";
        // The codes must agree with the scripts: "key down 38" holds key_up, and the key z is code
        // 90, key_cannon, which the tests read back through p_o.
        global.key_up = 38, global.key_down = 40, global.key_left = 37, global.key_right = 39;
        global.key_cannon = 90, global.key_megablast = 88, global.key_thrust = 67;
    }
    // One frame, then the master controller's controller calls; seek as the
    // master controller does unless told not to.
    void Frame(const Value& state, bool seek = true) {
        // The step goes first, so that this frame's script lines have reached the pads and keys
        // before the three calls look at them.
        ASSERT_EQ(Step(), 1);
        auto as = As(owner_);
        // The order matters. Validating first turns the slot of a pad that is gone into -1, which
        // lets player 0 seek in the same frame, and reading last means a fresh claim already has
        // its button in p_o in the step that made it.
        Vimble::validate_controllers();
        // Seeking is held back while player 0 has a device, because a seek for a player who owns a
        // pad can release it: a press on that pad means leaving.
        if (seek && global.p[0] == -1) Vimble::seek_controller(0);
        Vimble::read_controllers(state);
    }
    // The same frame without any script: for the scripts' direct tests.
    void Bare() { ASSERT_EQ(Step(), 1); }
    // Gives 1 when the player's assignment changed, whether by claiming or by leaving, and 0 when
    // nothing happened. Tests therefore check global.p as well, to tell the two apart.
    Value Seek(int player) {
        auto as = As(owner_);
        return Vimble::seek_controller(player);
    }
    // Set by Start, so Frame and Seek may be called only after it. Each Start looks the instance
    // up again in the run it has just opened.
    CObjectInstance* owner_ = nullptr;
};

// ---------------------------------------------------------------------------
// Reading

TEST_F(VimbleControllers, HeldDpadIsPressedOnceInMenusAndHeldInThePlayStates) {
    // The expected values are p_up over four frames of one unbroken hold. A pulse gives 1, 0, 0, 0
    // and a held direction 1, 1, 1, 1. Note that st_game_menu pulses although its name resembles
    // those of the play states.
    const struct {
        int state;
        std::vector<double> up;
    } cases[] = {{Menu, {1, 0, 0, 0}},          {N::st_game_arcade, {1, 1, 1, 1}},
                 {N::st_game_survival, {1, 1, 1, 1}}, {N::st_game_multi, {1, 1, 1, 1}},
                 {N::st_game_story, {1, 1, 1, 1}},    {N::st_game_menu, {1, 0, 0, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        Start("pad 0 attach\nframe\npad 0 button dpup down\nwait 4\n");
        // This frame plays the attach line only. Seeking is off so that the assignment below is
        // the test's own and not the result of a claim.
        Frame(c.state, false);
        {
            auto as = As(owner_);
            global.p[0] = 0;
        }
        std::vector<double> up;
        for (int f = 0; f < 4; ++f) {
            Frame(c.state);
            up.push_back(Value(global.p_up[0]).real());
        }
        EXPECT_EQ(up, c.up);
        // The run is closed and the pads detached for each case, so that "pad 0 attach" in the
        // next script starts again from no pads.
        Close();
        pads.DetachAll();
    }
}

TEST_F(VimbleControllers, FaceButtonsArePressedOnceEvenInPlayAndSticksReadRaw) {
    Start("pad 0 attach\nframe\npad 0 button a down\npad 0 axis leftx -1\npad 0 axis lefty 1\nwait 3\n"
          "pad 0 axis leftx 1\nframe\n");
    {
        Frame(N::st_game_arcade, false);
        auto as = As(owner_);
        global.p[0] = 0;
    }
    std::vector<double> o;
    for (int f = 0; f < 3; ++f) {
        Frame(N::st_game_arcade);
        o.push_back(Value(global.p_o[0]).real());
    }
    // Button a arrives in p_o as a single pulse although the state is a play state, where the
    // d-pad would repeat.
    EXPECT_EQ(o, (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(Value(global.p_lstick_x[0]).real(), -1);
    EXPECT_EQ(Value(global.p_lstick_y[0]).real(), 1);
    Frame(N::st_game_arcade);
    // An SDL axis runs from -32768 to 32767. Full left divided by 32768 is exactly -1, while full
    // right falls one unit short. The y axis checked above differs at that end: its full positive
    // deflection reads exactly 1.
    EXPECT_EQ(Value(global.p_lstick_x[0]).real(), 32767.0 / 32768.0);
}

TEST_F(VimbleControllers, NoPadAndNoKeyboardPlayerWritesNothing) {
    Start("key down 38\nkey down z\nwait 2\n");
    {
        auto as = As(owner_);
        // 7 is neither a button's 0 or 1 nor a stick position, so finding it afterwards shows that
        // the reading left these entries alone, rather than writing a 0 that happened to match.
        for (int n = 0; n < 4; ++n) global.p_up[n] = 7, global.p_o[n] = 7, global.p_lstick_x[n] = 7;
    }
    // Bare steps without the controller calls. Frame would seek for player 0, who could then claim
    // the keyboard with the held z, and the case without a keyboard player would be gone.
    Bare();
    auto as = As(owner_);
    Vimble::read_controllers(N::st_game_arcade);
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(Value(global.p_up[n]), Value(7));
        EXPECT_EQ(Value(global.p_o[n]), Value(7));
        EXPECT_EQ(Value(global.p_lstick_x[n]), Value(7));
    }
}

TEST_F(VimbleControllers, TheKeyboardPlayerReadsTheKeysAndNeverYOrA) {
    Start("frame\nkey down z\nkey down 38\nwait 3\n");
    Bare();
    {
        auto as = As(owner_);
        // -2 together with keyboard_player 0 is the pair a keyboard claim leaves behind. p_y and
        // p_a start at 1 so that the zeros expected below must have been written by the read.
        global.p[0] = -2, global.keyboard_player = 0, global.p_y[0] = 1, global.p_a[0] = 1;
    }
    std::vector<double> o, up;
    for (int f = 0; f < 3; ++f) {
        Frame(N::st_game_arcade);
        o.push_back(Value(global.p_o[0]).real());
        up.push_back(Value(global.p_up[0]).real());
        EXPECT_EQ(Value(global.p_y[0]), Value(0));
        EXPECT_EQ(Value(global.p_a[0]), Value(0));
    }
    EXPECT_EQ(o, (std::vector<double>{1, 0, 0})) << "Z fires once, even in play";
    EXPECT_EQ(up, (std::vector<double>{1, 1, 1}));
}

TEST_F(VimbleControllers, AKeyboardPlayerWithAPadKeepsThePadsUpWhenTheKeyIsNotHeld) {
    Start("pad 0 attach\nframe\npad 0 button dpup down\nwait 2\n");
    Frame(N::st_game_arcade, false);
    {
        auto as = As(owner_);
        // The player has both devices here: pad slot 0 and the keyboard. The up key is not held,
        // and its reading must not put a 0 over the 1 that came from the pad.
        global.p[0] = 0, global.keyboard_player = 0;
    }
    Frame(N::st_game_arcade);
    EXPECT_EQ(Value(global.p_up[0]), Value(1));
    Frame(N::st_game_arcade);
    EXPECT_EQ(Value(global.p_up[0]), Value(1));
}

// A player whose pad goes while a direction is held keeps nothing of it.
TEST_F(VimbleControllers, APadUnpluggedWhileHeldInPlayLeavesItsPlayerCleared) {
    Start("pad 0 attach\nframe\npad 0 button dpup down\npad 0 button rightshoulder down\npad 0 axis lefty -1\n"
          "wait 2\npad 0 detach\nwait 2\n");
    Frame(N::st_game_arcade, false);
    {
        auto as = As(owner_);
        global.p[0] = 0;
    }
    Frame(N::st_game_arcade);
    Frame(N::st_game_arcade);
    EXPECT_EQ(Value(global.p_up[0]), Value(1));
    EXPECT_EQ(Value(global.p_rs[0]), Value(1));
    // The first frame after the detach. Seeking is off, so the -1 below is what validation left
    // and no new claim can cover it.
    Frame(N::st_game_arcade, false);
    EXPECT_EQ(Value(global.p[0]), Value(-1));
    // The latch is checked with the directions because a set latch holds back further pulses both
    // ways until the stick returns inside the dead zone. Left at 1, it would swallow the next
    // pad's first push.
    for (const Value& v : {Value(global.p_up[0]), Value(global.p_rs[0]), Value(global.p_lstick_y[0]),
                           Value(global.p_axisl_up[0]), Value(global.p_lstick_y_latched[0])})
        EXPECT_EQ(v, Value(0));
}

// ---------------------------------------------------------------------------
// Assignment

TEST_F(VimbleControllers, PlayerZeroClaimsByButtonDpadOrAStickPastPointFour) {
    // The stick has to pass 0.4 in either direction: 0.4 itself is not enough, 0.41 and -0.41 are.
    // The back button is a button that does not claim.
    const struct {
        const char* lines;
        bool claims;
    } cases[] = {{"pad 0 axis leftx 0.4\n", false},   {"pad 0 axis leftx 0.41\n", true},
                 {"pad 0 axis lefty -0.41\n", true},  {"pad 0 button dpdown down\n", true},
                 {"pad 0 button leftshoulder down\n", true}, {"pad 0 button back down\n", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        Start(std::string("pad 0 attach\nframe\n") + c.lines + "frame\n");
        Bare();
        Bare();
        EXPECT_EQ(Seek(0), Value(c.claims ? 1 : 0));
        EXPECT_EQ(Value(global.p[0]), Value(c.claims ? 0 : -1));
        if (c.claims) { EXPECT_STREQ(Value(global.control_interface).text(), "XBOX"); }
        Close();
        pads.DetachAll();
    }
}

TEST_F(VimbleControllers, APlayerLeavesByAPressOnItsOwnPadButNotByItsStick) {
    Start("pad 0 attach\npad 1 attach\npad 2 attach\nframe\npad 2 axis leftx 0.9\nframe\npad 2 axis leftx 0\n"
          "frame\npad 2 button a down\nframe\n");
    Bare();
    {
        auto as = As(owner_);
        // Three players on their own pads, so the seek for player 2 below is made by somebody who
        // already owns a slot.
        global.p[0] = 0, global.p[1] = 1, global.p[2] = 2;
    }
    Bare();
    EXPECT_EQ(Seek(2), Value(0)) << "its own stick";
    EXPECT_EQ(Value(global.p[2]), Value(2));
    Bare();
    // Two steps: the first brings the stick back to 0, the second presses button a. Only the press
    // releases the pad, and the seek reports that change with 1 although the player ends with
    // nothing.
    Bare();
    EXPECT_EQ(Seek(2), Value(1));
    EXPECT_EQ(Value(global.p[2]), Value(-1));
}

TEST_F(VimbleControllers, APadAndAKeyInOneStepGiveThePadAndTheKeyboardIsHeldByItsPlayer) {
    Start("pad 0 attach\nframe\npad 0 button a down\nkey down z\nframe\n");
    Bare();
    Bare();
    EXPECT_EQ(Seek(0), Value(1));
    EXPECT_EQ(Value(global.p[0]), Value(0));
    // The pad wins when both devices ask in one step. keyboard_player stays at -1, so the keyboard
    // remains free for somebody else to claim.
    EXPECT_EQ(Value(global.keyboard_player), Value(-1));
    EXPECT_STREQ(Value(global.control_interface).text(), "XBOX");
}

TEST_F(VimbleControllers, TheKeyboardIsClaimedKeptAndForgotten) {
    Start("frame\nkey press z\nframe\nkey press x\nframe\n");
    Bare();
    Bare();
    EXPECT_EQ(Seek(0), Value(1));
    EXPECT_EQ(Value(global.p[0]), Value(-2));
    EXPECT_EQ(Value(global.keyboard_player), Value(0));
    EXPECT_STREQ(Value(global.control_interface).text(), "KEYS");
    Bare();
    // The press of x in this step would be a claim if the keyboard were free. keyboard_player
    // already names player 0, so player 1 gets nothing.
    EXPECT_EQ(Seek(1), Value(0)) << "player 0 holds the keyboard";
    auto as = As(owner_);
    // validate never drops the keyboard player, even holding a pad index that is gone.
    global.p[0] = 3;
    Vimble::validate_controllers();
    EXPECT_EQ(Value(global.p[0]), Value(3));
    // The loop over the four players counts in a variable of the calling instance, which therefore
    // still holds 4 after the call.
    EXPECT_EQ(Value(Vimble::self.i), Value(4));
    global.p_up[2] = 1, global.p_st[2] = 1;
    Vimble::forget_controllers();
    EXPECT_EQ(Value(global.keyboard_player), Value(-1));
    for (int n = 0; n < 4; ++n) EXPECT_EQ(Value(global.p[n]), Value(-1));
    EXPECT_EQ(Value(global.p_up[2]), Value(0));
    EXPECT_EQ(Value(global.p_st[2]), Value(1)) << "start is not among the arrays forgotten";
    EXPECT_STREQ(Value(global.control_interface).text(), "KEYS");
}

TEST_F(VimbleControllers, PlayerZeroNeverTakesAnotherPlayersPad) {
    Start("pad 0 attach\npad 1 attach\nframe\npad 0 button a down\nframe\npad 1 button a down\nframe\n");
    Bare();
    {
        auto as = As(owner_);
        // Player 1 owns slot 0, so the first press on pad 0 must not move it to player 0. The
        // later press on pad 1 finds a free slot and gives player 0 the index 1.
        global.p[1] = 0;
    }
    Bare();
    EXPECT_EQ(Seek(0), Value(0));
    EXPECT_EQ(Value(global.p[0]), Value(-1));
    Bare();
    EXPECT_EQ(Seek(0), Value(1));
    EXPECT_EQ(Value(global.p[0]), Value(1));
}

TEST_F(VimbleControllers, AFifthPadIsNeverClaimed) {
    Start("pad 0 attach\npad 1 attach\npad 2 attach\npad 3 attach\npad 4 attach\nframe\npad 4 button a down\n"
          "pad 4 axis leftx 1\nwait 3\n");
    // One frame for the attach lines and three with the button and stick of the fifth pad held.
    // The first four pads fill slots 0 to 3, so its input belongs to no slot a player could hold.
    for (int f = 0; f < 4; ++f) Frame(Menu);
    EXPECT_EQ(Value(global.p[0]), Value(-1));
    for (int n = 1; n < 4; ++n) EXPECT_EQ(Seek(n), Value(0)) << n;
}

TEST_F(VimbleControllers, PlayerZerosPadUnpluggedIsDroppedThenClaimableAgain) {
    Start("pad 0 attach\nframe\npad 0 button a down\nframe\npad 0 detach\nwait 2\npad 1 attach\nframe\n"
          "pad 1 button a down\nframe\n");
    Frame(Menu);
    Frame(Menu);
    EXPECT_EQ(Value(global.p[0]), Value(0));
    // The detach reaches the game here and validation drops the slot. The next two frames are the
    // second detached one and the one that attaches pad 1; the press that claims follows in the
    // sixth.
    Frame(Menu);
    EXPECT_EQ(Value(global.p[0]), Value(-1));
    Frame(Menu);
    Frame(Menu);
    EXPECT_EQ(Value(global.p[0]), Value(-1));
    Frame(Menu);
    EXPECT_EQ(Value(global.p[0]), Value(0)) << "the new pad takes the free slot 0";
    EXPECT_EQ(Value(global.p_o[0]), Value(1)) << "read in the step that claimed it";
}

// ---------------------------------------------------------------------------
// Emulation

TEST_F(VimbleControllers, StickHeldUpFiresOnceAndFullUpToFullDownGivesNoDownPulse) {
    Start("pad 0 attach\nframe\npad 0 axis lefty -1\nwait 30\npad 0 axis lefty 1\nwait 2\npad 0 axis lefty 0\n"
          "frame\npad 0 axis lefty 1\nframe\n");
    Frame(Menu, false);
    {
        auto as = As(owner_);
        global.p[0] = 0;
    }
    int ups = 0, downs = 0;
    // The 32 frames cover 30 with the stick full up and 2 full down. The jump from one end to the
    // other never passes through the dead zone, so the latch stays set and no down pulse is due.
    for (int f = 0; f < 32; ++f) {
        Frame(Menu);
        ups += Value(global.p_axisl_up[0]).integer();
        downs += Value(global.p_axisl_down[0]).integer();
        if (f == 0) { EXPECT_EQ(Value(global.p_axisl_up[0]), Value(1)); }
    }
    EXPECT_EQ(ups, 1);
    EXPECT_EQ(downs, 0);
    Frame(Menu);  // back inside the dead zone
    Frame(Menu);
    EXPECT_EQ(Value(global.p_axisl_down[0]), Value(1));
}

TEST_F(VimbleControllers, EmulationAtTheDeadZoneNeitherFiresNorReleasesAndDiagonalsFireBoth) {
    Start("");
    Bare();
    auto as = As(owner_);
    // Both axes sit exactly on the dead zone. The emulation fires strictly outside it and releases
    // strictly inside it, so at the edge a clear latch stays clear and a set one stays set.
    global.p_lstick_y[0] = -0.2, global.p_lstick_x[0] = 0.2;
    Vimble::emulate_analogue_to_dpad(0);
    EXPECT_EQ(Value(global.p_axisl_up[0]), Value(0));
    EXPECT_EQ(Value(global.p_axisl_right[0]), Value(0));
    global.p_lstick_y_latched[0] = 1;
    Vimble::emulate_analogue_to_dpad(0);
    EXPECT_EQ(Value(global.p_lstick_y_latched[0]), Value(1)) << "not released at the edge";
    global.p_lstick_y_latched[0] = 0;
    // Positive y is down and negative x is left. Each axis has its own latch, so one call fires
    // both, and the second call with the same stick clears both pulses.
    global.p_lstick_y[0] = 0.5, global.p_lstick_x[0] = -0.5;
    Vimble::emulate_analogue_to_dpad(0);
    EXPECT_EQ(Value(global.p_axisl_down[0]), Value(1));
    EXPECT_EQ(Value(global.p_axisl_left[0]), Value(1));
    EXPECT_EQ(Value(global.p_axisl_up[0]), Value(0));
    Vimble::emulate_analogue_to_dpad(0);
    EXPECT_EQ(Value(global.p_axisl_down[0]), Value(0));
    EXPECT_EQ(Value(global.p_axisl_left[0]), Value(0));
}

// ---------------------------------------------------------------------------
// Circle to square

Value Vec(double x, double y) {
    // Builds the array [x, y] by writing row 0, columns 0 and 1, the elements that out[0] and
    // out[1] read back from a result.
    Value v;
    ScriptValue_Assign(gamecode::ElementForWrite(v.raw(), 0, 0), Value(x).raw());
    ScriptValue_Assign(gamecode::ElementForWrite(v.raw(), 0, 1), Value(y).raw());
    return v;
}

TEST_F(VimbleControllers, CircleToSquareCarriesTheDiscOntoTheSquare) {
    // With exponent 0 the expected point is the input times its length over its larger coordinate:
    // (0.6, 0.8) has length 1, and 1 / 0.8 gives (0.75, 1). Another exponent blends by length to
    // that power: (0.3, 0.4) has length 0.5 and square (0.375, 0.5), so exponent 1 goes half way,
    // to (0.3375, 0.45), and exponent 2 a quarter, to (0.3188, 0.425).
    const struct {
        double x, y, exponent, mx, my, tolerance;
    } cases[] = {
        {1, 0, 0, 1, 0, 1e-9},          {0, 1, 0, 0, 1, 1e-9},
        {0, -1, 0, 0, -1, 1e-9},        {-1, 0, 0, -1, 0, 1e-9},
        {0.6, 0.8, 0, 0.75, 1, 1e-6},   {0.7071, 0.7071, 0, 0.99999, 0.99999, 1e-5},
        {0.5, 0.5, 0, 0.7071, 0.7071, 1e-4}, {0, 0, 0, 0, 0, 0},
        {0.2, 0.1, 0, 0.2236, 0.1118, 1e-4}, {1.5, -0.2, 0, 1, -0.204, 1e-3},
        {-1.5, 0, 0, -1, 0, 1e-9},      {0.3, 0.4, 1, 0.3375, 0.45, 1e-4},
        {0.3, 0.4, 2, 0.3188, 0.425, 1e-4}, {0.6, 0.8, 1, 0.75, 1, 1e-6},
        // A negative exponent at the centre would blend by an infinite weight.
        {0, 0, -1, 0, 0, 0},
    };
    Start("");
    Bare();
    auto as = As(owner_);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ") exponent " << c.exponent);
        const Value out = Vimble::circle_to_square(Vec(c.x, c.y), c.exponent);
        EXPECT_NEAR(out[0].real(), c.mx, c.tolerance);
        EXPECT_NEAR(out[1].real(), c.my, c.tolerance);
    }
    EXPECT_EQ(Messages().find("ERROR"), std::string::npos);
}

TEST_F(VimbleControllers, CircleToSquareLeavesItsArraysOnTheCallerAndTheArgumentAlone) {
    Start("");
    Bare();
    auto as = As(owner_);
    const Value vec = Vec(1.5, 0.25);
    const Value square = Vimble::circle_to_square(vec, 0);
    EXPECT_EQ(vec[0], Value(1.5)) << "the caller's array is not written";
    // The input is clamped to 1 in the instance's own in_vec, which is why the caller's vec still
    // reads 1.5.
    EXPECT_EQ(Value(Vimble::self.in_vec[0]), Value(1));
    EXPECT_EQ(Value(Vimble::self.sq_vec[0]), square[0]);
    EXPECT_EQ(Value(Vimble::self.sq_vec[1]), square[1]);
    const Value blended = Vimble::circle_to_square(Vec(0.3, 0.4), 1);
    EXPECT_EQ(Value(Vimble::self.out_vec[0]), blended[0]);
    // sq_vec keeps the point before blending, 0.3 * 0.5 / 0.4 = 0.375, while out_vec holds the
    // blended one that was returned.
    EXPECT_NEAR(Value(Vimble::self.sq_vec[0]).real(), 0.375, 1e-6);
    // The result is a value: the next call's writes do not reach it.
    Vimble::circle_to_square(Vec(0, 1), 0);
    // From the clamped input (1, 0.25): its length is 1.0308, and 0.25 * 1.0308 = 0.2577. Two more
    // calls have rewritten sq_vec since then.
    EXPECT_NEAR(square[1].real(), 0.2577, 1e-4);
}

TEST_F(VimbleControllers, CircleToSquareOnWildReadingsStaysInsideTheSquareOrNaN) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double wild[] = {nan, inf, -inf, 1e300, -1e300, 0.5};
    Start("");
    Bare();
    auto as = As(owner_);
    for (double x : wild) {
        for (double y : wild) {
            for (double exponent : {0.0, 1.0, -2.0}) {
                SCOPED_TRACE(testing::Message() << x << ", " << y << " exponent " << exponent);
                const Value out = Vimble::circle_to_square(Vec(x, y), exponent);
                for (int k = 0; k < 2; ++k) {
                    const double v = out[k].real();
                    // NaN fails every comparison, so it needs its own test. An infinity is not let
                    // through: it is not NaN and lies outside the range.
                    EXPECT_TRUE(std::isnan(v) || (v >= -1 && v <= 1)) << v;
                }
            }
        }
    }
    EXPECT_EQ(Messages().find("ERROR"), std::string::npos);
}

}  // namespace
