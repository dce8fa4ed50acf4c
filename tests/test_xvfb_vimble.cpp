// The game program on a real X display: closing its window as a window
// manager does (WM_DELETE_WINDOW, sent by vimble-windowclose, since Xvfb runs
// no window manager) ends the game with exit code 0, and the screen scale the
// configurator stored stays in the settings file; after its logos the game
// shows its title menu over the scrolling field, captured with xwd; keys played
// back from a recording start an arcade game and ship 1 flies.
#include <gtest/gtest.h>
#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "game/GameCode.h"
#include "tests/TestFiles.h"
#include "tests/XvfbSupport.h"
#include "tools/FrameShot/FrameShot.h"
#include "tools/InputScript/InputScript.h"

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(XvfbVimble, ClosingTheWindowEndsTheGameWithExitCodeZeroKeepingTheStoredScale) {
    ASSERT_TRUE(HasProgram("Xvfb")) << "Xvfb is missing (tools/deps.sh installs it)";
    PrivateXvfb xvfb;
    ASSERT_FALSE(xvfb.display.empty()) << "Xvfb did not start";
    const std::string folder = TestFilePath("xvfb_vimble");
    ASSERT_EQ(std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "/data/Vimble'").c_str()), 0);
    const std::string settings = folder + "/data/Vimble/config.ini";
    std::ofstream(settings, std::ios::binary) << "[vdu]\r\nscale=1.000000\r\n";
    const pid_t game = StartOnDisplay(VIMBLE_GAME_EXE, xvfb.display, folder, "leak:libdbus-1.so\n");
    // Closed once the game is in its main loop, not while it starts.
    const std::string script =
        "export DISPLAY=" + xvfb.display + "\n" +
        "for k in $(seq 600); do grep -q 'Entering main loop' '" + folder + "/out.txt' && break; sleep 0.1; done\n"
        "grep -q 'Entering main loop' '" + folder + "/out.txt' || exit 3\n"
        "sleep 0.5\n"
        "'" VIMBLE_WINDOWCLOSE_EXE "' Vimble 10 > '" + folder + "/closed.txt' || exit 4\n";
    const int driven = std::system(script.c_str());
    const int exitCode = WaitFor(game, 60);
    xvfb.Stop();
    EXPECT_EQ(driven, 0) << Slurp(folder + "/out.txt").substr(0, 4000);
    EXPECT_EQ(exitCode, 0) << Slurp(folder + "/out.txt").substr(0, 4000);
    EXPECT_NE(Slurp(settings).find("[vdu]\r\nscale=1.000000\r\n"), std::string::npos) << Slurp(settings);
    if (!HasFailure()) std::system(("rm -rf '" + folder + "'").c_str());
}

// The screen as the test draws the menu itself: the playfield's backdrop (the
// space picture, one copy above the other, with the stars over it), the title
// logo's art at (320, 124) about its centre, the box's black inside, and the
// lines of text in the font's glyph art (one 8 x 6 frame a character of the
// font map).
struct MenuPicture {
    std::vector<uint32_t> logo, font, playerFont, space;
    int logoWidth = 0, logoHeight = 0, fontWidth = 0, fontHeight = 0, spaceWidth = 0, spaceHeight = 0;
    // The screen row of the space picture's first row (the scroll moves it).
    int spaceTop = 0;

    MenuPicture() {
        const std::string art = std::string(VIMBLE_GAMEDATA_DIR) + "/vimble/art/";
        int w = 0, h = 0;
        logo = ReadArgbPng(art + "spr_logo_vimble.png", &logoWidth, &logoHeight);
        font = ReadArgbPng(art + "spr_font.png", &fontWidth, &fontHeight);
        playerFont = ReadArgbPng(art + "spr_font_p1.png", &w, &h);
        space = ReadArgbPng(art + "spr_space.png", &spaceWidth, &spaceHeight);
    }
    bool Loaded() const {
        return logoWidth == 304 && logoHeight == 64 && fontWidth == 480 && fontHeight == 6 && spaceWidth == 640 &&
               spaceHeight == 720;
    }

