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
#include "Files/Graphics/Graphics_Display.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "System/Window/Window.h"
#include "game/GameNumbers.h"
#include "tests/BuiltinCall.h"
#include "tests/DrawnShapes.h"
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

constexpr int Controller = 100004;
constexpr int kLeft = 37, kUp = 38, kRight = 39, kDown = 40, kFire = 'Z', kThrust = 'C';

double R(const Value& v) { return v.real(); }

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// ds_list_write's text of a list of reals or of texts.
std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
}
std::string RealList(const std::vector<double>& values) {
    std::vector<uint8_t> b;
    Put32(b, 301);
    Put32(b, uint32_t(values.size()));
    for (double v : values) {
        Put32(b, 0);
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        for (int k = 0; k < 8; ++k) b.push_back(uint8_t(bits >> (8 * k)));
    }
    return Hex(b);
}
std::string TextList(const std::vector<std::string>& texts) {
    std::vector<uint8_t> b;
    Put32(b, 301);
    Put32(b, uint32_t(texts.size()));
    for (const std::string& t : texts) {
        Put32(b, 1);
        Put32(b, uint32_t(t.size()));
        b.insert(b.end(), t.begin(), t.end());
    }
    return Hex(b);
}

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
    // At a menu that takes input: the selection moved to item, then confirmed.
    void Choose(const std::function<double()>& selected, int item, int confirm = kFire) {
        for (int k = 0; k < 12 && selected() != item; ++k) Tap(selected() < item ? kDown : kUp);
        EXPECT_EQ(selected(), item);
        Tap(confirm);
    }
    static bool CursorShown() { return First(Object::obj_cursor) != nullptr; }

    std::set<int> held_;
};

// ---------------------------------------------------------------------------
// One player, from the logos to the table, and the real program played back

const char* const ChildFlag = "VIMBLE_WHOLE_GAME_CHILD";

