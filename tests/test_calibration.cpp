// Stick calibration on Vimble's own code: the scripts run as the lobby runs
// them (after the step's reading) with pads on SDL virtual controllers, the
// display's panels as the recording device got them, and the controller test
// room opened from the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Global.h"
#include "game/GameNumbers.h"
#include "tests/DrawnShapes.h"
#include "tests/VimbleGame.h"

namespace {

using gamecode::Value;
namespace N = Vimble::Numbers;
namespace O = GameIndex::Object;
using Vimble::global;
using Vimble::self;

constexpr int Menu = N::st_game_menu_multi;
// The size of the extremes a starting sweep writes for a player, negative on the low side and
// positive on the high one. A slot that has not swept holds twice this, so the tests can tell an
// untouched slot from a started one.
constexpr double Start = 0.467289719626168;
// The players' colours by slot, in the byte order the scripts use. The recorded shapes have the
// first and third bytes swapped: 16768132 is 0xFFDC84 and comes back as 0x84DCFF.
const int kColours[4] = {16768132, 496894, 1237926, 16230135};

// The test's own line of every font's characters, drawn by an object of the
// game whose Create and Draw the test replaces.
void NoCreate(CObjectInstance*, CObjectInstance*) {}
// Puts the characters at places known beforehand, so that Drawn can learn how their quads look and
// then read the game's own texts. The rows and spacings must match those Drawn gives to Learn.
void ReferenceDraw(CObjectInstance* s, CObjectInstance* o) {
    gamecode::Event event(s, o);
    // One character a call: "#" would break the line.
    const std::string characters = drawn::Glyphs::kCharacters;
    // Small fonts stand 8 apart on rows 1000 to 1040, big ones 16 apart on rows 1100 to 1180. The
    // lowest panel starts at 296, so these rows do not mix with the texts under test.
    for (int f = 0; f < 5; ++f)
        for (size_t i = 0; i < characters.size(); ++i) {
            // The skipped character still uses up its index, so the ones after it keep their place
            // at 8 or 16 times i.
            if (characters[i] == '#') continue;
            Vimble::draw_set_font(global.font[f]);
            Vimble::draw_text(8 * int(i), 1000 + 10 * f, characters.substr(i, 1));
            Vimble::draw_set_font(global.big_font[f]);
            Vimble::draw_text(16 * int(i), 1100 + 20 * f, characters.substr(i, 1));
        }
}

class Calibration : public VimbleGame {
protected:
    // The replacements are put in before the game opens, so the reference object runs with them.
    // Without options the game is held in its first room; with options it is free to change rooms,
    // which the controller test room needs.
    void Open(const std::string& script, const std::string& options = "") {
        Replace("vns_Object_obj_title_test_Create_0", NoCreate);
        Replace("vns_Object_obj_title_test_Draw_0", ReferenceDraw);
        if (options.empty()) StayInFirstRoom();
        ASSERT_TRUE(VimbleGame::Open(script, options));
        owner_ = First(O::obj_session);
        ASSERT_NE(owner_, nullptr);
    }
    // One frame, then what the lobby does after its reading: calibrate every player with a pad.
    void Frame(bool calibrate = true) {
        // The frame has to pass first, since the reading below takes the pad state that frame
        // brought. Passing false reads without calibrating, for the frame before a test has given
        // a player a pad.
        ASSERT_EQ(Step(), 1);
        auto as = As(owner_);
        Vimble::validate_controllers();
        Vimble::read_controllers(Menu);
        // Slots holding -1 or -2 are passed over here, so a test of how the script itself treats
        // them has to call calibrate_controller directly.
        if (calibrate)
            for (int i = 0; i < 4; ++i)
                if (Value(global.p[i]) >= 0) Vimble::calibrate_controller(i);
    }
    static double R(const Value& v) { return v.real(); }
    // The order is low x, high x, low y, high y, the same as Twice gives, so the two can be
    // compared whole.
    static std::vector<double> Extremes(int n) {
        return {R(global.min_lstick_x[n]), R(global.max_lstick_x[n]), R(global.min_lstick_y[n]),
                R(global.max_lstick_y[n])};
    }
    // The script function needs a running instance, and any will do. It gives the new instance's
    // id as a number, which is turned back into a pointer here.
    static CObjectInstance* Create(double x, double y, int object) {
        auto as = As(AnyInstance());
        return Instance_GetById(int(R(Vimble::instance_create(x, y, object))));
    }
    // Steps a frame with the reference line drawn too; the texts, circles and boxes it drew.
    void Drawn(std::vector<drawn::Text>* texts, std::vector<drawn::Circle>* circles, std::vector<drawn::Box>* boxes) {
        if (!reference_) reference_ = Create(0, 0, O::obj_title_test);
        // Clearing right before the step leaves one frame's shapes in the log, with the reference
        // line and the display's own drawing together.
        drawn::ClearLog();
        ASSERT_EQ(Step(), 1);
        const std::vector<drawn::Quad> quads = drawn::Quads();
        drawn::Glyphs glyphs;
        // Slots 0 to 4 take the small fonts and 5 to 9 the big ones, so a text read back with font
        // 6 was drawn in big_font[1].
        for (int f = 0; f < 5; ++f) {
            glyphs.Learn(quads, f, 1000 + 10 * f, 8);
            glyphs.Learn(quads, 5 + f, 1100 + 20 * f, 16);
        }
        // With no glyphs learnt no text could be read, and a check that a panel has no title would
        // pass for the wrong reason.
        ASSERT_FALSE(glyphs.Empty());
        *texts = glyphs.Read(quads);
        drawn::Shapes(circles, boxes);
    }
    CObjectInstance* owner_ = nullptr;
    CObjectInstance* reference_ = nullptr;
};

std::vector<double> Twice(double a, double b) { return {-a, a, -b, b}; }

// ---------------------------------------------------------------------------
// The scripts

TEST_F(Calibration, AClickStartsASweepRecordsTheExtremesASecondKeepsThemAThirdRestarts) {
    // The script's frames line up with the Frame calls below: attach, click, four pushes, click,
    // full left, click. Each push returns the axis before it to zero, so one frame moves the stick
    // in one direction.
    Open("pad 0 attach\nframe\npad 0 button leftstick down\nframe\npad 0 button leftstick up\n"
         "pad 0 axis leftx 1\nframe\npad 0 axis leftx 0\npad 0 axis lefty 1\nframe\npad 0 axis lefty 0\n"
         "pad 0 axis leftx -1\nframe\npad 0 axis leftx 0\npad 0 axis lefty -1\nframe\npad 0 axis lefty 0\n"
         "pad 0 button leftstick down\nframe\npad 0 button leftstick up\npad 0 axis leftx -1\nframe\n"
         "pad 0 axis leftx 0\npad 0 button leftstick down\nframe\npad 0 button leftstick up\nframe\n");
    Frame(false);
    {
        auto as = As(owner_);
        global.p[0] = 0;
    }
    Frame();  // the click, at rest
    EXPECT_EQ(R(global.p_cal[0]), 1);
    EXPECT_EQ(Extremes(0), Twice(Start, Start));
    EXPECT_EQ(Count(O::obj_hud_calibrate), 1);
    for (int f = 0; f < 4; ++f) Frame();  // right, down, left, up
    // SDL axes run from -32768 to 32767, so full right gives 32767/32768 and full left gives -1.
    // The y values are kept with the opposite sign: full down, 32767, becomes the low extreme
    // -32767/32768 and full up, -32768, becomes the high extreme 1.
    const std::vector<double> swept = {-1, 32767.0 / 32768, -32767.0 / 32768, 1};
    EXPECT_EQ(Extremes(0), swept);
    Frame();  // the second click ends it
    EXPECT_EQ(R(global.p_cal[0]), 0);
    Frame();  // full left while not calibrating: nothing recorded
    EXPECT_EQ(Extremes(0), swept);
    Frame();  // the third click starts again from the start values
    EXPECT_EQ(R(global.p_cal[0]), 1);
    EXPECT_EQ(Extremes(0), Twice(Start, Start));
    EXPECT_EQ(Count(O::obj_hud_calibrate), 1);
    EXPECT_EQ(Messages().find("ERROR"), std::string::npos);
}

TEST_F(Calibration, TheDeadZoneFollowsTheStickUntilItHoldsStillForTenSteps) {
    // A resting stick, or one only 0.05 off, keeps the starting 0.2 and settles in ten calls. A
    // stick held further out changes the dead zone first, so its timer reaches 10 one call later.
    const struct {
        double x;
        int settledAfter;
        double deadZone;
    } cases[] = {{1, 11, 0.6}, {0, 10, 0.2}, {0.05, 10, 0.2}, {-0.3, 11, 0.4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        Open("frame\n");
        Frame(false);
        auto as = As(owner_);
        // The state is set by hand: dead zone 0.2, timer 0, no sweep running. With the stick click
        // raised below, the first call of the loop starts the sweep.
        global.p[0] = 0, global.p_cal[0] = 0, global.p_deadzone_l[0] = 0.2, global.p_deadzone_timer[0] = 0;
        global.p_lstick_x[0] = c.x, global.p_lstick_y[0] = 0, global.p_stickl[0] = 1;
        int steps = 0;
        // The bound of 30 makes a timer that never gets to 10 fail the count below instead of
        // hanging the test.
        while (R(global.p_deadzone_timer[0]) < 10 && steps < 30) {
            Vimble::calibrate_controller(0);
            // The click must last for one call only, because a second call that still saw it would
            // end the sweep.
            global.p_stickl[0] = 0;
            ++steps;
        }
        EXPECT_EQ(steps, c.settledAfter);
        EXPECT_NEAR(R(global.p_deadzone_l[0]), c.deadZone, 1e-12);
        // Settled: the stick moving no longer changes it.
        global.p_lstick_x[0] = 0.45;
        Vimble::calibrate_controller(0);
        EXPECT_NEAR(R(global.p_deadzone_l[0]), c.deadZone, 1e-12);
        EXPECT_EQ(R(global.p_deadzone_timer[0]), 10);
        Close();
    }
}

TEST_F(Calibration, KeyboardPlayersAndEmptySlotsAreNeverCalibratedAndTwoStartsMakeOneDisplay) {
    Open("frame\n");
    Frame(false);
    auto as = As(owner_);
    for (double pad : {-2.0, -1.0}) {
        // The click and a full push are both set, so a slot that was wrongly accepted would show
        // it in its flag, its extremes or its dead zone.
        global.p[1] = pad, global.p_stickl[1] = 1, global.p_lstick_x[1] = 1;
        Vimble::calibrate_controller(1);
        EXPECT_EQ(R(global.p_cal[1]), 0) << pad;
        // Twice the start value is what a slot holds before its first sweep, so this shows that
        // nothing was written.
        EXPECT_EQ(Extremes(1), Twice(2 * Start, 2 * Start)) << pad;
        EXPECT_EQ(R(global.p_deadzone_l[1]), 0.2) << pad;
    }
    EXPECT_EQ(Count(O::obj_hud_calibrate), 0);
    // Slot 2 holds pad 1, so the globals must be indexed by player slot and not by pad number.
    global.p[0] = 0, global.p[2] = 1, global.p_stickl[0] = 1, global.p_stickl[2] = 1;
    Vimble::calibrate_controller(0);
    CObjectInstance* display = First(O::obj_hud_calibrate);
    Vimble::calibrate_controller(2);
    EXPECT_EQ(Count(O::obj_hud_calibrate), 1);
    // Comparing the pointer as well as the count rules out a second start that destroys the
    // display and makes another.
    EXPECT_EQ(First(O::obj_hud_calibrate), display);
    EXPECT_EQ(R(global.p_cal[0]), 1);
    EXPECT_EQ(R(global.p_cal[2]), 1);
    // Stopping clears only the flags.
    global.p_deadzone_timer[0] = 4;
    Vimble::calibrate_controller_stop();
    for (int n = 0; n < 4; ++n) EXPECT_EQ(R(global.p_cal[n]), 0) << n;
    EXPECT_EQ(R(global.p_deadzone_timer[0]), 4);
    EXPECT_EQ(Extremes(0), Twice(Start, Start));
    // Stopping does not remove the display. It goes by itself later, as the test with the 180
    // steps shows.
    EXPECT_EQ(Count(O::obj_hud_calibrate), 1);
}

// ---------------------------------------------------------------------------
// The display

struct Panel {
    int x, y;
};
// The top left corner of each player's panel by slot, two across and then two below. The positions
// in the display tests are offsets from these.
const Panel kPanels[4] = {{32, 16}, {464, 16}, {32, 296}, {464, 296}};

// Positions are compared exactly, so a text that is one pixel off counts as missing.
const drawn::Text* FindText(const std::vector<drawn::Text>& texts, float x, float y) {
    for (const drawn::Text& t : texts)
        if (t.left == x && t.top == y) return &t;
    return nullptr;
}

// The dots range over 0 to 18 across and 16 to 34 down from the panel's corner, so this window
// holds them with a margin. The circles stay in drawing order, which the callers rely on when they
// index the result.
std::vector<drawn::Circle> CirclesIn(const std::vector<drawn::Circle>& circles, const Panel& p) {
    std::vector<drawn::Circle> in;
    for (const drawn::Circle& c : circles)
        if (c.x >= p.x - 10 && c.x <= p.x + 30 && c.y >= p.y && c.y <= p.y + 50) in.push_back(c);
    return in;
}

TEST_F(Calibration, EachPlayerWithAControllerHasAPanelWithTheStickTheNumbersAndTheDeadZone) {
    Open("frame\n");
    Frame(false);
    {
        auto as = As(owner_);
        global.hud = -1;
        // Four different slot values: pad 0, -2, -1 and pad 3. The checks below expect a panel for
        // each of them except the -1 in slot 2.
        global.p[0] = 0, global.p[1] = -2, global.p[2] = -1, global.p[3] = 3;
        global.p_cal[0] = 1;
        for (int n = 0; n < 4; ++n) global.p_lstick_x[n] = 0, global.p_lstick_y[n] = 0;
        global.p_deadzone_l[3] = 0.6;
    }
    Create(0, 0, O::obj_hud_calibrate);
    std::vector<drawn::Text> texts;
    std::vector<drawn::Circle> circles;
    std::vector<drawn::Box> boxes;
    Drawn(&texts, &circles, &boxes);
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        const Panel& p = kPanels[n];
        const drawn::Text* title = FindText(texts, p.x, p.y);
        if (n == 2) {  // no controller, no panel
            EXPECT_EQ(title, nullptr);
            EXPECT_TRUE(CirclesIn(circles, p).empty());
            continue;
        }
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text, n == 0 ? "CALIBRATE" : "OK");
        // The big fonts start at slot 5 of the learnt glyphs, so player n is expected in
        // big_font[n + 1]; for n = 0 that is slot 6.
        EXPECT_EQ(title->font, 5 + n + 1) << "the player's big font";
        const char* lines[3] = {"V:0.00", "H:0.00", n == 3 ? "C:0.60" : "C:0.20"};
        for (int k = 0; k < 3; ++k) {
            const drawn::Text* line = FindText(texts, p.x + 22, p.y + 16 + 8 * k);
            ASSERT_NE(line, nullptr) << k;
            EXPECT_EQ(line->text, lines[k]);
            EXPECT_EQ(line->font, 0);
        }
        // The box in the player's colour, then the dots at its centre and the disc.
        bool box = false;
        // The expected colour is built by swapping the first and third bytes of the script colour.
        // The top byte of the recorded one is masked off, so opacity does not matter here.
        for (const drawn::Box& b : boxes)
            box |= b.left == p.x && b.top == p.y + 16 && b.right == p.x + 19 && b.bottom == p.y + 35 &&
                   (b.colour & 0xFFFFFF) == ((kColours[n] & 0xFF) << 16 | (kColours[n] & 0xFF00) |
                                             (kColours[n] >> 16 & 0xFF));
        EXPECT_TRUE(box);
        const std::vector<drawn::Circle> in = CirclesIn(circles, p);
        // In drawing order these are the coloured ring, the black calibrated dot, the mapped dot
        // and the dead zone disc.
        ASSERT_EQ(in.size(), 4u);
        for (const drawn::Circle& c : in) {
            // With the stick at rest the circles share the centre of the box: 9 across, and 16 + 9
            // = 25 down.
            EXPECT_FLOAT_EQ(c.x, p.x + 9);
            EXPECT_FLOAT_EQ(c.y, p.y + 25);
        }
        EXPECT_NEAR(in[0].r, 3, 1e-5);
        EXPECT_NEAR(in[1].r, 2, 1e-5);
        EXPECT_EQ(in[1].colour & 0xFFFFFF, 0u);
        // The disc's radius is 9 times the dead zone: 9 * 0.6 = 5.4 for player 3 and 9 * 0.2 = 1.8
        // for the others.
        EXPECT_NEAR(in[3].r, n == 3 ? 5.4 : 1.8, 1e-4);
        EXPECT_EQ(in[3].colour >> 24, 0x3Fu) << "a quarter opaque";
    }
}

