// Vimble's text screens through the real main loop: the big-text effects, the
// credits and the information-screen states, and the story crawl.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Global.h"
#include "System/D3D9/Record/RecordDevice.h"
#include "System/Window/Window.h"
#include "tests/BuiltinCall.h"
#include "tests/GLTestSupport.h"
#include "game/GameNumbers.h"
#include "tests/VimbleGame.h"
#include "tools/FrameShot/FrameShot.h"

namespace Vimble {
ScriptValue* vns_Script_st_game_infoscreen(CObjectInstance*, CObjectInstance*, ScriptValue*, int, ScriptValue**);
void vns_Object_obj_uber_text_wipe_Draw_0(CObjectInstance*, CObjectInstance*);
void vns_Object_obj_big_text_pulse_Draw_0(CObjectInstance*, CObjectInstance*);
}  // namespace Vimble

namespace {

using gamecode::Value;
namespace Object = GameIndex::Object;
namespace N = Vimble::Numbers;
using Vimble::global;
using Vimble::self;

constexpr int F = 696;  // the master room's first step
constexpr int Controller = 100004;

// A key pressed in frame at (counting from 0) and let go in the next.
std::string Press(int at, int& from, const std::string& key) {
    std::string s = "wait " + std::to_string(at - from) + "\nkey down " + key + "\nframe\nkey up " + key + "\n";
    from = at + 1;
    return s;
}

// A glyph quad of the last frame: where it stands, how big, what it shows.
struct Glyph {
    float left, top, width, height;
    const void* texture;
    float u, v;
    uint32_t colour;
    bool perspective;
    float z;
};

// Every textured quad (two triangles of a list) the last frame drew.
std::vector<Glyph> Quads() {
    std::vector<Glyph> quads;
    RecordDevice* rec = Record_Device(Graphics::g_pDevice);
    if (!rec) return quads;
    for (const RecordDraw& d : rec->Draws()) {
        if (d.type != D3DPT_TRIANGLELIST || d.stride != 24 || !d.state.textures[0]) continue;
        for (uint32_t q = 0; q + 6 <= d.vertexCount; q += 6) {
            const float x0 = d.Float(q, 0), y0 = d.Float(q, 4), x1 = d.Float(q + 2, 0), y1 = d.Float(q + 2, 4);
            quads.push_back({x0, y0, x1 - x0, y1 - y0, d.state.textures[0], d.Float(q, 16), d.Float(q, 20),
                             d.Word(q, 12), d.state.transforms->projection.m[2][3] != 0, d.Float(q, 8)});
        }
    }
    return quads;
}

// The scale of character i of a text of n glyphs w x h centred on x with its
// cells' bottom on y, from the quad centred on that cell; -1 when none is.
struct Cells {
    double x, y;
    int n;
    double w, h;
    const Glyph* Find(const std::vector<Glyph>& quads, int i) const {
        const double cx = x - n * w / 2 + (i + 0.5) * w, cy = y - h / 2;
        for (const Glyph& g : quads)
            if (std::abs(g.left + g.width / 2 - cx) < 0.01 && std::abs(g.top + g.height / 2 - cy) < 0.01 &&
                std::abs(g.width * h - g.height * w) < 0.01)
                return &g;
        return nullptr;
    }
    double Scale(const std::vector<Glyph>& quads, int i) const {
        const Glyph* g = Find(quads, i);
        return g ? g->width / w : -1;
    }
};

class VimbleScreens : public VimbleGame {
protected:
    static double R(const Value& v) { return v.real(); }
    static CObjectInstance* Of(int id) { return Instance_GetById(id); }
    static double StateTime() {
        auto as = As(Of(Controller));
        return R(self.state_time);
    }
    static double State() {
        auto as = As(Of(Controller));
        return R(self.state_index);
    }
    // Steps one frame and gives the quads it drew (the device keeps its whole log).
    std::vector<Glyph> Frame() {
        if (RecordDevice* rec = Record_Device(Graphics::g_pDevice)) rec->ClearLog();
        Step();
        return Quads();
    }
    static CObjectInstance* Create(double x, double y, int object) {
        auto as = As(AnyInstance());
        return Instance_GetById(static_cast<int>(R(Vimble::instance_create(x, y, object))));
    }
};


// The wipe over a highscore table: each character pops up two steps after its
// left neighbour, overshoots and settles at 1; the period replays it.
TEST_F(VimbleScreens, TheWipePopsItsCharactersUpInTurnAndReplays) {
    StayInFirstRoom();
    ASSERT_TRUE(Open());
    ASSERT_TRUE(StepTo(2));
    CObjectInstance* wipe = Create(320, 72, Object::obj_uber_text_wipe);
    {
        auto as = As(wipe);
        self.text = "HIGHSCORES";
        self.font[0] = global.big_font[0];
        self.period = 90;
    }
    const Cells cells{320, 72, 10, 16, 14};
    auto timer = [&] {
        auto as = As(wipe);
        return R(self.timer);
    };
    // The first Draw measures the text at timer 0: every character at scale 0.
    std::vector<Glyph> quads = Frame();
    EXPECT_EQ(timer(), 0);
    for (int i = 0; i < 10; ++i) EXPECT_LE(cells.Scale(quads, i), 0) << i;
    {
        auto as = As(wipe);
        EXPECT_EQ(R(self.width), 160);
        EXPECT_EQ(R(self.pitch), 16);
        EXPECT_EQ(R(self.height), 14);
    }
    quads = Frame();  // timer 1: character 0 grows, character 1 waits
    EXPECT_NEAR(cells.Scale(quads, 0), 1.5 * std::sin(2.411865 / 15), 1e-5);
    EXPECT_LE(cells.Scale(quads, 1), 0);
    struct Case {
        int timer;
        int character;
        double scale;
    } cases[] = {{17, 9, 0}, {18, 9, 0}, {19, 9, 1.5 * std::sin(2.411865 / 15)},
                 {28, 9, 1.5 * std::sin(10 * 2.411865 / 15)}, {33, 9, 1}, {34, 9, 1}, {34, 0, 1}, {89, 5, 1}};
    for (const Case& c : cases) {
        while (timer() < c.timer) quads = Frame();
        ASSERT_EQ(timer(), c.timer);
        EXPECT_NEAR(std::max(0.0, cells.Scale(quads, c.character)), c.scale, 1e-5) << c.timer;
    }
    quads = Frame();
    ASSERT_EQ(timer(), 90 % 90);
    for (int i = 0; i < 10; ++i) EXPECT_LE(cells.Scale(quads, i), 0) << i;
    EXPECT_EQ(Close(), 0);
}

TEST_F(VimbleScreens, AWipeWaitsOutItsDelayOnceAndAnEmptyOneHoldsItsClock) {
    StayInFirstRoom();
    ASSERT_TRUE(Open());
    ASSERT_TRUE(StepTo(2));
    CObjectInstance* wipe = Create(320, 196, Object::obj_uber_text_wipe);
    CObjectInstance* empty = Create(320, 100, Object::obj_uber_text_wipe);
    {
        auto as = As(wipe);
        self.text = "INSTRUCTIONS";
        self.font[0] = global.big_font[0];
        self.timer = -20;
        self.period = 60;
    }
    const Cells cells{320, 196, 12, 16, 14};
    std::vector<int> zeros;
    for (int step = 1; step <= 200; ++step) {
        const std::vector<Glyph> quads = Frame();
        auto as = As(wipe);
        const int t = static_cast<int>(R(self.timer));
        if (step < 20) {
            EXPECT_EQ(cells.Find(quads, 0), nullptr) << step;
            EXPECT_EQ(R(self.width), 0) << step;
        }
        if (t == 0) zeros.push_back(step);
    }
    EXPECT_EQ(zeros, (std::vector<int>{20, 80, 140, 200}));
    auto as = As(empty);
    EXPECT_EQ(R(self.timer), 0);
    EXPECT_EQ(R(self.width), 0);
    EXPECT_EQ(Close(), 0);
}

// The pulse breathes from 0.7 to 1.2 along the text, its fonts taking turns
// every 60 steps; asked to fade, it is all but gone 30 steps later.
TEST_F(VimbleScreens, ThePulseBreathesAlongTheTextAndCyclesItsFonts) {
    StayInFirstRoom();
    ASSERT_TRUE(Open());
    ASSERT_TRUE(StepTo(2));
    CObjectInstance* pulse = Create(320, 180, Object::obj_big_text_pulse);
    {
        auto as = As(pulse);
        self.text = "WINNER";
        self.font[0] = global.big_font[1];
        self.font[1] = global.big_font[2];
    }
    const Cells cells{320, 180, 6, 16, 14};
    auto timer = [&] {
        auto as = As(pulse);
        return static_cast<int>(R(self.timer));
    };
    auto expected = [](int t, int i) { return (1 - std::cos((t - i * 2) / 30.0 * 2 * 3.14159265358979)) * 0.25 + 0.7; };
    std::vector<const void*> textures;
    std::vector<float> us;
    for (int step = 0; step <= 121; ++step) {
        const std::vector<Glyph> quads = Frame();
        const int t = timer();
        ASSERT_EQ(t, step);
        if (t == 0 || t == 2 || t == 15 || t == 17 || t == 50) {
            for (int i = 0; i < 6; ++i) EXPECT_NEAR(cells.Scale(quads, i), expected(t, i), 1e-5) << t << " " << i;
        }
        if (t == 0) { EXPECT_NEAR(cells.Scale(quads, 0), 0.7, 1e-6); }
        if (t == 15) { EXPECT_NEAR(cells.Scale(quads, 0), 1.2, 1e-6); }
        if (t == 2) { EXPECT_NEAR(cells.Scale(quads, 1), 0.7, 1e-6); }
        const Glyph* g = cells.Find(quads, 0);
        ASSERT_NE(g, nullptr) << t;
        textures.push_back(g->texture);
        us.push_back(g->u);
    }
    // The glyph of W in the first winner's font for 0..59, the second's for 60..119.
    EXPECT_EQ(us[0], us[59]);
    EXPECT_EQ(textures[0], textures[59]);
    EXPECT_TRUE(us[60] != us[59] || textures[60] != textures[59]);
    EXPECT_EQ(us[60], us[119]);
    EXPECT_EQ(us[120], us[0]);
    EXPECT_EQ(textures[120], textures[0]);
    {
        auto as = As(pulse);
        self.fade = 1;
    }
    Step(30);
    auto as = As(pulse);
    EXPECT_NEAR(R(self.alpha), 0, 1e-10);
    EXPECT_EQ(Close(), 0);
}

TEST_F(VimbleScreens, TheTitleTestShowsAPulseBesidePlainText) {
    StayInFirstRoom();
    ASSERT_TRUE(Open());
    ASSERT_TRUE(StepTo(2));
    CObjectInstance* test = Create(0, 0, Object::obj_title_test);
    CObjectInstance* pulse = First(Object::obj_big_text_pulse);
    ASSERT_NE(pulse, nullptr);
    EXPECT_EQ(pulse->x, 320);
    EXPECT_EQ(pulse->y, 180);
    {
        auto as = As(test);
        EXPECT_EQ(R(self.foo), pulse->id);
    }
    {
        auto as = As(pulse);
        EXPECT_EQ(Value(self.text), Value("SUDDEN DEATH"));
    }
    const std::vector<Glyph> quads = Frame();
    bool plain = false;
    for (const Glyph& g : quads) plain |= g.left == 100 && g.top == 100 && g.width == 16 && g.height == 14;
    EXPECT_TRUE(plain);
    EXPECT_NEAR(Cells({320, 180, 12, 16, 14}).Scale(quads, 0), 0.7, 1e-6);
    EXPECT_EQ(Close(), 0);
}

// Down four times and Z: CREDITS from the main menu, the infoscreen state from F + 100.
std::string ToCredits(int& from) {
    std::string script;
    for (int k = 0; k < 4; ++k) script += Press(F + 91 + 2 * k, from, "40");
    return script + Press(F + 99, from, "z");
}
constexpr int C = F + 100;  // the credits' state_time 0

class VimbleCredits : public VimbleScreens {
protected:
    static double Alpha(CObjectInstance* credits) {
        auto as = As(credits);
        return R(self.alpha);
    }
};

TEST_F(VimbleCredits, TheScreenOpensInTheBoxAndBackLeavesItAfterItsFade) {
    int from = 0;
    std::string script = ToCredits(from);
    script += Press(C + 150, from, "z");
    ASSERT_TRUE(Open(script));
    ASSERT_TRUE(StepTo(C));
    ASSERT_EQ(State(), N::st_game_infoscreen);
    {
        auto as = As(Of(Controller));
        const double props[] = {R(self.st_prop0), R(self.st_prop1), R(self.st_prop2), R(self.st_prop3),
                                R(self.st_prop4), R(self.st_prop5), R(self.st_prop6)};
        const double want[] = {300, 276, 53, 0, 0, 0, 0};
        for (int k = 0; k < 7; ++k) EXPECT_EQ(props[k], want[k]) << k;
    }
    Step();  // t 0: the title logo is told to fade; the box waits
    CObjectInstance* title = First(Object::obj_title);
    ASSERT_NE(title, nullptr);
    {
        auto as = As(title);
        EXPECT_EQ(R(self.fade), 1);
    }
    CObjectInstance* box = First(Object::obj_menu_box);
    ASSERT_NE(box, nullptr);
    auto boxSize = [&] {
        auto as = As(box);
        return std::vector<double>{R(self.width), R(self.height), R(self.new_x), R(self.new_y)};
    };
    ASSERT_TRUE(StepTo(C + 10));
    EXPECT_EQ(boxSize(), (std::vector<double>{202, 83, 320, 211}));
    Step();
    EXPECT_EQ(boxSize(), (std::vector<double>{300, 276, 320, 180}));
    ASSERT_TRUE(StepTo(C + 40));
    EXPECT_EQ(First(Object::obj_credits), nullptr);
    Step();
    CObjectInstance* credits = First(Object::obj_credits);
    ASSERT_NE(credits, nullptr);
    EXPECT_EQ(R(global.menu_box_text), credits->id);
    EXPECT_EQ(credits->depth, -1010);
    {
        auto as = As(credits);
        EXPECT_EQ(R(self.page), 0);
        EXPECT_EQ(R(self.pages), 2);
    }
    CObjectInstance* wipe = First(Object::obj_uber_text_wipe);
    ASSERT_NE(wipe, nullptr);
    EXPECT_EQ(wipe->x, 320);
    EXPECT_EQ(wipe->y, 88);
    // Shown: the opacity alternates just below 1, and the title shows it too.
    ASSERT_TRUE(StepTo(C + 100));
    std::vector<Glyph> quads = Frame();
    const double a = Alpha(credits);
    Step();
    const double b = Alpha(credits);
    EXPECT_EQ(std::min(a, b), 0.9666666666666662);
    EXPECT_EQ(std::max(a, b), 0.9999999999999996);
    // The title is handed the screen's opacity and then takes its own fade-in
    // step after the screen's: it rests at the top value.
    {
        auto as = As(wipe);
        EXPECT_EQ(R(self.alpha), 0.9999999999999996);
    }
    // The subtitle (16 glyphs of 8) centred at 256, the headings ending at 312.
    struct At {
        float x, y, w, h;
    } places[] = {{256, 92, 8, 6},     {248, 139, 16, 14}, {264, 162, 16, 14}, {232, 203, 16, 14},
                  {216, 227, 16, 14}, {320, 139, 8, 6},   {200, 106, 8, 6},   {200, 300, 8, 6},
                  {400, 300, 8, 6},   {200, 282, 8, 6}};
    for (const At& at : places) {
        bool found = false;
        for (const Glyph& g : quads)
            found |= g.left == at.x && g.top == at.y && g.width == at.w && g.height == at.h;
        EXPECT_TRUE(found) << at.x << "," << at.y;
    }
    CObjectInstance* cursor = First(Object::obj_cursor);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->x, 186);
    EXPECT_EQ(cursor->y, 299);
    // BACK: the screen fades for 30 or 29 steps and goes with its title; the
    // main menu comes 30 steps after the confirm.
    ASSERT_TRUE(StepTo(C + 151));
    EXPECT_EQ(State(), N::st_game_infoscreen_out);
    Step();
    {
        auto as = As(Of(Controller));
        EXPECT_EQ(R(self.st_prop0) + R(self.st_prop1) + R(self.st_prop2) + R(self.st_prop4), 0);
    }
    int steps = 1;
    while (First(Object::obj_credits) && steps < 40) {
        Step();
        ++steps;
    }
    EXPECT_TRUE(steps == 30 || steps == 29) << steps;
    EXPECT_EQ(First(Object::obj_uber_text_wipe), nullptr);
    EXPECT_EQ(First(Object::obj_cursor), nullptr);
    EXPECT_NE(First(Object::obj_title), nullptr);
    ASSERT_TRUE(StepTo(C + 151 + 31));
    EXPECT_EQ(State(), N::st_game_menu_main);
    EXPECT_EQ(StateTime(), 0);
    EXPECT_EQ(Close(), 0);
}

