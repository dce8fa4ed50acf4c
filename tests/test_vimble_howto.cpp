// Vimble's how-to-play screen through the real main loop: reached from the
// main menu (HOW TO PLAY), opened and driven by a stand-in for the controller's
// information-screen state that does what that state does (box, the screen at
// step 40, left/right/confirm from step 71), then its fade-in, page turns, the
// bottom line and its cursor, the pages of each controller kind and leaving.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/IO/Linux/LoadSave.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Graphics/Graphics_Display.h"
#include "System/Window/Window.h"
#include "game/GameNumbers.h"
#include "tests/BuiltinCall.h"
#include "tests/GLTestSupport.h"
#include "tests/VimbleGame.h"
#include "tools/FrameShot/FrameShot.h"

namespace {

using gamecode::Value;
using gamecode::Script;
using gamecode::With;
namespace Object = GameIndex::Object;
namespace N = Vimble::Numbers;
using Vimble::global;
using Vimble::self;

// The logos end on a fixed frame: the master room's first step.
constexpr int F = 696;
constexpr int Controller = 100004;

std::string Wait(int frames) { return "wait " + std::to_string(frames) + "\n"; }
std::string Press(int at, int& from, const std::string& key) {
    std::string s = Wait(at - from) + "key down " + key + "\nframe\nkey up " + key + "\n";
    from = at + 1;
    return s;
}

// The information screen as the controller runs it for how to play: the title
// stays, the box opens at once, the screen comes at step 40 and the buttons
// work from step 71; BACK leaves for the main menu's state.
ScriptValue* InfoScreen(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc, ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    if (self.state_time == 0 && Vimble::instance_exists(Object::obj_title)) self.state_time = 10;
    if (self.state_time == 10 &&
        !Vimble::menu_box_init(self.st_prop5, self.st_prop6, self.st_prop0, self.st_prop1, 30))
        self.state_time = 40;
    if (self.state_time == 40 && !Vimble::instance_exists(self.st_prop2)) {
        global.menu_box_text = Vimble::instance_create(0, 0, self.st_prop2);
        const Value first = self.st_prop3;
        for (With with(gamecode::integer(global.menu_box_text)); with.next();) self.page = first;
    }
    if (self.state_time > 70) {
        const Value text = global.menu_box_text;
        Value pages, page, sel;
        for (With with(gamecode::integer(text)); with.next();) {
            pages = self.pages;
            page = self.page;
            sel = self.item_selected;
        }
        const bool first = pages > 1 && page == 0, last = pages > 1 && page == pages - 1;
        const bool left = global.p_left[0] > 0.5, right = global.p_right[0] > 0.5;
        const bool stickLeft = global.p_axisl_left[0] > 0.5, stickRight = global.p_axisl_right[0] > 0.5;
        if (pages > 1 && (left ^ right ^ stickLeft ^ stickRight)) {
            const bool toLeft = right == stickRight;
            if (first) sel = toLeft ? 0 : 2;
            else if (last) sel = toLeft ? 0 : 1;
            else sel = toLeft ? (sel - 1 < 0 ? Value(0) : sel - 1) : (sel + 1 > 2 ? Value(2) : sel + 1);
            for (With with(gamecode::integer(text)); with.next();) self.item_selected = sel;
        }
        if (global.p_o[0] > 0.5) {
            switch (gamecode::integer(sel)) {
            case 2:
                for (With with(gamecode::integer(text)); with.next();) self.page = self.page + 1;
                break;
            case 1:
                for (With with(gamecode::integer(text)); with.next();) self.page = self.page - 1;
                break;
            case 0:
                self.next_state = N::st_game_infoscreen_out;
                return script.Return(0);
            default:
                break;
            }
        }
    }
    return script.Return(1);
}

// Leaving: the screen told to fade; the rest is the main menu's business.
ScriptValue* InfoScreenOut(CObjectInstance* s, CObjectInstance* o, ScriptValue* result, int argc,
                           ScriptValue** argv) {
    Script script(s, o, result, argc, argv);
    if (self.state_time == 0)
        for (With with(gamecode::integer(global.menu_box_text)); with.next();) self.fade = 1;
    return script.Return(1);
}

class VimbleHowTo : public VimbleGame {
protected:
    void SetUp() override {
        VimbleGame::SetUp();
        Replace("vns_Script_st_game_infoscreen", InfoScreen);
        Replace("vns_Script_st_game_infoscreen_out", InfoScreenOut);
    }
    static double R(const Value& v) { return v.real(); }
    static CObjectInstance* Of(int id) { return Instance_GetById(id); }
    static CObjectInstance* Screen() { return First(Object::obj_instructions); }
    template <typename V>
    static double Var(CObjectInstance* i, const V& var) {
        auto as = As(i);
        return R(var);
    }
    template <typename V>
    static void Set(CObjectInstance* i, const V& var, const Value& value) {
        auto as = As(i);
        var = value;
    }
    static double StateTime() { return Var(Of(Controller), self.state_time); }