TEST_F(Calibration, TheDotsFollowTheCalibratedStickOntoTheSquare) {
    // Offsets are from the panel's corner. On the diagonal the black dot stands at 9 + 9 *
    // 0.70710678 = 15.364 across and 25 + 6.364 = 31.364 down, while the mapped dot is pushed out
    // to the square's corner at 18, 34. The V line follows x and the H line follows y.
    const struct {
        double x, y;
        const char* v;
        const char* h;
        float blackX, blackY, mappedX, mappedY;
    } cases[] = {
        {32767.0 / 32768, 0, "V:+1.00", "H:0.00", 18, 25, 18, 25},
        {-0.5, 0, "V:-1.00", "H:0.00", 0, 25, 0, 25},
        {0.70710678 * 32767 / 32768, 0.70710678, "V:+1.00", "H:+1.00", 15.36396f, 31.36396f, 18, 34},
    };
    Open("frame\n");
    Frame(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        {
            auto as = As(owner_);
            global.p[0] = 0, global.p_cal[0] = 0;
            // The left extreme is only -0.5, so the sides must be scaled apart: a raw x of -0.5 is
            // full left and reads -1.00.
            global.max_lstick_x[0] = 32767.0 / 32768, global.min_lstick_x[0] = -0.5;
            global.max_lstick_y[0] = 1, global.min_lstick_y[0] = -32767.0 / 32768;
            global.p_lstick_x[0] = c.x, global.p_lstick_y[0] = c.y;
        }
        if (!First(O::obj_hud_calibrate)) Create(0, 0, O::obj_hud_calibrate);
        std::vector<drawn::Text> texts;
        std::vector<drawn::Circle> circles;
        std::vector<drawn::Box> boxes;
        Drawn(&texts, &circles, &boxes);
        const drawn::Text* v = FindText(texts, 54, 32);
        const drawn::Text* h = FindText(texts, 54, 40);
        ASSERT_NE(v, nullptr);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(v->text, c.v);
        EXPECT_EQ(h->text, c.h);
        const std::vector<drawn::Circle> in = CirclesIn(circles, kPanels[0]);
        ASSERT_EQ(in.size(), 4u);
        EXPECT_NEAR(in[0].x, 32 + c.mappedX, 1e-3);  // the coloured ring round the mapped dot
        EXPECT_NEAR(in[0].y, 16 + c.mappedY, 1e-3);
        EXPECT_NEAR(in[1].x, 32 + c.blackX, 1e-3);  // the black calibrated dot
        EXPECT_NEAR(in[1].y, 16 + c.blackY, 1e-3);
        EXPECT_NEAR(in[2].x, 32 + c.mappedX, 1e-3);
        EXPECT_NEAR(in[2].y, 16 + c.mappedY, 1e-3);
    }
}