TEST_F(VimbleCredits, StoryFoldsTheBoxAndTheMenuReturnsWhenTheCrawlIsGone) {
    int from = 0;
    std::string script = ToCredits(from);
    script += Press(C + 100, from, "39");
    script += Press(C + 102, from, "z");
    ASSERT_TRUE(Open(script));
    ASSERT_TRUE(StepTo(C + 101));
    CObjectInstance* credits = First(Object::obj_credits);
    ASSERT_NE(credits, nullptr);
    {
        auto as = As(credits);
        EXPECT_EQ(R(self.item_selected), 2);
    }
    ASSERT_TRUE(StepTo(C + 102));
    CObjectInstance* cursor = First(Object::obj_cursor);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->x, 386);
    EXPECT_EQ(cursor->y, 299);
    Step();
    {
        auto as = As(credits);
        EXPECT_EQ(R(self.fade), 1);
    }
    EXPECT_EQ(State(), N::st_game_story);
    EXPECT_EQ(StateTime(), 0);
    CObjectInstance* box = First(Object::obj_menu_box);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(StepTo(C + 103 + 31));
    {
        auto as = As(box);
        EXPECT_EQ(R(self.width), 0);
        EXPECT_EQ(R(self.height), 0);
    }
    ASSERT_TRUE(StepTo(C + 103 + 60));
    EXPECT_NE(First(Object::obj_menu_box), nullptr);
    EXPECT_EQ(First(Object::obj_story), nullptr);
    Step();
    EXPECT_EQ(First(Object::obj_menu_box), nullptr);
    CObjectInstance* story = First(Object::obj_story);
    ASSERT_NE(story, nullptr);
    EXPECT_EQ(First(Object::obj_credits), nullptr);
    Step(5);
    {
        auto as = As(story);
        Vimble::instance_destroy();
    }
    EXPECT_EQ(State(), N::st_game_story);
    Step();
    EXPECT_EQ(State(), N::st_game_menu_main);
    EXPECT_EQ(StateTime(), 0);
    EXPECT_EQ(Close(), 0);
}

