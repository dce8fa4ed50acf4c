// The platform-service built-ins as game code calls them: what the platform
// says about itself, addresses handed to the desktop, the GUI layer, virtual
// keys, another game to run; the offline achievement cache; the platform tick
// with its pause event and the script callbacks; and the rows of services this
// platform does not have.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Function/Linux/Zarn_FunctionsM.h"
#include "Files/Function/Zarn_AchievementQueue.h"
#include "Files/Function/Zarn_Functions.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Run/Run_Global.h"
#include "Files/Support/Support_DSList.h"
#include "System/Window/Window.h"
#include "tests/CaptureConsole.h"
#include "tests/PlatformGame.h"

namespace {

// Sets (or, with null, removes) an environment variable for a scope.
class EnvScope {
public:
    // The value that was there is copied into old_ before setenv runs, because the pointer getenv
    // returns may no longer hold the old text once the variable is changed.
    EnvScope(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    // Scopes on the same variable nest, since locals are destroyed in reverse order. In the locale
    // test the inner LC_ALL scope puts back "unset", then the outer one puts back what the process
    // started with.
    ~EnvScope() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Just the pointer is kept and it is read again in the destructor, so the name must outlive
    // the scope. The callers here pass string literals.
    const char* name_;
    // Tells a variable that was unset from one that was set to an empty text; old_ is empty in
    // both cases, but the first must be removed again and the second set.
    bool had_ = false;
    std::string old_;
};

// The trace console's text while it lives.
class TraceCapture {
public:
    TraceCapture() : saved_(g_TraceConsole) { g_TraceConsole = &console; }
    // This runs before the console member is destroyed, so the global does not point at a dead
    // console. Captures must end in the reverse order of their making, as locals do, or an older
    // pointer is put back too late.
    ~TraceCapture() { g_TraceConsole = saved_; }
    CaptureConsole console;

private:
    tagIConsole* saved_;
};

class PlatformServices : public PlatformGame {
protected:
    // A game is open before each test body starts. The fatal assertion matters: when opening
    // fails, GoogleTest skips the body instead of calling built-ins without a game.
    void SetUp() override {
        PlatformGame::SetUp();
        ASSERT_TRUE(Open());
    }
};

TEST_F(PlatformServices, FixedAnswersOfThisPlatform) {
    EXPECT_EQ(Shown("Zarn_GetPlatform"), "0");
    EXPECT_EQ(Shown("Zarn_GetDevice"), "-1");
    EXPECT_EQ(Shown("url_get_domain", {"x"}), "\"localhost\"");
    EXPECT_EQ(Shown("display_get_dpi_x"), "96");
    EXPECT_EQ(Shown("display_get_dpi_y"), "96");
    EXPECT_EQ(Shown("code_is_compiled"), "1");
    EXPECT_EQ(Shown("window_has_focus"), "1");
    EXPECT_EQ(Shown("os_get_info"), "-1");
    EXPECT_EQ(Shown("extension_stubfunc_string"), "\"\"");
    // One argument handed to a built-in that takes none must be refused by count.
    EXPECT_EQ(ErrorOf("Zarn_GetPlatform", {1}).find("Illegal argument count") != std::string::npos, true);
    // Both names of a row call one body.
    int a = -1, b = -1;
    // The two names may have different indices, so the test compares the function pointers behind
    // them and not the indices.
    ASSERT_TRUE(Code_Function_Find("os_is_paused", &a));
    ASSERT_TRUE(Code_Function_Find("Zarn_OSPauseEvent", &b));
    EXPECT_EQ(Code_Function_Get(a)->function, Code_Function_Get(b)->function);
}

TEST_F(PlatformServices, MousePositionsOfADeviceAndOnTheGUILayer) {
    Value r;
    // The GUI layer is made half the width of the back buffer, so positions are scaled by 640 /
    // 1280. A mouse at 301 gives 150.5, which is read back below as 150.
    Call(&r, "display_set_gui_size", {640, 360});
    Window_SetBackBufferSize(1280, 720);
    g_Input.mouse[0].x = 301;
    g_Input.mouse[9].x = 17;
    EXPECT_EQ(Shown("device_mouse_x_to_gui", {0}), "150");
    EXPECT_EQ(Shown("display_get_gui_width"), "640");
    // Devices 0 to 9 exist. An index past either end answers 0 and raises no error; device 9
    // answers the 17 set above, so the last valid one is not cut off with them.
    EXPECT_EQ(Shown("device_mouse_raw_x", {10}), "0");
    EXPECT_EQ(Shown("device_mouse_raw_x", {9}), "17");
    EXPECT_EQ(Shown("device_mouse_raw_x", {-1}), "0");
    // A wrong argument is said and read as device 0.
    std::string error;
    Call(&r, "device_mouse_x_to_gui", {"a"}, &error);
    EXPECT_NE(error.find("Too few arguments to device_mouse_x_to_gui()"), std::string::npos) << error;
    // The call reports its error and still writes a result: the position of device 0, the same 150
    // as above.
    EXPECT_EQ(r.Shown(), "150");
}

TEST_F(PlatformServices, LanguageAndRegionFollowTheLocale) {
    // Both variables are taken away for the whole test, so that the locale settings of the machine
    // running it cannot come before the LANG values tried here.
    EnvScope all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr);
    // The expected texts hold their own quotes because Shown puts a string result in quotes.
    // Language and region are judged apart: an unknown language such as "xx" becomes "--" while
    // its region "YY" is kept. Encoding and modifier are cut off, so "en_GB.UTF-8@euro" gives "en"
    // and "GB". Some codes are mapped to another one: "km" to "kh", "hsb" to "dsb", "nb" to "no".
    struct Case {
        const char* lang;
        const char* language;
        const char* region;
    } cases[] = {
        {"da_DK.UTF-8", "\"da\"", "\"DK\""}, {"km_KH", "\"kh\"", "\"KH\""},   {"hsb_DE.UTF-8", "\"dsb\"", "\"DE\""},
        {"xx_YY", "\"--\"", "\"YY\""},       {"C", "\"--\"", "\"\""},         {"POSIX", "\"--\"", "\"\""},
        {"en_GB.UTF-8@euro", "\"en\"", "\"GB\""}, {"nb_NO.UTF-8", "\"no\"", "\"NO\""}, {"de", "\"de\"", "\"\""},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so LANG is put back before the next case sets it.
        EnvScope lang("LANG", c.lang);
        EXPECT_EQ(Shown("os_get_language"), c.language) << c.lang;
        EXPECT_EQ(Shown("os_get_region"), c.region) << c.lang;
    }
    {
        EnvScope lang("LANG", nullptr);
        EXPECT_EQ(Shown("os_get_language"), "\"--\"");
        EXPECT_EQ(Shown("os_get_region"), "\"\"");
    }
    // LC_ALL comes before LANG.
    EnvScope lang("LANG", "fr_FR.UTF-8");
    EnvScope first("LC_ALL", "sv_SE.UTF-8");
    EXPECT_EQ(Shown("os_get_language"), "\"sv\"");
    EXPECT_EQ(Zarn_LanguageOfId(0x03), std::string("ca"));
}

TEST_F(PlatformServices, OnlyWebAndMailAddressesReachTheOpenerWhole) {
    // A stand-in opener on PATH that writes its argument count and arguments
    // as one line in one write: two openers run at once, in either order.
    const std::string bin = root_ + "/bin", out = root_ + "/opened.txt";
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    WriteFile(bin + "/xdg-open", "#!/bin/sh\nline=\"$#\"\nfor a in \"$@\"; do line=\"$line|$a\"; done\nprintf '%s\\n' \"$line\" >> '" +
                                      out + "'\n");
    // A search along PATH runs only files with the execute bit, which WriteFile is not asked for.
    ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0700), 0);
    const char* path = std::getenv("PATH");
    // The folder goes in front, so this script is found before an opener installed on the machine.
    // The rest of PATH stays behind it.
    EnvScope scope("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str());
    // The cases cover local files with the scheme in either case, a bare path, a scheme that is
    // neither web nor mail, a text an opener would read as an option, a web scheme with nothing
    // after it, and no text at all.
    const char* refused[] = {"FILE:///etc/passwd", "file:/etc/passwd", "javascript:alert(1)", "/etc/passwd",
                             "-h", "ftp://x.test/", "http:", ""};
    // These go first, so that a line from one that got through would tend to arrive ahead of the
    // two expected ones and count towards the wait below.
    for (const char* url : refused) Shown("url_open", {url});
    Shown("url_open", {"https://x.test/a b"});
    // The scheme is matched without regard to case, yet the address must reach the opener with its
    // capitals unchanged. The second argument, "_blank", must not be passed on: the count stays 1.
    Shown("url_open_ext", {"MAILTO:me@x.test", "_blank"});
    std::string text;
    // The openers run as processes of their own, so their output is polled for: up to 100 waits of
    // 50 ms, about five seconds. Line ends are counted because two finished lines mean both
    // openers are done.
    for (int i = 0; i < 100 && std::count(text.begin(), text.end(), '\n') < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        text = ReadFile(out);
    }
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Sorting removes the effect of which opener finished first. Capitals sort before small
    // letters, so the MAILTO line is expected first.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"1|MAILTO:me@x.test", "1|https://x.test/a b"})) << text;
    EXPECT_NE(ErrorOf("url_open", {1}).find("Illegal argument type"), std::string::npos);
    EXPECT_NE(ErrorOf("url_open", {"http://a", "b"}).find("Illegal argument count"), std::string::npos);
}

