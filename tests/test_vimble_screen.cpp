// Vimble's picture object, pause and quit through the real main loop: the
// window factor from the stored scale (kept as stored), the window snapping to
// whole factors, the shake, the pause that freezes all but the music and the
// picture, and the quit key that saves the settings, paused or not.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Files/Object/Object_Instance.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Run/Run_Global.h"
#include "Files/Sound/Audio_Records.h"
#include "System/Window/Window.h"
#include "game/GameNumbers.h"
#include "tests/VimbleGame.h"

namespace Vimble {
void vns_Object_obj_application_surface_Create_0(CObjectInstance*, CObjectInstance*);
}  // namespace Vimble

namespace {

using gamecode::Value;
namespace Object = GameIndex::Object;
using Vimble::global;
using Vimble::self;

// The logos end on a fixed frame: the master room's first step.
constexpr int F = 696;
constexpr int Music = 100007;

std::string Wait(int frames) { return "wait " + std::to_string(frames) + "\n"; }
std::string Press(int at, int& from, const std::string& key) {
    std::string s = Wait(at - from) + "key down " + key + "\nframe\nkey up " + key + "\n";
    from = at + 1;
    return s;
}

class VimbleScreen : public VimbleGame {
protected:
    static double R(const Value& v) { return v.real(); }
    static CObjectInstance* Surface() {
        for (CObjectInstance* i : {First(Object::obj_application_surface)})
            if (i) return i;
        return nullptr;
    }
    template <typename V>
    static Value Of(CObjectInstance* instance, const V& var) {
        auto as = As(instance);
        return Value(var);
    }
    static AudioVoice* Playing() {
        auto as = As(AnyInstance());
        return Audio_FindVoice(static_cast<int>(R(global.music_track_id)));
    }
    void Quit(bool paused);
    // The factor the display holds, as the object reads it.
    static double FullScale() {
        auto as = As(AnyInstance());
        const double w = R(Vimble::display_get_width()), h = R(Vimble::display_get_height());
        return std::max(1.0, std::min(std::floor(w / 640), std::floor(h / 360)));
    }
};

// Whatever the stored scale holds, the window gets a whole factor from 1 to
// what the display holds (2 for a scale that cannot be one), and the stored
// value stays as it was for the settings file.
TEST_F(VimbleScreen, TheStoredScaleGivesAWholeFactorTheDisplayHolds) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(StepTo(3));
    CObjectInstance* surface = First(Object::obj_application_surface);
    ASSERT_NE(surface, nullptr);
    const double full = FullScale();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        Value stored;
        double factor;
        double fs;
    } Cases[] = {
        {100.0, full, 0},  {-1.0, std::min(2.0, full), 0}, {2.5, std::min(2.0, full), 0},
        {nan, std::min(2.0, full), 0}, {Value("big"), std::min(2.0, full), 0}, {0.5, 1, 0},
        {1.0, 1, 0}, {0.0, full, 1},
    };
    for (const auto& c : Cases) {
        global.vdu_scale = c.stored;
        Vimble::vns_Object_obj_application_surface_Create_0(surface, surface);
        const std::string label = Value(c.stored).isString() ? "text" : std::to_string(Value(c.stored).real());
        EXPECT_EQ(R(Of(surface, self.fs_scale)), full) << label;
        EXPECT_EQ(R(Of(surface, self.scale)), c.factor) << label;
        EXPECT_EQ(R(Of(surface, self.fs)), c.fs) << label;
        EXPECT_EQ(R(Of(surface, self.ww)), c.factor * 640) << label;
        EXPECT_EQ(R(Of(surface, self.hh)), c.factor * 360) << label;
        // The stored value is left for the settings file as it was.
        const Value kept = global.vdu_scale;
        if (Value(c.stored).isString()) {
            EXPECT_EQ(kept, c.stored);
        } else if (std::isnan(Value(c.stored).real())) {
            EXPECT_TRUE(std::isnan(kept.real()));
        } else {
            EXPECT_EQ(R(kept), R(c.stored)) << label;
        }
        if (c.fs == 0) {
            EXPECT_EQ(Window_GetWidth(), c.factor * 640) << label;
            EXPECT_EQ(Window_GetHeight(), c.factor * 360) << label;
        }
        Window_SetFullscreen(false);
    }
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Close(), 0);
}