// Fading out ends at 0, or just below it: either way the screen goes, with its title.
TEST_F(VimbleCredits, ALeavingScreenGoesOnceNothingOfItIsLeftToSee) {
    StayInFirstRoom();
    ASSERT_TRUE(Open());
    ASSERT_TRUE(StepTo(2));
    for (double alpha : {1e-12, -1e-17, 0.0}) {
        CObjectInstance* credits = Create(0, 0, Object::obj_credits);
        ASSERT_NE(First(Object::obj_uber_text_wipe), nullptr);
        {
            auto as = As(credits);
            self.fade = 1;
            self.alpha = alpha;
        }
        Step();
        EXPECT_EQ(First(Object::obj_credits), nullptr) << alpha;
        EXPECT_EQ(First(Object::obj_uber_text_wipe), nullptr) << alpha;
    }
    EXPECT_EQ(Close(), 0);
}

// The buttons of a paged screen, run as the state with player 1's flags set
// by hand; the page stays within the text whatever is confirmed.
TEST_F(VimbleCredits, PagedScreensMoveTheirButtonsAndKeepThePageInRange) {
    int from = 0;
    ASSERT_TRUE(Open(Press(F + 91, from, "z")));
    ASSERT_TRUE(StepTo(F + 93));
    CObjectInstance* controller = Of(Controller);
    CObjectInstance* text = Create(0, 0, Object::obj_credits);
    SetGlobal("menu_box_text", Value(static_cast<double>(text->id)));
    SetGlobal("menu_selected_main", Value(1));
    {
        auto as = As(controller);
        self.state_time = 100;
    }
    const char* flags[] = {"p_left", "p_right", "p_axisl_left", "p_axisl_right", "p_o"};
    struct Case {
        double page, selected;
        int left, right, stickLeft, stickRight, confirm;
        double newPage, newSelected;
    } cases[] = {
        {0, 2, 0, 1, 0, 0, 0, 0, 2},     {0, 2, 1, 0, 0, 0, 0, 0, 0},    {14, 0, 0, 1, 0, 0, 0, 14, 1},
        {14, 2, 1, 0, 0, 0, 0, 14, 0},   {5, 2, 0, 1, 0, 0, 0, 5, 2},    {5, 0, 1, 0, 0, 0, 0, 5, 0},
        {5, 1, 0, 0, 0, 1, 0, 5, 2},     {5, 1, 0, 1, 0, 1, 0, 5, 1},    {5, 2, 0, 0, 0, 0, 1, 6, 2},
        {5, 1, 0, 0, 0, 0, 1, 4, 1},     {14, 2, 0, 0, 0, 0, 1, 14, 2},  {0, 1, 0, 0, 0, 0, 1, 0, 1},
    };
    for (const Case& c : cases) {
        {
            auto as = As(text);
            self.pages = 15;
            self.page = c.page;
            self.item_selected = c.selected;
        }
        const int set[] = {c.left, c.right, c.stickLeft, c.stickRight, c.confirm};
        for (int k = 0; k < 5; ++k) SetGlobal(flags[k], Value(set[k]), 0);
        EXPECT_EQ(R(Run(Vimble::vns_Script_st_game_infoscreen, controller)), 1);
        auto as = As(text);
        EXPECT_EQ(R(self.page), c.newPage) << c.page << " " << c.selected;
        EXPECT_EQ(R(self.item_selected), c.newSelected) << c.page << " " << c.selected;
    }
    // On the credits the confirm acts on the selection alone.
    SetGlobal("menu_selected_main", Value(4));
    for (int k = 0; k < 5; ++k) SetGlobal(flags[k], Value(k == 4), 0);
    {
        auto as = As(text);
        self.item_selected = 1;
        self.page = 0;
    }
    EXPECT_EQ(R(Run(Vimble::vns_Script_st_game_infoscreen, controller)), 1);
    {
        auto as = As(text);
        self.item_selected = 0;
    }
    EXPECT_EQ(R(Run(Vimble::vns_Script_st_game_infoscreen, controller)), 0);
    {
        auto as = As(controller);
        EXPECT_EQ(R(self.next_state), N::st_game_infoscreen_out);
    }
    EXPECT_EQ(Close(), 0);
}