TEST_F(Calibration, TheDisplayHidesTheHudAndGivesItBack180StepsAfterTheLastStop) {
    Open("frame\n");
    Frame(false);
    // Any instance with a visible flag serves as the HUD here, so a banner object is used.
    CObjectInstance* hud = Create(0, 0, O::obj_flashtext);
    {
        auto as = As(owner_);
        global.hud = hud->id;
        global.p[0] = 0, global.p_stickl[0] = 1;
        Vimble::calibrate_controller(0);
        // The click is taken back so that a later reading of it cannot end the sweep.
        global.p_stickl[0] = 0;
    }
    CObjectInstance* display = First(O::obj_hud_calibrate);
    ASSERT_NE(display, nullptr);
    EXPECT_FALSE(hud->visible);
    {
        auto as = As(owner_);
        global.hud = -1;  // another HUD meanwhile: the display gives back the one it hid
    }
    ASSERT_EQ(Step(100), 100);
    {
        auto as = As(display);
        EXPECT_EQ(R(self.timer), 0) << "waits while anyone calibrates";
    }
    {
        auto as = As(owner_);
        Vimble::calibrate_controller_stop();
    }
    // The check falls on both sides of the limit: the display is still there after 179 steps and
    // gone after one more.
    ASSERT_EQ(Step(179), 179);
    EXPECT_EQ(First(O::obj_hud_calibrate), display);
    EXPECT_FALSE(hud->visible);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Count(O::obj_hud_calibrate), 0);
    EXPECT_TRUE(hud->visible);
    EXPECT_EQ(R(global.hud), hud->id);
}

