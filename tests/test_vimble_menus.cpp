// Vimble's title menu and music player through the real main loop: the menu
// built step by step, a player claiming the keyboard or a pad, the menus'
// moves and choices, and the tracks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/IO/Linux/LoadSave.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Global.h"
#include "Files/Sound/Audio_Records.h"
#include "game/GameNumbers.h"
#include "Files/Graphics/Graphics_Display.h"
#include "System/Window/Window.h"
#include "tests/BuiltinCall.h"
#include "tests/GLTestSupport.h"
#include "tests/VimbleGame.h"
#include "tools/FrameShot/FrameShot.h"

namespace Vimble {
ScriptValue* vns_Script_st_game_menu(CObjectInstance*, CObjectInstance*, ScriptValue*, int, ScriptValue**);
ScriptValue* vns_Script_st_game_menu_main(CObjectInstance*, CObjectInstance*, ScriptValue*, int, ScriptValue**);
}  // namespace Vimble

namespace {

using gamecode::Value;
namespace Object = GameIndex::Object;
namespace N = Vimble::Numbers;
using Vimble::global;
using Vimble::self;

// The logos end on a fixed frame: the master room's first step.
constexpr int F = 696;
constexpr int Controller = 100004, Music = 100007, Caption = 100011;

std::string Wait(int frames) { return "wait " + std::to_string(frames) + "\n"; }
// A key pressed in frame at (counting from 0) and let go in the next.
std::string Press(int at, int& from, const std::string& key) {
    std::string s = Wait(at - from) + "key down " + key + "\nframe\nkey up " + key + "\n";
    from = at + 1;
    return s;
}

class VimbleMenus : public VimbleGame {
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
    template <typename V>
    static double Var(int id, const V& var) {
        auto as = As(Of(id));
        return R(var);
    }
    static AudioVoice* Playing() {
        auto as = As(AnyInstance());
        return Audio_FindVoice(static_cast<int>(R(global.music_track_id)));
    }
};

TEST_F(VimbleMenus, TheMenuIsBuiltStepByStepFromCold) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(StepTo(F));
    ASSERT_EQ(CurrentRoomIndex, GameIndex::Room::room_game_master);
    EXPECT_EQ(State(), N::st_game_menu_main);
    EXPECT_EQ(StateTime(), 0);
    ASSERT_EQ(Step(), 1);
    CObjectInstance* title = First(Object::obj_title);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->x, 320);
    EXPECT_EQ(title->y, 124);
    EXPECT_EQ(R(global.title), title->id);
    EXPECT_EQ(First(Object::obj_menu_box), nullptr);
    ASSERT_TRUE(StepTo(F + 31));
    CObjectInstance* box = First(Object::obj_menu_box);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(R(global.menu_box), box->id);
    EXPECT_EQ(box->x, 320);
    EXPECT_EQ(box->y, 211);
    {
        auto as = As(box);
        EXPECT_EQ(R(self.width), 202);
        EXPECT_EQ(R(self.height), 83);
    }
    // The box's own steps 0-14 open a white line, 15-29 the height; at 30 it stands.
    for (int t = 0; t < 30; ++t) {
        ASSERT_EQ(Step(), 1);
        auto as = As(box);
        ASSERT_EQ(R(self.state_time), t + 1);
        if (t <= 14) {
            EXPECT_EQ(R(self.ty), 211) << t;
            EXPECT_EQ(R(self.by), 211) << t;
            EXPECT_EQ(R(self.outline_colour), 16777215) << t;
        } else if (t > 15) {  // at 15 the height is still 0 and the outline white
            EXPECT_LT(R(self.ty), 211) << t;
            EXPECT_NE(R(self.outline_colour), 16777215) << t;
        }
    }
    // The text at F + 60, fading in from its first step, the box's step 30 then.
    ASSERT_EQ(frame(), F + 61);
    CObjectInstance* text = First(Object::obj_text_menu_main);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->x, 248);
    EXPECT_EQ(text->y, 178);
    EXPECT_EQ(R(global.menu_box_text), text->id);
    EXPECT_EQ(Var(text->id, self.alpha), 0);
    EXPECT_EQ(Var(text->id, self.duration), 30);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Var(text->id, self.alpha), 1.0 / 30);
    {
        auto as = As(box);
        EXPECT_EQ(R(self.lx), 219);
        EXPECT_EQ(R(self.rx), 421);
        EXPECT_EQ(R(self.ty), 170);
        EXPECT_EQ(R(self.by), 252);
        EXPECT_EQ(R(self.outline_colour), R(Vimble::make_colour_hsv(176, 110, 156)));
    }
    {
        auto as = As(text);
        EXPECT_EQ(Value(self.items[5]), Value("ABORT"));
        EXPECT_EQ(Value(self.text), Value("MAIN  MENU"));
    }
    EXPECT_EQ(First(Object::obj_cursor), nullptr);
    ASSERT_TRUE(StepTo(F + 91));
    EXPECT_NEAR(Var(text->id, self.alpha), 1, 1e-12);
    CObjectInstance* cursor = First(Object::obj_cursor);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->x, 232);
    EXPECT_EQ(cursor->y, 193);
    // Its frame every 6 steps (the engine keeps the index in single precision).
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Var(text->id, self.alpha), 1);  // then exactly 1
    ASSERT_EQ(Step(5), 5);
    EXPECT_EQ(static_cast<int>(cursor->image_index), 1);
    ASSERT_EQ(Step(12), 12);
    EXPECT_EQ(static_cast<int>(cursor->image_index), 3);
    ASSERT_EQ(Step(6), 6);
    EXPECT_EQ(static_cast<int>(cursor->image_index), 0);
    EXPECT_EQ(Count(Object::obj_menu_box), 1);
    EXPECT_EQ(Count(Object::obj_title), 1);
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Close(), 0);
}