class VimbleStory : public VimbleScreens {
protected:
    static double Var(CObjectInstance* story, const char* which) {
        auto as = As(story);
        const std::string name = which;
        if (name == "timer") return R(self.timer);
        if (name == "warp") return R(self.warp_timer);
        if (name == "fade") return R(self.fade);
        return R(self.alpha);
    }
    static double Speed() { return R(global.scroll_speed); }
};

// The star field's speed through the warp-in, and through a warp-out started
// from the top.
TEST_F(VimbleStory, TheWarpsDriveTheStarFieldAlongTheirCurves) {
    StayInFirstRoom();
    ASSERT_TRUE(Open());
    ASSERT_TRUE(StepTo(2));
    CObjectInstance* story = Create(0, 0, Object::obj_story);
    EXPECT_EQ(Speed(), 0.0001);
    {
        auto as = As(story);
        EXPECT_EQ(R(self.len), 181);
        EXPECT_EQ(R(self.i), 181);
        EXPECT_EQ(story->depth, -1010);
    }
    const struct {
        int k;
        double in, out;
    } table[] = {{0, 0.9944, 0.0056},     {1, 0.7914, 0.2086},   {45, -7.2556, 8.2556},
                 {90, -10.8193, 11.8193}, {135, -7.7556, 8.7556}, {179, -0.1974, 1.1974}};
    std::vector<double> in;
    for (int k = 0; k < 180; ++k) {
        Step();
        in.push_back(Speed());
        EXPECT_EQ(Var(story, "timer"), 0);
    }
    EXPECT_EQ(Var(story, "warp"), 180);
    Step();
    EXPECT_EQ(Speed(), 0.000001);
    EXPECT_NEAR(Var(story, "timer"), 0.1, 1e-12);
    {
        auto as = As(story);
        self.fade = 1;
    }
    std::vector<double> out;
    for (int k = 0; k < 30; ++k) Step();
    EXPECT_NEAR(Var(story, "alpha"), 0, 1e-10);
    EXPECT_EQ(Var(story, "warp"), 0);
    for (int k = 0; k < 180 && First(Object::obj_story); ++k) {
        Step();
        out.push_back(Speed());
    }
    EXPECT_EQ(First(Object::obj_story), nullptr);
    ASSERT_EQ(out.size(), 180u);
    for (const auto& row : table) {
        EXPECT_NEAR(in[row.k], row.in, 1e-4) << row.k;
        EXPECT_NEAR(out[row.k], row.out, 1e-4) << row.k;
    }
    EXPECT_NEAR(Speed(), 1.1974, 1e-4);  // kept for whatever comes next
    EXPECT_EQ(Close(), 0);
}

