// The configurator's buttons and key definition, run through the real start-up
// with scripted input played back ("-playback"), frame by frame.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <iterator>
#include <vector>
#include <sstream>
#include <string>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/Linux/LoadSave.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Timing.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Variable/Variable_Main.h"
#include "FileSandbox.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "System/Window/Window.h"
#include "tests/GLTestSupport.h"
#include "System/D3D9/Record/RecordDevice.h"
#include "tests/CaptureConsole.h"
#include "Files/Debug/Debug_Console.h"
#include "SettingsTable.h"
#include "configurator/ConfiguratorCode.h"
#include "configurator/GameCodeLinks.h"
#include "game/GameCode.h"
#include "tools/FrameShot/FrameShot.h"
#include "tools/InputScript/InputScript.h"
#include "vimble/GameCodeLinks.h"

namespace {

using gamecode::Value;

// The room's instances.
constexpr int KeysA = 100000, Title = 100001, ScreenMode = 100002, Ok = 100004, KeysB = 100005;

// Base of the configurator tests, built on a sandboxed save area. A test writes its input as
// script text, opens the program with it, advances it with Step and then reads the instances or
// config.ini. Input state and the sleep switch are globals of the process, so SetUp sets them
// afresh for every test.
class ConfiguratorRun : public FileSandbox {
protected:
    void SetUp() override {
        FileSandbox::SetUp();
        // Both programs carry the game's name: files written before the start land in their save area.
        LoadSave_SetGameName("Vimble");
        Run_SleepEnabled = 0;
        g_Input = InputState{};
        g_RawInput = RawInputState{};
        g_Input.firstLatch = true;
    }
    void TearDown() override {
        // Closes the game only when the test did not: Close clears open_ first, so a game is not
        // closed twice. It comes before the sandbox's own tear-down.
        if (open_) Runner_CloseGame();
        Run_SleepEnabled = 1;
        FileSandbox::TearDown();
    }

    // Opens the configurator playing the script; false when it does not start.
    bool Open(const std::string& script) {
        // The script is turned into a recording file first, because "-playback" takes the path of
        // a recording and not the script's text. A script that does not convert is reported with
        // EXPECT, since ASSERT cannot be used in a function that returns a value.
        const std::string file = tmp_ + "/input.rec";
        std::string error;
        EXPECT_TRUE(InputScript::ScriptToRecording(script, file.c_str(), &error)) << error;
        open_ = Runner_OpenGame(&Configurator::GameCode(), ("-playback " + file).c_str());
        return open_;
    }
    // One frame; false once the game has ended.
    bool Step() { return Runner_StepFrames(1) == 1 && GameRunning == 1; }
    // Gives the runner's exit code, which the tests compare with 0. open_ is cleared before the
    // call so that TearDown leaves the game alone afterwards.
    int Close() {
        open_ = false;
        return Runner_CloseGame();
    }

