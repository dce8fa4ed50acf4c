// Vimble's battle result screens on a real X display: the game's own code and
// data in a child run of the tests, drawn through SDL's x11 driver on a
// private Xvfb server and taken from its window with xwd. The caption pulses in the
// winners' colours (a draw changes to the next winner's after a second), and
// MISSION FAILED stands in the neutral font at the centre. The music player's
// caption at the bottom is left out of the counts. Beside them the game
// program itself is played with keys as a new player would.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <array>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Files/Graphics/Graphics_Display.h"
#include "Files/Object/Object_Instance.h"
#include "System/Window/Window.h"
#include "game/GameNumbers.h"
#include "tests/GLTestSupport.h"
#include "tests/TestFiles.h"
#include "tests/VimbleGame.h"
#include "tests/XvfbSupport.h"
#include "tools/FrameShot/FrameShot.h"

namespace {

using gamecode::Value;
namespace Object = GameIndex::Object;
namespace N = Vimble::Numbers;
using Vimble::global;
using Vimble::self;

constexpr int F = 696;  // the master room's first step
constexpr int Controller = 100004;

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The opaque colours of a font's art.
std::set<uint32_t> FontColours(const char* name) {
    int w = 0, h = 0;
    const std::vector<uint32_t> art =
        ReadArgbPng(std::string(VIMBLE_GAMEDATA_DIR) + "/vimble/art/" + name + ".png", &w, &h);
    std::set<uint32_t> colours;
    for (uint32_t p : art)
        if (p >> 24 == 255) colours.insert(p & 0xFFFFFF);
    return colours;
}

const char* const ChildFlag = "VIMBLE_XVFB_RESULTS_CHILD";

// The server is the parent's; the game runs in a child run of this program,
// where the sanitizer's leak check may leave alone the buffer D-Bus's library
// (which SDL's X11 driver talks to) keeps to the end.
TEST(XvfbVimbleResults, TheResultScreensOnARealDisplay) {
    if (std::getenv(ChildFlag)) GTEST_SKIP() << "the inner run";
    for (const char* program : {"Xvfb", "xwd"})
        ASSERT_TRUE(HasProgram(program)) << program << " is missing (tools/deps.sh installs it)";
    PrivateXvfb xvfb("800x600x24");
    if (xvfb.display.empty()) FAIL() << "Xvfb did not start";
    const std::string suppressions = "/tmp/vimble_xvfb_results_lsan_" + std::to_string(getpid());
    std::ofstream(suppressions) << "leak:libdbus-1.so\n";
    const pid_t child = fork();
    if (child == 0) {
        setenv("LSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), 1);
        setenv(ChildFlag, "1", 1);
        setenv("DISPLAY", xvfb.display.c_str(), 1);
        execl("/proc/self/exe", "engine_tests", "--gtest_filter=XvfbVimbleResultsInner.*", nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    xvfb.Stop();
    std::remove(suppressions.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the inner run failed (its output is above)";
}

class XvfbVimbleResultsInner : public VimbleGame {
protected:
    void SetUp() override {
        if (!std::getenv(ChildFlag)) GTEST_SKIP() << "runs inside the Xvfb test";
        set_ = true;
        VimbleGame::SetUp();
        // The captions on an empty field: no rock, enemy or pickup comes to end
        // a ship or stand behind the text.
        Quiet(SendsAll);
        // A game closed before on another device leaves its adapter list and video driver.
        Window_InitViewMappings();
        Graphics::FreeAdapters();
        QuitVideo();
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
    }
    void TearDown() override {
        if (!set_) return;
        Close();
        Window_InitViewMappings();
        Graphics::FreeAdapters();
        GLTest_PinDriver();
        QuitVideo();
        SDL_ResetHint(SDL_HINT_VIDEODRIVER);
        VimbleGame::TearDown();
    }
    static void QuitVideo() {
        while (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // The game's window as the X server holds it (640 x 360 at scale 1).
    std::vector<uint32_t> Capture(const char* name) {
        const std::string shot = tmp_ + "/" + name + ".xwd";
        const std::string command =
            "xwd -silent -name Vimble -out '" + shot + "' 2>/dev/null";
        std::vector<uint32_t> screen;
        if (std::system(command.c_str()) == 0) screen = ReadXwd(Slurp(shot), &width_, &height_);
        if (const char* dir = std::getenv("VIMBLE_FRAME_DIR"))
            WriteArgbPng("XvfbVimbleResults", (std::string(dir) + "/" + name + ".png").c_str(), screen, width_, height_);
        // The ships wear their players' colours, as the fonts do: where they
        // stand is not the captions' (they glide and spin, so a generous box).
        ships_.clear();
        for (int ship : {Object::obj_p1, Object::obj_p2, Object::obj_p3, Object::obj_p4})
            for (CObjectInstance* i = First(ship); i; i = nullptr)
                ships_.push_back({int(i->x) - 32, int(i->y) - 32, int(i->x) + 32, int(i->y) + 32});
        return screen;
    }
    // Pixels of the colours within the rectangle, where no ship stood at the capture.
    int Matching(const std::vector<uint32_t>& screen, const std::set<uint32_t>& colours, int x0, int y0, int x1,
              int y1) const {
        int n = 0;
        for (int y = std::max(0, y0); y < std::min(height_, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(width_, x1); ++x)
                n += colours.count(screen[size_t(y) * width_ + x] & 0xFFFFFF) != 0 && !OnAShip(x, y);
        return n;
    }
    bool OnAShip(int x, int y) const {
        for (const auto& r : ships_)
            if (x >= r[0] && x < r[2] && y >= r[1] && y < r[3]) return true;
        return false;
    }
    int Lit(const std::vector<uint32_t>& screen, int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = std::max(0, y0); y < std::min(height_, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(width_, x1); ++x)
                n += (screen[size_t(y) * width_ + x] & 0xFFFFFF) != 0;
        return n;
    }
    static CObjectInstance* Ctl() { return Instance_GetById(Controller); }
    static void EnterState(int state) {
        auto as = As(Ctl());
        self.state_index = state;
        self.next_state = state;
        self.state_time = 0;
    }
    static void DestroyAll(int object) {
        auto as = As(Ctl());
        for (gamecode::With with(object); with.next();) Vimble::instance_destroy();
    }

    bool set_ = false;
    int width_ = 0, height_ = 0;
    std::vector<std::array<int, 4>> ships_;
};

TEST_F(XvfbVimbleResultsInner, TheCaptionsStandInTheWinnersColoursOrTheNeutralFont) {
    WriteSave("config.ini", "[vdu]\r\nscale=1.000000\r\n");
    ASSERT_TRUE(Open());
    ASSERT_TRUE(StepTo(F + 2));
    std::set<uint32_t> neutral = FontColours("spr_font_uber"), p1 = FontColours("spr_font_uber_p1"),
                       p2 = FontColours("spr_font_uber_p2"), p3 = FontColours("spr_font_uber_p3");
    // Only the colours that tell the fonts apart.
    for (auto* a : {&neutral, &p1, &p2, &p3})
        for (auto* b : {&neutral, &p1, &p2, &p3})
            if (a != b)
                for (uint32_t c : *b) a->erase(c);
    ASSERT_FALSE(p1.empty());
    ASSERT_FALSE(p3.empty());
    ASSERT_FALSE(neutral.empty());
    // Three players in the rescue mission; the title had gone with the briefing.
    DestroyAll(Object::obj_title);
    {
        auto as = As(Ctl());
        global.p[0] = -2;
        global.keyboard_player = 0;
        global.p[1] = 5;
        global.p[2] = 6;
        global.game_mode = 2;
        global.game_mission = 0;
    }
    EnterState(N::st_game_multi);
    ASSERT_EQ(Step(), 1);
    // The captions alone: the field behind is taken away.
    DestroyAll(Object::obj_star);
    DestroyAll(Object::obj_scroller);
    // The battle's GET READY banner (in player three's green) is not part of the result screens.
    DestroyAll(Object::obj_get_ready);
    global.game_score_rescue[0] = 10;
    global.game_score_rescue[2] = 11;
    ASSERT_EQ(Step(), 1);
    ASSERT_EQ(Vimble::global.game_win[0], Value(1));
    {
        auto as = As(Ctl());
        ASSERT_EQ(Value(self.state_index), Value(N::st_game_multi_win));
    }
    // DRAW at (320, 90), first in player one's colours, a second later in player three's.
    ASSERT_EQ(Step(30), 30);
    std::vector<uint32_t> first = Capture("result_draw_p1");
    ASSERT_EQ(width_, 640);
    ASSERT_EQ(height_, 360);
    ASSERT_EQ(Step(60), 60);
    std::vector<uint32_t> second = Capture("result_draw_p3");
    ASSERT_EQ(width_, 640);
    EXPECT_GT(Matching(first, p1, 240, 50, 400, 110), 100);
    EXPECT_EQ(Matching(first, p3, 0, 0, 640, 280), 0);
    EXPECT_GT(Matching(second, p3, 240, 50, 400, 110), 100);
    EXPECT_EQ(Matching(second, p1, 0, 0, 640, 280), 0);
    // Nothing of the caption strays far from its line (the winners' pulse rings
    // stand behind it, the music's caption below 300).
    EXPECT_EQ(Matching(first, p1, 0, 130, 640, 280) + Matching(first, p3, 0, 130, 640, 280) +
                  Matching(first, neutral, 0, 130, 640, 280),
              0);

    // MISSION FAILED at the centre in the neutral font.
    DestroyAll(Object::obj_big_text_pulse);
    EnterState(N::st_game_multi_mission_failed);
    ASSERT_EQ(Step(40), 40);
    std::vector<uint32_t> failed = Capture("result_mission_failed");
    ASSERT_EQ(width_, 640);
    EXPECT_GT(Matching(failed, neutral, 160, 140, 480, 200), 200);
    EXPECT_EQ(Matching(failed, p1, 0, 0, 640, 280) + Matching(failed, p3, 0, 0, 640, 280), 0);
    EXPECT_EQ(Lit(failed, 0, 0, 640, 120), 0);

    // One winner: WINNER in that player's colours only, however long it stands.
    DestroyAll(Object::obj_big_text_pulse);
    for (int k = 0; k < 4; ++k) global.game_win[k] = k == 1;
    EnterState(N::st_game_multi_win);
    ASSERT_EQ(Step(100), 100);
    std::vector<uint32_t> winner = Capture("result_winner_p2");
    ASSERT_EQ(width_, 640);
    EXPECT_GT(Matching(winner, p2, 240, 50, 400, 110), 100);
    EXPECT_EQ(Matching(winner, p1, 0, 0, 640, 280) + Matching(winner, p3, 0, 0, 640, 280) +
                  Matching(winner, neutral, 0, 0, 640, 280),
              0);
    EXPECT_EQ(Messages(), "");
}

// The real program as a new player meets it: HIGH SCORES opens the table's box
// and leads back, writing the settings; START GAME and ONE PLAYER ARCADE fold
// the menu away for the game; Escape ends it with exit code 0.
TEST(XvfbVimbleResults, TheRealGameOpensTheScoreScreenAndAGameAndEscapeEndsIt) {
    if (std::getenv(ChildFlag)) GTEST_SKIP() << "the inner run";
    for (const char* program : {"Xvfb", "xwd", "xdotool"})
        ASSERT_TRUE(HasProgram(program)) << program << " is missing (tools/deps.sh installs it)";
    PrivateXvfb xvfb;
    ASSERT_FALSE(xvfb.display.empty()) << "Xvfb did not start";
    const std::string folder = TestFilePath("xvfb_vimble_modes");
    ASSERT_EQ(std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "/data/Vimble'").c_str()), 0);
    const std::string settings = folder + "/data/Vimble/config.ini";
    std::ofstream(settings, std::ios::binary) << "[vdu]\r\nscale=1.000000\r\n";
    const pid_t game = StartOnDisplay(VIMBLE_GAME_EXE, xvfb.display, folder, "leak:libdbus-1.so\n");
    const std::string shot = folder + "/screen.xwd";
    int width = 0, height = 0;
    std::vector<uint32_t> screen;
    auto capture = [&] {
        screen.clear();
        width = height = 0;
        if (std::system(("DISPLAY=" + xvfb.display + " xwd -silent -name Vimble -out '" + shot + "' 2>/dev/null")
                            .c_str()) == 0)
            screen = ReadXwd(Slurp(shot), &width, &height);
        return width == 640 && height == 360;
    };
    auto lit = [&](int x, int y) { return (screen[size_t(y) * width + x] & 0xFFFFFF) != 0; };
    // Brighter than the field behind the menus: its space picture is dark, its
    // stars single points.
    auto bright = [&](int x, int y) {
        const uint32_t p = screen[size_t(y) * width + x];
        return (p >> 16 & 0xFF) > 0x90 || (p >> 8 & 0xFF) > 0x90 || (p & 0xFF) > 0x90;
    };
    // The box's outline at its left edge (or up to 3 pixels left of it: a box that
    // shrank to its size keeps the edge of its last animated step) and the inside
    // just right of it.
    auto box = [&](int left, int y) {
        return (lit(left, y) || lit(left - 1, y) || lit(left - 2, y) || lit(left - 3, y)) && !lit(left + 3, y);
    };
    auto waitFor = [&](const std::function<bool()>& shown) {
        for (int k = 0; k < 240; ++k) {
            if (capture() && shown()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return false;
    };
    auto keys = [&](const std::string& names) {
        std::istringstream in(names);
        for (std::string name; in >> name;)
            std::system(("DISPLAY=" + xvfb.display + " xdotool keydown " + name + " sleep 0.3 keyup " + name +
                         " sleep 0.2")
                            .c_str());
    };
    auto save = [&](const char* name) {
        if (const char* dir = std::getenv("VIMBLE_FRAME_DIR"))
            WriteArgbPng("XvfbVimbleResults", (std::string(dir) + "/" + name + ".png").c_str(), screen, width, height);
    };
    // Pixels shown clearly (the menus' texts fade in, their cursors grey).
    auto shownIn = [&](int x0, int x1, int y0, int y1) {
        int count = 0;
        for (int x = x0; x < x1; ++x)
            for (int y = y0; y < y1; ++y) {
                const uint32_t p = screen[size_t(y) * width + x];
                count += (p >> 16 & 0xFF) > 0x60 || (p >> 8 & 0xFF) > 0x60 || (p & 0xFF) > 0x60;
            }
        return count;
    };
    // A menu takes keys once its cursor shows, a while after its text (half a
    // second of the game's own time, longer on a slow machine). The main and
    // the game menu point at their rows from the same column, their first
    // row between y 190 and 202. While a box opens, its top and bottom edges
    // sweep through that column: they reach on to its left, where the cursor
    // stands alone.
    auto menuCursor = [&](int y0, int y1) {
        return shownIn(228, 242, y0, y1) >= 12 && shownIn(222, 228, y0, y1) == 0;
    };
    // The main menu stands (its box 202 x 83 about (320, 211)).
    const bool menu = waitFor([&] { return box(219, 211); });
    EXPECT_TRUE(menu) << Slurp(folder + "/out.txt").substr(0, 4000);
    if (menu) {
        EXPECT_TRUE(waitFor([&] { return menuCursor(188, 244); }));
        keys("Down Down z");
        // 300 x 276 about the centre, fully open.
        EXPECT_TRUE(waitFor([&] { return box(170, 50) && box(170, 310) && !lit(219, 211); }));
        save("real_highscores");
        // Its cursor beside BACK, bottom left.
        EXPECT_TRUE(waitFor([&] { return shownIn(178, 198, 290, 308) >= 12; }));
        keys("Left z");
        // The table's box gone: where its black inside stood, the field shows again.
        EXPECT_TRUE(waitFor([&] { return box(219, 211) && lit(173, 180); }));
        save("real_back_to_menu");
        // The settings are written as the table closes; a slow machine may
        // show the menu before they land.
        auto written = [&] { return Slurp(settings).find("[highscore]\r\ncallsign=") != std::string::npos; };
        for (int k = 0; k < 240 && !written(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(250));
        EXPECT_TRUE(written()) << Slurp(settings);
        // Back on HIGH SCORES, two rows up to START GAME.
        EXPECT_TRUE(waitFor([&] { return menuCursor(188, 244); }));
        keys("Up Up");
        EXPECT_TRUE(waitFor([&] { return menuCursor(190, 202); }));
        keys("z");
        // The game menu: its third row, MULTI PLAYER BATTLE, reaches past
        // every row of the main menu; its cursor on ONE PLAYER ARCADE.
        EXPECT_TRUE(waitFor([&] { return shownIn(360, 404, 212, 228) >= 20 && menuCursor(190, 202); }));
        save("real_game_menu");
        keys("z");
        // The menu folds away and the title fades: what stays bright there is the
        // stars and the ship (hundreds of pixels, where title and menu had many thousands).
        EXPECT_TRUE(waitFor([&] {
            int count = 0;
            for (int x = 160; x < 480; ++x)
                for (int y = 60; y < 300; ++y) count += bright(x, y);
            return count < 2500;
        }));
        save("real_arcade");
        keys("Escape");
    }
    const int exitCode = WaitFor(game, 60);
    xvfb.Stop();
    EXPECT_EQ(exitCode, 0) << Slurp(folder + "/out.txt").substr(0, 4000);
    if (!HasFailure()) std::system(("rm -rf '" + folder + "'").c_str());
}

}  // namespace