TEST_F(PlatformServices, VirtualKeysTakeFreeRecordsAndCheckTheirHandles) {
    // A handle is the record's index plus one, so the first key gets handle 1 and lives in
    // g_VirtualKeys[0]. That leaves 0 free to mean failure. The arguments are left, top, width and
    // height before the key: right is 10 + 30 = 40 and bottom is 20 + 40 = 60.
    EXPECT_EQ(Shown("virtual_key_add", {10, 20, 30, 40, 65}), "1");
    EXPECT_EQ(g_VirtualKeys[0].right, 40);
    EXPECT_EQ(g_VirtualKeys[0].bottom, 60);
    EXPECT_EQ(g_VirtualKeys[0].flags, VIRTUAL_KEY_USED) << "used, not visible";
    // Fills the remaining 127 of the 128 records. The handles must come out in order, and a miss
    // stops the test, since the full-table check after it would mean nothing.
    for (int i = 2; i <= 128; ++i) ASSERT_EQ(Number("virtual_key_add", {0, 0, 1, 1, 65}), i);
    EXPECT_EQ(Shown("virtual_key_add", {0, 0, 1, 1, 65}), "0") << "the 129th";
    // Valid handles are 1 to 128; 0 and 129 are the nearest wrong ones on each side.
    EXPECT_NE(ErrorOf("virtual_key_show", {0}).find("Illegal virtual key handle"), std::string::npos);
    EXPECT_NE(ErrorOf("virtual_key_show", {129}).find("Illegal virtual key handle"), std::string::npos);
    EXPECT_NE(ErrorOf("virtual_key_add", {0, 0, 1, 1, "a"}).find("Illegal argument type"), std::string::npos);
    EXPECT_EQ(ErrorOf("virtual_key_show", {1}), "");
    EXPECT_EQ(g_VirtualKeys[0].flags, VIRTUAL_KEY_USED | VIRTUAL_KEY_VISIBLE);
    ErrorOf("virtual_key_hide", {1});
    EXPECT_EQ(g_VirtualKeys[0].flags, VIRTUAL_KEY_USED);
    ErrorOf("virtual_key_delete", {1});
    // The other 127 records are still in use, so the one just deleted is the sole free one and its
    // handle comes back.
    EXPECT_EQ(Shown("virtual_key_add", {0, 0, 1, 1, 65}), "1") << "the freed record is taken again";
}