    // Down then Z on the main menu (the keyboard becomes player one's); extra
    // lines follow. Steps to the screen's creation: false if it never comes.
    bool OpenScreen(const std::string& more = "", int* from = nullptr) {
        int at = 0;
        std::string script = Press(F + 91, at, "40");
        script += Press(F + 93, at, "z");
        if (from) *from = at;
        if (!Open(script + more)) return false;
        while (!Screen()) {
            if (Step() != 1 || frame() > F + 200) return false;
        }
        return true;
    }
    // Steps until the screen stands fully shown.
    bool Settle(int limit = 40) {
        for (int k = 0; k < limit; ++k) {
            CObjectInstance* screen = Screen();
            if (screen && Var(screen, self.alpha) == 1 && Var(screen, self.page) == Var(screen, self.page_shown) &&
                Var(screen, self.page_fade) == 0)
                return true;
            if (Step() != 1) return false;
        }
        return false;
    }
    static void Cursor(int* x, int* y) {
        CObjectInstance* cursor = First(Object::obj_cursor);
        *x = cursor ? static_cast<int>(cursor->x) : -1;
        *y = cursor ? static_cast<int>(cursor->y) : -1;
    }
};

TEST_F(VimbleHowTo, TheScreenComesAtStepFortyWithItsTitleAndFadesInOverThirtyOneSteps) {
    ASSERT_TRUE(OpenScreen());
    EXPECT_EQ(StateTime(), 41);  // made in the state's run at 40
    CObjectInstance* screen = Screen();
    EXPECT_EQ(screen->x, 0);
    EXPECT_EQ(screen->y, 0);
    EXPECT_EQ(R(global.menu_box_text), screen->id);
    EXPECT_EQ(Var(screen, self.pages), 15);
    EXPECT_EQ(Var(screen, self.page), 0);
    EXPECT_EQ(Var(screen, self.y_cursor), 279);
    // The box stands as the state asked: 506 x 131 about (320, 234).
    CObjectInstance* box = First(Object::obj_menu_box);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->x, 320);
    EXPECT_EQ(box->y, 234);
    EXPECT_EQ(Var(box, self.width), 506);
    EXPECT_EQ(Var(box, self.height), 131);
    // The title wipe: centred in the view at 196, "INSTRUCTIONS" in the plain big font, replaying every 60 steps.
    CObjectInstance* wipe = First(Object::obj_uber_text_wipe);
    ASSERT_NE(wipe, nullptr);
    EXPECT_EQ(Var(screen, self.title_wipe), wipe->id);
    EXPECT_EQ(wipe->x, 320);
    EXPECT_EQ(wipe->y, 196);
    {
        auto as = As(wipe);
        EXPECT_EQ(Value(self.text), Value("INSTRUCTIONS"));
        EXPECT_EQ(Value(self.font[0]), Value(global.big_font[0]));
        EXPECT_EQ(R(self.period), 60);
        // The wipe's own font array, not the global one of the same name.
        EXPECT_EQ(R(Vimble::array_length_1d(self.font)), 1);
        EXPECT_EQ(R(Vimble::array_length_1d(global.font)), 5);
    }
    // The screen's own steps, counted by its timer: nothing shows for 16, then
    // a fifteenth more each step, exactly opaque at 31.
    for (int guard = 0; guard < 40; ++guard) {
        const double timer = Var(screen, self.timer), alpha = Var(screen, self.alpha);
        const int n = timer == 0 ? (alpha == 1 ? 31 : 0) : 31 - static_cast<int>(timer);
        if (n >= 31) break;
        if (n <= 16) {
            EXPECT_EQ(alpha, 0) << n;
        } else {
            EXPECT_NEAR(alpha, (n - 16) / 15.0, 1e-12) << n;
        }
        ASSERT_EQ(Step(), 1);
    }
    EXPECT_EQ(Var(screen, self.alpha), 1);
    EXPECT_EQ(Var(screen, self.page_fade), 0);
    EXPECT_EQ(Var(screen, self.page_shown), 0);
    // The first Draw put the cursor beside NEXT PAGE.
    EXPECT_EQ(Var(screen, self.item_selected), 2);
    int x, y;
    Cursor(&x, &y);
    EXPECT_EQ(x, 474);
    EXPECT_EQ(y, 279);
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Close(), 0);
}

