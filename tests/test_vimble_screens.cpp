// Vimble's text screens through the real main loop: the big-text effects, the
// credits and the information-screen states, and the story crawl.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Global.h"
#include "System/D3D9/Record/RecordDevice.h"
#include "game/GameNumbers.h"
#include "tests/VimbleGame.h"

namespace Vimble {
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
                             d.Word(q, 12), d.state.projection.m[2][3] != 0});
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
        if (t == 0) EXPECT_NEAR(cells.Scale(quads, 0), 0.7, 1e-6);
        if (t == 15) EXPECT_NEAR(cells.Scale(quads, 0), 1.2, 1e-6);
        if (t == 2) EXPECT_NEAR(cells.Scale(quads, 1), 0.7, 1e-6);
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

}  // namespace