// Reading: the stick of a player on a pad outside its dead zone, else d-pad up
// or down, else the automatic pace; never below 0. A keyboard player's stale
// stick value does not count.
TEST_F(VimbleStory, ReadingFollowsStickDpadOrTheAutomaticPace) {
    StayInFirstRoom();
    ASSERT_TRUE(Open());
    ASSERT_TRUE(StepTo(2));
    CObjectInstance* story = Create(0, 0, Object::obj_story);
    const struct {
        double player, stick;
        int up, down;
        double before, after;
    } cases[] = {
        {-2, 0, 0, 1, 0.3, 0},        {-2, 0, 0, 1, 1, 0.34},    {-2, 0, 1, 0, 1, 1.66},
        {0, 0.2, 0, 0, 1, 1.1},       {0, 0.2, 0, 1, 1, 0.34},   {0, -0.2, 1, 0, 1, 1.66},
        {0, 0.5, 1, 0, 1, 0.67},      {0, -1, 0, 1, 1, 1.66},    {0, 1, 0, 0, 0.3, 0},
        {-2, 1, 0, 0, 1, 1.1},        {-2, -1, 0, 0, 1, 1.1},    {-1, 1, 0, 0, 1, 1.1},
        {-2, 0, 0, 0, 0, 0.1},
    };
    for (const auto& c : cases) {
        {
            auto as = As(story);
            self.warp_timer = 180;
            self.timer = c.before;
        }
        global.p[0] = c.player;
        global.p_lstick_y[0] = c.stick;
        global.p_up[0] = c.up;
        global.p_down[0] = c.down;
        global.p_o[0] = 0;
        Step();
        EXPECT_NEAR(Var(story, "timer"), c.after, 1e-12) << c.player << " " << c.stick << c.up << c.down;
        EXPECT_EQ(Var(story, "fade"), 0);
    }
    EXPECT_EQ(Close(), 0);
}

