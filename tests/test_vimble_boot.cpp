// Vimble from its start: the settings of the first room, the logos, the title
// menu, the music player; run through the real start-up and main loop.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Files/Font/Font_Main.h"
#include "Files/Sound/Audio_Records.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Global.h"
#include "Files/Sound/Sound_Main.h"
#include "tests/CaptureConsole.h"
#include "game/GameCode.h"
#include "tests/VimbleGame.h"

namespace {

using gamecode::Value;
namespace Object = GameIndex::Object;
namespace Room = GameIndex::Room;
namespace Slot = Vimble::slot;

class VimbleBoot : public VimbleGame {
protected:
    static double Real(const char* name, int index = -1) { return Global(name, index).real(); }
    // An instance variable of the game's list (by its slot) of an instance id.
    static Value Slot(int id, int32_t slot) {
        CObjectInstance* instance = Instance_GetById(id);
        if (!instance) return Value("<no instance>");
        auto as = As(instance);
        return Value(gamecode::SlotRef(gamecode::Who::Self, slot));
    }
    // The id of the first instance of an object, or -4.
    static int Find(int object) {
        CObjectInstance* instance = First(object);
        return instance ? instance->id : -4;
    }
    bool Open(const char* config = nullptr, const std::string& script = "", const std::string& options = "") {
        if (config) WriteSave("config.ini", config);
        return VimbleGame::Open(script, options);
    }
    std::string Config() { return ReadSave("config.ini"); }
    static constexpr int Session = 100001;
};

TEST_F(VimbleBoot, AnEmptySaveAreaGivesTheDefaultsAndTheTitlesFromTheSecondFrame) {
    ASSERT_TRUE(Open());
    EXPECT_EQ(CurrentRoomIndex, Room::room_init);
    ASSERT_TRUE(Step());
    EXPECT_EQ(CurrentRoomIndex, Room::room_titles);
    EXPECT_EQ(Real("vdu_scale"), 2);
    EXPECT_EQ(Real("vdu_vsync"), 0);
    EXPECT_STREQ(Global("control_interface").text(), "XBOX");
    EXPECT_TRUE(Global("callsign").isString());
    EXPECT_STREQ(Global("callsign").text(), "");
    const char* keys[] = {"key_up",       "key_down",   "key_left",  "key_right", "key_cannon",
                          "key_megablast", "key_thrust", "key_pause", "key_quit",  "key_vsync"};
    const double codes[] = {38, 40, 37, 39, 90, 88, 67, 80, 27, 46};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(Real(keys[k]), codes[k]) << keys[k];
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Real("p", i), -1);
        EXPECT_EQ(Real("max_lstick_x", i), 0.934579439252336);
        EXPECT_EQ(Real("min_lstick_y", i), -0.934579439252336);
        EXPECT_EQ(Real("p_deadzone_l", i), 0.2);
        EXPECT_EQ(Value(Vimble::global.lives[i]).real(), 3);  // "lives" is also an engine variable
        EXPECT_EQ(Real("cannon", i), 9);
    }
    EXPECT_EQ(Real("keyboard_player"), -1);
    EXPECT_EQ(Real("menu_box"), -1);
    EXPECT_EQ(Real("title"), -1);
    EXPECT_EQ(Real("highscore_pos"), -1);
    EXPECT_NEAR(Real("rock_speed"), 0.4, 1e-12);
    EXPECT_EQ(Real("rock_max"), 15);
    EXPECT_EQ(Real("achievements_wave"), 1);
    EXPECT_EQ(Real("achievements_mission", 8), 0);
    EXPECT_EQ(Real("grindable", 2), Object::obj_bullet_enemy);
    const std::string chrs = Global("highscore_chrs").text();
    EXPECT_EQ(chrs.size(), 61u);
    EXPECT_EQ(chrs.substr(47), "/\\:;&lt;=&gt;?");
    // The fonts: fixed 8-pixel glyphs, the space to Z with the backslash after the slash.
    {
        gamecode::Event event(Instance_GetById(Session), Instance_GetById(Session));
        Vimble::draw_set_font(Global("font", 0));
        EXPECT_EQ(Vimble::string_width("MAIN  MENU").real(), 80);
        Vimble::draw_set_font(Global("big_font", 0));
        EXPECT_EQ(Vimble::string_width("MAIN").real(), 64);
    }
    CFontVN* font = Font_Get(static_cast<int>(Real("font", 0)));
    ASSERT_NE(font, nullptr);
    ASSERT_NE(font->FindGlyph('\\'), nullptr);
    EXPECT_EQ(font->FindGlyph('\\')->width, 16);
    EXPECT_EQ(font->FindGlyph('0')->width, 17);
    EXPECT_EQ(font->FindGlyph('Z')->width, 59);
    EXPECT_EQ(Real("points_font"), Real("uber_font", 4) + 1);
}