// Left and right through the state, and the Draw moving a selection off a hidden item.
TEST_F(VimbleHowTo, TheButtonsFollowLeftAndRightAndTheEndsHideTheirItem) {
    int from = 0;
    // Screen at about F + 135; buttons from F + 166. Right, left on page 0.
    std::string keys = Press(F + 180, from = F + 94, "39");
    keys += Press(F + 182, from, "37");
    ASSERT_TRUE(OpenScreen(keys));
    CObjectInstance* screen = Screen();
    ASSERT_TRUE(StepTo(F + 180));
    Set(screen, self.item_selected, Value(0));
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Var(screen, self.item_selected), 2);
    ASSERT_TRUE(StepTo(F + 183));
    EXPECT_EQ(Var(screen, self.item_selected), 0);
    int x, y;
    Cursor(&x, &y);
    EXPECT_EQ(x, 78);
    EXPECT_EQ(y, 279);
    // On page 0 a selection of PREV PAGE moves to BACK in the next Draw.
    Set(screen, self.item_selected, Value(1));
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Var(screen, self.item_selected), 0);
    // The last page: NEXT PAGE is hidden, its selection becomes BACK in the same frame.
    Set(screen, self.page, Value(14));
    Set(screen, self.item_selected, Value(2));
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Var(screen, self.item_selected), 0);
    Cursor(&x, &y);
    EXPECT_EQ(x, 78);
    // A middle page keeps every selection; an item outside 0..2 leaves the cursor where it is.
    Set(screen, self.page, Value(7));
    for (int sel : {1, 2, 0}) {
        Set(screen, self.item_selected, Value(sel));
        ASSERT_EQ(Step(), 1);
        EXPECT_EQ(Var(screen, self.item_selected), sel);
        Cursor(&x, &y);
        const int want[] = {78, 315, 474};
        EXPECT_EQ(x, want[sel]);
    }
    Set(screen, self.item_selected, Value(5));
    ASSERT_EQ(Step(), 1);
    Cursor(&x, &y);
    EXPECT_EQ(x, 78);
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Close(), 0);
}

