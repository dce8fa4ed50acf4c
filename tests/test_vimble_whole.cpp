// Vimble played whole, as players play it: a driver watches the game's state
// every frame (where the ship is, what the rocks do, which menu line is lit)
// and answers with keys or pads, so nothing hangs on the frame a random rock
// happens to fall in. One player goes from the logos through an arcade game to
// the highscore table and types a callsign, recorded; the real program under
// Xvfb plays that recording back to the same files and the same table. Four
// pads play a battle to its winner.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "game/GameNumbers.h"
#include "tests/DrawnShapes.h"
#include "tests/TestFiles.h"
#include "tests/VimbleGame.h"
#include "tests/VimbleTexts.h"
#include "tests/XvfbSupport.h"
#include "tools/FrameShot/FrameShot.h"

namespace {

using gamecode::Value;
namespace Object = GameIndex::Object;
namespace N = Vimble::Numbers;
using Vimble::global;
using Vimble::self;

constexpr int Controller = 100004;
constexpr int kLeft = 37, kUp = 38, kRight = 39, kDown = 40, kFire = 'Z', kThrust = 'C';

double R(const Value& v) { return v.real(); }

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using vimbletexts::RealList;
using vimbletexts::TextList;

void NoEvent(CObjectInstance*, CObjectInstance*) {}

// What a player watches and presses, shared by both runs.
class Driver : public VimbleGame {
protected:
    static CObjectInstance* Ctl() { return Instance_GetById(Controller); }
    static int State() {
        CObjectInstance* ctl = Ctl();
        if (!ctl) return -1;
        auto as = As(ctl);
        return int(R(self.state_index));
    }
    static std::vector<CObjectInstance*> All(int object) {
        std::vector<CObjectInstance*> all;
        const int n = Count(object);
        for (int k = 0; k < n; ++k)
            if (CObjectInstance* i = Run_InstanceFind(object, k)) all.push_back(i);
        return all;
    }
    // Steps until shown holds (looked at before each step); false when it did
    // not within limit steps or the game ended.
    bool Until(const std::function<bool()>& shown, int limit) {
        for (int k = 0; k < limit; ++k) {
            if (shown()) return true;
            if (Step() != 1) return false;
        }
        return shown();
    }
    // The keys held from the next frame on: those that change go down or up.
    void Hold(const std::set<int>& keys) {
        for (int k : held_)
            if (!keys.count(k)) Key(k, false);
        for (int k : keys)
            if (!held_.count(k)) Key(k, true);
        held_ = keys;
    }
    // A key down for one frame, up the next.
    void Tap(int key) {
        Key(key, true);
        Step();
        Key(key, false);
        Step();
    }
    // At a menu that takes input: the selection moved to item (with the keys
    // that go back and on), then confirmed.
    void Choose(const std::function<double()>& selected, int item, int back = kUp, int on = kDown) {
        for (int k = 0; k < 12 && selected() != item; ++k) Tap(selected() < item ? on : back);
        EXPECT_EQ(selected(), item);
        Tap(kFire);
    }
    static bool CursorShown() { return First(Object::obj_cursor) != nullptr; }
    // Before Open: the test's reference lines in place of a test object's code.
    void ReadTexts() {
        Replace("vns_Object_obj_title_test_Create_0", NoEvent);
        Replace("vns_Object_obj_title_test_Draw_0", vimbletexts::ReferenceDraw);
    }
    // The texts the next frame draws, read from its glyphs (the test's object
    // that draws the fonts' reference lines is there for that frame only).
    std::vector<drawn::Text> Texts() {
        CObjectInstance* reference = nullptr;
        {
            auto as = As(AnyInstance());
            reference = Instance_GetById(int(R(Vimble::instance_create(0, 0, Object::obj_title_test))));
        }
        drawn::ClearLog();
        Step();
        {
            auto as = As(reference);
            Vimble::instance_destroy();
        }
        const std::vector<drawn::Quad> quads = drawn::Quads();
        const drawn::Glyphs glyphs = vimbletexts::LearnReference(quads);
        std::vector<drawn::Quad> shown;
        for (const drawn::Quad& q : quads)
            if (q.top < 1000) shown.push_back(q);
        return glyphs.Read(shown);
    }