// Key codes that are no whole key from 8 to 255 would read as "no key" or "any
// key" (or never): each takes its default; the others stay as stored.
TEST_F(VimbleBoot, KeyCodesThatAreNoKeyTakeTheirDefaults) {
    const char* bad[] = {"0", "1", "300", "-5", "65.5", "left arrow", "7", "256", "inf", "nan", "1e400"};
    for (const char* text : bad) {
        const std::string file = std::string("[keys]\r\nup=") + text + "\r\nquit=" + text + "\r\ncannon=" + text +
                                 "\r\ndown=87\r\nright=8\r\nleft=255\r\n";
        ASSERT_TRUE(Open(file.c_str())) << text;
        EXPECT_EQ(Real("key_up"), 38) << text;
        EXPECT_EQ(Real("key_quit"), 27) << text;
        EXPECT_EQ(Real("key_cannon"), 90) << text;
        EXPECT_EQ(Real("key_down"), 87) << text;
        EXPECT_EQ(Real("key_right"), 8) << text;
        EXPECT_EQ(Real("key_left"), 255) << text;
        ASSERT_TRUE(Step(2)) << text;
        EXPECT_EQ(Close(), 0) << text;
    }
}

TEST_F(VimbleBoot, OnlyTheTextTrueSwitchesVsyncOn) {
    const struct {
        const char* text;
        double vsync;
    } cases[] = {{"TRUE", 0}, {"1", 0}, {"true", 1}, {"", 0}};
    for (const auto& c : cases) {
        ASSERT_TRUE(Open((std::string("[vdu]\r\nvsync=") + c.text + "\r\n").c_str())) << c.text;
        EXPECT_EQ(Real("vdu_vsync"), c.vsync) << c.text;
        EXPECT_EQ(Close(), 0);
    }
}

// The three logos one at a time, the last with its sound and its shake, then
// the master room with the controller in its main menu state.
TEST_F(VimbleBoot, TheLogosRunTheirTimesAndLeadToTheMasterRoom) {
    ASSERT_TRUE(Open());
    ASSERT_TRUE(Step());
    ASSERT_EQ(CurrentRoomIndex, Room::room_titles);
    const int titles = frame();
    const int logos[] = {Object::obj_quorvane_logo, Object::obj_logo_moskel, Object::obj_logo_vastrel};
    int first[3] = {-1, -1, -1}, gone[3] = {-1, -1, -1};
    int steps[3] = {0, 0, 0};
    double lastDelay[3] = {0, 0, 0};
    int soundFrame = -1, shakeFirst = -1, shakeLast = -1, peakHold = -1;
    double peak = 0;
    while (CurrentRoomIndex == Room::room_titles && frame() < titles + 800) {
        ASSERT_TRUE(Step());
        if (CurrentRoomIndex != Room::room_titles) {
            if (gone[2] < 0) gone[2] = frame();
            break;
        }
        int alive = 0;
        for (int k = 0; k < 3; ++k) {
            const int id = Find(logos[k]);
            if (id >= 100000) {
                ++alive;
                if (first[k] < 0) first[k] = frame();
                ++steps[k];
                lastDelay[k] = Slot(id, Slot::logo_show_delay).real();
            } else if (first[k] >= 0 && gone[k] < 0) {
                gone[k] = frame();
            }
        }
        EXPECT_LE(alive, 1) << frame();
        const int vastrel = Find(Object::obj_logo_vastrel);
        if (soundFrame < 0)
            for (AudioVoice* voice : g_AudioVoices)
                if (voice && voice->active && voice->soundIndex == GameIndex::Sound::snd_pull_it_up)
                    soundFrame = frame();
        if (Real("shaking") > 0.5) {
            if (shakeFirst < 0) shakeFirst = vastrel >= 100000 ? int(Slot(vastrel, Slot::logo_show_delay).real()) : -1;
            shakeLast = int(Slot(vastrel, Slot::logo_show_delay).real());
            if (Real("shake_max") > peak) peak = Real("shake_max"), peakHold = shakeLast;
        }
    }
    // The first logo 30 steps in; the first two 143 steps each (41 in, 60
    // held, 42 out), the third 380; each hands over in its last step.
    EXPECT_EQ(first[0] - titles, 30);
    EXPECT_EQ(gone[0] - first[0], 142);  // its creation step is its first step
    EXPECT_EQ(first[1], gone[0]);
    EXPECT_EQ(gone[1] - first[1], 143);  // made in the Step stage, it steps from the next frame
    EXPECT_EQ(first[2], gone[1]);
    EXPECT_EQ(gone[2] - first[2], 380);
    EXPECT_EQ(lastDelay[0], 60);
    EXPECT_EQ(lastDelay[2], 250);
    EXPECT_EQ(soundFrame - first[2], 20);
    EXPECT_EQ(shakeFirst, 61);
    EXPECT_EQ(shakeLast, 200);
    EXPECT_NEAR(peak, 4, 1e-6);
    EXPECT_EQ(peakHold, 130);
    EXPECT_EQ(Real("shaking"), 0);
    // The master room: the controller and one pause controller.
    ASSERT_EQ(CurrentRoomIndex, Room::room_game_master);
    EXPECT_EQ(frame(), gone[2]);
    EXPECT_EQ(Count(Object::obj_pause_controller), 1);
    EXPECT_EQ(Count(Object::obj_controller), 1);
    EXPECT_EQ(Close(), 0);
}