// The game program on a private X server, as the player's recording plays
// it back, while the in-process run is judged in a child run of this program
// on SDL's offscreen GL driver (so its frame is drawn as the window's is).
class WholeOnePlayer : public Driver {
protected:
    void SetUp() override {
        Driver::SetUp();
        Window_InitViewMappings();
        Graphics::FreeAdapters();
        QuitVideo();
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "offscreen", SDL_HINT_OVERRIDE);
    }
    void TearDown() override {
        Close();
        Window_InitViewMappings();
        Graphics::FreeAdapters();
        GLTest_PinDriver();
        QuitVideo();
        SDL_ResetHint(SDL_HINT_VIDEODRIVER);
        Driver::TearDown();
    }
    static void QuitVideo() {
        while (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    // The frame as the game last drew it.
    static std::vector<uint32_t> Screen(const char* name) {
        {
            auto as = As(AnyInstance());
            BuiltinResult saved;
            CallBuiltinArgs(&saved, "screen_save", {BuiltinArg(name)});
        }
        int width = 0, height = 0;
        const std::string file = std::string(LoadSave_GetSaveArea()) + "/" + name;
        std::vector<uint32_t> screen = ReadArgbPng(file, &width, &height);
        if (const char* dir = std::getenv("VIMBLE_FRAME_DIR"))
            std::system(("cp '" + file + "' '" + dir + "/" + name + "'").c_str());
        std::remove(file.c_str());
        return width == 640 && height == 360 ? screen : std::vector<uint32_t>();
    }

    // Flies ship 1: holds thrust, fires every few frames and slips sideways
    // out of the column of anything falling towards it.
    void Evade(int frame) {
        CObjectInstance* ship = First(Object::obj_p1);
        std::set<int> keys{kThrust};
        if (ship) {
            const double sx = ship->x, sy = ship->y;
            double nearest = 1e9, from = 0;
            for (int object : {Object::obj_rock_base, Object::obj_destroyable_enemy, Object::obj_bullet_enemy})
                for (CObjectInstance* t : All(object)) {
                    const double dy = sy - t->y;
                    if (dy < -24 || dy > 170 || std::abs(t->x - sx) > 46) continue;
                    if (dy < nearest) nearest = dy, from = t->x;
                }
            if (nearest < 1e9) {
                bool right = from <= sx;
                if (sx > 560) right = false;
                if (sx < 80) right = true;
                keys.insert(right ? kRight : kLeft);
            } else if (sx < 300) {
                keys.insert(kRight);
            } else if (sx > 340) {
                keys.insert(kLeft);
            }
            if (sy < 290) keys.insert(kDown);
            if (sy > 302) keys.insert(kUp);
        }
        if (frame % 8 == 0) keys.insert(kFire);
        Hold(keys);
    }
    // Flies ship 1 at the nearest rock.
    void Ram() {
        CObjectInstance* ship = First(Object::obj_p1);
        std::set<int> keys;
        if (ship) {
            CObjectInstance* target = nullptr;
            double best = 1e18;
            for (CObjectInstance* r : All(Object::obj_rock_base)) {
                if (r->y < 0) continue;
                const double d = (r->x - ship->x) * (r->x - ship->x) + (r->y - ship->y) * (r->y - ship->y);
                if (d < best) best = d, target = r;
            }
            if (target) {
                if (target->x < ship->x - 3) keys.insert(kLeft);
                if (target->x > ship->x + 3) keys.insert(kRight);
                if (target->y < ship->y - 3) keys.insert(kUp);
                if (target->y > ship->y + 3) keys.insert(kDown);
            }
        }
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
    // The in-process run: it leaves its recording, files and frame in folder/inner.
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
    int fw = 0, fh = 0;
    const std::vector<uint32_t> frame = ReadArgbPng(inner + "/table.png", &fw, &fh);
    ASSERT_EQ(fw, 640);
    ASSERT_EQ(fh, 360);

    // The real program plays the recording back on a private X server.
    PrivateXvfb xvfb("800x600x24");
    ASSERT_FALSE(xvfb.display.empty()) << "Xvfb did not start";
    const std::string real = folder + "/real";
    std::ofstream(real + "/data/Vimble/config.ini", std::ios::binary) << "[vdu]\r\nscale=1.000000\r\n";
    const pid_t game = StartOnDisplay(VIMBLE_GAME_EXE, xvfb.display, real, "leak:libdbus-1.so\n",
                                      {"-playback", inner + "/input.rec"});
    // Rows 02 to 20 of the table (row 01 is being edited, its cursor blinking).
    auto differing = [&](const std::vector<uint32_t>& screen, int width) {
        int wrong = 0;
        for (int y = 130; y < 130 + 19 * 8; ++y)
            for (int x = 196; x < 444; ++x) {
                const uint32_t a = screen[size_t(y) * width + x], b = frame[size_t(y) * 640 + x];
                for (int shift : {0, 8, 16})
                    if (std::abs(int(a >> shift & 255) - int(b >> shift & 255)) > 24) {
                        ++wrong;
                        break;
                    }
            }
        return wrong;
    };
    auto lit = [&](const std::vector<uint32_t>& screen) {
        int n = 0;
        for (int y = 130; y < 130 + 19 * 8; ++y)
            for (int x = 196; x < 444; ++x) n += (screen[size_t(y) * 640 + x] & 0xFFFFFF) != 0;
        return n;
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
        if (width == 640 && height == 360 && lit(screen) > 400) {
            const int wrong = differing(screen, width);
            if (bestWrong < 0 || wrong < bestWrong) bestWrong = wrong, best = screen;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (exitCode < 0) exitCode = WaitFor(game, 30);
    xvfb.Stop();
    if (const char* dir = std::getenv("VIMBLE_FRAME_DIR"))
        if (!best.empty()) WriteArgbPng("WholeGame", (std::string(dir) + "/real_table.png").c_str(), best, 640, 360);
    EXPECT_EQ(exitCode, 0) << Slurp(real + "/out.txt").substr(0, 4000);
    EXPECT_EQ(bestWrong, 0) << "no capture showed the table's rows 02-20 as the in-process frame";
    EXPECT_EQ(Slurp(real + "/data/Vimble/scores.ini"), scores);
    EXPECT_EQ(Slurp(real + "/data/Vimble/config.ini"), config);
    if (!HasFailure()) std::system(("rm -rf '" + folder + "'").c_str());
}

TEST_F(WholeOnePlayer, PlaysAnArcadeGameToTheTableAndTypesACallsign) {
    const char* out = std::getenv(ChildFlag);
    if (!out) GTEST_SKIP() << "runs inside the whole-game test";
    const std::string recording = std::string(out) + "/input.rec";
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
        Evade(steps++);
        ASSERT_EQ(Step(), 1);
    }
    ASSERT_GT(R(global.game_score_arcade), 1500);
    const double deathsWhileScoring = R(global.achievements_deaths);
    // Then into the rocks until the game is over.
    for (steps = 0; State() == N::st_game_arcade && steps < 6000; ++steps) {
        Ram();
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
    const std::vector<uint32_t> table = Screen("table.png");
    ASSERT_FALSE(table.empty());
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
    Choose([] { return R(global.menu_selected_highscore); }, 0);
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
    EXPECT_NE(config.find("ACE#    "), std::string::npos) << config;
    std::ofstream(std::string(out) + "/scores.ini", std::ios::binary) << scores;
    std::ofstream(std::string(out) + "/config.ini", std::ios::binary) << config;
    WriteArgbPng("WholeOnePlayer", (std::string(out) + "/table.png").c_str(), table, 640, 360);
    EXPECT_EQ(Messages(), "");
}

}  // namespace