    // Where a player steers a ship, watching the field.
    enum Way { Left = 1, Right = 2, Up = 4, Down = 8 };
    // Sideways out of the column of the nearest rock, enemy or enemy shot
    // falling towards it (back towards the middle when nothing does), and
    // back to its row.
    static int Clear(CObjectInstance* ship) {
        if (!ship) return 0;
        const double sx = ship->x, sy = ship->y;
        double nearest = 1e9, from = 0;
        for (int object : {Object::obj_rock_base, Object::obj_destroyable_enemy, Object::obj_bullet_enemy})
            for (CObjectInstance* t : All(object)) {
                const double dy = sy - t->y;
                if (dy < -24 || dy > 170 || std::abs(t->x - sx) > 46) continue;
                if (dy < nearest) nearest = dy, from = t->x;
            }
        int ways = 0;
        if (nearest < 1e9) {
            bool right = from <= sx;
            if (sx > 560) right = false;
            if (sx < 80) right = true;
            ways |= right ? Right : Left;
        } else if (sx < 300) {
            ways |= Right;
        } else if (sx > 340) {
            ways |= Left;
        }
        if (sy < 290) ways |= Down;
        if (sy > 302) ways |= Up;
        return ways;
    }
    // At the nearest rock in view.
    static int AtRock(CObjectInstance* ship) {
        if (!ship) return 0;
        CObjectInstance* target = nullptr;
        double best = 1e18;
        for (CObjectInstance* r : All(Object::obj_rock_base)) {
            if (r->y < 0) continue;
            const double d = (r->x - ship->x) * (r->x - ship->x) + (r->y - ship->y) * (r->y - ship->y);
            if (d < best) best = d, target = r;
        }
        int ways = 0;
        if (target) {
            if (target->x < ship->x - 3) ways |= Left;
            if (target->x > ship->x + 3) ways |= Right;
            if (target->y < ship->y - 3) ways |= Up;
            if (target->y > ship->y + 3) ways |= Down;
        }
        return ways;
    }