// At the start lines 0 and 1 stand at 320 and 350 on the plane, line 0 yellow
// and opaque, seen in perspective; the 2-D projection is back afterwards.
TEST_F(VimbleStory, TheFirstLinesStandAtTheBottomInPerspective) {
    StayInFirstRoom();
    ASSERT_TRUE(Open());
    ASSERT_TRUE(StepTo(2));
    Create(0, 0, Object::obj_story);
    const std::vector<Glyph> quads = Frame();
    std::vector<const Glyph*> line0, line1;
    for (const Glyph& g : quads) {
        if (!g.perspective || g.width != 32 || g.height != 28) continue;
        if (g.top == 320) line0.push_back(&g);
        if (g.top == 350) line1.push_back(&g);
    }
    ASSERT_EQ(line0.size(), 24u);  // the episode title's 28 characters, 4 of them spaces
    EXPECT_EQ(line1.size(), 0u);   // the empty line
    EXPECT_EQ(line0[0]->left, -128);
    EXPECT_EQ(line0[0]->colour, 0xFFFFFF00u);
    // On the plane z = 0 whatever the crawl's depth: 3-D mode was off when its drawing began.
    for (const Glyph* g : line0) EXPECT_EQ(g->z, 0) << g->left;
    size_t flat = 0;
    for (const Glyph& g : quads) flat += !g.perspective && g.width == 32 && g.height == 28;
    EXPECT_EQ(flat, 0u);  // no line was drawn flat
    EXPECT_EQ(Close(), 0);
}

