// The calibration display and a mission briefing on a real X display (a
// private Xvfb server), captured with xwd and held against the test's own
// drawing of their glyphs. The display comes from the Vimble program started
// in its controller test room; the briefing needs a second player, that is a
// second pad, which only the test's own process can plug in: Vimble's code and
// data run there through SDL's x11 driver, in a child run of this program.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Files/Graphics/Graphics_Display.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Global.h"
#include "System/Window/Window.h"
#include "game/GameNumbers.h"
#include "tests/GLTestSupport.h"
#include "tests/TestFiles.h"
#include "tests/VimbleGame.h"
#include "tests/XvfbSupport.h"
#include "tools/FrameShot/FrameShot.h"

namespace {

using gamecode::Value;
namespace N = Vimble::Numbers;
namespace O = GameIndex::Object;
using Vimble::global;
using Vimble::self;

constexpr const char* ChildFlag = "VIMBLE_XVFB_LOBBY_CHILD";

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A font strip of the game's art: one frame a character of the font map.
struct Font {
    std::vector<uint32_t> strip;
    int width = 0, height = 0, glyph = 0;
    explicit Font(const char* name, int glyphWidth) : glyph(glyphWidth) {
        strip = ReadArgbPng(std::string(VIMBLE_GAMEDATA_DIR) + "/vimble/art/" + name, &width, &height);
    }
    bool Loaded() const { return width == glyph * 60; }
    // The colour (tinted by the draw colour) of a text's pixel at (x, y) drawn
    // from (left, top), or -1 outside the text or where its glyph is clear.
    int64_t At(const char* text, int left, int top, int x, int y, uint32_t tint = 0xFFFFFF) const {
        static const char map[] = " !\"#$%&'()*+,-./\\0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        const int n = int(std::strlen(text));
        if (y < top || y >= top + height || x < left || x >= left + glyph * n) return -1;
        const char* at = std::strchr(map, text[(x - left) / glyph]);
        if (!at) return -1;
        const uint32_t p = strip[size_t(y - top) * width + size_t(at - map) * glyph + (x - left) % glyph];
        if (p >> 24 != 255) return -1;
        uint32_t out = 0;
        for (int shift : {0, 8, 16}) out |= ((p >> shift & 0xFF) * (tint >> shift & 0xFF) / 255) << shift;
        return out;
    }
};

bool Near(uint32_t rgb, uint32_t want) {
    for (int shift : {0, 8, 16})
        if (std::abs(int(rgb >> shift & 0xFF) - int(want >> shift & 0xFF)) > 3) return false;
    return true;
}

struct Screen {
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    uint32_t At(int x, int y) const { return pixels[size_t(y) * width + x] & 0xFFFFFF; }
    bool Take(const std::string& display, const std::string& file) {
        const std::string capture =
            "DISPLAY=" + display + " xwd -silent -name Vimble -out '" + file + "' 2>/dev/null";
        if (std::system(capture.c_str()) != 0) return false;
        pixels = ReadXwd(Slurp(file), &width, &height);
        return width == 640 && height == 360;
    }
    void Keep(const char* name) const {
        if (const char* dir = std::getenv("VIMBLE_FRAME_DIR"))
            WriteArgbPng("XvfbLobby", (std::string(dir) + "/" + name).c_str(), pixels, width, height);
    }
    // The pixels of a text against the font's glyphs: how many match and how many do not.
    void Text(const Font& font, const char* text, int left, int top, uint32_t tint, int* good, int* bad) const {
        const int n = int(std::strlen(text));
        for (int y = top; y < top + font.height; ++y)
            for (int x = left; x < left + font.glyph * n; ++x) {
                const int64_t want = font.At(text, left, top, x, y, tint);
                if (want < 0) continue;
                if (Near(At(x, y), uint32_t(want)))
                    ++*good;
                else
                    ++*bad;
            }
    }
};

// The player colours as the screen shows them (r, g, b).
constexpr uint32_t kPlayerOne = 0x84DCFF, kPlayerTwo = 0xFE9407;

// ---------------------------------------------------------------------------
// The Vimble program in its controller test room

TEST(XvfbLobby, TheControllerTestRoomShowsTheKeyboardPlayersCalibrationPanel) {
    if (std::getenv(ChildFlag)) GTEST_SKIP() << "the inner run";
    for (const char* program : {"Xvfb", "xdotool", "xwd"})
        ASSERT_TRUE(HasProgram(program)) << program << " is missing (tools/deps.sh installs it)";
    const Font big("spr_font_big_p1.png", 16), plain("spr_font.png", 8);
    ASSERT_TRUE(big.Loaded());
    ASSERT_TRUE(plain.Loaded());
    PrivateXvfb xvfb;
    ASSERT_FALSE(xvfb.display.empty()) << "Xvfb did not start";
    const std::string folder = TestFilePath("xvfb_lobby_panel");
    ASSERT_EQ(std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "/data/Vimble'").c_str()), 0);
    std::ofstream(folder + "/data/Vimble/config.ini", std::ios::binary) << "[vdu]\r\nscale=1.000000\r\n";
    const pid_t game =
        StartOnDisplay(VIMBLE_GAME_EXE, xvfb.display, folder, "leak:libdbus-1.so\n", {"-controllertest"});
    // The room's display stands three seconds, so the key comes as soon as the
    // main loop runs: it gives player one the keyboard, and with it a panel.
    const std::string claim =
        "for k in $(seq 600); do grep -q 'Entering main loop' '" + folder + "/out.txt' && break; sleep 0.05; done\n" +
        FindWindowShell(xvfb.display, "^Vimble$") + "xdotool key --window $W Up\n";
    const int claimed = std::system(claim.c_str());
    Screen screen;
    int good = 0, bad = 0;
    for (int k = 0; k < 40; ++k) {
        if (screen.Take(xvfb.display, folder + "/screen.xwd")) {
            good = 0, bad = 0;
            screen.Text(big, "OK", 32, 16, 0xFFFFFF, &good, &bad);
            if (good > 20 && bad == 0) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const int closed =
        std::system(("DISPLAY=" + xvfb.display + " '" VIMBLE_WINDOWCLOSE_EXE "' Vimble 10 >/dev/null").c_str());
    const int exitCode = WaitFor(game, 60);
    xvfb.Stop();
    EXPECT_EQ(claimed, 0);
    ASSERT_EQ(screen.width, 640) << Slurp(folder + "/out.txt").substr(0, 4000);
    screen.Keep("xvfb_calibration_panel.png");
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(exitCode, 0);
    // "OK" in player one's big font, the three lines in the plain font tinted
    // by player one's colour, the box in that colour with the black dot at its
    // centre, and nothing for the three players without a controller.
    EXPECT_GT(good, 20);
    EXPECT_EQ(bad, 0);
    const char* lines[3] = {"V:0.00", "H:0.00", "C:0.20"};
    for (int k = 0; k < 3; ++k) {
        int lineGood = 0, lineBad = 0;
        screen.Text(plain, lines[k], 54, 32 + 8 * k, kPlayerOne, &lineGood, &lineBad);
        EXPECT_GT(lineGood, 20) << lines[k];
        EXPECT_EQ(lineBad, 0) << lines[k];
    }
    for (auto [x, y] : {std::pair{32, 32}, {50, 32}, {32, 50}, {50, 50}, {36, 45}})
        EXPECT_TRUE(Near(screen.At(x, y), kPlayerOne)) << x << "," << y << " " << std::hex << screen.At(x, y);
    EXPECT_TRUE(Near(screen.At(41, 41), 0)) << std::hex << screen.At(41, 41);
    EXPECT_FALSE(Near(screen.At(51, 41), kPlayerOne)) << "the box ends at x + 18";
    // The field behind is dark with white stars; a panel would put its box and
    // texts there in its player's colour.
    const uint32_t colours[4] = {kPlayerOne, kPlayerTwo, 0xA6E312, 0xF7A6F7};
    for (auto [x, y] : {std::pair{464, 16}, {32, 296}, {464, 296}}) {
        int coloured = 0;
        for (int dy = 0; dy < 40; ++dy)
            for (int dx = 0; dx < 80; ++dx)
                for (uint32_t colour : colours) coloured += Near(screen.At(x + dx, y + dy), colour);
        EXPECT_EQ(coloured, 0) << "no panel at " << x << "," << y;
    }
    if (!HasFailure()) std::system(("rm -rf '" + folder + "'").c_str());
}

// ---------------------------------------------------------------------------
// Vimble's code and data in a child run, on the server's display

TEST(XvfbLobby, ThePadsCalibrateInTheLobbyAndTheBriefingIsShown) {
    if (std::getenv(ChildFlag)) GTEST_SKIP() << "the inner run";
    for (const char* program : {"Xvfb", "xwd"})
        ASSERT_TRUE(HasProgram(program)) << program << " is missing (tools/deps.sh installs it)";
    PrivateXvfb xvfb;
    ASSERT_FALSE(xvfb.display.empty()) << "Xvfb did not start";
    const std::string suppressions = "/tmp/vimble_xvfb_lobby_lsan_" + std::to_string(getpid());
    std::ofstream(suppressions) << "leak:libdbus-1.so\nleak:libX11.so\nleak:libGLX_mesa.so\n";
    const pid_t child = fork();
    if (child == 0) {
        setenv("LSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), 1);
        setenv(ChildFlag, "1", 1);
        setenv("DISPLAY", xvfb.display.c_str(), 1);
        execl("/proc/self/exe", "engine_tests", "--gtest_filter=XvfbLobbyInner.*", nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    xvfb.Stop();
    std::remove(suppressions.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the inner run failed (its output is above)";
}

class XvfbLobbyInner : public VimbleGame {
protected:
    void SetUp() override {
        if (!std::getenv(ChildFlag)) GTEST_SKIP() << "runs inside the Xvfb test";
        VimbleGame::SetUp();
        Window_InitViewMappings();
        Graphics::FreeAdapters();
        while (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
    }
    // Outside the child nothing was set up.
    void TearDown() override {
        if (std::getenv(ChildFlag)) VimbleGame::TearDown();
    }
    static double R(const Value& v) { return v.real(); }
    static double StateTime() {
        auto as = As(Instance_GetById(100004));
        return R(self.state_time);
    }
    static double State() {
        auto as = As(Instance_GetById(100004));
        return R(self.state_index);
    }
    void Tap(int pad, int button) {
        pads.SetButton(pad, button, true);
        ASSERT_EQ(Step(), 1);
        pads.SetButton(pad, button, false);
        ASSERT_EQ(Step(), 1);
    }
    void StepUntil(double time) {
        for (int k = 0; k < 400 && StateTime() < time; ++k) ASSERT_EQ(Step(), 1);
    }
};

TEST_F(XvfbLobbyInner, CalibrationAndBriefing) {
    const Font plain("spr_font.png", 8), playerFont("spr_font_p1.png", 8), big("spr_font_big_p2.png", 16);
    ASSERT_TRUE(plain.Loaded() && playerFont.Loaded() && big.Loaded());
    WriteSave("config.ini", "[vdu]\r\nscale=1.000000\r\n");
    ASSERT_TRUE(Open("pad 0 attach\npad 1 attach\nframe\n"));
    ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
    const std::string shot = std::string(LoadSave_GetSaveArea()) + "/screen.xwd";
    const std::string display = std::getenv("DISPLAY");
    // Player one takes pad 0 and goes to the lobby: START GAME, MULTI PLAYER BATTLE.
    ASSERT_TRUE(StepTo(696 + 91));
    Tap(0, SDL_CONTROLLER_BUTTON_A);
    StepUntil(62);
    Tap(0, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    Tap(0, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    Tap(0, SDL_CONTROLLER_BUTTON_A);
    ASSERT_EQ(State(), N::st_game_menu_multi);
    StepUntil(61);
    // Player two joins with pad 1 and clicks its stick: the display, with two panels.
    Tap(1, SDL_CONTROLLER_BUTTON_A);
    ASSERT_EQ(R(global.p[1]), 1);
    Tap(1, SDL_CONTROLLER_BUTTON_LEFTSTICK);
    ASSERT_EQ(R(global.p_cal[1]), 1);
    pads.SetAxis(1, SDL_CONTROLLER_AXIS_LEFTX, 1);
    ASSERT_EQ(Step(3), 3);
    Screen screen;
    ASSERT_TRUE(screen.Take(display, shot));
    screen.Keep("xvfb_calibration_display.png");
    int good = 0, bad = 0;
    screen.Text(big, "CALIBRATE", 464, 16, 0xFFFFFF, &good, &bad);
    EXPECT_GT(good, 60);
    EXPECT_EQ(bad, 0);
    good = 0, bad = 0;
    screen.Text(plain, "V:+1.00", 486, 32, kPlayerTwo, &good, &bad);
    EXPECT_GT(good, 20);
    EXPECT_EQ(bad, 0);
    // Pushed fully right and recorded: both dots on the box's right edge.
    EXPECT_TRUE(Near(screen.At(464 + 18, 16 + 25), 0)) << std::hex << screen.At(464 + 18, 16 + 25);
    EXPECT_TRUE(Near(screen.At(464 + 2, 16 + 18), kPlayerTwo));
    good = 0, bad = 0;
    screen.Text(Font("spr_font_big_p1.png", 16), "OK", 32, 16, 0xFFFFFF, &good, &bad);
    EXPECT_GT(good, 20);
    EXPECT_EQ(bad, 0);
    pads.SetAxis(1, SDL_CONTROLLER_AXIS_LEFTX, 0);
    Tap(1, SDL_CONTROLLER_BUTTON_LEFTSTICK);

    // START: the briefing of the mission after the last one started, 8, is 0 (RESCUE).
    {
        auto as = As(Instance_GetById(100004));
        global.last_game_mission = 8;
    }
    pads.SetButton(0, SDL_CONTROLLER_BUTTON_A, true);
    ASSERT_EQ(Step(), 1);
    pads.SetButton(0, SDL_CONTROLLER_BUTTON_A, false);
    ASSERT_EQ(State(), N::st_game_multi_instructions);
    ASSERT_EQ(R(global.game_mission), 0);
    StepUntil(61);
    ASSERT_EQ(Step(60), 60);
    ASSERT_TRUE(screen.Take(display, shot));
    screen.Keep("xvfb_briefing.png");
    struct Line {
        const Font* font;
        const char* text;
        int x, y;
    } lines[] = {{&plain, "RESCUE 10 COSMONAUTS!", 236, 162},
                 {&playerFont, "BACK", 154, 240},
                 {&plain, "START MISSION", 236, 240},
                 {&playerFont, "NEXT MISSION", 390, 240}};
    for (const Line& line : lines) {
        good = 0, bad = 0;
        screen.Text(*line.font, line.text, line.x, line.y, 0xFFFFFF, &good, &bad);
        EXPECT_GT(good, 40) << line.text;
        EXPECT_EQ(bad, 0) << line.text;
    }
    // The title over the line, the cosmonaut under it, the box's black around them.
    int title = 0, demo = 0;
    for (int y = 110; y < 142; ++y)
        for (int x = 200; x < 440; ++x) title += !Near(screen.At(x, y), 0);
    for (int y = 190; y < 215; ++y)
        for (int x = 305; x < 335; ++x) demo += !Near(screen.At(x, y), 0);
    EXPECT_GT(title, 300);
    EXPECT_GT(demo, 20);
    for (auto [x, y] : {std::pair{120, 110}, {520, 250}, {300, 225}})
        EXPECT_TRUE(Near(screen.At(x, y), 0)) << x << "," << y;
    Close();
}

}  // namespace