// A window the user resizes snaps to the nearest whole factor the display
// holds, never below 1: a 0 x 0 window becomes 640 x 360 again.
TEST_F(VimbleScreen, AResizedWindowSnapsToAWholeFactor) {
    WriteSave("config.ini", "[vdu]\r\nscale=1.000000\r\n");
    ASSERT_TRUE(Open());
    ASSERT_TRUE(StepTo(3));
    CObjectInstance* surface = First(Object::obj_application_surface);
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(Window_GetWidth(), 640);
    const double full = FullScale();
    const struct {
        int w, h;
        double factor;
    } Cases[] = {{1000, 700, std::min(2.0, full)}, {0, 0, 1}, {700, 300, 1}, {5000, 5000, full}, {900, 400, 1}};
    for (const auto& c : Cases) {
        Window_SetSize(c.w, c.h);
        // The new size shows in the next step; the object's answer in the one after.
        ASSERT_EQ(Step(2), 2);
        EXPECT_EQ(R(Of(surface, self.scale)), c.factor) << c.w << "x" << c.h;
        EXPECT_EQ(Window_GetWidth(), c.factor * 640) << c.w << "x" << c.h;
        EXPECT_EQ(Window_GetHeight(), c.factor * 360) << c.w << "x" << c.h;
        EXPECT_EQ(R(Of(surface, self.x)), 0);
        EXPECT_EQ(R(Of(surface, self.y)), 0);
    }
    EXPECT_EQ(Close(), 0);
}

// While the screen shakes, each step moves the picture by a new whole offset
// within the shake's reach on both axes; otherwise it stands still.
TEST_F(VimbleScreen, ShakingMovesThePictureByWholeOffsetsEachStep) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(StepTo(3));
    {
        auto as = As(AnyInstance());
        global.shaking = 1;
        global.shake_max = 4;
    }
    int changes = 0, seenX[9] = {}, seenY[9] = {};
    double lastX = 0, lastY = 0;
    for (int k = 0; k < 200; ++k) {
        ASSERT_EQ(Step(), 1);
        auto as = As(AnyInstance());
        const double x = R(global.surfx), y = R(global.surfy);
        ASSERT_EQ(x, std::floor(x));
        ASSERT_EQ(y, std::floor(y));
        ASSERT_TRUE(x >= -4 && x <= 4 && y >= -4 && y <= 4) << x << "," << y;
        ++seenX[int(x) + 4];
        ++seenY[int(y) + 4];
        changes += x != lastX || y != lastY;
        lastX = x, lastY = y;
    }
    for (int k = 0; k < 9; ++k) EXPECT_GT(seenX[k] * seenY[k], 0) << "offset " << k - 4;
    EXPECT_GT(changes, 150);
    {
        auto as = As(AnyInstance());
        global.shaking = 0;
    }
    ASSERT_EQ(Step(), 1);
    auto as = As(AnyInstance());
    EXPECT_EQ(R(global.surfx), 0);
    EXPECT_EQ(R(global.surfy), 0);
    EXPECT_EQ(Close(), 0);
}