// Game end with the save area refused: the settings are not written, the trace
// says why, and the run still ends well.
TEST_F(VimbleBoot, AnUnwritableSaveAreaAtGameEndGivesATraceLineAndExitCodeZero) {
    ASSERT_TRUE(Open("[keys]\r\nup=87\r\n"));
    ASSERT_TRUE(Step(3));
    // A plain file where the save area's folder was: nothing can be written there.
    std::string area = LoadSave_GetSaveArea();
    while (!area.empty() && area.back() == '/') area.pop_back();
    ASSERT_EQ(rename(area.c_str(), (area + ".away").c_str()), 0);
    std::ofstream(area) << "not a folder";
    CaptureConsole trace;
    tagIConsole* savedTrace = g_TraceConsole;
    g_TraceConsole = &trace;
    {
        gamecode::Event event(Instance_GetById(Session), Instance_GetById(Session));
        Vimble::game_end();
    }
    Step();
    const int code = Close();
    g_TraceConsole = savedTrace;
    std::remove(area.c_str());
    ASSERT_EQ(rename((area + ".away").c_str(), area.c_str()), 0);
    EXPECT_EQ(code, 0);
    const std::string said = trace.Take();
    EXPECT_NE(said.find("config.ini"), std::string::npos) << said;
    EXPECT_EQ(Config(), "[keys]\r\nup=87\r\n");
}

}  // namespace

namespace {

// Every event and script of the start-up, the master controller, the music,
// the menus and the logos has its function.
TEST(VimbleBootCode, TheMenusAndTheirStartUpHaveNoUnwrittenEntry) {
    const char* written[] = {
        "vns_Room_room_init_Create", "vns_Object_obj_init_Create_0", "vns_Object_obj_session_Create_0",
        "vns_Object_obj_session_Other_3", "vns_Object_obj_controller_Create_0", "vns_Object_obj_controller_Step_0",
        "vns_Object_obj_controller_Destroy_0", "vns_Object_music_controller_Create_0",
        "vns_Object_music_controller_Step_0", "vns_Object_obj_hud_music_Create_0", "vns_Object_obj_hud_music_Step_0",
        "vns_Object_obj_hud_music_Draw_0", "vns_Script_st_game_menu_main", "vns_Script_st_game_menu",
        "vns_Script_menu_box_init", "vns_Object_obj_menu_box_Create_0", "vns_Object_obj_menu_box_Step_0",
        "vns_Object_obj_menu_box_Draw_0", "vns_Script_st_menubox_grow", "vns_Script_menu_cursor_init",
        "vns_Object_obj_cursor_Create_0", "vns_Object_obj_text_menu_main_Create_0",
        "vns_Object_obj_text_menu_main_Step_0", "vns_Object_obj_text_menu_main_Draw_0",
        "vns_Object_obj_text_menu_game_Create_0", "vns_Object_obj_text_menu_game_Step_0",
        "vns_Object_obj_text_menu_game_Draw_0", "vns_Object_obj_text_menu_multi_Create_0",
        "vns_Object_obj_text_menu_multi_Step_0", "vns_Object_obj_text_menu_multi_Draw_0",
        "vns_Object_logo_controller_Create_0", "vns_Object_logo_controller_Alarm_0",
        "vns_Object_obj_quorvane_logo_Create_0", "vns_Object_obj_quorvane_logo_Step_0",
        "vns_Object_obj_quorvane_logo_Destroy_0", "vns_Object_obj_logo_moskel_Create_0",
        "vns_Object_obj_logo_moskel_Step_0", "vns_Object_obj_logo_moskel_Destroy_0",
        "vns_Object_obj_logo_vastrel_Create_0", "vns_Object_obj_logo_vastrel_Alarm_0",
        "vns_Object_obj_logo_vastrel_Step_0", "vns_Object_obj_logo_vastrel_Destroy_0",
        "vns_Object_obj_title_Create_0", "vns_Object_obj_title_Step_0",
    };
    const CompiledGameCode& code = Vimble::GameCode();
    for (const char* name : written) {
        bool found = false;
        for (int32_t i = 0; i < code.entryCount; ++i) {
            if (std::string(code.entries[i].name) != name) continue;
            found = true;
            EXPECT_TRUE(code.entries[i].event || code.entries[i].script) << name << " has no function";
        }
        EXPECT_TRUE(found) << name << " is no code entry";
    }
}

}  // namespace