// Z with nobody holding a controller: the keyboard is taken and the same press
// confirms START GAME; the game menu's text comes at once (same box).
TEST_F(VimbleMenus, ZAfterTheCursorClaimsTheKeyboardAndOpensTheGameMenuInThatStep) {
    int from = 0;
    ASSERT_TRUE(Open(Press(F + 91, from, "z")));
    ASSERT_TRUE(StepTo(F + 91));
    EXPECT_EQ(R(global.p[0]), -1);
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(R(global.p[0]), -2);
    EXPECT_EQ(R(global.keyboard_player), 0);
    EXPECT_EQ(Value(global.control_interface), Value("KEYS"));
    EXPECT_EQ(R(global.p_o[0]), 1);
    EXPECT_EQ(State(), N::st_game_menu);
    EXPECT_EQ(StateTime(), 31);  // the same box: the text in the first run
    EXPECT_EQ(First(Object::obj_text_menu_main), nullptr);
    EXPECT_NE(First(Object::obj_text_menu_game), nullptr);
    EXPECT_EQ(First(Object::obj_cursor), nullptr);
    EXPECT_EQ(Close(), 0);
}

// The game menu's moves, run as its state with player 1's flags set by hand.
TEST_F(VimbleMenus, TheGameMenuJumpsItsGapsAndADirectionGivenTwiceCancels) {
    int from = 0;
    ASSERT_TRUE(Open(Press(F + 91, from, "z")));
    ASSERT_TRUE(StepTo(F + 92 + 61));
    CObjectInstance* controller = Of(Controller);
    const char* flags[] = {"p_up", "p_down", "p_axisl_up", "p_axisl_down", "p_o"};
    struct Case {
        double start;
        int up, down, stickUp, stickDown;
        double selected;
    } cases[] = {
        {1, 0, 1, 0, 0, 3}, {3, 1, 0, 0, 0, 1}, {5, 0, 1, 0, 0, 0}, {0, 1, 0, 0, 0, 5},
        {3, 0, 0, 0, 1, 5}, {3, 1, 0, 1, 0, 3}, {1, 1, 1, 1, 0, 3}, {1, 1, 1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SetGlobal("menu_selected", Value(c.start));
        const int set[] = {c.up, c.down, c.stickUp, c.stickDown, 0};
        for (int k = 0; k < 5; ++k) SetGlobal(flags[k], Value(set[k]), 0);
        EXPECT_EQ(R(Run(Vimble::vns_Script_st_game_menu, controller)), 1);
        EXPECT_EQ(R(global.menu_selected), c.selected)
            << c.start << " " << c.up << c.down << c.stickUp << c.stickDown;
        CObjectInstance* cursor = First(Object::obj_cursor);
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(cursor->y, 193 + 8 * c.selected);
    }
    // BACK returns to the main menu in the same step.
    SetGlobal("menu_selected", Value(5));
    for (int k = 0; k < 4; ++k) SetGlobal(flags[k], Value(0), 0);
    SetGlobal("p_o", Value(1), 0);
    EXPECT_EQ(R(Run(Vimble::vns_Script_st_game_menu, controller)), 3);
    {
        auto as = As(controller);
        EXPECT_EQ(R(self.next_state), N::st_game_menu_main);
    }
    EXPECT_EQ(First(Object::obj_cursor), nullptr);
    EXPECT_EQ(Close(), 0);
}

// Down claims the keyboard and moves; Z then opens HOW TO PLAY in the next step.
TEST_F(VimbleMenus, HowToPlayHandsOverWithItsScreensParameters) {
    int from = 0;
    std::string script = Press(F + 91, from, "40");
    script += Press(F + 93, from, "z");
    ASSERT_TRUE(Open(script));
    ASSERT_TRUE(StepTo(F + 92));
    EXPECT_EQ(R(global.menu_selected_main), 1);
    EXPECT_EQ(R(global.keyboard_player), 0);
    ASSERT_TRUE(StepTo(F + 94));
    // Result 0: the switch is made, the screen's state runs from the next step.
    EXPECT_EQ(State(), N::st_game_infoscreen);
    EXPECT_EQ(StateTime(), 0);
    auto as = As(Of(Controller));
    EXPECT_EQ(R(self.prev_state), N::st_game_menu_main);
    EXPECT_EQ(R(self.next_state), N::st_game_infoscreen);
    const double props[] = {R(self.st_prop0), R(self.st_prop1), R(self.st_prop2), R(self.st_prop3),
                            R(self.st_prop4), R(self.st_prop5), R(self.st_prop6)};
    const double want[] = {506, 131, 54, 0, 1, 320, 234};
    for (int k = 0; k < 7; ++k) EXPECT_EQ(props[k], want[k]) << k;
    EXPECT_EQ(First(Object::obj_text_menu_main), nullptr);
    EXPECT_EQ(First(Object::obj_cursor), nullptr);
    EXPECT_EQ(Close(), 0);
}

// ABORT ends the run; the settings file keeps its keys and gains the scale and
// the callsign.
TEST_F(VimbleMenus, AbortEndsTheRunAndRewritesTheSettings) {
    WriteSave("config.ini", "[keys]\r\nup=87\r\n");
    int from = 0;
    std::string script = Press(F + 91, from, "w");
    script += Press(F + 93, from, "z");
    ASSERT_TRUE(Open(script));
    ASSERT_TRUE(StepTo(F + 92));
    EXPECT_EQ(R(global.key_up), 87);
    EXPECT_EQ(R(global.menu_selected_main), 5);
    EXPECT_EQ(Step(5), 2);  // the confirm's step is the last
    EXPECT_EQ(Close(), 0);
    const std::string file = ReadSave("config.ini");
    EXPECT_NE(file.find("[keys]\r\nup=87\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("[vdu]\r\nscale=2.000000\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("[highscore]\r\n"), std::string::npos) << file;
}

TEST_F(VimbleMenus, WithoutAudioTheMenuStillComes) {
    ASSERT_TRUE(Open("", "-noaudio"));
    ASSERT_TRUE(StepTo(F + 92));
    EXPECT_NE(First(Object::obj_text_menu_main), nullptr);
    EXPECT_NE(First(Object::obj_cursor), nullptr);
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(Close(), 0);
}

// The intro at priority 10, then the loop; Y steps back a track, a digit picks
// one, 8 and 9 do nothing; a digit with Y in one step still restarts the music.
TEST_F(VimbleMenus, TheMusicPlaysItsIntroThenItsLoopAndFollowsTheTrack) {
    std::string script = "pad 0 attach\n" + Wait(F + 10) + "pad 0 button a down\nframe\npad 0 button a up\n" +
                         Wait(9) + "pad 0 button y down\nframe\npad 0 button y up\n" + Wait(9) +
                         "key down 51\nframe\nkey up 51\n" + Wait(9) + "key down 56\nkey down 57\nframe\nkey up 56\n"
                         "key up 57\n" + Wait(9) + "key down 53\npad 0 button y down\nframe\nkey up 53\n"
                         "pad 0 button y up\nframe\n";
    ASSERT_TRUE(Open(script));
    ASSERT_TRUE(StepTo(F + 1));
    AudioVoice* voice = Playing();
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->soundIndex, 0);
    EXPECT_EQ(voice->priority, 10);
    EXPECT_EQ(voice->loop, 0);
    EXPECT_EQ(Var(Music, self.music_intro), 0);
    // The intro stops: the loop from the next step.
    {
        auto as = As(Of(Music));
        Vimble::audio_stop_sound(global.music_track_id);
    }
    ASSERT_EQ(Step(), 1);
    voice = Playing();
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->soundIndex, 1);
    EXPECT_EQ(voice->loop, 1);
    // The hint waits for a controller; the caption fades in over 30 steps.
    ASSERT_TRUE(StepTo(F + 10));
    EXPECT_EQ(Var(Caption, self.hide_controls), 1);
    EXPECT_EQ(Var(Caption, self.calpha), 0);
    EXPECT_NEAR(Var(Caption, self.alpha), 10.0 / 30, 1e-12);
    ASSERT_TRUE(StepTo(F + 11));
    EXPECT_EQ(R(global.p[0]), 0);
    EXPECT_EQ(Value(global.control_interface), Value("XBOX"));
    ASSERT_TRUE(StepTo(F + 21));
    EXPECT_EQ(R(global.music_track), 6);
    ASSERT_NE(Playing(), nullptr);
    EXPECT_EQ(Playing()->soundIndex, 12);
    EXPECT_EQ(Var(Caption, self.hide_controls), 0);
    ASSERT_TRUE(StepTo(F + 30));
    EXPECT_NEAR(Var(Caption, self.alpha), 1, 1e-10);
    ASSERT_TRUE(StepTo(F + 31));
    EXPECT_EQ(R(global.music_track), 2);
    EXPECT_EQ(Playing()->soundIndex, 4);
    const int before = static_cast<int>(R(global.music_track_id));
    ASSERT_TRUE(StepTo(F + 41));
    EXPECT_EQ(R(global.music_track), 2);
    EXPECT_EQ(R(global.music_track_id), before);
    ASSERT_TRUE(StepTo(F + 51));
    EXPECT_EQ(R(global.music_track), 4);  // the digit's track; Y cancels only the change above it
    ASSERT_NE(Playing(), nullptr);
    EXPECT_EQ(Playing()->soundIndex, 8);
    EXPECT_EQ(Playing()->loop, 0);
    EXPECT_GT(Var(Caption, self.calpha), 0);
    EXPECT_EQ(Close(), 0);
}

}  // namespace