TEST_F(PlatformServices, GUILayerSizesAndMaximising) {
    Value r;
    // A mark to look for afterwards: if the built-in wrote any result, the -5 would be gone.
    r.v.real = -5;
    Call(&r, "display_set_gui_maximise", {2, 3});
    EXPECT_EQ(r.Shown(), "-5") << "the result is not written";
    // 2147483648 is 2 to the power 31. It is what both offsets hold when the call gives none, and
    // setting a GUI size below puts it back.
    EXPECT_EQ(g_GUI.offsetX, 2147483648.0);
    EXPECT_EQ(g_GUI.offsetY, 2147483648.0);
    EXPECT_EQ(g_GUI.scaleX, 2.0f);
    EXPECT_EQ(g_GUI.scaleY, 3.0f);
    EXPECT_TRUE(g_GUI.maximise);
    EXPECT_EQ(GUI_Width, -1);
    // With four arguments the last two are the offsets, taken as they are given.
    Call(&r, "display_set_gui_maximise", {1, 1, 10, 20});
    EXPECT_EQ(g_GUI.offsetX, 10.0);
    EXPECT_EQ(g_GUI.offsetY, 20.0);
    // An explicit size ends maximising. The offsets of 10 and 20 from the call before must go with
    // it, or they would shift a layer that is no longer maximised.
    Call(&r, "display_set_gui_size", {320, 200});
    EXPECT_FALSE(g_GUI.maximise);
    EXPECT_EQ(g_GUI.offsetX, 2147483648.0);
    EXPECT_EQ(Shown("display_get_gui_height"), "200");
}

TEST_F(PlatformServices, TheApplicationSurfaceRemembersItsSizeWhenSwitchedOff) {
    // The state is written straight to the globals, so that the switch below goes from on to off
    // with a known size of 300 by 200 to remember.
    g_AppSurfaceEnabled = true;
    g_AppSurfaceWidth = 300;
    g_AppSurfaceHeight = 200;
    Shown("application_surface_enable", {0});
    EXPECT_EQ(Shown("application_surface_is_enabled"), "0");
    EXPECT_EQ(ApplicationSurface.rememberedWidth, 300);
    EXPECT_EQ(ApplicationSurface.rememberedHeight, 200);
    Shown("application_surface_enable", {1});
    EXPECT_EQ(Shown("application_surface_is_enabled"), "1");
}