// Left alone the crawl ends once T passes 1643.52: 30 steps of fade, 180 of
// warp-out, the music display hidden throughout and back at the end. Confirm
// during the warp-in runs the warp-out on from where the warp-in stopped.
TEST_F(VimbleStory, TheCrawlEndsByItselfOrWhenConfirmed) {
    int from = 0;
    std::string script = ToCredits(from);
    script += Press(C + 100, from, "39");
    script += Press(C + 102, from, "z");
    script += Press(C + 103 + 61 + 50, from, "z");
    ASSERT_TRUE(Open(script));
    ASSERT_TRUE(StepTo(C + 103 + 61));
    CObjectInstance* story = First(Object::obj_story);
    ASSERT_NE(story, nullptr);
    CObjectInstance* caption = First(Object::obj_hud_music);
    ASSERT_NE(caption, nullptr);
    auto captionFade = [&] {
        auto as = As(caption);
        return R(self.fade);
    };
    EXPECT_EQ(captionFade(), 1);
    ASSERT_TRUE(StepTo(C + 103 + 61 + 50));
    EXPECT_EQ(Var(story, "warp"), 50);
    Step();  // the confirm, after this step's warp-in
    EXPECT_EQ(Var(story, "fade"), 1);
    EXPECT_EQ(Var(story, "warp"), 51);
    const double frozen = Speed();
    for (int k = 0; k < 29; ++k) Step();
    EXPECT_EQ(Speed(), frozen);
    EXPECT_EQ(Var(story, "warp"), 51);
    Step();
    EXPECT_NEAR(Speed(), 8 * std::sqrt(1 + std::sin(51 * 3.14159265358979 / 90 - 1.5707963267949)) + 52.0 / 180,
                1e-5);
    int steps = 1;
    while (First(Object::obj_story) && steps < 200) {
        EXPECT_EQ(captionFade(), 1);
        Step();
        ++steps;
    }
    EXPECT_EQ(steps, 180 - 52 + 1);
    EXPECT_EQ(captionFade(), 0);
    EXPECT_EQ(Close(), 0);
}

TEST_F(VimbleStory, UntouchedReadingEndsOnceTheLastLineHasFaded) {
    StayInFirstRoom();
    ASSERT_TRUE(Open());
    ASSERT_TRUE(StepTo(2));
    CObjectInstance* story = Create(0, 0, Object::obj_story);
    global.p[0] = -2;
    global.p_lstick_y[0] = 1;  // stale, from a pad the keyboard player no longer holds
    {
        auto as = As(story);
        self.warp_timer = 180;
        self.timer = 1640;
    }
    double last = 0;
    while (Var(story, "fade") == 0 && Var(story, "timer") < 1700) {
        last = Var(story, "timer");
        Step();
    }
    EXPECT_GT(Var(story, "timer"), 1643.52);
    EXPECT_LE(last, 1643.52 + 0.1);
    int steps = 0;
    while (First(Object::obj_story) && steps < 400) {
        Step();
        ++steps;
    }
    EXPECT_EQ(steps, 30 + 180);
    EXPECT_NEAR(Speed(), 1.1974, 1e-4);
    EXPECT_EQ(Close(), 0);
}