// ---------------------------------------------------------------------------
// The test room

class ControllerTestRoom : public Calibration {
protected:
    // The option makes the game go to the test room by itself, which takes some steps. The limit
    // of five makes a game that never arrives fail at the check below.
    void OpenRoom() {
        Open("pad 0 attach\npad 1 attach\nframe\n", "-controllertest");
        for (int k = 0; k < 5 && CurrentRoomIndex != GameIndex::Room::room_test; ++k) ASSERT_EQ(Step(), 1);
        ASSERT_EQ(CurrentRoomIndex, GameIndex::Room::room_test);
        factory_ = First(O::obj_factory);
        ASSERT_NE(factory_, nullptr);
    }
    double Next() {
        auto as = As(factory_);
        return R(self.next);
    }
    void SetNext(double v) {
        auto as = As(factory_);
        self.next = v;
    }
    // The release is set after the step, so the game sees it only in the next one. Pressing the
    // same button again needs a step in between.
    void Tap(int pad, int button) {
        pads.SetButton(pad, button, true);
        ASSERT_EQ(Step(), 1);
        pads.SetButton(pad, button, false);
    }
    // Every instance of an object, with where it stands.
    static std::vector<CObjectInstance*> All(int object) {
        // Callers take back() as the newest instance, so they rely on the order in which the
        // instances are visited.
        std::vector<CObjectInstance*> all;
        auto as = As(AnyInstance());
        for (gamecode::With with(object); with.next();) all.push_back(gamecode::g_context.self);
        return all;
    }
    CObjectInstance* factory_ = nullptr;
};