TEST_F(PlatformServices, AnotherGameReturnsToTheRunningOneAndReleaseModeSaysItsArguments) {
    Shown("player_run", {"g.win", ""});
    ASSERT_NE(NextGamePath, nullptr);
    ASSERT_NE(NextExitPath, nullptr);
    char expected[1024];
    // The expected path comes from the loader's own function, so equality alone would also hold if
    // that function went wrong. The prefix check below ties the result to the save area
    // independently.
    LoadSave_GetSavePath(expected, sizeof expected, "g.win");
    EXPECT_EQ(std::string(NextGamePath), expected);
    EXPECT_EQ(std::string(NextGamePath).rfind(saveArea_, 0), 0u) << "in the save area";
    // The running game's own path is kept as the place to go back to when the other game ends.
    EXPECT_EQ(std::string(NextExitPath), std::string(GameFilePath));
    // Nothing restarts here.
    player_run(nullptr, nullptr);
    EXPECT_NE(ErrorOf("vns_release_mode").find("Too few arguments to vns_release_mode()"), std::string::npos);
    EXPECT_EQ(ErrorOf("vns_release_mode", {1}), "");
}

// ---------------------------------------------------------------------------
// The offline achievement cache

class AchievementCache : public FileSandbox {
protected:
    void SetUp() override {
        FileSandbox::SetUp();
        // The queue is global and outlives a test, so it is reset here and again in TearDown.
        // Being offline keeps the ticks from posting records unless a test asks for it.
        AchievementQueue_Init();
        AchievementsOnline = false;
        ASSERT_EQ(mkdir((data_).c_str(), 0700), 0);
        ASSERT_EQ(mkdir((saveArea_).c_str(), 0700), 0);
        // The name is joined on without a separator, so saveArea_ must already end in one.
        file_ = saveArea_ + "playerachievementcache.dat";
    }
    void TearDown() override {
        AchievementsOnline = false;
        AchievementQueue_Init();
        FileSandbox::TearDown();
    }
    // Builds the bytes of one record: the type in four bytes, lowest first, the name with its
    // closing zero, then the value in four bytes. A record is therefore 9 bytes longer than its
    // name: "A" takes 10 and "BC" takes 11.
    static std::string Record(uint32_t type, const std::string& name, uint32_t value) {
        std::string r;
        for (int i = 0; i < 4; ++i) r += static_cast<char>((type >> (8 * i)) & 0xFF);
        r += name;
        r += '\0';
        for (int i = 0; i < 4; ++i) r += static_cast<char>((value >> (8 * i)) & 0xFF);
        return r;
    }
    static std::string NameAt(int i) {
        const char* name = nullptr;
        AchievementQueue_Record(i, nullptr, &name, nullptr);
        return name ? name : "<none>";
    }
    std::string file_;
};

TEST_F(AchievementCache, RecordsLoadInOrderAndTheFileIsWrittenBackUnchanged) {
    EXPECT_EQ(std::string(AchievementQueue_FileName()), "playerachievementcache.dat");
    // The first and third records are equal on purpose: the queue must keep duplicates, and in
    // their places.
    const std::string three = Record(1, "A", 5) + Record(2, "BC", 0x3F800000) + Record(1, "A", 5);
    // Checks the helper against bytes written out by hand, since the tests use it to build input
    // and expectation alike. The length of 10 is needed because the bytes contain zeros, at which
    // a plain literal would stop.
    ASSERT_EQ(Record(1, "A", 5), std::string("\x01\x00\x00\x00\x41\x00\x05\x00\x00\x00", 10));
    WriteFile(file_, three);
    AchievementQueue_Load();
    EXPECT_EQ(AchievementQueue_Count(), 3);
    EXPECT_EQ(NameAt(1), "BC");
    int32_t type = 0;
    uint32_t value = 0;
    ASSERT_TRUE(AchievementQueue_Record(1, &type, nullptr, &value));
    EXPECT_EQ(type, 2);
    EXPECT_EQ(value, 0x3F800000u);
    // Loading a file that was taken whole must leave its bytes alone.
    EXPECT_EQ(ReadFile(file_), three);
    // Offline, ticks leave everything as it is; the shutdown writes the same bytes.
    for (int i = 0; i < 5; ++i) Zarn_Tick();
    EXPECT_EQ(AchievementQueue_State(), AchievementQueue_Idle);
    AchievementQueue_Shutdown();
    EXPECT_EQ(ReadFile(file_), three);
    EXPECT_EQ(AchievementQueue_Count(), 0);
}