// The state's table on the ends (right on page 0 gives NEXT PAGE, right on the
// last gives PREV PAGE), then confirms: a page turn takes 31 steps, and a
// confirm past the last page keeps the last page, with no fade and no error.
TEST_F(VimbleHowTo, ConfirmsTurnPagesInThirtyOneStepsAndStopAtTheLast) {
    int from = F + 94;
    std::string keys = Press(F + 200, from, "z");        // page 0 -> 1
    keys += Press(F + 240, from, "39");                  // middle page: right from 2 stays 2
    keys += Press(F + 300, from, "39");                  // last page (set by the test): right gives 1
    keys += Press(F + 310, from, "39");                  // and again: still 1
    keys += Press(F + 400, from, "z");                   // confirm NEXT PAGE on the last page (selection set)
    keys += Press(F + 402, from, "z");
    ASSERT_TRUE(OpenScreen(keys));
    CObjectInstance* screen = Screen();
    ASSERT_TRUE(StepTo(F + 200));
    ASSERT_TRUE(Settle());
    ASSERT_EQ(Var(screen, self.item_selected), 2);
    ASSERT_EQ(Step(), 1);  // the confirm: page 1, the cross-fade starts
    EXPECT_EQ(Var(screen, self.page), 1);
    int steps = 0;
    bool switched = false;
    while (!(Var(screen, self.alpha) == 1 && Var(screen, self.page_shown) == 1 && Var(screen, self.page_fade) == 0)) {
        const double alpha = Var(screen, self.alpha);
        const double shown = Var(screen, self.page_shown);
        const int n = 31 - static_cast<int>(Var(screen, self.timer));
        if (n <= 15) {
            EXPECT_NEAR(alpha, 1 - n / 15.0, 1e-12) << n;
        }
        if (n < 15) {
            EXPECT_EQ(shown, 0) << n;
        }
        if (n == 15) switched = shown == 1;
        ASSERT_EQ(Step(), 1);
        ASSERT_LT(++steps, 40);
    }
    EXPECT_TRUE(switched);
    EXPECT_EQ(steps + 1, 31);  // the confirm's own step is the first
    ASSERT_TRUE(StepTo(F + 241));
    EXPECT_EQ(Var(screen, self.item_selected), 2);
    Set(screen, self.page, Value(14));
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(StepTo(F + 301));
    EXPECT_EQ(Var(screen, self.item_selected), 1);
    ASSERT_TRUE(StepTo(F + 311));
    EXPECT_EQ(Var(screen, self.item_selected), 1);
    // NEXT PAGE selected on the last page by hand, confirmed in the same step.
    ASSERT_TRUE(StepTo(F + 400));
    Set(screen, self.item_selected, Value(2));
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Var(screen, self.page), 14);
    EXPECT_EQ(Var(screen, self.page_shown), 14);
    EXPECT_EQ(Var(screen, self.alpha), 1);
    EXPECT_EQ(Var(screen, self.page_fade), 0);
    EXPECT_EQ(Var(screen, self.item_selected), 0);
    ASSERT_TRUE(StepTo(F + 402));
    Set(screen, self.item_selected, Value(2));
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Var(screen, self.page), 14);
    EXPECT_EQ(Var(screen, self.alpha), 1);
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Close(), 0);
}

// Pages written out of the book from outside are brought back to its ends.
TEST_F(VimbleHowTo, APageOutsideTheBookIsHeldAtItsEnds) {
    ASSERT_TRUE(OpenScreen());
    CObjectInstance* screen = Screen();
    ASSERT_TRUE(Settle());
    const struct {
        double page, held;
    } cases[] = {{15, 14}, {100, 14}, {-1, 0}, {-0.5, 0}, {NAN, 0}, {13.5, 13.5}};
    for (const auto& c : cases) {
        Set(screen, self.page, Value(c.page));
        ASSERT_EQ(Step(), 1);
        EXPECT_EQ(Var(screen, self.page), c.held) << c.page;
        ASSERT_TRUE(Settle()) << c.page;
        EXPECT_EQ(Var(screen, self.page_shown), c.held) << c.page;
    }
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Close(), 0);
}