    uint32_t Space(int x, int y) const {
        const int row = ((y - spaceTop) % spaceHeight + spaceHeight) % spaceHeight;
        return space[size_t(row) * spaceWidth + x] & 0xFFFFFF;
    }
    // Finds where the picture stands from the screen's top rows (above the logo).
    void FitSpace(const std::vector<uint32_t>& screen, int width) {
        int top = 0;
        for (int t = 0, most = -1; t < spaceHeight; ++t) {
            spaceTop = t;
            int same = 0;
            for (int y = 0; y < 80; ++y)
                for (int x = 0; x < width; ++x) same += (screen[size_t(y) * width + x] & 0xFFFFFF) == Space(x, y);
            if (same > most) most = same, top = t;
        }
        spaceTop = top;
    }
    // A star's pixel: one of the two sets of three brightnesses, white or blue.
    static bool Star(uint32_t rgb) {
        const int r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
        return r == g && (b == r || b == 255) && (r == 255 || r == 190 || r == 120);
    }
    // A pixel of the field that goes on behind the menus: rocks and wrecks are
    // grey and brown, explosions red, orange and yellow; none is purple like
    // the space picture's nebulae.
    static bool FieldObject(uint32_t rgb) {
        const int r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
        const int most = std::max(r, std::max(g, b)), least = std::min(r, std::min(g, b));
        const bool rock = most - least <= 64 && most >= 24;
        const bool fire = r >= 128 && r >= g && g + 16 >= b;
        return rock || fire;
    }

    // The colour of a text's pixel at (x, y) drawn from (left, top), or -1
    // outside the text or where its glyph is clear.
    int64_t Glyph(const std::vector<uint32_t>& strip, const char* text, int left, int top, int x, int y) const {
        static const char map[] = " !\"#$%&'()*+,-./\\0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        const int n = int(std::strlen(text));
        if (y < top || y >= top + 6 || x < left || x >= left + 8 * n) return -1;
        const char* at = std::strchr(map, text[(x - left) / 8]);
        if (!at) return -1;
        const uint32_t p = strip[size_t(y - top) * fontWidth + size_t(at - map) * 8 + (x - left) % 8];
        return p >> 24 == 255 ? int64_t(p & 0xFFFFFF) : -1;
    }
};

bool Close(uint32_t rgb, uint32_t want) {
    for (int shift : {0, 8, 16})
        if (std::abs(int(rgb >> shift & 0xFF) - int(want >> shift & 0xFF)) > 2) return false;
    return true;
}