    // Reads the instance's "text" variable. The Event makes the instance self for as long as it
    // lives, and Configurator::self resolves against that. A missing instance gives a marker text,
    // so a comparison fails with a readable message instead of using a null pointer.
    static std::string Text(int id) {
        CObjectInstance* instance = Instance_GetById(id);
        if (!instance) return "<no instance>";
        gamecode::Event event(instance, instance);
        return Value(Configurator::self.text).text();
    }
    // Reads a number by its slot in the same way as Text. A missing instance gives -1, so do not
    // use this where -1 is an expected value.
    static double Real(int id, int32_t slot) {
        CObjectInstance* instance = Instance_GetById(id);
        if (!instance) return -1;
        gamecode::Event event(instance, instance);
        return Value(gamecode::SlotRef(gamecode::Who::Self, slot)).real();
    }
    // The file's bytes as they stand, line ends included. A file that does not exist gives an
    // empty string, which is how the tests see that nothing has been stored yet.
    std::string Config() {
        const char* area = LoadSave_GetSaveArea();
        std::ifstream in(std::string(area ? area : "") + "/config.ini", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Puts a file in the save area before the program starts. The ASSERT leaves only this helper
    // when writing fails; the calling test goes on.
    void WriteConfig(const std::string& text) {
        ASSERT_TRUE(LoadSave_WriteSaveFile("config.ini", text.data(), static_cast<int>(text.size())));
    }

    bool open_ = false;
};

// Takes exactly two frames: the pointer moves and the button goes down in the first, and it comes
// up in the second. The tests count their frames by this, and the program answers in the first of
// the two.
std::string Click(int x, int y) {
    return "mouse move " + std::to_string(x) + " " + std::to_string(y) + "\nmouse down left " + std::to_string(x) + " " + std::to_string(y) + "\nframe\nmouse up left " +
           std::to_string(x) + " " + std::to_string(y) + "\nframe\n";
}
// Also two frames, down and then up. The key is a decimal key code such as "53" for the digit 5.
std::string Key(const std::string& key) { return "key down " + key + "\nframe\nkey up " + key + "\nframe\n"; }

TEST_F(ConfiguratorRun, FiveScreenModeClicksCycleAndStoreEachValue) {
    std::string script = "wait 2\n";
    for (int k = 0; k < 5; ++k) script += Click(100, 96);
    ASSERT_TRUE(Open(script));
    const char* labels[] = {"WINDOWED X1", "WINDOWED X2", "WINDOWED X3", "WINDOWED X4", "FULLSCREEN"};
    const char* values[] = {"1", "2", "3", "4", "0"};
    // These two steps play the script's "wait 2", so the loop below starts exactly on the first
    // click's frame. Without a file the button stands at 0, FULLSCREEN, and merely starting stores
    // nothing.
    ASSERT_TRUE(Step());
    ASSERT_TRUE(Step());
    EXPECT_EQ(Text(ScreenMode), "FULLSCREEN");
    EXPECT_EQ(Config(), "");
    for (int k = 0; k < 5; ++k) {
        ASSERT_TRUE(Step());  // the click's frame
        EXPECT_EQ(Text(ScreenMode), labels[k]) << k;
        // The stored value is the new mode as "%f" text, so the first click gives
        // "scale=1.000000". The fifth click goes from 4 back to 0.
        EXPECT_EQ(Config(), std::string("[vdu]\r\nscale=") + values[k] + ".000000\r\n") << k;
        // The frame in which the mouse button comes up, which must pass before the next click's
        // frame.
        ASSERT_TRUE(Step());
    }
    EXPECT_EQ(Close(), 0);
}

// What SessionScript must leave behind, compared byte for byte, so the order of sections and
// entries counts as well as the values. The keys are taken in the order up, down, left, right and
// then thrust, megablast, cannon, pause.
const char* const kSessionFile =
    "[vdu]\r\nscale=1.000000\r\n[keys]\r\nright=102.000000\r\nleft=100.000000\r\ndown=98.000000\r\n"
    "up=104.000000\r\nthrust=160.000000\r\nmegablast=163.000000\r\ncannon=32.000000\r\npause=112.000000\r\n";

// Direction keys with the digit 5 refused and a key down and up within one frame
// ignored, the action keys, a screen mode and OK, from an empty save area.
std::string SessionScript() {
    // Frames by part: 2 of waiting, 2 for the click on the direction keys, 2 for the refused 53, 1
    // for the key pressed within a frame, 8 for the four direction keys, 2 for the second click, 8
    // for the action keys and 2 for the screen mode. That makes 27, so OK goes down in the 28th.
    // Changing a part moves the indexes used by the test below.
    return "wait 2\n" + Click(100, 144) + Key("53") + "key press a\nframe\n" + Key("104") + Key("98") + Key("100") +
           Key("102") + Click(100, 192) + Key("160") + Key("163") + Key("32") + Key("112") + Click(100, 96) +
           Click(340, 240);
}

TEST_F(ConfiguratorRun, AScriptedSessionStoresBothKeySetsAndTheScale) {
    ASSERT_TRUE(Open(SessionScript()));
    std::vector<std::string> labelsA, labelsB;
    // Step gives false in the frame where OK ends the game, so that frame adds no label. The limit
    // of 100 keeps the loop from running forever if OK does not end the game.
    while (Step()) {
        labelsA.push_back(Text(KeysA));
        labelsB.push_back(Text(KeysB));
        ASSERT_LT(labelsA.size(), 100u);
    }
    // OK's click frame (the 28th) is the last.
    EXPECT_EQ(labelsA.size(), 27u);
    EXPECT_EQ(Close(), 0);
    EXPECT_EQ(Config(), kSessionFile);
    // Asked again with ASSERT because the lines below index up to 26. The EXPECT above lets the
    // exit code and the file be checked even when the count is wrong.
    ASSERT_EQ(labelsA.size(), 27u);
    EXPECT_EQ(labelsA[1], "CLICK TO DEFINE DIRECTION KEYS");
    // The prompt stays through the refused and the ignored key.
    for (int f = 2; f <= 6; ++f) EXPECT_EQ(labelsA[f], "Press UP key") << f;
    EXPECT_EQ(labelsA[7], "Press UP key");  // the frame that takes the key
    EXPECT_EQ(labelsA[8], "Press DOWN key");
    // Index 15 is the frame of the click on the other button. The direction names show there and
    // still show in the last frame, so defining the second set does not disturb the first.
    EXPECT_EQ(labelsA[15], "numpad8, numpad2, numpad4, numpad6");
    EXPECT_EQ(labelsA[26], "numpad8, numpad2, numpad4, numpad6");
    EXPECT_EQ(labelsB[26], "lshift, rcontrol, space, f1");
}

// The game reads back exactly the configurator's entries; the others keep
// their start values.
TEST_F(ConfiguratorRun, TheGameReadsTheConfiguratorsFileAsTheTableSays) {
    // The session is played to its end only for the file it leaves. The game opened afterwards
    // uses the same save area and reads that file.
    ASSERT_TRUE(Open(SessionScript()));
    while (Step()) {
    }
    EXPECT_EQ(Close(), 0);
    const std::string file = Config();
    for (const SettingsEntry& e : kSettingsEntries) {
        // Looks for the key's name followed by "=" anywhere in the file, without regard to the
        // section it stands in.
        bool written = file.find(std::string(e.key) + "=") != std::string::npos &&
                       (std::string(e.section) != "keys" || std::string(e.key) != "vsync");
        bool configurator = e.writer == SettingsWriter::Configurator || e.writer == SettingsWriter::Both;
        EXPECT_EQ(written, configurator) << e.section << " " << e.key;
    }
    // The game is opened directly and not through Open, so open_ has to be set by hand for
    // TearDown to close it.
    ASSERT_TRUE(Runner_OpenGame(&Vimble::GameCode(), ""));
    open_ = true;
    // Every variable of the table gets its start value before the load. An entry that is not in
    // the file must still have that value afterwards, so the check below can tell what load_config
    // has touched.
    for (const SettingsEntry& e : kSettingsEntries) {
        gamecode::Value start = e.startText ? gamecode::Value(e.startText) : gamecode::Value(e.start);
        Variable_SetGlobal(Code_Variable_Find(e.variable), NoArrayIndex, start.raw());
    }
    Vimble::load_config();
    // One value for each row of the table, in the table's order. The run from 104 to 112 is the
    // session's keys: up, down, left, right, cannon, megablast, thrust, pause. A row added to the
    // table needs its value here at the same index. Rows that start from a text are compared with
    // that text, and their number here is not used.
    const double expected[] = {0, 104, 98, 100, 102, 32, 163, 160, 112, 27, 46, 0, 1};
    for (size_t k = 0; k < std::size(kSettingsEntries); ++k) {
        const SettingsEntry& e = kSettingsEntries[k];
        ScriptValue out;
        // Starts at -1, which is none of the expected numbers, so a read that left it untouched
        // would not pass.
        ScriptValue_InitReal(&out, -1);
        Variable_GetGlobal(Code_Variable_Find(e.variable), NoArrayIndex, &out);
        gamecode::Value v = gamecode::Value::Adopt(out);
        if (e.startText) {
            EXPECT_STREQ(v.text(), e.startText);
        } else {
            EXPECT_EQ(v.real(), expected[k]) << e.variable;
        }
    }
}

TEST_F(ConfiguratorRun, TheDefinedKeysShowFor300Frames) {
    // The 320 frames waited outlast the 300 for which the names show, so the return to the idle
    // label falls inside the run.
    ASSERT_TRUE(Open("wait 2\n" + Click(100, 144) + Key("38") + Key("40") + Key("37") +
                     Key("39") + "wait 320\n"));
    int shown = 0, first = -1, idleAfter = -1;
    for (int f = 0; f < 340 && Step(); ++f) {
        const std::string label = Text(KeysA);
        if (label == "up, down, left, right") {
            if (first < 0) first = f;
            ++shown;
        } else if (first >= 0 && idleAfter < 0) {
            idleAfter = f;
            EXPECT_EQ(label, "CLICK TO DEFINE DIRECTION KEYS");
        }
    }
    EXPECT_EQ(shown, 300);
    // Together with the count of 300 this shows that the names stood without a gap: any other
    // label in between would have set idleAfter earlier.
    EXPECT_EQ(idleAfter, first + 300);
    EXPECT_EQ(Config(), "[keys]\r\nright=39.000000\r\nleft=37.000000\r\ndown=40.000000\r\nup=38.000000\r\n");
}

// A click at timer 100 restarts the capture; the timer is not reset, so the new
// names stay only for the remaining 200 frames.
TEST_F(ConfiguratorRun, ARestartedCaptureShowsItsNamesForTheRestOfTheTimer) {
    // The names show from the frame that releases the fourth key. That frame and the 99 waited
    // make the 100 that the timer has counted when the second click comes.
    const std::string keys = Key("38") + Key("40") + Key("37") + Key("39");
    // The fourth key is taken in frame 17; its names show from frame 18 with timer 1.
    ASSERT_TRUE(Open("wait 2\n" + Click(100, 144) + keys + "wait 99\n" + Click(100, 144) + Key("65") + Key("66") +
                     Key("67") + Key("68") + "wait 300\n"));
    int first = -1, last = -1, shown = 0;
    for (int f = 0; f < 500 && Step(); ++f) {
        if (Text(KeysA) == "A, B, C, D") {
            if (first < 0) first = f;
            last = f;
            ++shown;
        }
    }
    // first stays -1 when the new names never appear, and the sum below would then mean nothing.
    ASSERT_GT(first, 0);
    // First and last frame lie exactly as far apart as the number of frames counted, so the names
    // showed in one unbroken run.
    EXPECT_EQ(last - first + 1, shown);
    EXPECT_EQ(shown, 300 - 100);  // the timer counts only while names show
    EXPECT_EQ(Text(KeysA), "CLICK TO DEFINE DIRECTION KEYS");
}

// Both buttons waiting: one key fills the current key of each.
TEST_F(ConfiguratorRun, OneKeyFillsBothWaitingButtons) {
    // The script has 16 frames: 2 waited, 2 for each click, 2 for each of the four keys and 2
    // waited. The second click comes before any key, so both buttons are capturing when 90 (Z)
    // arrives. Each key then counts once for each button.
    ASSERT_TRUE(Open("wait 2\n" + Click(100, 144) + Click(100, 192) + Key("90") + Key("88") + Key("90") + Key("88") +
                     "wait 2\n"));
    for (int f = 0; f < 16; ++f) ASSERT_TRUE(Step());
    EXPECT_EQ(Text(KeysA), "Z, X, Z, X");
    EXPECT_EQ(Text(KeysB), "Z, X, Z, X");
    // The writer picks the order of the entries.
    const std::string file = Config();
    // Adds up the heading and every entry expected. When all entries are found and the file has
    // exactly this size, it holds nothing else, whatever order they are in.
    size_t size = std::string("[keys]\r\n").size();
    for (const std::string entry : {"up=90.000000\r\n", "down=88.000000\r\n", "left=90.000000\r\n",
                                    "right=88.000000\r\n", "thrust=90.000000\r\n", "megablast=88.000000\r\n",
                                    "cannon=90.000000\r\n", "pause=88.000000\r\n"}) {
        EXPECT_NE(file.find(entry), std::string::npos) << entry << file;
        size += entry.size();
    }
    EXPECT_EQ(file.size(), size) << file;
}

// The wide button's box ends at x 328 and y 111.
TEST_F(ConfiguratorRun, TheButtonsBoxIsItsSpritesBox) {
    // The first two clicks miss by one pixel, one to the right and one below. The last two hit the
    // corners (328, 111) and (60, 80), which belong to the box.
    ASSERT_TRUE(Open("wait 2\n" + Click(329, 111) + Click(328, 112) + Click(328, 111) + Click(60, 80)));
    // The mode after each click: two misses leave it at 0, and two hits take it to 1 and 2.
    const double after[] = {0, 0, 1, 2};
    ASSERT_TRUE(Step());
    ASSERT_TRUE(Step());
    for (double expected : after) {
        ASSERT_TRUE(Step());
        ASSERT_TRUE(Step());
        EXPECT_EQ(Real(ScreenMode, Configurator::slot::screen_mode), expected);
    }
}

// The button starts from the stored scale ("vdu"/"scale"), values outside the
// cycle count on by one.
TEST_F(ConfiguratorRun, TheScreenModeStartsFromTheStoredScale) {
    // One stored text, the label it gives at the start, and the label and stored text after one
    // click.
    struct Case {
        const char* stored;
        const char* before;
        const char* after;
        const char* written;
    };
    // Only 4 goes back to 0; 5 and 7 are already past it and go on to 6 and 8. 0.5 shows as
    // FULLSCREEN, yet the click adds 1 to the value itself and gives 1.5. "inf" and "0x10" count
    // as 0, so the click gives 1.
    const Case cases[] = {
        {"3", "WINDOWED X3", "WINDOWED X4", "4.000000"},
        {"4.000000", "WINDOWED X4", "FULLSCREEN", "0.000000"},
        {"0.5", "FULLSCREEN", "WINDOWED X1.50", "1.500000"},
        {"5", "WINDOWED X5", "WINDOWED X6", "6.000000"},
        {"7", "WINDOWED X7", "WINDOWED X8", "8.000000"},
        {"-1", "WINDOWED X-1", "FULLSCREEN", "0.000000"},
        {"inf", "FULLSCREEN", "WINDOWED X1", "1.000000"},
        {"0x10", "FULLSCREEN", "WINDOWED X1", "1.000000"},
    };
    for (const Case& c : cases) {
        // The entry in the other section is there to be kept: storing the scale rewrites the file,
        // and "display=2" must still be in it afterwards.
        WriteConfig(std::string("[SCREEN MODE]\r\ndisplay=2\r\n[vdu]\r\nscale=") + c.stored + "\r\n");
        ASSERT_TRUE(Open("wait 2\n" + Click(100, 96)));
        ASSERT_TRUE(Step());
        ASSERT_TRUE(Step());
        EXPECT_EQ(Text(ScreenMode), c.before) << c.stored;
        ASSERT_TRUE(Step());
        EXPECT_EQ(Text(ScreenMode), c.after) << c.stored;
        EXPECT_NE(Config().find(std::string("scale=") + c.written + "\r\n"), std::string::npos)
            << c.stored << "\n" << Config();
        EXPECT_NE(Config().find("display=2"), std::string::npos);
        // The scale is read when the program starts, so each case needs a run of its own and the
        // last one must be closed before the next file is written.
        Close();
    }
}

// "1" and 300 zeros: the whole "%f" text is stored.
TEST_F(ConfiguratorRun, AHugeScaleIsWrittenWhole) {
    WriteConfig("[vdu]\r\nscale=1" + std::string(300, '0') + "\r\n");
    ASSERT_TRUE(Open("wait 2\n" + Click(100, 96)));
    for (int f = 0; f < 3; ++f) ASSERT_TRUE(Step());
    const std::string file = Config();
    const size_t at = file.find("scale=");
    ASSERT_NE(at, std::string::npos);
    // The 6 is the length of "scale=", so this takes what stands between the equals sign and the
    // line end.
    const std::string value = file.substr(at + 6, file.find("\r\n", at) - at - 6);
    // 301 digits, the point and six decimals make 308 characters. Adding 1 changes nothing in a
    // double of this size. Its later digits are those of the nearest double and not zeros, so only
    // the length and the leading 1 are compared.
    EXPECT_EQ(value.size(), 308u) << value;
    EXPECT_EQ(value.substr(0, 1), "1");
}

TEST_F(ConfiguratorRun, KeyNamesAndTheDigitFilter) {
    ASSERT_TRUE(Open(""));
    // The functions are called directly, outside any event of the program, so the test supplies
    // the self they run with.
    gamecode::Event event(Instance_GetById(KeysA), nullptr);
    struct Case {
        double code;
        const char* name;
    };
    // A fraction is dropped, so 65.7 is named like 65. Code 186 has no word of its own and gives
    // its character, written here as its two UTF-8 bytes.
    const Case names[] = {{0, "nokey"},    {1, "anykey"},     {123, "f12"},   {112, "f1"},     {65.7, "A"},
                          {186, "\xC2\xBA"}, {108, "l"},     {96, "numpad0"}, {105, "numpad9"}, {48, "0"},
                          {44, "printscreen"}, {165, "ralt"}, {106, "multiply"}, {111, "divide"}};
    for (const Case& c : names) EXPECT_STREQ(Configurator::scr_char_name(c.code).text(), c.name) << c.code;
    // Pairs of a code and what the filter gives. The digits 48 to 57 become 0, and 57.9 still
    // counts as a digit while 47 and 58 pass. Other codes come back unchanged, fraction included,
    // as 65.5 does. Code 101, a digit on the number pad, is not refused.
    const double filtered[][2] = {{57.9, 0}, {48, 0}, {47, 47}, {58, 58}, {101, 101}, {53, 0}, {65.5, 65.5}};
    for (const auto& c : filtered) EXPECT_EQ(Configurator::filter_keys(c[0]).real(), c[1]) << c[0];
}

TEST_F(ConfiguratorRun, TheTitleIsCentredOnTheRoom) {
    ASSERT_TRUE(Open(""));
    ASSERT_TRUE(Step());
    CObjectInstance* title = Instance_GetById(Title);
    ASSERT_NE(title, nullptr);
    // Half of the 384 pixels the screen is wide.
    EXPECT_EQ(title->x, 192.0f);
    gamecode::Event event(title, title);
    EXPECT_STREQ(Value(Configurator::self.text[0]).text(), "VIMBLE");
    EXPECT_STREQ(Value(Configurator::self.text[1]).text(), "(Dozazaza Zuzo)");
}

TEST_F(ConfiguratorRun, OkDuringAnotherButtonsFlashEndsTheRunAtItsFrame) {
    // No "frame" follows the first "mouse up", so the release falls in the same frame as the press
    // on OK. The run is then 2 frames waited, the click on the screen mode, and the fourth frame,
    // in which OK ends it. Step is true for the first three only.
    ASSERT_TRUE(Open("wait 2\nmouse move 100 96\nmouse down left 100 96\nframe\nmouse up left 100 96\n" +
                     Click(340, 240) + "wait 5\n"));
    int frames = 0;
    while (Step()) ++frames;
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(Close(), 0);
    // The mode was stored in the frame of its own click, so ending one frame later loses nothing.
    EXPECT_EQ(Config(), "[vdu]\r\nscale=1.000000\r\n");
}

TEST_F(ConfiguratorRun, ALongOrDamagedFileStillRuns) {
    std::string damaged;
    // Bytes that look random but are the same in every run. 7919 is odd, so any 256 in a row hold
    // every byte value once, zero bytes and line ends among them.
    for (int k = 0; k < 5000; ++k) damaged += static_cast<char>((k * 7919) % 256);
    const std::string files[] = {damaged, "[vdu]\nscale=3\n[keys]\nup=50\n",
                                 "[keys]\r\n" + std::string(10 * 1024 * 1024, 'x') + "\r\n[vdu]\r\nscale=2\r\n"};
    // The scale after one click on each file. The damaged one gives no scale, so the mode goes
    // from 0 to 1. The others go from 3 to 4 and from 2 to 3, the last one although its entry
    // stands behind a line of 10 MiB.
    const char* scales[] = {"scale=1.000000", "scale=4.000000", "scale=3.000000"};
    for (int k = 0; k < 3; ++k) {
        WriteConfig(files[k]);
        ASSERT_TRUE(Open("wait 2\n" + Click(100, 96)));
        for (int f = 0; f < 3; ++f) ASSERT_TRUE(Step());
        const std::string file = Config();
        EXPECT_NE(file.find(scales[k]), std::string::npos) << k;
        if (k == 1) {
            // The key was written with a line feed alone and is looked for with "\r\n", so storing
            // also brings the kept lines to that line end.
            EXPECT_NE(file.find("up=50\r\n"), std::string::npos) << "the LF-only file's key is kept\n" << file;
        }
        Close();
    }
}

// The children run their parent's events through action_inherited, which is
// registered between the maths and the file built-ins.
TEST_F(ConfiguratorRun, ThePressFlashIsTheParentsAndEndsWithTheAnimation) {
    ASSERT_TRUE(Open("wait 2\n" + Click(100, 96) + "wait 6\n"));
    int inherited = -1, sin = -1, fileExists = -1;
    ASSERT_TRUE(Code_Function_Find("action_inherited", &inherited));
    ASSERT_TRUE(Code_Function_Find("sin", &sin));
    ASSERT_TRUE(Code_Function_Find("file_exists", &fileExists));
    // Function ids follow the order of registration, so comparing them shows where
    // action_inherited was added.
    EXPECT_GT(inherited, sin);
    EXPECT_LT(inherited, fileExists);
    EXPECT_EQ(Text(Ok), "OK");
    CObjectInstance* button = Instance_GetById(ScreenMode);
    ASSERT_TRUE(Step());
    ASSERT_TRUE(Step());
    EXPECT_EQ(button->image_speed, 0.0f);
    ASSERT_TRUE(Step());  // the click
    EXPECT_EQ(button->image_index, 1.0f);
    EXPECT_EQ(button->image_speed, 0.25f);
    // The click sets the image to 1 and the speed to 0.25. Four frames bring 1 to 2, past the
    // second and last image, and there the flash ends with speed and image back at 0. The limit of
    // 10 stops a flash that never ends.
    int frames = 0;
    while (button->image_speed != 0.0f && frames < 10) {
        ASSERT_TRUE(Step());
        ++frames;
    }
    EXPECT_EQ(frames, 4);
    EXPECT_EQ(button->image_index, 0.0f);
}

// A file where the save area's folder belongs: nothing can be stored, the trace
// says so and the program goes on.
TEST_F(ConfiguratorRun, AnUnwritableSaveAreaIsTracedAndTheRunGoesOn) {
    // Made before the program opens, so that the folder it wants cannot be created under that
    // name.
    ASSERT_EQ(std::system(("mkdir -p '" + data_ + "' && touch '" + data_ + "/Vimble'").c_str()), 0);
    ASSERT_TRUE(Open("wait 2\n" + Click(100, 96) + "wait 2\n"));
    CaptureConsole capture;
    tagIConsole* trace = g_TraceConsole;
    // The capture is a local object, so the old console must be back in place before it goes out
    // of scope. This is why the loop keeps the result of Step in a variable: an ASSERT there would
    // leave the test with the global still pointing at the capture.
    g_TraceConsole = &capture;
    bool running = true;
    for (int f = 0; f < 4 && running; ++f) running = Step();
    g_TraceConsole = trace;
    EXPECT_TRUE(running);
    // The button goes on to its next mode even though storing it failed.
    EXPECT_EQ(Text(ScreenMode), "WINDOWED X1");
    EXPECT_NE(capture.text.find("The changes of 'config.ini' could not be saved\n"), std::string::npos)
        << capture.text;
}

TEST(ConfiguratorProgram, WithoutADisplayItSaysWhyAndFails) {
    const std::string folder = TestFilePath("configurator_nodisplay");
    ASSERT_EQ(std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str()), 0);
    // Runs the real program in a process of its own. The x11 driver is forced while both display
    // variables are removed, so the video cannot start. HOME and XDG_DATA_HOME keep whatever it
    // writes inside the test's folder, and the timeout ends a program that hangs.
    const std::string command = "cd '" + folder + "' && env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11 HOME='" +
                                folder + "' XDG_DATA_HOME='" + folder + "' timeout 60 '" CONFIGURATOR_EXE +
                                "' >out.txt 2>err.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    std::ifstream in(folder + "/err.txt");
    std::stringstream err;
    err << in.rdbuf();
    EXPECT_NE(err.str().find("Unable to create the graphics device."), std::string::npos) << err.str();
    // The folder with the program's output stays behind when a check failed, so that it can be
    // looked at.
    if (!HasFailure()) std::system(("rm -rf '" + folder + "'").c_str());
}

// No configurator code entry lacks a function.
TEST(ConfiguratorCode, EveryEntryHasItsFunction) {
    // Each name listed becomes a failure of its own, and an empty list passes.
    for (const char* name : Configurator::UnwrittenCode()) ADD_FAILURE() << name;
}

// The links are a function of the list alone, and a bad list is refused.
TEST(GameCodeLinks, TheGeneratorIsDeterministicAndRefusesBadLists) {
    const std::string folder = TestFilePath("gamecode_links");
    ASSERT_EQ(std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str()), 0);
    const std::string tool = std::string("python3 '") + VIMBLE_SOURCE_DIR + "/tools/GameCode/gamecode.py' ";
    // Generates a header and a source file under the name given. The error text of each run
    // replaces that of the run before, so err.txt must be read before the next one.
    auto run = [&](const std::string& list, const std::string& name) {
        return std::system((tool + "'" + list + "' Configurator '" + folder + "/" + name + ".h' '" + folder + "/" +
                            name + ".cpp' configurator/GameCodeLinks.h 2>'" + folder + "/err.txt'")
                               .c_str());
    };
    const std::string list = std::string(VIMBLE_SOURCE_DIR) + "/configurator/gamecode.list";
    // The same list under two output names. Equal contents then also show that the name of the
    // output file does not get into the text.
    ASSERT_EQ(run(list, "a"), 0);
    ASSERT_EQ(run(list, "b"), 0);
    // A file that is not there reads as an empty string, which the check for "c.h" below relies
    // on.
    auto read = [&](const std::string& name) {
        std::ifstream in(folder + "/" + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    EXPECT_EQ(read("a.h"), read("b.h"));
    EXPECT_EQ(read("a.cpp"), read("b.cpp"));
    EXPECT_NE(read("a.cpp").find("FunctionLinkRecord fn_ini_open = {\"ini_open\", -1};"), std::string::npos);
    EXPECT_NE(read("a.cpp").find("VariableLinkRecord var_timer = {\"timer\", 0, -1, 1};"), std::string::npos);
    struct Bad {
        const char* text;
        const char* message;
    };
    // The message names the line at fault: for an entry given twice that is the second one, hence
    // "bad.list:2".
    const Bad bad[] = {{"builtin ini_open\nbuiltin ini_open\n", "bad.list:2: error: 'ini_open' given twice"},
                       {"slots x\n", "bad.list:1: error: unknown kind 'slots'"},
                       {"instance 2x\n", "bad.list:1: error: '2x' is not a name"}};
    for (const Bad& b : bad) {
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete when the generator reads it.
        std::ofstream(folder + "/bad.list") << b.text;
        EXPECT_NE(run(folder + "/bad.list", "c"), 0) << b.text;
        EXPECT_NE(read("err.txt").find(b.message), std::string::npos) << read("err.txt");
        EXPECT_EQ(read("c.h"), "") << "nothing is written for a bad list";
    }
    if (!HasFailure()) std::system(("rm -rf '" + folder + "'").c_str());
}

// ---------------------------------------------------------------------------
// The screen: what each Draw asks of the drawing built-ins, in the engine's
// drawing order, and what reaches the device.

struct DrawCall {
    // One call of a drawing built-in: the built-in's name, the object that made the call (empty
    // when there is no self) and its arguments.
    std::string name, object;
    std::vector<Value> args;
};
std::vector<DrawCall> g_drawCalls;
// The functions that the logging rows have replaced, by name. LoggedRow looks its own up here to
// do the real drawing. A row is a plain function pointer and can carry no data, so the table has
// to be global.
std::map<std::string, BuiltinFunctionProc> g_drawRows;

// Logs the call under the row's name, then runs the row.
template <const char* Name>
void LoggedRow(ScriptValue* result, CObjectInstance* self, CObjectInstance* other, int argc, ScriptValue* args) {
    DrawCall call{Name, self ? Object_Name(self->object_index) : "", {}};
    // The call is logged before the real row runs, so the log has the order in which the calls
    // were made.
    for (int k = 0; k < argc; ++k) call.args.emplace_back(args[k]);
    g_drawCalls.push_back(std::move(call));
    g_drawRows[Name](result, self, other, argc, args);
}

// Named arrays because a string literal cannot be a template argument. Each gives LoggedRow a
// separate function that knows its name.
constexpr char kDrawClear[] = "draw_clear", kDrawRectangle[] = "draw_rectangle", kDrawSetColour[] = "draw_set_colour",
               kDrawSetAlpha[] = "draw_set_alpha", kDrawText[] = "draw_text", kDrawSelf[] = "draw_self";

// Adds a log of the drawing calls to the configurator's run. The replacement has to wait until the
// program is open, when the built-ins can be found, and it must be done before the first frame.
class ConfiguratorScreen : public ConfiguratorRun {
protected:
    void TearDown() override {
        // The log is emptied while the game is still open, since the base class closes it.
        g_drawCalls.clear();
        g_drawRows.clear();
        ConfiguratorRun::TearDown();
    }
    // Opens with no input and logs the drawing built-ins from the first frame on.
    void OpenLogged() {
        ASSERT_TRUE(Open(""));
        Log<kDrawClear>();
        Log<kDrawRectangle>();
        Log<kDrawSetColour>();
        Log<kDrawSetAlpha>();
        Log<kDrawText>();
        Log<kDrawSelf>();
    }
    template <const char* Name>
    void Log() {
        int id = -1;
        ASSERT_TRUE(Code_Function_Find(Name, &id)) << Name;
        // The present function must be kept before it is replaced. The other way round, the table
        // would hold the logging row itself and its first call would never return.
        g_drawRows[Name] = Code_Function_Get(id)->function;
        Code_Function_Replace(Name, LoggedRow<Name>);
    }
};

TEST_F(ConfiguratorScreen, TheFirstFrameDrawsInTheScreensOrder) {
    OpenLogged();
    ASSERT_TRUE(Step());
    EXPECT_EQ(Instance_GetById(Title)->x, 192.0f);
    // These colours have red in the lowest byte: 7940149 is 0x792835, so red 0x35, green 0x28 and
    // blue 0x79. The device writes the same colour as 0xff352879. In the same way 11886188 is the
    // device's 0x6C5EB5.
    EXPECT_EQ(Value(Configurator::global.col[6]).real(), 7940149);
    EXPECT_EQ(Value(Configurator::global.col[14]).real(), 11886188);

    ASSERT_FALSE(g_drawCalls.empty());
    EXPECT_EQ(g_drawCalls[0].name, "draw_clear");
    EXPECT_EQ(g_drawCalls[0].args[0].real(), 7940149);
    // Every cell sets its colour, a quarter alpha, then fills.
    size_t k = 1, cells = 0;
    // Goes three calls at a time and stops at the first group that does not end in a rectangle.
    // For 1632 cells k runs from 1 to 4897.
    for (; k + 2 < g_drawCalls.size() && g_drawCalls[k + 2].name == "draw_rectangle"; k += 3, ++cells) {
        const double colour = g_drawCalls[k].args[0].real();
        ASSERT_EQ(g_drawCalls[k].name, "draw_set_colour");
        ASSERT_TRUE(colour == 7940149 || colour == 11886188) << colour;
        ASSERT_EQ(g_drawCalls[k + 1].name, "draw_set_alpha");
        ASSERT_EQ(g_drawCalls[k + 1].args[0].real(), 0.25);
        // The cells come column by column, 34 to a column. Cell 35 is column 1, row 1, with its
        // corners at (8, 8) and (15, 15).
        const int i = int(cells / 34), j = int(cells % 34);
        const std::vector<double> corners = {i * 8.0, j * 8.0, i * 8.0 + 7, j * 8.0 + 7, 0};
        for (int a = 0; a < 5; ++a) ASSERT_EQ(g_drawCalls[k + 2].args[a].real(), corners[a]) << cells;
    }
    // 48 columns of 34 cells, 8 pixels each, cover the screen of 384 by 272.
    EXPECT_EQ(cells, 1632u);
    ASSERT_LT(k, g_drawCalls.size());
    // Alpha must go back to 1 here, or all that is drawn after the cells would be as faint as they
    // are.
    EXPECT_EQ(g_drawCalls[k].name, "draw_set_alpha");
    EXPECT_EQ(g_drawCalls[k].args[0].real(), 1);

    // Then the rest, newest depth-0 instance first and OK on top.
    std::vector<std::string> rest;
    for (++k; k < g_drawCalls.size(); ++k) {
        const DrawCall& c = g_drawCalls[k];
        if (c.name == "draw_self") rest.push_back("self " + c.object);
        if (c.name == "draw_text")
            rest.push_back("text " + c.object + " " + std::to_string(int(c.args[0].real())) + " " +
                           std::to_string(int(c.args[1].real())) + " " + Value(c.args[2]).text());
    }
    // Each button draws its label before its sprite, so the sprite lies over the text. The title's
    // lines are placed by their left end: six letters of 16 pixels give 192 - 48 = 144, and
    // fifteen give 192 - 120 = 72.
    const std::vector<std::string> expected = {
        "self obj_logo",
        "text btn_define_keys_b 194 188 CLICK TO DEFINE ACTION KEYS",
        "self btn_define_keys_b",
        "text btn_screen_mode 194 92 " + Text(ScreenMode),
        "self btn_screen_mode",
        "text title 144 20 VIMBLE",
        "text title 72 44 (Dozazaza Zuzo)",
        "text btn_define_keys_a 194 140 CLICK TO DEFINE DIRECTION KEYS",
        "self btn_define_keys_a",
        "text btn_ok 345 236 OK",
        "self btn_ok",
    };
    EXPECT_EQ(rest, expected);

    // On the device: the clear to the dark blue, the cells at a quarter alpha in the two blues.
    RecordDevice* rec = Record_Device(Graphics::g_pDevice);
    // A null here means that the program does not run on the recording device, and there would be
    // no calls to read.
    ASSERT_NE(rec, nullptr);
    EXPECT_NE(rec->CallText().find("0xff352879"), std::string::npos);
    size_t quarter = 0;
    for (const RecordDraw& d : rec->Draws())
        for (uint32_t v = 0; v < d.vertexCount; ++v) {
            const uint32_t c = d.Word(v, 12);
            const uint32_t rgb = c & 0xFFFFFF, alpha = c >> 24;
            // A quarter of 255 is 63.75, so both 63 and 64 are taken.
            if ((alpha == 63 || alpha == 64) && (rgb == 0x352879 || rgb == 0x6C5EB5)) ++quarter;
        }
    // Counted in vertices: every cell must give the same number of them, and at least four.
    EXPECT_EQ(quarter % 1632, 0u);
    EXPECT_GE(quarter, 4 * 1632u);
}

// The logo starts black, picks a palette colour other than black, and glides
// towards it one unit of hue, saturation and value a frame.
TEST_F(ConfiguratorScreen, TheLogoGlidesOneUnitAFrameTowardsItsTarget) {
    constexpr int Logo = 100006;
    ASSERT_TRUE(Open(""));
    CObjectInstance* logo = Instance_GetById(Logo);
    ASSERT_NE(logo, nullptr);
    gamecode::Event event(logo, logo);
    using namespace Configurator;
    EXPECT_EQ(logo->image_blend, 0u);
    // Black, as the blend was before the first frame. Each round then starts from the colour seen
    // in the round before.
    Value previous = 0;
    for (int frame = 1; frame <= 40; ++frame) {
        ASSERT_TRUE(Step());
        const Value target = self.target_colour;
        if (frame == 1) {
            EXPECT_NE(target.real(), 0);
        }
        // Goes one unit up or down, and stays where it is when both are equal.
        auto toward = [](const Value& from, const Value& to) { return from + sign(to - from); };
        // The three components are taken from last frame's finished colour and not carried along
        // as numbers. What is lost in turning them into a colour therefore enters the next step,
        // and the expected value has to go the same way to match exactly.
        const Value expected =
            make_colour_hsv(toward(colour_get_hue(previous), colour_get_hue(target)),
                            toward(colour_get_saturation(previous), colour_get_saturation(target)),
                            toward(colour_get_value(previous), colour_get_value(target)));
        ASSERT_EQ(double(logo->image_blend), expected.real()) << frame;
        EXPECT_FLOAT_EQ(logo->image_alpha, 0.5f);
        previous = double(logo->image_blend);
    }
}

// Stepping can reach the target's hue, saturation and value while their colour
// is not the target's: no new target is chosen, and the blend stays the colour
// of the stepped components, frame after frame.
TEST_F(ConfiguratorScreen, ABlendAtTheTargetsComponentsButNotItsColourKeepsItsTarget) {
    constexpr int Logo = 100006;
    ASSERT_TRUE(Open(""));
    ASSERT_TRUE(Step());
    CObjectInstance* logo = Instance_GetById(Logo);
    ASSERT_NE(logo, nullptr);
    gamecode::Event event(logo, logo);
    using namespace Configurator;
    Value target, stepped;
    // Looks for the first palette colour that does not come back from its own hue, saturation and
    // value. The loop ends as soon as target is no longer 0.
    for (int n = 0; n < 16 && target.real() == 0; ++n) {
        const Value c = global.col[n];
        const Value hsv = make_colour_hsv(colour_get_hue(c), colour_get_saturation(c), colour_get_value(c));
        if (hsv != c) target = c, stepped = hsv;
    }
    ASSERT_NE(target.real(), 0) << "a palette colour whose hue, saturation and value do not give it back";
    // Sets up the end of a glide directly: the blend has come as far as steps in the three
    // components can bring it, and it still differs from the target.
    self.target_colour = target;
    self.image_blend = stepped;
    for (int frame = 0; frame < 5; ++frame) {
        ASSERT_TRUE(Step());
        EXPECT_EQ(Value(self.target_colour).real(), target.real()) << frame;
        EXPECT_EQ(double(logo->image_blend), stepped.real()) << frame;
    }
}

// ---------------------------------------------------------------------------
// The screen on the GL device (offscreen driver).

class ConfiguratorOnGL : public ConfiguratorRun {
protected:
    // The video is shut down before the offscreen driver is chosen, because SDL picks its driver
    // when the video subsystem starts. The next Open then starts it anew.
    void SetUp() override {
        ConfiguratorRun::SetUp();
        // A game closed before on the recording device leaves its adapter list
        // and the dummy video driver.
        Window_InitViewMappings();
        Graphics::FreeAdapters();
        QuitVideo();
        GLTest_UseOffscreenVideo();
    }
    void TearDown() override {
        // The game goes first, while its device and video still exist. Close clears open_, so the
        // base class does not close it again.
        if (open_) Close();
        Window_InitViewMappings();
        Graphics::FreeAdapters();
        GLTest_PinDriver();
        QuitVideo();
        SDL_ResetHint(SDL_HINT_VIDEODRIVER);
        ConfiguratorRun::TearDown();
    }
    // SDL counts how often a subsystem was started, and each call takes back only one start, so
    // this repeats until none is left.
    static void QuitVideo() {
        while (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};


// A cell's plasma index at a timer, as the background's Draw computes it.
double PlasmaIndex(double timer, int i, int j) {
    const double ax = 128 + 128 * std::sin(-timer), ay = 128 + 128 * std::cos(-timer);
    const double d = std::hypot(ax - j * 10, ay - i * 6) / 40.74;
    const double c = std::cos(timer / 3 + i * 6 / 40.74);
    // Lies between 0 and 1, since a sine and a cosine add up to at most 2. Times 8 and taken
    // modulo 4, 0.3 becomes 2.4, which the test below takes as the light blue, and 0.6 becomes 4.8
    // and then 0.8, the dark one.
    const double v = std::fabs((std::sin(d) + c) * 0.5);
    return std::fmod(v * 4 * 2, 4);
}

TEST_F(ConfiguratorOnGL, PlasmaCellsShowTheirBlueAtAQuarterOverTheClear) {
    constexpr int Background = 100007;
    ASSERT_TRUE(Open(""));
    // Without a recording device behind it the picture comes from GL, which is what this test is
    // about.
    ASSERT_EQ(Record_Device(Graphics::g_pDevice), nullptr) << "not on the GL device";
    ASSERT_TRUE(Step());
    // The next frame as the main loop makes it, read back before it is presented.
    const double timer = Real(Background, Configurator::slot::timer);
    int w = 0, h = 0;
    const std::vector<uint32_t> px = ShootNextFrame(&w, &h);
    ASSERT_EQ(w, 384);
    ASSERT_EQ(h, 272);
    ASSERT_FALSE(px.empty());
    const std::string saved = GLTest_SaveFrame("configurator_screen", px, w, h, 2);
    if (!saved.empty()) printf("frame written to %s\n", saved.c_str());

    // What the other instances cover: the buttons, OK, the logo and the title's lines.
    const int covered[][4] = {{60, 80, 330, 112},  {60, 128, 330, 160}, {60, 176, 330, 208}, {324, 224, 368, 256},
                              {16, 220, 180, 268}, {144, 20, 240, 36},  {72, 44, 312, 60}};
    // True when the 8 by 8 cell at this corner touches none of the rectangles, whose right and
    // lower ends are not part of them. Against a left end of 60, a cell at x 56 overlaps because
    // it reaches 64, and one at x 48 ends at 56 and does not.
    auto free = [&](int x0, int y0) {
        for (const auto& r : covered)
            if (x0 < r[2] && x0 + 8 > r[0] && y0 < r[3] && y0 + 8 > r[1]) return false;
        return true;
    };
    int checked[2] = {0, 0};
    for (int i = 0; i < 48; ++i)
        for (int j = 0; j < 34; ++j) {
            // Cells very near 0, 2 or 4 are left out: there a tiny difference in the arithmetic
            // decides between the two blues.
            const double k = PlasmaIndex(timer, i, j);
            if (!free(i * 8, j * 8) || std::fabs(k) < 1e-4 || std::fabs(k - 2) < 1e-4 || std::fabs(k - 4) < 1e-4)
                continue;
            const bool light = k >= 2;
            // A quarter of the cell's colour over three quarters of the clear colour. The dark
            // blue over itself stays 53, 40, 121. The light one gives 0.75 * 53 + 0.25 * 108 =
            // 66.75 for red, and likewise 53.5 for green and 136 for blue.
            const int want[2][3] = {{53, 40, 121}, {67, 53, 136}};
            // Steps of 7 take the first and last row and column, so the four corner pixels of each
            // cell are checked. A cell one pixel too small or out of place shows there.
            for (int y = j * 8; y < j * 8 + 8; y += 7)
                for (int x = i * 8; x < i * 8 + 8; x += 7) {
                    const uint32_t p = px[size_t(y) * w + x];
                    const int got[3] = {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
                    for (int c = 0; c < 3; ++c)
                        ASSERT_NEAR(got[c], want[light][c], 2) << "cell " << i << "," << j << " k " << k << " at " << x
                                                              << "," << y;
                }
            ++checked[light];
        }
    // Enough cells of each blue must have been compared, so that the test cannot pass by leaving
    // nearly all of them out.
    EXPECT_GT(checked[0], 100);
    EXPECT_GT(checked[1], 100);
}

// A key label is drawn centred on the button's label point (x 194). Four long
// names make 42 glyphs, 336 pixels, wider than the 270-pixel button: it
// overflows both sides. A character the font has no glyph for (code 186) is
// not drawn and takes no room: "A, º, B, C" is 9 glyphs, 72 pixels.
TEST_F(ConfiguratorOnGL, AKeyLabelIsDrawnCentredWhateverItsWidth) {
    struct Case {
        const char* keys[4];
        const char* label;
        int width;
    };
    const Case cases[] = {{{"44", "8", "162", "163"}, "printscreen, backspace, lcontrol, rcontrol", 336},
                          {{"65", "186", "66", "67"}, "A, \xC2\xBA, B, C", 72}};
    int artWidth = 0, artHeight = 0;
    const std::vector<uint32_t> button = ReadArgbPng(
        std::string(VIMBLE_GAMEDATA_DIR) + "/configurator/art/spr_button_large.png", &artWidth, &artHeight);
    // The picture holds two images of 270 pixels side by side, so image 0 is its left half.
    ASSERT_EQ(artWidth, 540);
    for (const Case& c : cases) {
        std::string script = "wait 2\n" + Click(100, 144);
        for (const char* key : c.keys) script += Key(key);
        ASSERT_TRUE(Open(script + "wait 5\n"));
        ASSERT_EQ(Record_Device(Graphics::g_pDevice), nullptr) << "not on the GL device";
        // The label is complete after the script's first 12 frames. The limit of 20 keeps a wrong
        // label from looping on, and the ASSERT below then shows what it was.
        for (int f = 0; f < 20 && Text(KeysA) != c.label; ++f) ASSERT_TRUE(Step());
        ASSERT_EQ(Text(KeysA), c.label);
        int w = 0, h = 0;
        const std::vector<uint32_t> px = ShootNextFrame(&w, &h);
        ASSERT_EQ(w, 384);
        ASSERT_FALSE(px.empty());
        // The pixels are already in memory, so the game can close here and leave the next case
        // free to open its own.
        Close();
        // Nearly white: red, green and blue each at 240 or more, whatever the alpha.
        auto white = [](uint32_t p) { return (p & 0xF0F0F0) == 0xF0F0F0; };
        // The label's glyph rows, y 140 to 147, where the button's art (frame
        // 0, its top-left at (60, 128)) leaves them to show. A glyph's art may
        // leave its edge columns clear.
        auto art = [&](int x, int y) {
            // Only fully opaque art hides the label. The rows asked for, 140 to 147, are rows 12
            // to 19 of the picture, so y needs no check of its own.
            return x >= 60 && x < 60 + 270 && (button[size_t(y - 128) * artWidth + size_t(x - 60)] >> 24) == 255;
        };
        // Start values that fail the checks below if no white pixel is found.
        int left = w, right = -1;
        for (int y = 140; y < 148; ++y)
            for (int x = 0; x < w; ++x)
                if (!art(x, y) && white(px[size_t(y) * w + x])) left = std::min(left, x), right = std::max(right, x);
        // For 336 pixels this gives 26 to 361, and for 72 pixels 158 to 229. The 3 pixels allowed
        // on the inner side are for the clear edge columns of the first and last glyph; outside
        // the range nothing may be white.
        const int first = 194 - c.width / 2, last = first + c.width - 1;
        EXPECT_GE(left, first) << c.label;
        EXPECT_LE(left, first + 3) << c.label;
        EXPECT_LE(right, last) << c.label;
        EXPECT_GE(right, last - 3) << c.label;
    }
}

}  // namespace