// Changes during a fade: two during the fade-out show only the later page;
// one during the fade-in takes effect at the end of the cycle without a second fade.
TEST_F(VimbleHowTo, PagesChangedDuringAFadeFollowTheLatestRequest) {
    ASSERT_TRUE(OpenScreen());
    CObjectInstance* screen = Screen();
    ASSERT_TRUE(Settle());
    Set(screen, self.page, Value(1));
    ASSERT_EQ(Step(3), 3);
    Set(screen, self.page, Value(2));
    int steps = 3;
    while (std::abs(Var(screen, self.alpha)) > 1e-9) {
        ASSERT_EQ(Step(), 1);
        ASSERT_LT(++steps, 40);
    }
    EXPECT_EQ(Var(screen, self.page_shown), 2);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Var(screen, self.page_shown), 2);
    // Fade-in: 20 steps in, a new page; shown at step 31 at once.
    Set(screen, self.page, Value(3));
    ASSERT_EQ(Step(20), 20);
    ASSERT_GT(Var(screen, self.alpha), 0);
    EXPECT_EQ(Var(screen, self.page_shown), 3);
    Set(screen, self.page, Value(4));
    ASSERT_EQ(Step(10), 10);
    EXPECT_EQ(Var(screen, self.page_shown), 3);
    EXPECT_LT(Var(screen, self.alpha), 1);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Var(screen, self.page_shown), 4);
    EXPECT_EQ(Var(screen, self.alpha), 1);
    EXPECT_EQ(Var(screen, self.page_fade), 0);
    EXPECT_EQ(Close(), 0);
}

// BACK: the cursor goes at once, the title is told to fade, and screen and
// title are gone after 31 steps; from 8/15 of a fade-in, on the 17th.
TEST_F(VimbleHowTo, BackFadesTheScreenOutAndTakesTheTitleWithIt) {
    int from = F + 94;
    std::string keys = Press(F + 200, from, "37");
    keys += Press(F + 202, from, "z");
    ASSERT_TRUE(OpenScreen(keys));
    CObjectInstance* screen = Screen();
    ASSERT_TRUE(StepTo(F + 202));
    ASSERT_TRUE(Settle());
    ASSERT_EQ(Var(screen, self.item_selected), 0);
    const int wipe = static_cast<int>(Var(screen, self.title_wipe));
    ASSERT_EQ(Step(), 1);  // the confirm: the exit state from the next step
    ASSERT_EQ(Step(), 1);  // the exit state sets fade
    ASSERT_EQ(Var(screen, self.fade), 1);
    int steps = 0;
    while (Screen()) {
        ASSERT_EQ(Step(), 1);
        ASSERT_LT(++steps, 40);
        if (Screen()) {
            EXPECT_EQ(First(Object::obj_cursor), nullptr) << steps;
            auto as = As(Of(wipe));
            EXPECT_EQ(R(self.fade), 1) << steps;
        }
    }
    EXPECT_LE(steps, 31);
    EXPECT_EQ(Of(wipe), nullptr);
    EXPECT_EQ(First(Object::obj_uber_text_wipe), nullptr);
    EXPECT_EQ(First(Object::obj_cursor), nullptr);
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Close(), 0);
}

TEST_F(VimbleHowTo, LeavingFromAFullPageTakesThirtyOneStepsAndFromEightFifteenthsSeventeen) {
    ASSERT_TRUE(OpenScreen());
    CObjectInstance* screen = Screen();
    ASSERT_TRUE(Settle());
    Set(screen, self.fade, Value(1));
    int steps = 0;
    while (Screen()) {
        ASSERT_EQ(Step(), 1);
        ++steps;
        ASSERT_LT(steps, 40);
        if (steps == 1) {
            EXPECT_EQ(First(Object::obj_cursor), nullptr);
        }
    }
    EXPECT_EQ(steps, 31);
    EXPECT_EQ(First(Object::obj_uber_text_wipe), nullptr);
    Close();
}

TEST_F(VimbleHowTo, LeavingAtEightFifteenthsOfAFadeInTakesSeventeenSteps) {
    ASSERT_TRUE(OpenScreen());
    CObjectInstance* screen = Screen();
    ASSERT_TRUE(Settle());
    Set(screen, self.page, Value(5));
    for (int guard = 0; !(Var(screen, self.timer) < 15 && std::abs(Var(screen, self.alpha) - 8 / 15.0) < 1e-9);
         ++guard) {
        ASSERT_EQ(Step(), 1);
        ASSERT_LT(guard, 40);
    }
    Set(screen, self.fade, Value(1));
    int steps = 0;
    while (Screen()) {
        ASSERT_EQ(Step(), 1);
        ASSERT_LT(++steps, 40);
    }
    EXPECT_EQ(steps, 17);
    EXPECT_EQ(First(Object::obj_uber_text_wipe), nullptr);
    Close();
}

}  // namespace