TEST(XvfbVimble, AfterItsLogosTheGameShowsTheTitleMenu) {
    ASSERT_TRUE(HasProgram("Xvfb")) << "Xvfb is missing (tools/deps.sh installs it)";
    ASSERT_TRUE(HasProgram("xwd")) << "xwd is missing (tools/deps.sh installs it)";
    MenuPicture picture;
    ASSERT_TRUE(picture.Loaded());
    PrivateXvfb xvfb;
    ASSERT_FALSE(xvfb.display.empty()) << "Xvfb did not start";
    const std::string folder = TestFilePath("xvfb_vimble_menu");
    ASSERT_EQ(std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "/data/Vimble'").c_str()), 0);
    std::ofstream(folder + "/data/Vimble/config.ini", std::ios::binary) << "[vdu]\r\nscale=1.000000\r\n";
    const pid_t game = StartOnDisplay(VIMBLE_GAME_EXE, xvfb.display, folder, "leak:libdbus-1.so\n");
    const std::string shot = folder + "/screen.xwd";
    const std::string capture = "export DISPLAY=" + xvfb.display +
                                "\nxwd -silent -name Vimble -out '" + shot + "' 2>/dev/null\n";
    // The logos take about twelve seconds, the menu one and a half more; a slow
    // machine draws its frames later, so the screen is taken until the menu's
    // last line stands (or a minute has passed).
    std::vector<uint32_t> screen;
    int width = 0, height = 0;
    auto menuShown = [&] {
        if (width != 640 || height != 360) return false;
        for (int x = 248; x < 248 + 8 * 5; ++x)
            for (int y = 234; y < 240; ++y)
                if (picture.Glyph(picture.font, "ABORT", 248, 234, x, y) >= 0 &&
                    Close(screen[size_t(y) * width + x], 0xFFFFFF))
                    return true;
        return false;
    };
    for (int k = 0; k < 120 && !menuShown(); ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (std::system(capture.c_str()) == 0) screen = ReadXwd(Slurp(shot), &width, &height);
    }
    // A second look once the text has surely faded in.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    if (std::system(capture.c_str()) == 0) screen = ReadXwd(Slurp(shot), &width, &height);
    const int closed = std::system(("DISPLAY=" + xvfb.display + " '" VIMBLE_WINDOWCLOSE_EXE "' Vimble 10 >/dev/null").c_str());
    const int exitCode = WaitFor(game, 60);
    xvfb.Stop();
    ASSERT_EQ(width, 640) << Slurp(folder + "/out.txt").substr(0, 4000);
    ASSERT_EQ(height, 360);
    // Kept for a look with VIMBLE_FRAME_DIR set.
    if (const char* dir = std::getenv("VIMBLE_FRAME_DIR"))
        WriteArgbPng("XvfbVimble", (std::string(dir) + "/vimble_menu.png").c_str(), screen, width, height);
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(exitCode, 0) << Slurp(folder + "/out.txt").substr(0, 4000);

    // The backdrop behind everything, the title logo, the box from (219, 170)
    // to (421, 252) with its outline in a black frame, the caption over the items (START GAME
    // highlighted), the music caption.
    picture.FitSpace(screen, width);
    struct Line {
        const char* text;
        int x, y;
        bool player;
    };
    const Line lines[] = {{"MAIN  MENU", 280, 178, false}, {"START GAME", 248, 194, true},
                          {"HOW TO PLAY", 248, 202, false}, {"HIGH SCORES", 248, 210, false},
                          {"ACHIEVEMENTS", 248, 218, false}, {"CREDITS", 248, 226, false},
                          {"ABORT", 248, 234, false}};
    int wrong = 0, textPixels = 0, logoPixels = 0, spacePixels = 0, stars = 0, field = 0;
    // A star is a single pixel on the picture; a rock's greys can match a
    // star's colour, but never stand alone (two stars side by side count as
    // the field's).
    auto alone = [&](int x, int y) {
        const int around[][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        for (const auto& d : around) {
            const int nx = x + d[0], ny = y + d[1];
            if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
            if (!Close(screen[size_t(ny) * width + nx], uint32_t(picture.Space(nx, ny)))) return false;
        }
        return true;
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t p = screen[size_t(y) * width + x];
            int64_t want = -1;
            bool known = true;
            if (x >= 168 && x < 472 && y >= 92 && y < 156) {
                const uint32_t art = picture.logo[size_t(y - 92) * 304 + (x - 168)];
                if (art >> 24 == 255) want = art & 0xFFFFFF, ++logoPixels;
                else if (art >> 24 != 0) known = false;  // blended edges
                else want = picture.Space(x, y), ++spacePixels;
            } else if ((x == 218 || x == 422 || y == 169 || y == 253) && x >= 218 && x <= 422 && y >= 169 &&
                       y <= 253) {
                want = 0;  // the black frame round the box's outline
            } else if (x >= 219 && x <= 421 && y >= 170 && y <= 252) {
                const bool edge = x == 219 || x == 421 || y == 170 || y == 252;
                const bool corner = (x < 226 || x > 414) && (y < 177 || y > 245);
                want = 0;
                const bool cursor = x >= 232 && x < 240 && y >= 193 && y < 201;
                if (edge || corner || cursor) known = false;  // outline colour, corner marks, cursor frames
                for (const Line& line : lines) {
                    const int64_t g =
                        picture.Glyph(line.player ? picture.playerFont : picture.font, line.text, line.x, line.y, x, y);
                    if (g >= 0) want = g, ++textPixels;
                }
            } else if (y >= 328 && y < 334) {
                known = false;  // the music caption, checked below
            } else {
                want = picture.Space(x, y);
                ++spacePixels;
            }
            if (want == picture.Space(x, y) && !Close(p, uint32_t(want)) && MenuPicture::Star(p & 0xFFFFFF))
                ++(alone(x, y) ? stars : field), known = false;
            else if (want == picture.Space(x, y) && !Close(p, uint32_t(want)) && MenuPicture::FieldObject(p & 0xFFFFFF))
                ++field, known = false;
            if (known && !Close(p, uint32_t(want)) && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << p << ", not " << want;
        }
    EXPECT_EQ(wrong, 0);
    // The field's rocks and wrecks cover a small part of the picture at most.
    EXPECT_LT(field, 640 * 360 / 5);
    EXPECT_GT(textPixels, 300);
    EXPECT_GT(logoPixels, 5000);
    EXPECT_GT(spacePixels, 150000);
    // Most of the 200 stars stand on the picture (a few behind the logo, the box or the caption).
    EXPECT_GT(stars, 120);
    EXPECT_LE(stars, 200);
    // The outline: one pixel of its resting colour all round.
    EXPECT_FALSE(Close(screen[size_t(211) * width + 219], 0));
    EXPECT_FALSE(Close(screen[size_t(170) * width + 320], 0));
    int caption = 0;
    for (int y = 328; y < 334; ++y)
        for (int x = 0; x < width; ++x) caption += Close(screen[size_t(y) * width + x], 0xFFFFFF);
    EXPECT_GT(caption, 100);
    if (!HasFailure()) std::system(("rm -rf '" + folder + "'").c_str());
}

// A player starts an arcade game from the title as the keys of a recording
// say (Z at the main menu, Z on ONE PLAYER ARCADE, then C held): at the
// window's default factor of 2, ship 1 stands doubled about (640, 592) with its
// flame 32 pixels below. The arcade game's states belong to the game flow;
// until they are written this waits for them.
TEST(XvfbVimble, ShipOneFliesWithItsFlameInTheDoubledWindow) {
    for (const char* name : Vimble::UnwrittenCode())
        if (std::strcmp(name, "vns_Script_st_game_arcade") == 0 ||
            std::strcmp(name, "vns_Script_st_game_arcade_start") == 0)
            GTEST_SKIP() << "the arcade game's states are not written yet";
    ASSERT_TRUE(HasProgram("Xvfb")) << "Xvfb is missing (tools/deps.sh installs it)";
    ASSERT_TRUE(HasProgram("xwd")) << "xwd is missing (tools/deps.sh installs it)";
    const std::string art = std::string(VIMBLE_GAMEDATA_DIR) + "/vimble/art/";
    int sw = 0, sh = 0, fw = 0, fh = 0;
    const std::vector<uint32_t> ship = ReadArgbPng(art + "spr_p1.png", &sw, &sh);
    const std::vector<uint32_t> flame = ReadArgbPng(art + "spr_p1_thrust.png", &fw, &fh);
    ASSERT_EQ(sw, 80);
    ASSERT_EQ(fw, 64);
    PrivateXvfb xvfb("1600x900x24");
    ASSERT_FALSE(xvfb.display.empty()) << "Xvfb did not start";
    const std::string folder = TestFilePath("xvfb_vimble_ship");
    ASSERT_EQ(std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "/data/Vimble'").c_str()), 0);
    // The master room's first step comes 696 frames in; the menu takes input from its step 91.
    const int f = 696;
    const std::string keys = "frame\nwait " + std::to_string(f + 90) + "\nkey down z\nframe\nkey up z\nwait 60\n" +
                             "key down z\nframe\nkey up z\nwait 200\nkey down c\nframe\n";
    std::string error;
    const std::string recording = folder + "/start.rec";
    ASSERT_TRUE(InputScript::ScriptToRecording(keys, recording.c_str(), &error)) << error;
    const pid_t game = StartOnDisplay(VIMBLE_GAME_EXE, xvfb.display, folder, "leak:libdbus-1.so\n",
                                      {"-playback", recording});
    const std::string shot = folder + "/screen.xwd";
    const std::string capture = "export DISPLAY=" + xvfb.display + "\nxwd -silent -name Vimble -out '" + shot +
                                "' 2>/dev/null\n";
    std::vector<uint32_t> screen;
    int width = 0, height = 0;
    // Ship 1's level frame doubled, its origin (8, 8) at window (640, 592).
    auto wrongShipPixels = [&]() {
        if (width != 1280 || height != 720) return -1;
        int wrong = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const uint32_t a = ship[size_t(y / 2) * sw + x / 2];
                if (a >> 24 == 255 && !Close(screen[size_t(592 - 16 + y) * width + 640 - 16 + x], a & 0xFFFFFF))
                    ++wrong;
            }
        return wrong;
    };
    // The flame, 16 game pixels below the ship: one of its four frames, doubled.
    auto flameFrame = [&]() {
        if (width != 1280 || height != 720) return -1;
        for (int frame = 0; frame < 4; ++frame) {
            int wrong = 0, lit = 0;
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x) {
                    const uint32_t a = flame[size_t(y / 2) * fw + frame * 16 + x / 2];
                    if (a >> 24 != 255) continue;
                    ++lit;
                    wrong += !Close(screen[size_t(624 - 16 + y) * width + 640 - 16 + x], a & 0xFFFFFF);
                }
            if (lit > 0 && wrong == 0) return frame;
        }
        return -1;
    };
    // The logos take about twelve seconds, the menus and the blink-in about six more.
    for (int k = 0; k < 180 && (wrongShipPixels() != 0 || flameFrame() < 0); ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (std::system(capture.c_str()) == 0) screen = ReadXwd(Slurp(shot), &width, &height);
    }
    const int closed =
        std::system(("DISPLAY=" + xvfb.display + " '" VIMBLE_WINDOWCLOSE_EXE "' Vimble 10 >/dev/null").c_str());
    const int exitCode = WaitFor(game, 60);
    xvfb.Stop();
    if (const char* dir = std::getenv("VIMBLE_FRAME_DIR"))
        WriteArgbPng("XvfbVimble", (std::string(dir) + "/vimble_ship_window.png").c_str(), screen, width, height);
    ASSERT_EQ(width, 1280) << Slurp(folder + "/out.txt").substr(0, 4000);
    ASSERT_EQ(height, 720);
    EXPECT_EQ(wrongShipPixels(), 0);
    const int bestFrame = flameFrame();
    EXPECT_GE(bestFrame, 0) << "no frame of the flame below the ship";
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(exitCode, 0) << Slurp(folder + "/out.txt").substr(0, 4000);
    if (!HasFailure()) std::system(("rm -rf '" + folder + "'").c_str());
}

}  // namespace