// P freezes everything but the music (which fades out in 15 steps) and the
// picture; P again brings all back with the music's gain.
TEST_F(VimbleScreen, ThePauseKeyFreezesTheGameAndFadesTheMusic) {
    int from = 0;
    std::string script = Press(F + 10, from, "p");
    script += Press(F + 40, from, "p");
    ASSERT_TRUE(Open(script));
    ASSERT_TRUE(StepTo(F + 10));
    AudioVoice* voice = Playing();
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->gain, 1.0f);
    ASSERT_EQ(Step(), 1);
    CObjectInstance* pause = First(Object::obj_pause_controller);
    ASSERT_NE(pause, nullptr);
    EXPECT_EQ(R(Of(pause, self.paused)), 1);
    EXPECT_EQ(First(Object::obj_controller), nullptr);
    EXPECT_EQ(Count(Object::obj_controller), 0);
    EXPECT_NE(First(Object::music_controller), nullptr);
    EXPECT_NE(First(Object::obj_application_surface), nullptr);
    EXPECT_EQ(First(Object::obj_starfield), nullptr);
    EXPECT_EQ(R(Of(Instance_GetById(Music), self.paused)), 1);
    {
        auto as = As(pause);
        EXPECT_TRUE(R(Vimble::surface_exists(global.pause_frame)) > 0.5) << "the frame of the pause is kept";
    }
    // The fade: 15 steps of 250 ms at 60 steps a second.
    voice = Playing();
    ASSERT_NE(voice, nullptr);
    std::vector<float> gains;
    for (int k = 0; k < 16; ++k) {
        gains.push_back(voice->gain);
        ASSERT_EQ(Step(), 1);
    }
    EXPECT_GT(gains[13], 0.0f);
    EXPECT_NEAR(voice->gain, 0.0f, 1e-6);
    EXPECT_NEAR(gains[1] - gains[2], 1.0 / 15, 1e-4);
    ASSERT_TRUE(StepTo(F + 41));
    EXPECT_EQ(R(Of(pause, self.paused)), 0);
    EXPECT_NE(First(Object::obj_controller), nullptr);
    EXPECT_NE(First(Object::obj_starfield), nullptr);
    {
        auto as = As(pause);
        EXPECT_EQ(R(global.pause_frame), -1);
    }
    ASSERT_TRUE(StepTo(F + 56));
    voice = Playing();
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->gain, 1.0f);
    EXPECT_EQ(R(Of(Instance_GetById(Music), self.paused)), 0);
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Close(), 0);
}

// The start button of player 1's pad pauses too; with the key in the same
// step the game toggles once.
TEST_F(VimbleScreen, TheStartButtonWithThePauseKeyTogglesOnce) {
    std::string script = "pad 0 attach\n" + Wait(F + 10) + "pad 0 button a down\nframe\npad 0 button a up\n" +
                         Wait(9) + "pad 0 button start down\nkey down p\nframe\npad 0 button start up\nkey up p\n" +
                         Wait(9) + "pad 0 button start down\nframe\npad 0 button start up\nframe\n";
    ASSERT_TRUE(Open(script));
    ASSERT_TRUE(StepTo(F + 20));
    CObjectInstance* pause = First(Object::obj_pause_controller);
    ASSERT_NE(pause, nullptr);
    EXPECT_EQ(R(Of(pause, self.paused)), 0);
    {
        auto as = As(pause);
        ASSERT_EQ(R(global.p[0]), 0);
    }
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(R(Of(pause, self.paused)), 1);
    ASSERT_TRUE(StepTo(F + 31));
    EXPECT_EQ(R(Of(pause, self.paused)), 0);
    EXPECT_NE(First(Object::obj_controller), nullptr);
    EXPECT_EQ(Close(), 0);
}

// Escape ends the game and the settings are written, paused or not.
void VimbleScreen::Quit(bool paused) {
    WriteSave("config.ini", "[keys]\r\nup=87\r\n[vdu]\r\nscale=1.000000\r\n");
    int from = 0;
    std::string script = paused ? Press(F + 10, from, "p") : "";
    script += Press(F + 20, from, "27");
    ASSERT_TRUE(Open(script));
    ASSERT_TRUE(StepTo(F + 20));
    EXPECT_EQ(R(Of(First(Object::obj_pause_controller), self.paused)), paused ? 1 : 0);
    EXPECT_EQ(Step(5), 1);
    EXPECT_EQ(Close(), 0);
    const std::string file = ReadSave("config.ini");
    EXPECT_NE(file.find("[keys]\r\nup=87\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("[vdu]\r\nscale=1.000000\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("[highscore]\r\ncallsign="), std::string::npos) << file;
}

TEST_F(VimbleScreen, EscapeQuitsSavingTheSettings) { Quit(false); }
TEST_F(VimbleScreen, EscapeQuitsSavingTheSettingsWhilePaused) { Quit(true); }

}  // namespace