    std::set<int> held_;
};

// ---------------------------------------------------------------------------
// One player, from the logos to the table, and the real program played back

const char* const ChildFlag = "VIMBLE_WHOLE_GAME_CHILD";

// The in-process run is a child run of this program, so the real program on
// the private X server meets a fresh process's state in neither. The table's
// rows as the in-process frame drew them go to the outer test as texts (font,
// corner, colour), which it draws from the fonts' own art to find them in
// the real window.
class WholeOnePlayer : public Driver {
protected:
    // Ship 1 on the keys: thrust held, a shot every eighth frame, steered
    // clear of what falls towards it or at a rock.
    void Fly(int frame, bool ram) {
        const int ways = ram ? AtRock(First(Object::obj_p1)) : Clear(First(Object::obj_p1));
        std::set<int> keys;
        if (!ram) keys.insert(kThrust);
        if (!ram && frame % 8 == 0) keys.insert(kFire);
        if (ways & Left) keys.insert(kLeft);
        if (ways & Right) keys.insert(kRight);
        if (ways & Up) keys.insert(kUp);
        if (ways & Down) keys.insert(kDown);
        Hold(keys);
    }
    static CObjectInstance* EditedRow() {
        for (CObjectInstance* row : All(Object::obj_highscore)) {
            auto as = As(row);
            if (self.pos == global.highscore_pos) return row;
        }
        return nullptr;
    }
    template <typename V>
    static double Of(CObjectInstance* i, const V& var) {
        auto as = As(i);
        return R(var);
    }
};

TEST(WholeGame, OnePlayerFromTheLogosToTheTableAndTheRealProgramPlaysItBack) {
    if (std::getenv(ChildFlag)) GTEST_SKIP() << "the inner run";
    for (const char* program : {"Xvfb", "xwd"})
        ASSERT_TRUE(HasProgram(program)) << program << " is missing (tools/deps.sh installs it)";
    const std::string folder = TestFilePath("whole_one_player");
    ASSERT_EQ(std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "/inner' '" + folder +
                           "/real/data/Vimble'")
                              .c_str()),
              0);
    // The in-process run: it leaves its recording, its files and the rows it drew in folder/inner.
    const std::string suppressions = folder + "/lsan.txt";
    std::ofstream(suppressions) << "leak:libdbus-1.so\n";
    const pid_t child = fork();
    if (child == 0) {
        setenv("LSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), 1);
        setenv(ChildFlag, (folder + "/inner").c_str(), 1);
        execl("/proc/self/exe", "engine_tests", "--gtest_filter=WholeOnePlayer.*", nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the in-process run failed (its output is above)";
    const std::string inner = folder + "/inner";
    const std::string scores = Slurp(inner + "/scores.ini"), config = Slurp(inner + "/config.ini");
    ASSERT_FALSE(scores.empty());
    ASSERT_FALSE(config.empty());
    // The rows' glyphs: where each opaque pixel of its font's art lands, in the text's colour.
    struct Pixel {
        int x, y;
        uint32_t rgb;
    };
    std::vector<Pixel> glyphs;
    {
        const char* const fonts[5] = {"spr_font", "spr_font_p1", "spr_font_p2", "spr_font_p3", "spr_font_p4"};
        std::istringstream rows(Slurp(inner + "/rows.txt"));
        int font = 0, left = 0, top = 0, lines = 0;
        unsigned colour = 0;
        for (std::string text; rows >> font >> left >> top >> std::hex >> colour >> std::dec && std::getline(rows, text);) {
            ++lines;
            ASSERT_TRUE(font >= 0 && font < 5) << "a row in a big font";
            ASSERT_EQ(colour >> 24, 0xFFu) << "a row not yet opaque";
            int w = 0, h = 0;
            const std::vector<uint32_t> art =
                ReadArgbPng(std::string(VIMBLE_GAMEDATA_DIR) + "/vimble/art/" + fonts[font] + ".png", &w, &h);
            ASSERT_EQ(h, 6);
            text = text.substr(1);
            for (size_t k = 0; k < text.size(); ++k) {
                const int cell = int(std::strchr(drawn::Glyphs::kCharacters, text[k]) - drawn::Glyphs::kCharacters);
                for (int y = 0; y < 6; ++y)
                    for (int x = 0; x < 8; ++x) {
                        const uint32_t a = art[size_t(y) * w + cell * 8 + x];
                        if (a >> 24 != 255) continue;
                        uint32_t rgb = 0;
                        for (int shift : {0, 8, 16})
                            rgb |= ((a >> shift & 255) * (colour >> shift & 255) / 255) << shift;
                        glyphs.push_back({left + 8 * int(k) + x, top + y, rgb});
                    }
            }
        }
        EXPECT_EQ(lines, 19);
    }
    ASSERT_GT(glyphs.size(), 19u * 100);

    // The real program plays the recording back on a private X server.
    PrivateXvfb xvfb("800x600x24");
    ASSERT_FALSE(xvfb.display.empty()) << "Xvfb did not start";
    const std::string real = folder + "/real";
    std::ofstream(real + "/data/Vimble/config.ini", std::ios::binary) << "[vdu]\r\nscale=1.000000\r\n";
    const pid_t game = StartOnDisplay(VIMBLE_GAME_EXE, xvfb.display, real, "leak:libdbus-1.so\n",
                                      {"-playback", inner + "/input.rec"});
    auto differing = [&](const std::vector<uint32_t>& screen) {
        int wrong = 0;
        for (const Pixel& p : glyphs) {
            const uint32_t a = screen[size_t(p.y) * 640 + p.x];
            for (int shift : {0, 8, 16})
                if (std::abs(int(a >> shift & 255) - int(p.rgb >> shift & 255)) > 24) {
                    ++wrong;
                    break;
                }
        }
        return wrong;
    };
    const std::string shot = real + "/screen.xwd";
    std::vector<uint32_t> best;
    int bestWrong = -1, exitCode = -1;
    for (int k = 0; k < 1200; ++k) {
        int ended = 0;
        if (waitpid(game, &ended, WNOHANG) == game) {
            exitCode = WIFEXITED(ended) ? WEXITSTATUS(ended) : 128;
            break;
        }
        int width = 0, height = 0;
        std::vector<uint32_t> screen;
        if (std::system(("DISPLAY=" + xvfb.display + " xwd -silent -name Vimble -out '" + shot + "' 2>/dev/null")
                            .c_str()) == 0)
            screen = ReadXwd(Slurp(shot), &width, &height);
        if (width == 640 && height == 360) {
            const int wrong = differing(screen);
            if (bestWrong < 0 || wrong < bestWrong) bestWrong = wrong, best = screen;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (exitCode < 0) exitCode = WaitFor(game, 30);
    xvfb.Stop();
    if (const char* dir = std::getenv("VIMBLE_FRAME_DIR"))
        if (!best.empty()) WriteArgbPng("WholeGame", (std::string(dir) + "/real_table.png").c_str(), best, 640, 360);
    EXPECT_EQ(exitCode, 0) << Slurp(real + "/out.txt").substr(0, 4000);
    EXPECT_EQ(bestWrong, 0) << "no capture showed the table's rows 02-20 as the in-process frame drew them";
    EXPECT_EQ(Slurp(real + "/data/Vimble/scores.ini"), scores);
    EXPECT_EQ(Slurp(real + "/data/Vimble/config.ini"), config);
    if (!HasFailure()) std::system(("rm -rf '" + folder + "'").c_str());
}

TEST_F(WholeOnePlayer, PlaysAnArcadeGameToTheTableAndTypesACallsign) {
    const char* out = std::getenv(ChildFlag);
    if (!out) GTEST_SKIP() << "runs inside the whole-game test";
    const std::string recording = std::string(out) + "/input.rec";
    ReadTexts();
    WriteSave("config.ini", "[vdu]\r\nscale=1.000000\r\n");
    Random_SetSeed(0);
    ASSERT_TRUE(OpenLive("-record " + recording));

    // The main menu once its cursor stands: START GAME, then ONE PLAYER ARCADE.
    ASSERT_TRUE(Until([] { return State() == N::st_game_menu_main && CursorShown(); }, 1500));
    Step();
    Choose([] { return R(global.menu_selected_main); }, 0);
    ASSERT_TRUE(Until([] { return State() == N::st_game_menu && CursorShown(); }, 300));
    Step();
    Choose([] { return R(global.menu_selected); }, 0);
    ASSERT_TRUE(Until([] { return State() == N::st_game_arcade && First(Object::obj_p1); }, 300));

    // Thrust and fire, out of the rocks' way, until the score passes 1500.
    int steps = 0;
    while (R(global.game_score_arcade) <= 1500 && State() == N::st_game_arcade && steps < 6000) {
        Fly(steps++, false);
        ASSERT_EQ(Step(), 1);
    }
    ASSERT_GT(R(global.game_score_arcade), 1500);
    const double deathsWhileScoring = R(global.achievements_deaths);
    // Then into the rocks until the game is over.
    for (steps = 0; State() == N::st_game_arcade && steps < 6000; ++steps) {
        Fly(steps, true);
        ASSERT_EQ(Step(), 1);
    }
    Hold({});
    EXPECT_EQ(R(global.lives_arcade), 0);
    EXPECT_EQ(R(global.achievements_deaths), 3);
    EXPECT_LT(deathsWhileScoring, 3);

    // The table: the new row is the first, its callsign being edited.
    ASSERT_TRUE(Until([] { return State() == N::st_game_highscore_in && EditedRow(); }, 300));
    EXPECT_EQ(R(global.highscore_pos), 0);
    EXPECT_EQ(R(global.highscore_mode), 0);
    const double score = R(global.game_score_arcade), wave = R(global.game_wave);
    // The player looks at the table for a while.
    ASSERT_EQ(Step(150), 150);
    // Rows 02 to 20 as this frame draws them: the defaults, pushed down a row.
    std::ostringstream rows;
    std::set<std::string> shown;
    for (const drawn::Text& t : Texts()) {
        if (t.left < 190 || t.left > 450 || t.top < 130 || t.top > 130 + 18 * 8) continue;
        rows << t.font << " " << t.left << " " << t.top << " " << std::hex << t.colour << std::dec << " " << t.text
             << "\n";
        shown.insert(std::to_string(int(t.top)) + " " + std::to_string(int(t.left)) + " " + t.text);
    }
    std::set<std::string> defaults;
    for (int k = 2; k <= 20; ++k)
        defaults.insert(std::to_string(122 + 8 * (k - 1)) + " 200 " + (k < 10 ? "0" : "") + std::to_string(k) +
                        "   QUORVANE  00001000   01");
    EXPECT_EQ(shown, defaults) << rows.str();
    ASSERT_EQ(Step(150), 150);

    // "ACE#" and four blanks: up and down through the offered characters, a
    // confirm for each place.
    const std::string offered = Value(global.highscore_chrs).text();
    const int n = int(offered.size());
    for (char c : std::string("ACE#    ")) {
        CObjectInstance* row = EditedRow();
        ASSERT_NE(row, nullptr);
        const int want = int(offered.find(c));
        for (int k = 0; k < n && int(Of(row, self.chr_index)) != want; ++k) {
            const int at = int(Of(row, self.chr_index));
            Tap((want - at + n) % n <= n / 2 ? kUp : kDown);
        }
        ASSERT_EQ(int(Of(row, self.chr_index)), want) << c;
        Tap(kFire);
    }
    EXPECT_EQ(R(global.highscore_achieved), 0);
    EXPECT_STREQ(Value(global.callsign).text(), "ACE#    ");
    EXPECT_EQ(State(), N::st_game_highscore_in);
    // BACK, and at the main menu ABORT.
    Step();
    Choose([] { return R(global.menu_selected_highscore); }, 0, kLeft, kRight);
    ASSERT_TRUE(Until([] { return State() == N::st_game_menu_main && CursorShown(); }, 300));
    Step();
    Choose([] { return R(global.menu_selected_main); }, 5);
    ASSERT_TRUE(Until([this] { return !running(); }, 300));
    EXPECT_EQ(Close(), 0);

    const std::string scores = ReadSave("scores.ini"), config = ReadSave("config.ini");
    std::vector<std::string> names(20, "QUORVANE");
    names[0] = "ACE#    ";
    std::vector<double> points(20, 1000), waves(20, 1);
    points[0] = score;
    waves[0] = wave;
    EXPECT_NE(scores.find("[arcade]\r\nnames=" + TextList(names) + "\r\nscores=" + RealList(points) +
                          "\r\nwaves=" + RealList(waves) + "\r\n"),
              std::string::npos)
        << scores;
    EXPECT_NE(scores.find("\r\ndeaths=3.000000\r\n"), std::string::npos) << scores;
    // The callsign whole: '#' and the blanks at its end quoted.
    EXPECT_NE(config.find("[highscore]\r\ncallsign=\"ACE#    \"\r\n"), std::string::npos) << config;
    std::ofstream(std::string(out) + "/scores.ini", std::ios::binary) << scores;
    std::ofstream(std::string(out) + "/config.ini", std::ios::binary) << config;
    std::ofstream(std::string(out) + "/rows.txt", std::ios::binary) << rows.str();
    EXPECT_EQ(Messages(), "");
}

// ---------------------------------------------------------------------------
// Four players on pads, from the main menu to a battle's winner

constexpr int A = SDL_CONTROLLER_BUTTON_A, PadLeft = SDL_CONTROLLER_BUTTON_DPAD_LEFT,
              PadRight = SDL_CONTROLLER_BUTTON_DPAD_RIGHT, PadUp = SDL_CONTROLLER_BUTTON_DPAD_UP,
              PadDown = SDL_CONTROLLER_BUTTON_DPAD_DOWN;
constexpr int kShips[4] = {Object::obj_p1, Object::obj_p2, Object::obj_p3, Object::obj_p4};
constexpr int kShots[4] = {Object::obj_bullet_p1, Object::obj_bullet_p2, Object::obj_bullet_p3,
                           Object::obj_bullet_p4};


class WholeFourPlayers : public Driver {
protected:
    // Buttons held from the next frame on, pad by pad.
    void HoldPad(int pad, const std::set<int>& buttons) {
        for (int b : {A, PadLeft, PadRight, PadUp, PadDown}) {
            const bool want = buttons.count(b) != 0, now = padHeld_[pad].count(b) != 0;
            if (want != now) pads.SetButton(pad, b, want);
        }
        padHeld_[pad] = buttons;
    }
    void TapPad(int pad, int button) {
        HoldPad(pad, {button});
        Step();
        HoldPad(pad, {});
        Step();
    }
    // A ship's pad steers it clear of the rocks or at one.
    std::set<int> Steer(int player, bool ram) {
        CObjectInstance* ship = First(kShips[player]);
        const int ways = ram ? AtRock(ship) : Clear(ship);
        std::set<int> buttons;
        if (ways & Left) buttons.insert(PadLeft);
        if (ways & Right) buttons.insert(PadRight);
        if (ways & Up) buttons.insert(PadUp);
        if (ways & Down) buttons.insert(PadDown);
        return buttons;
    }
    static double Selected(int text) {
        CObjectInstance* menu = First(text);
        if (!menu) return -1;
        auto as = As(menu);
        return R(self.item_selected);
    }
    static double StateTime() {
        auto as = As(Ctl());
        return R(self.state_time);
    }
    // At a menu of items side by side (right goes on, wrapping): item chosen with pad 0.
    void ChooseAcross(int text, int item) {
        for (int k = 0; k < 6 && Selected(text) != item; ++k) TapPad(0, PadRight);
        ASSERT_EQ(Selected(text), item);
        TapPad(0, A);
    }

    std::set<int> padHeld_[4];
};

TEST_F(WholeFourPlayers, FourPadsPlayASurvivalBattleToItsWinner) {
    ReadTexts();
    Random_SetSeed(0);
    ASSERT_TRUE(Open("pad 0 attach\npad 1 attach\npad 2 attach\npad 3 attach\nframe\n"));

    // Pad 0 takes player one at the main menu: START GAME, MULTI PLAYER BATTLE.
    ASSERT_TRUE(Until([] { return State() == N::st_game_menu_main && CursorShown(); }, 1500));
    Step();
    ASSERT_EQ(R(global.menu_selected_main), 0);
    TapPad(0, A);
    ASSERT_EQ(R(global.p[0]), 0);
    ASSERT_TRUE(Until([] { return State() == N::st_game_menu && CursorShown(); }, 300));
    Step();
    for (int k = 0; k < 6 && R(global.menu_selected) != 3; ++k) TapPad(0, PadDown);
    ASSERT_EQ(R(global.menu_selected), 3);
    TapPad(0, A);
    // The lobby: pads 1 to 3 join a step apart, and player one starts.
    ASSERT_TRUE(Until([] { return State() == N::st_game_menu_multi && CursorShown(); }, 300));
    Step();
    for (int pad = 1; pad < 4; ++pad) {
        HoldPad(pad, {A});
        Step();
        HoldPad(pad, {});
    }
    Step();
    for (int k = 0; k < 4; ++k) EXPECT_EQ(R(global.p[k]), k) << k;
    EXPECT_EQ(Selected(Object::obj_text_menu_multi), 0);
    TapPad(0, A);
    // The briefing: NEXT MISSION until SURVIVAL, then START MISSION.
    ASSERT_TRUE(Until([] { return State() == N::st_game_multi_instructions && StateTime() > 61; }, 300));
    for (int k = 0; k < 10 && R(global.game_mission) != 6; ++k) {
        ChooseAcross(Object::obj_text_menu_mission_instructions, 2);
        ASSERT_TRUE(Until([] { return StateTime() > 61; }, 300));
    }
    ASSERT_EQ(R(global.game_mission), 6);
    ChooseAcross(Object::obj_text_menu_mission_instructions, 1);

    // The battle: four ships spread across the bottom, a corner each in its player's font.
    ASSERT_TRUE(Until([] { return State() == N::st_game_multi && First(Object::obj_p4); }, 300));
    for (int k = 0; k < 4; ++k) {
        CObjectInstance* ship = First(kShips[k]);
        ASSERT_NE(ship, nullptr) << k;
        EXPECT_EQ(ship->x, 128 * (k + 1)) << k;
        EXPECT_EQ(ship->y, 296) << k;
    }
    const std::vector<drawn::Text> hud = Texts();
    const float cornerX[4] = {32, 480, 32, 480}, cornerY[4] = {16, 16, 328, 328};
    for (int k = 0; k < 4; ++k) {
        const drawn::Text* score = nullptr;
        for (const drawn::Text& t : hud)
            if (t.left == cornerX[k] && t.top == cornerY[k]) score = &t;
        ASSERT_NE(score, nullptr) << k;
        EXPECT_EQ(score->text, "00000000") << k;
        EXPECT_EQ(score->font, 6 + k) << k;
    }
    // Once the ships are live, each pad fires its own colour's shot.
    ASSERT_TRUE(Until([] {
        for (int ship : kShips) {
            CObjectInstance* i = First(ship);
            if (!i) return false;
            auto as = As(i);
            if (!(R(self.alive) > 0.5)) return false;
        }
        return true;
    }, 300));
    // Pad by pad, each keeping its ship clear of the rocks meanwhile, fires
    // once its ship is live and nothing stands just above it to take the
    // shot at once.
    auto ready = [](int k) {
        CObjectInstance* ship = First(kShips[k]);
        if (!ship) return false;
        {
            auto as = As(ship);
            if (!(R(self.alive) > 0.5)) return false;
        }
        for (CObjectInstance* r : All(Object::obj_rock_base))
            if (std::abs(r->x - ship->x) < 48 && r->y < ship->y && r->y > ship->y - 96) return false;
        return true;
    };
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(Count(kShots[k]), 0) << k;
        int waited = 0;
        for (; !ready(k) && waited < 600; ++waited) {
            for (int pad = 0; pad < 4; ++pad) HoldPad(pad, Steer(pad, false));
            ASSERT_EQ(Step(), 1);
        }
        ASSERT_LT(waited, 600) << k;
        std::set<int> fire = Steer(k, false);
        fire.insert(A);
        HoldPad(k, fire);
        ASSERT_EQ(Step(), 1);
        EXPECT_EQ(Count(kShots[k]), 1) << k;
        HoldPad(k, Steer(k, false));
        ASSERT_EQ(Step(), 1);
        for (int other = k + 1; other < 4; ++other) EXPECT_EQ(Count(kShots[other]), 0) << k << " " << other;
    }

    // Pads 2 to 4 fly into the rocks until their ships are gone; player one keeps clear.
    int steps = 0;
    for (; State() == N::st_game_multi && steps < 6000; ++steps) {
        HoldPad(0, Steer(0, false));
        for (int k = 1; k < 4; ++k) HoldPad(k, Steer(k, true));
        ASSERT_EQ(Step(), 1);
    }
    for (int k = 0; k < 4; ++k) HoldPad(k, {});
    ASSERT_EQ(State(), N::st_game_multi_win);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(R(global.game_win[k]), k == 0) << k;
    for (int k = 1; k < 4; ++k) {
        EXPECT_EQ(Count(kShips[k]), 0) << k;
        EXPECT_EQ(R(global.lives[k]), 0) << k;
    }
    EXPECT_GT(R(global.lives[0]), 0);
    // WINNER: player one, the only ship left, glides to the middle of the row
    // (its last glide step leaves it a fraction of a pixel short of it).
    auto glided = [] {
        CObjectInstance* ship = First(Object::obj_p1);
        if (!ship) return false;
        auto as = As(ship);
        return R(self.state_time) >= 180;
    };
    ASSERT_TRUE(Until(glided, 600));
    EXPECT_NEAR(First(Object::obj_p1)->x, 320, 0.5);

    // Confirmed, the briefing comes back: BACK to the lobby, BACK, BACK, ABORT.
    ASSERT_TRUE(Until([] { return StateTime() > 61; }, 300));
    TapPad(0, A);
    ASSERT_TRUE(Until([] { return State() == N::st_game_multi_instructions && StateTime() > 61; }, 600));
    ChooseAcross(Object::obj_text_menu_mission_instructions, 0);
    ASSERT_TRUE(Until([] { return State() == N::st_game_menu_multi && CursorShown() && StateTime() > 61; }, 300));
    for (int k = 0; k < 4 && Selected(Object::obj_text_menu_multi) != 1; ++k) TapPad(0, PadRight);
    ASSERT_EQ(Selected(Object::obj_text_menu_multi), 1);
    TapPad(0, A);
    ASSERT_TRUE(Until([] { return State() == N::st_game_menu && CursorShown(); }, 300));
    Step();
    for (int k = 0; k < 8 && R(global.menu_selected) != 5; ++k) TapPad(0, PadDown);
    TapPad(0, A);
    ASSERT_TRUE(Until([] { return State() == N::st_game_menu_main && CursorShown(); }, 300));
    Step();
    for (int k = 0; k < 8 && R(global.menu_selected_main) != 5; ++k) TapPad(0, PadDown);
    TapPad(0, A);
    ASSERT_TRUE(Until([this] { return !running(); }, 300));
    EXPECT_EQ(Close(), 0);
    const std::string scores = ReadSave("scores.ini");
    EXPECT_NE(scores.find("\r\nmission_6=1.000000\r\n"), std::string::npos) << scores;
    EXPECT_EQ(Messages(), "");
}

}  // namespace