TEST_F(ControllerTestRoom, TheRoomRunsWithTheSessionsGlobalsAndOneSurfaceObject) {
    OpenRoom();
    EXPECT_EQ(Count(O::obj_application_surface), 1);
    EXPECT_NE(First(O::obj_session), nullptr);
    EXPECT_EQ(R(global.keyboard_player), -1);
    EXPECT_EQ(Count(O::obj_hud_calibrate), 1);
    // No presses: the corners are dealt out one a step.
    std::vector<double> next;
    for (int k = 0; k < 5; ++k) {
        // Only the first round sets the counter; the later ones write back its own value. The
        // recorded 0, 1, 2, 3, 0 shows it wrapping after the fourth corner.
        SetNext(k == 0 ? 0 : Next());
        next.push_back(Next());
        ASSERT_EQ(Step(), 1);
    }
    EXPECT_EQ(next, (std::vector<double>{0, 1, 2, 3, 0}));
    EXPECT_EQ(Messages().find("ERROR"), std::string::npos);
}

TEST_F(ControllerTestRoom, OAndUSpawnAtTheCornersAndYRaisesTwoBanners) {
    OpenRoom();
    Tap(0, SDL_CONTROLLER_BUTTON_B);  // claims pad 0 for player 1
    Tap(1, SDL_CONTROLLER_BUTTON_B);  // and pad 1 for player 2
    ASSERT_EQ(R(global.p[0]), 0);
    ASSERT_EQ(R(global.p[1]), 1);
    const int cosmonauts = Count(O::obj_cosmonaut), pilots = Count(O::obj_enemy_pilot);
    SetNext(0);
    Tap(0, SDL_CONTROLLER_BUTTON_A);
    ASSERT_EQ(Count(O::obj_cosmonaut), cosmonauts + 1);
    CObjectInstance* cosmonaut = All(O::obj_cosmonaut).back();
    // Made at the corner; in the two steps since it has started to fly, at most 1.2 a step.
    EXPECT_NEAR(cosmonaut->x, 160, 2.4);
    EXPECT_NEAR(cosmonaut->y, 90, 2.4);
    // The spawn takes corner 0 and the step deals out one more, so the counter goes from 0 to 2.
    EXPECT_EQ(Next(), 2);
    ASSERT_EQ(Step(), 1);  // A up again
    SetNext(0);
    // X is held down before the tap of A, so both presses arrive in the same step. The cosmonaut
    // takes corner 0 and the pilot corner 1, which is why the pilot stands at 270.
    pads.SetButton(0, SDL_CONTROLLER_BUTTON_X, true);
    Tap(0, SDL_CONTROLLER_BUTTON_A);
    pads.SetButton(0, SDL_CONTROLLER_BUTTON_X, false);
    ASSERT_EQ(Count(O::obj_enemy_pilot), pilots + 1);
    CObjectInstance* pilot = All(O::obj_enemy_pilot).back();
    EXPECT_NEAR(pilot->x, 160, 2.4);
    EXPECT_NEAR(pilot->y, 270, 2.4);
    // Two spawns and the step's own corner: 0 + 2 + 1 = 3.
    EXPECT_EQ(Next(), 3);
    // Player 2's buttons spawn nothing.
    const int banners = Count(O::obj_flashtext);
    for (int b : {SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_BUTTON_Y}) Tap(1, b);
    // Two more than at the start, because the step with X held also made a cosmonaut.
    EXPECT_EQ(Count(O::obj_cosmonaut), cosmonauts + 2);
    EXPECT_EQ(Count(O::obj_enemy_pilot), pilots + 1);
    EXPECT_EQ(Count(O::obj_flashtext), banners);
    // Y: a banner at the centre and GAME OVER 50 below it, in one colour of five.
    const std::set<std::vector<std::string>> texts = {{"HELLO", "MIRELA"}, {"FOO", "BAR"}, {"12000"},
                                                      {"25"}, {"QUORVANE", "VIMBLE"}, {"SMELL MY", "CHEESE!"}};
    // Text and colour may differ from press to press, so twelve rounds are made and each result
    // need only be one of the allowed ones.
    for (int k = 0; k < 12; ++k) {
        // The ids present before the press are kept, so that banners left from earlier rounds are
        // not taken for new ones.
        std::set<int> before;
        for (int object : {O::obj_flashtext, O::obj_game_over})
            for (CObjectInstance* i : All(object)) before.insert(i->id);
        Tap(0, SDL_CONTROLLER_BUTTON_Y);
        std::vector<CObjectInstance*> made;
        // Going through an object's instances also visits those of its child objects, so the exact
        // object_index is checked and an instance is not listed twice.
        for (int object : {O::obj_flashtext, O::obj_game_over})
            for (CObjectInstance* i : All(object))
                if (!before.count(i->id) && i->object_index == object) made.push_back(i);
        ASSERT_EQ(made.size(), 2u);
        CObjectInstance* banner = made[0]->object_index == O::obj_flashtext ? made[0] : made[1];
        CObjectInstance* over = made[0] == banner ? made[1] : made[0];
        EXPECT_EQ(banner->x, 320);
        EXPECT_EQ(banner->y, 180);
        EXPECT_EQ(over->object_index, O::obj_game_over);
        EXPECT_EQ(over->x, 320);
        EXPECT_EQ(over->y, 230);
        // Both must share one colour, so checking the banner against the allowed five below covers
        // the other instance as well.
        EXPECT_EQ(over->image_blend, banner->image_blend);
        const std::set<uint32_t> colours = {16777215, 16768132, 496894, 1237926, 16230135};
        EXPECT_EQ(colours.count(banner->image_blend), 1u) << banner->image_blend;
        auto as = As(banner);
        std::vector<std::string> lines;
        const Value text = self.text;
        for (int l = 0; l < int(R(Vimble::array_length_1d(text))); ++l) lines.push_back(text[l].text());
        EXPECT_EQ(texts.count(lines), 1u) << (lines.empty() ? "" : lines[0]);
        ASSERT_EQ(Step(), 1);  // Y up again
    }
}

}  // namespace