namespace {

// The game on the GL device (llvmpipe through SDL's offscreen driver), so the
// screen has pixels.
class VimbleMenusOnGL : public OnGLDevice<VimbleMenus> {};

// The caption and the hint as the screen shows them (screen_save), against the
// test's own drawing of their glyphs: the caption white, the hint in player
// one's font at half opacity, both centred.
TEST_F(VimbleMenusOnGL, TheCaptionAndTheKeyboardHintAreDrawnCentredOnTheirLines) {
    int from = 0;
    ASSERT_TRUE(Open(Press(F + 91, from, "z")));
    ASSERT_TRUE(StepTo(F + 139));
    // The lines alone on black: the playfield's backdrop taken away for the last frame.
    {
        auto as = As(AnyInstance());
        for (int object : {Object::obj_star, Object::obj_scroller})
            for (gamecode::With with(object); with.next();) Vimble::instance_destroy();
    }
    ASSERT_TRUE(StepTo(F + 140));
    EXPECT_EQ(Value(global.control_interface), Value("KEYS"));
    EXPECT_EQ(Var(Caption, self.calpha), Var(Caption, self.alpha));
    {
        auto as = As(Of(Caption));
        BuiltinResult saved;
        CallBuiltinArgs(&saved, "screen_save", {BuiltinArg("screen.png")});
    }
    const std::string area = LoadSave_GetSaveArea();
    int width = 0, height = 0;
    const std::vector<uint32_t> screen = ReadArgbPng(area + "/screen.png", &width, &height);
    ASSERT_EQ(width, 640);
    ASSERT_EQ(height, 360);
    const std::string art = std::string(VIMBLE_GAMEDATA_DIR) + "/vimble/art/";
    int fw = 0, fh = 0;
    const std::vector<uint32_t> plain = ReadArgbPng(art + "spr_font.png", &fw, &fh);
    const std::vector<uint32_t> player = ReadArgbPng(art + "spr_font_p1.png", &fw, &fh);
    ASSERT_EQ(fw, 480);
    static const char map[] = " !\"#$%&'()*+,-./\\0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    struct Line {
        std::string text;
        int y;
        const std::vector<uint32_t>* font;
        double alpha;
    } lines[] = {{"ORLA VASTREL: SLOW DRIFT (2012)", 328, &plain, 1.0},
                 {"HIT 1-7 TO CHANGE TRACK", 336, &player, 0.5}};
    for (const Line& line : lines) {
        const int left = (640 - 8 * static_cast<int>(line.text.size())) >> 1;
        int wrong = 0, lit = 0;
        for (int y = line.y; y < line.y + 6; ++y) {
            for (int x = 0; x < 640; ++x) {
                uint32_t want = 0;
                if (x >= left && x < left + 8 * static_cast<int>(line.text.size())) {
                    const size_t frame = std::strchr(map, line.text[(x - left) / 8]) - map;
                    const uint32_t g = (*line.font)[size_t(y - line.y) * fw + frame * 8 + (x - left) % 8];
                    if (g >> 24 == 255) want = g & 0xFFFFFF, ++lit;
                }
                const uint32_t p = screen[size_t(y) * width + x];
                bool good = true;
                for (int shift : {0, 8, 16}) {
                    const double expect = (want >> shift & 0xFF) * line.alpha;
                    if (std::abs(int(p >> shift & 0xFF) - int(expect + 0.5)) > 2) good = false;
                }
                if (!good && ++wrong <= 3)
                    ADD_FAILURE() << line.text << ": pixel " << x << "," << y << " is " << std::hex << p
                                  << ", not " << want;
            }
        }
        EXPECT_EQ(wrong, 0) << line.text;
        EXPECT_GT(lit, 100) << line.text;
    }
    EXPECT_EQ(Close(), 0);
}

}  // namespace