TEST_F(AchievementCache, EmptyAndMissingFiles) {
    AchievementQueue_Load();
    EXPECT_EQ(AchievementQueue_Count(), 0);
    WriteFile(file_, std::string());
    AchievementQueue_Load();
    EXPECT_EQ(AchievementQueue_Count(), 0);
    // The file exists by now, so saving an empty queue keeps it at no bytes. The next test covers
    // the case where there is no file.
    AchievementQueue_Save();
    struct stat info;
    ASSERT_EQ(stat(file_.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
}

TEST_F(AchievementCache, NoFileIsMadeUntilThereIsSomethingToKeep) {
    AchievementQueue_Load();
    AchievementQueue_Save();
    for (int i = 0; i < 3; ++i) Zarn_Tick();
    AchievementQueue_Shutdown();
    EXPECT_FALSE(Exists(file_));
    const uint32_t value = 1;
    // Adding a record writes the file at once; no tick or shutdown comes between this call and the
    // read below.
    ASSERT_TRUE(AchievementQueue_Add(1, "A", &value));
    EXPECT_EQ(ReadFile(file_), Record(1, "A", 1));
    // Once there, the file follows the queue down to empty.
    AchievementsOnline = true;
    Zarn_Tick();
    ASSERT_EQ(AchievementQueue_State(), AchievementQueue_Posting);
    // The test plays the service's part and answers the post. After the next tick the posted
    // record is gone from the queue and from the file.
    AchievementQueue_Complete(true);
    Zarn_Tick();
    EXPECT_EQ(AchievementQueue_Count(), 0);
    EXPECT_TRUE(Exists(file_));
    EXPECT_EQ(ReadFile(file_), "");
}

TEST_F(AchievementCache, AFileNotTakenWholeIsLeftAsItIs) {
    // Lengths are passed for the broken tails because they contain zeros. In each case the queue
    // cannot hold all the file's bytes, so writing it back would lose the rest.
    const std::string cases[] = {
        Record(1, "A", 5) + Record(1, "B", 6) + std::string("\x01\x00\x00\x00XY", 6),  // a name without its end
        Record(1, "A", 5) + std::string("\x01\x00\x00\x00Z\x00\x01", 7),             // a cut value
        Record(1, "A", 5) + std::string("\x01\x00", 2),                              // a cut type
    };
    for (const std::string& bytes : cases) {
        AchievementQueue_Init();
        WriteFile(file_, bytes);
        AchievementQueue_Load();
        // At most the two whole records of the first case may be counted. How many of the whole
        // ones are kept is left open.
        EXPECT_LE(AchievementQueue_Count(), 2);
        EXPECT_EQ(ReadFile(file_), bytes);
        AchievementQueue_Shutdown();
        EXPECT_EQ(ReadFile(file_), bytes) << "nor at the shutdown";
    }
}

TEST_F(AchievementCache, TheQueueHoldsAtMost2049Records) {
    std::string bytes;
    // 2048 records leave exactly one place, so the next add succeeds and the one after it is
    // refused. The refused record must not reach the file either.
    for (int i = 0; i < 2048; ++i) bytes += Record(1, "n" + std::to_string(i), i);
    WriteFile(file_, bytes);
    AchievementQueue_Load();
    EXPECT_EQ(AchievementQueue_Count(), 2048);
    const uint32_t value = 1;
    EXPECT_TRUE(AchievementQueue_Add(1, "more", &value));
    EXPECT_EQ(AchievementQueue_Count(), 2049);
    EXPECT_FALSE(AchievementQueue_Add(1, "too many", &value));
    EXPECT_EQ(AchievementQueue_Count(), 2049);
    EXPECT_EQ(ReadFile(file_), bytes + Record(1, "more", 1));
    // A file of more records than the queue holds loses none of them.
    AchievementQueue_Init();
    // These are 2048 + 2 = 2050 records, one more than fits. The queue takes 2049, and the file
    // must keep its full text as one not taken whole.
    const std::string longer = bytes + Record(1, "x", 1) + Record(1, "y", 2);
    WriteFile(file_, longer);
    AchievementQueue_Load();
    EXPECT_EQ(AchievementQueue_Count(), 2049);
    EXPECT_EQ(ReadFile(file_), longer);
}

TEST_F(AchievementCache, OnlineAnUnknownTypeIsDroppedAndARefusalGoesToTheEnd) {
    WriteFile(file_, Record(7, "odd", 0) + Record(1, "B", 1) + Record(3, "C", 0));
    AchievementQueue_Load();
    AchievementsOnline = true;
    // This tick drops the record of type 7 and starts a wait. The loop below therefore counts from
    // the tick after it: 601 ticks without a post, and the post on the 602nd.
    Zarn_Tick();
    EXPECT_EQ(AchievementQueue_Count(), 2) << "type 7 is dropped";
    EXPECT_EQ(AchievementQueue_State(), AchievementQueue_Waiting);
    for (int tick = 1; tick <= 601; ++tick) {
        Zarn_Tick();
        ASSERT_NE(AchievementQueue_State(), AchievementQueue_Posting) << "tick " << tick;
    }
    Zarn_Tick();
    EXPECT_EQ(AchievementQueue_State(), AchievementQueue_Posting) << "the 602nd tick posts";
    // A refusal keeps the record but moves it behind the others, so B goes after C and one refused
    // record cannot hold up the rest. The file is rewritten in the new order, so the order
    // survives a restart.
    AchievementQueue_Complete(false);
    Zarn_Tick();
    EXPECT_EQ(AchievementQueue_State(), AchievementQueue_Waiting);
    EXPECT_EQ(NameAt(0), "C");
    EXPECT_EQ(NameAt(1), "B");
    EXPECT_EQ(ReadFile(file_), Record(3, "C", 0) + Record(1, "B", 1));
    // The wait after a refusal is as long as the first one: 602 ticks, the last of which posts C.
    for (int tick = 1; tick <= 602; ++tick) Zarn_Tick();
    EXPECT_EQ(AchievementQueue_State(), AchievementQueue_Posting);
    AchievementQueue_Complete(true);
    Zarn_Tick();
    EXPECT_EQ(AchievementQueue_Count(), 1);
    EXPECT_EQ(NameAt(0), "B");
    EXPECT_EQ(ReadFile(file_), Record(1, "B", 1));
}

// ---------------------------------------------------------------------------
// The platform tick: pause events and script callbacks

std::vector<std::string> g_calls;

// Records "script:argc:arguments:self:other".
template <int N>
ScriptValue* Recorder(CObjectInstance* self, CObjectInstance* other, ScriptValue* result, int argc,
                      ScriptValue** args) {
    // N tells the recorders apart, so a line shows which script ran as well as what it was given.
    std::string line = std::to_string(N) + ":" + std::to_string(argc);
    for (int i = 0; i < argc; ++i) line += ":" + ShowValue(args[i]);
    line += self ? ":self" : ":-";
    line += other ? ":other" : ":-";
    g_calls.push_back(line);
    return result;
}

const CompiledCodeEntry CallbackEntries[] = {
    {"vns_Script_scr_0", nullptr, Recorder<0>},
    {"vns_Script_scr_1", nullptr, Recorder<1>},
    {"vns_Script_scr_2", nullptr, Recorder<2>},
    {"vns_Script_scr_3", nullptr, Recorder<3>},
};

class PlatformTick : public PlatformGame {
protected:
    void SetUp() override {
        PlatformGame::SetUp();
        // The list is shared by the tests of this program, so calls recorded by an earlier one are
        // removed first.
        g_calls.clear();
        std::vector<uint8_t> data;
        for (const CompiledCodeEntry& e : CallbackEntries) builder.AddCode(e.name);
        // Script i is tied to code entry i of the table above, so posting a call to script 3 ends
        // in Recorder<3>.
        for (int i = 0; i < 4; ++i) builder.AddScript({"scr_" + std::to_string(i), "vns_Script_scr_" + std::to_string(i)});
        GameData::RoomDef room;
        room.name = "first";
        builder.AddRoom(room);
        builder.General().roomOrder = {0};
        std::string error;
        ASSERT_TRUE(builder.Build(data_, &error)) << error;
        // code_ holds pointers to the table, the link arrays and the built data, with no copy of
        // them. They are members so that they last as long as the open game, and data_ must not be
        // resized while it is open. The 4 must match the number of entries in CallbackEntries.
        code_ = {CallbackEntries, 4, variables_, functions_, 0, 0, data_.data(), static_cast<uint32_t>(data_.size())};
        ASSERT_TRUE(Runner_OpenGame(&code_, ""));
        open_ = true;
        Option_ErrorDialogs = false;
        Code_Error_Reset();
    }
    void TearDown() override {
        // A test that closes the game itself clears open_, which keeps this from closing it a
        // second time.
        if (open_) Runner_CloseGame();
        open_ = false;
        PlatformGame::TearDown();
    }
    std::vector<uint8_t> data_;
    VariableLinkRecord* variables_[1] = {nullptr};
    FunctionLinkRecord* functions_[1] = {nullptr};
    CompiledGameCode code_{};
    bool open_ = false;
};

TEST_F(PlatformTick, ARunWithNothingToKeepMakesNoAchievementCache) {
    Runner_StepFrames(3);
    Runner_CloseGame();
    open_ = false;
    // Looked for after the game is closed, so that anything written at closing is covered too.
    EXPECT_FALSE(Exists(saveArea_ + "playerachievementcache.dat"));
}

TEST_F(PlatformTick, AFocusLossPausesForOneFrame) {
    TraceCapture trace;
    EXPECT_EQ(Shown("os_is_paused"), "0");
    Zarn_RegisterPauseEvent();
    // Registered twice before one tick: the message must still come once, and one further tick
    // must be enough to end the pause.
    Zarn_RegisterPauseEvent();
    Zarn_Tick();
    EXPECT_EQ(Shown("os_is_paused"), "1");
    EXPECT_EQ(trace.console.Take(), "Pause event has been registered for this frame\n");
    Zarn_Tick();
    EXPECT_EQ(Shown("os_is_paused"), "0");
    EXPECT_EQ(trace.console.Take(), "Pause event has been unregistered\n");
    Zarn_Tick();
    EXPECT_EQ(trace.console.Take(), "");
}

TEST_F(PlatformTick, QueuedCallsRunWithTheirArgumentsAndNoInstance) {
    // An item with a null text is a number; one with a text is that string, whatever its number
    // says. So {0, "a"} arrives as "a" and not as 0.
    const DSQueueItem args[] = {{10, nullptr}, {0, "a"}};
    Zarn_PostScriptCall(3, 2, args);
    EXPECT_TRUE(g_calls.empty()) << "calls wait for the asynchronous stage";
    Zarn_ProcessScriptCallbacks();
    // Reads as script 3, two arguments, 10 and "a", then a dash each for no self and no other.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"3:2:10:\"a\":-:-"}));
    // A frame drains what is posted from another thread.
    std::thread producer([] {
        // This array is gone once the thread ends, and the call runs later in the frame, so the
        // queue has to hold its own copy of the items.
        const DSQueueItem one[] = {{5, nullptr}};
        Zarn_PostScriptCall(1, 1, one);
    });
    // Joining first makes sure the post is complete before the frame starts, so the result does
    // not hang on timing.
    producer.join();
    Runner_StepFrames(1);
    EXPECT_EQ(g_calls.back(), "1:1:5:-:-");
}

TEST_F(PlatformTick, AnEntryThatIsNoIndexIsDroppedAloneAndAFailingCallIsReported) {
    g_calls.clear();
    // -1, then a whole call: the -1 goes, the call runs.
    const DSQueueItem entries[] = {{-1, nullptr}, {3, nullptr}, {1, nullptr}, {5, nullptr}, {0, "text"}};
    // A call lies in the queue as script index, argument count and arguments: 3, 1, 5 here. The
    // last entry is a text, so it is no index although its number is 0, and it too must be dropped
    // alone; otherwise the entry after it would be taken for its argument count.
    Zarn_PostScriptCallbackEntries(5, entries);
    // A call of 17 arguments fails; the call after it runs.
    std::vector<DSQueueItem> many(17, DSQueueItem{1, nullptr});
    Zarn_PostScriptCall(0, 17, many.data());
    Zarn_PostScriptCall(2, 0, nullptr);
    Zarn_ProcessScriptCallbacks();
    // Script 2 running with no arguments shows that the failed call's 17 arguments were taken off
    // the queue with it and not read as further calls.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"3:1:5:-:-", "2:0:-:-"}));
    EXPECT_NE(std::string(g_ErrorLast ? g_ErrorLast : "").find("Too many arguments"), std::string::npos);
    EXPECT_EQ(DSQueue_Size(Zarn_ScriptCallbackQueue), 0);
}

// ---------------------------------------------------------------------------
// Services this platform does not have

class AbsentServices : public PlatformServices {};

TEST_F(AbsentServices, FixedResultsAndTheirArgumentChecks) {
    EXPECT_EQ(Shown("facebook_status"), "\"IDLE\"");
    EXPECT_EQ(Shown("facebook_user_id"), "\"\"");
    EXPECT_EQ(Shown("openfeint_accept_challenge"), "\"\"");
    EXPECT_EQ(Shown("achievement_available"), "0");
    EXPECT_EQ(Shown("achievement_post", {"a", 100}), "0");
    EXPECT_EQ(Shown("push_get_first_local_notification", {"any"}), "-1");
    EXPECT_EQ(Shown("device_ios_get_image"), "-1");
    EXPECT_EQ(Shown("gravemakerLoad", {1}), "\"\"");
    // Each row pairs arguments with a part of the error they must cause. For ads_move the slot is
    // the third argument: 4 is accepted, 5 and -1 are not. For analytics_event_ext the values
    // after the event come as string, then number; the failing row has them the other way round.
    struct Case {
        const char* name;
        std::vector<Arg> args;
        const char* error;  // "" for none
    } cases[] = {
        {"ads_move", {0, 0, 5}, "Illegal advertising slot number"},
        {"ads_move", {0, 0, 4}, ""},
        {"ads_move", {0, 0, -1}, "Illegal advertising slot number"},
        {"ads_disable", {"0"}, "Illegal argument type"},
        {"Zarn_DisableAds", {0}, "Illegal argument count"},
        {"Zarn_DisableAds", {}, "Illegal argument count"},
        {"achievement_post", {1, 100}, "Illegal argument type"},
        {"achievement_post", {"a"}, "Illegal argument count"},
        {"achievement_map_leaderboard", {"a", "b"}, ""},
        {"achievement_map_leaderboard", {"a"}, "Illegal argument count"},
        {"facebook_login", {}, "Illegal argument count"},
        {"facebook_init", {1, 2}, ""},
        {"shop_leave_rating", {"a", "b", "c", 1}, "Illegal argument type"},
        {"analytics_event_ext", {"e", "k", 1, "x"}, ""},
        {"analytics_event_ext", {"e", 1, "k"}, "malformed analytics parameter must be string, number pair"},
        {"winphone_tile_wide_content", {1, 2}, "Illegal argument type"},
        {"immersion_play_effect", {}, "Too few arguments to immersion_play()"},
    };
    for (const Case& c : cases) {
        const std::string error = ErrorOf(c.name, c.args);
        // An empty expectation needs its own branch: searching for "" succeeds in any text, so a
        // row that must pass would hold even if it raised an error.
        if (*c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        } else {
            EXPECT_EQ(error, "") << c.name;
        }
    }
}

TEST_F(AbsentServices, PhoneTilesAndTabletRowsSayTheyAreNotHere) {
    TraceCapture trace;
    Shown("winphone_tile_count", {"x"});
    // Take also empties the capture, as the exact comparisons that follow rely on: each sees just
    // the text of its own call.
    EXPECT_EQ(trace.console.Take(), "incorrect arguments to winphone_tile_count( count )\n");
    Shown("winphone_tile_count", {3});
    EXPECT_EQ(trace.console.Take(), "Windows Phone functionality not supported on this platform\n");
    Shown("winphone_tile_background_colour", {"red"});
    // The message spells the name with "color" while the built-in called is spelled "colour"; the
    // text is compared as it is printed.
    EXPECT_EQ(trace.console.Take(), "incorrect arguments to winphone_tile_background_color( color )\n");
    Shown("win8_share_url", {"a", "b", "c"});
    EXPECT_EQ(trace.console.Take(), "Windows8 functionality not supported\n");
    Shown("push_local_notification", {1, 2, 3, 4});
    EXPECT_EQ(trace.console.Take(), "Push notification functionality not supported on this platform\n");
    // The tablet rows follow the platform group, the push rows come before it.
    int zarn = -1, win8 = -1, push = -1, hash = -1;
    ASSERT_TRUE(Code_Function_Find("virtual_key_add", &zarn));
    ASSERT_TRUE(Code_Function_Find("sha1_file", &hash));
    ASSERT_TRUE(Code_Function_Find("win8_livetile_tile_notification", &win8));
    ASSERT_TRUE(Code_Function_Find("push_local_notification", &push));
    EXPECT_LT(push, zarn);
    EXPECT_GT(win8, hash);
}

TEST_F(AbsentServices, CloudSavesGiveTheRequestCounterAndMakeNoRequest) {
    // The counter is read and not assumed, since requests made earlier in the same process may
    // have moved it. It must come back unchanged from each call here, failed ones included.
    const int32_t before = g_HttpId;
    EXPECT_EQ(Number("cloud_string_save", {"data", "desc"}), before);
    EXPECT_EQ(g_HttpId, before);
    EXPECT_EQ(Number("cloud_synchronise"), before);
    TraceCapture trace;
    // The second argument must be a string, which the 2 is not. A number in the first place is let
    // through, as the next call shows: it is treated as an empty file name and fails at opening.
    EXPECT_EQ(ErrorOf("cloud_file_save", {1, 2}).find("Illegal argument type") != std::string::npos, true);
    Shown("cloud_file_save", {1, "desc"});
    EXPECT_NE(trace.console.Take().find("ERROR!!! :: Failed to open file: \n"), std::string::npos)
        << "a name that is no text names no file";
    Shown("cloud_file_save", {"missing.txt", "desc"});
    EXPECT_NE(trace.console.Take().find("ERROR!!! :: Failed to open file: missing.txt\n"), std::string::npos);
    EXPECT_EQ(g_HttpId, before);
}

}  // namespace