namespace {

// The screen on the GL device (llvmpipe through SDL's offscreen driver), read
// back with screen_save and compared with the test's own drawing of the glyphs.
class VimbleHowToOnGL : public OnGLDevice<VimbleHowTo> {
protected:
    void Shot(const std::string& name) {
        {
            auto as = As(AnyInstance());
            BuiltinResult saved;
            CallBuiltinArgs(&saved, "screen_save", {BuiltinArg(name.c_str())});
        }
        const std::string path = std::string(LoadSave_GetSaveArea()) + "/" + name;
        screen_ = ReadArgbPng(path, &width_, &height_);
        ASSERT_EQ(width_, 640);
        ASSERT_EQ(height_, 360);
        if (const char* keep = std::getenv("VIMBLE_KEEP_SHOTS"))
            std::system(("cp '" + path + "' '" + keep + "'").c_str());
    }

    struct Font {
        std::vector<uint32_t> pixels;
        int width = 0, height = 0, cell = 0;
    };
    static Font Load(const char* sprite, int cell) {
        Font f;
        f.pixels = ReadArgbPng(std::string(VIMBLE_GAMEDATA_DIR) + "/vimble/art/" + sprite + ".png", &f.width,
                               &f.height);
        f.cell = cell;
        return f;
    }
    // Pixels of text at (x, y) that differ from the font's glyphs tinted by
    // colour over the black box; lit counts the glyph pixels.
    int Wrong(int x, int y, const std::string& text, const Font& font, uint32_t tint, int* lit = nullptr) const {
        static const char map[] = " !\"#$%&'()*+,-./\\0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        int wrong = 0;
        if (lit) *lit = 0;
        for (size_t c = 0; c < text.size(); ++c) {
            const size_t glyph = std::strchr(map, text[c]) - map;
            for (int gy = 0; gy < font.height; ++gy) {
                for (int gx = 0; gx < font.cell; ++gx) {
                    const uint32_t g = font.pixels[size_t(gy) * font.width + glyph * font.cell + gx];
                    uint32_t want = 0;
                    if (g >> 24 == 255) {
                        if (lit) ++*lit;
                        for (int shift : {0, 8, 16})
                            want |= ((g >> shift & 0xFF) * (tint >> shift & 0xFF) / 255) << shift;
                    }
                    const uint32_t p = screen_[size_t(y + gy) * width_ + x + int(c) * font.cell + gx];
                    for (int shift : {0, 8, 16})
                        if (std::abs(int(p >> shift & 0xFF) - int(want >> shift & 0xFF)) > 2) {
                            ++wrong;
                            break;
                        }
                }
            }
        }
        return wrong;
    }
    // Anything but black in the rectangle.
    int Lit(int x0, int y0, int x1, int y1) const {
        int lit = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (screen_[size_t(y) * width_ + x] & 0xFFFFFF) ++lit;
        return lit;
    }