// The crawl's 181 lines in their shape: a title, nine paragraphs, a separator,
// the greetings and a closing line, none wider than the 28-glyph block.
TEST_F(VimbleStory, TheLinesHaveTheirShape) {
    StayInFirstRoom();
    ASSERT_TRUE(Open());
    ASSERT_TRUE(StepTo(2));
    CObjectInstance* story = Create(0, 0, Object::obj_story);
    auto as = As(story);
    const Value text = self.text;
    std::vector<std::string> lines;
    for (int k = 0; k < 181; ++k) lines.push_back(text[k].text());
    const std::string charset = " !\"$%&'()*+,-./\\0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (size_t k = 0; k < lines.size(); ++k) {
        EXPECT_LE(lines[k].size(), 28u) << k;
        EXPECT_EQ(lines[k].find_first_not_of(charset), std::string::npos) << k << ": " << lines[k];
    }
    const int empty[] = {1, 17, 24, 39, 44, 53, 62, 72, 80, 87, 88, 89, 91, 92, 93, 179};
    int blank = 0;
    for (const std::string& line : lines) blank += line.empty();
    EXPECT_EQ(blank, 16);
    for (int k : empty) EXPECT_EQ(lines[k], "") << k;
    EXPECT_EQ(lines[0].size(), 28u);
    EXPECT_EQ(lines[90], "     --- --- --- ---    ");
    EXPECT_EQ(lines[94].size(), 25u);
    EXPECT_EQ(lines[180].size(), 10u);
    EXPECT_EQ(lines[178].back(), '.');
}

// The screens on the GL device (llvmpipe through SDL's offscreen driver), so
// that they have pixels.
class VimbleScreensOnGL : public OnGLDevice<VimbleScreens> {
protected:
    // The screen as screen_save gives it.
    static std::vector<uint32_t> Screen(const char* name) {
        {
            auto as = As(AnyInstance());
            BuiltinResult saved;
            CallBuiltinArgs(&saved, "screen_save", {BuiltinArg(name)});
        }
        int width = 0, height = 0;
        const std::string file = std::string(LoadSave_GetSaveArea()) + "/" + name;
        std::vector<uint32_t> screen = ReadArgbPng(file, &width, &height);
        EXPECT_EQ(width, 640);
        EXPECT_EQ(height, 360);
        if (const char* keep = std::getenv("VIMBLE_KEEP_SHOTS"))
            std::system(("cp '" + file + "' '" + keep + "'").c_str());
        return screen;
    }
    static int Count(const std::vector<uint32_t>& screen, int x0, int y0, int x1, int y1, bool (*test)(uint32_t)) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += test(screen[size_t(y) * 640 + x]);
        return n;
    }
};

bool Lit(uint32_t p) { return (p & 0xFFFFFF) != 0; }
bool Yellow(uint32_t p) { return (p >> 16 & 0xFF) > 150 && (p >> 8 & 0xFF) > 150 && (p & 0xFF) < 60; }

// The credits inside their box, and the story's title in yellow at the bottom,
// narrowed by the perspective, after the warp-in.
TEST_F(VimbleScreensOnGL, TheCreditsAndTheStoryAreOnTheScreen) {
    int from = 0;
    std::string script = ToCredits(from);
    script += Press(C + 100, from, "39");
    script += Press(C + 102, from, "z");
    ASSERT_TRUE(Open(script));
    ASSERT_TRUE(StepTo(C + 100));
    const std::vector<uint32_t> credits = Screen("credits.png");
    ASSERT_EQ(credits.size(), 640u * 360);
    // The four headings, right-aligned at 312, each row in its player's colour.
    for (int y : {139, 162, 203, 227}) EXPECT_GT(Count(credits, 200, y, 312, y + 14, Lit), 40) << y;
    // The subtitle, centred on the view: lit on both sides of the middle.
    EXPECT_GT(Count(credits, 256, 92, 320, 98, Lit), 20);
    EXPECT_GT(Count(credits, 320, 92, 384, 98, Lit), 20);
    // Lines 0 and 1 start just below the bottom edge of the view; after the
    // warp-in and 1500 steps of reading the block has moved up 586 pixels.
    ASSERT_TRUE(StepTo(C + 103 + 61 + 180 + 1500));
    ASSERT_NE(First(Object::obj_story), nullptr);
    const std::vector<uint32_t> story = Screen("story.png");
    ASSERT_EQ(story.size(), 640u * 360);
    const int near = Count(story, 0, 240, 640, 360, Yellow), far = Count(story, 0, 0, 640, 120, Yellow);
    EXPECT_GT(near, 2000);
    // Further away the lines are smaller and fainter.
    EXPECT_LT(far, near / 2);
    EXPECT_EQ(Close(), 0);
}

}  // namespace