    std::vector<uint32_t> screen_;
    int width_ = 0, height_ = 0;
};

TEST_F(VimbleHowToOnGL, TheControlsPageShowsTheButtonsOfEachKindAndTheBottomLine) {
    ASSERT_TRUE(OpenScreen());
    CObjectInstance* screen = Screen();
    ASSERT_TRUE(Settle());
    const Font plain = Load("spr_font", 8), p1 = Load("spr_font_p1", 8), p2 = Load("spr_font_p2", 8);
    int lit = 0;
    // Claimed by the keyboard: the track keys in player one's font.
    EXPECT_EQ(Value(global.control_interface), Value("KEYS"));
    ASSERT_EQ(Step(), 1);
    Shot("keys0.png");
    EXPECT_EQ(Wrong(329, 212, "USE KEYS", plain, 0xFFFFFF, &lit), 0);
    EXPECT_GT(lit, 20);
    EXPECT_EQ(Wrong(401, 212, "1", p1, 0xFFFFFF), 0);
    EXPECT_EQ(Wrong(441, 212, "7", p1, 0xFFFFFF), 0);
    // The bottom line: NEXT PAGE selected (player one's font), BACK plain, no PREV PAGE.
    EXPECT_EQ(Wrong(488, 280, "NEXT PAGE", p1, 0xFFFFFF), 0);
    EXPECT_EQ(Wrong(92, 280, "BACK", plain, 0xFFFFFF), 0);
    EXPECT_EQ(Lit(329, 280, 329 + 72, 286), 0);
    const struct {
        const char* kind;
        const char* second;
    } kinds[] = {{"XBOX", "B"}, {"OUYA", "A"}};
    for (const auto& k : kinds) {
        SetGlobal("control_interface", Value(k.kind));
        ASSERT_EQ(Step(), 1);
        Shot(std::string(k.kind) + "0.png");
        EXPECT_EQ(Wrong(361, 212, "Y", plain, 0xFFFF00, &lit), 0) << k.kind;  // yellow
        EXPECT_GT(lit, 5);
        EXPECT_EQ(Wrong(409, 212, k.second, p2, 0xFFFFFF, &lit), 0) << k.kind;
        EXPECT_GT(lit, 5);
        // The letters stand in the gaps the text leaves for them.
        EXPECT_EQ(Wrong(329, 212, "USE", plain, 0xFFFFFF), 0) << k.kind;
        EXPECT_EQ(Wrong(377, 212, "AND", plain, 0xFFFFFF), 0) << k.kind;
        EXPECT_EQ(Wrong(425, 212, "BUTTONS", plain, 0xFFFFFF), 0) << k.kind;
    }
    // Another kind keeps only the four ships.
    SetGlobal("control_interface", Value("NONE"));
    ASSERT_EQ(Step(), 1);
    Shot("none0.png");
    EXPECT_EQ(Lit(329, 212, 560, 260), 0);
    EXPECT_GT(Lit(120, 230, 280, 246), 50);
    (void)screen;
}

// The keys of "config.ini" on the weapons and thrust pages: the defaults show
// Z, X and C; Escape as the cannon key leaves its place empty.
TEST_F(VimbleHowToOnGL, TheWeaponsAndThrustPagesShowTheConfiguredKeys) {
    ASSERT_TRUE(OpenScreen());
    CObjectInstance* screen = Screen();
    const Font p1 = Load("spr_font_p1", 8), big1 = Load("spr_font_big_p1", 16);
    Set(screen, self.page, Value(1));
    ASSERT_TRUE(Settle(80));
    ASSERT_EQ(Step(), 1);
    Shot("keys1.png");
    int lit = 0;
    EXPECT_EQ(Wrong(136, 244, "Z", big1, 0xFFFFFF, &lit), 0);
    EXPECT_GT(lit, 20);
    EXPECT_EQ(Wrong(232, 244, "X", big1, 0xFFFFFF), 0);
    EXPECT_EQ(Wrong(132, 232, "KEY", p1, 0xFFFFFF), 0);
    // PREV PAGE is back on a middle page.
    EXPECT_GT(Lit(329, 280, 329 + 72, 286), 20);
    SetGlobal("key_cannon", Value(27));
    ASSERT_EQ(Step(), 1);
    Shot("escape1.png");
    EXPECT_EQ(Lit(136, 244, 152, 258), 0);
    Set(screen, self.page, Value(3));
    ASSERT_TRUE(Settle());
    ASSERT_EQ(Step(), 1);
    Shot("keys3.png");
    EXPECT_EQ(Wrong(441, 212, "C", p1, 0xFFFFFF, &lit), 0);
    EXPECT_GT(lit, 5);
    // The last page: no NEXT PAGE.
    Set(screen, self.page, Value(14));
    ASSERT_TRUE(Settle());
    ASSERT_EQ(Step(), 1);
    Shot("page14.png");
    EXPECT_EQ(Lit(488, 280, 488 + 72, 286), 0);
    EXPECT_GT(Lit(329, 212, 560, 260), 200);
}

}  // namespace
