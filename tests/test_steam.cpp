// The Steam client through the tests' stand-in library (tests/steam_standin):
// start-up with and without a library, the built-ins of the overlay, the
// user, the cloud, the workshop and screenshots, statistics and their store,
// leaderboards and their result maps, and the Steam event through a running
// game.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Function/Function_Steam.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Option/Option_Main.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Runner/Runner_Main.h"
#include "Files/Steam/Steam_Main.h"
#include "Files/Support/Support_DSMap.h"
#include "tests/BuiltinCall.h"
#include "tests/CaptureConsole.h"
#include "tests/FileSandbox.h"
#include "tests/steam_standin/StandIn.h"
#include "tools/GameData/GameDataWriter.h"

namespace {

using Arg = BuiltinArg;
using Entries = std::map<std::string, std::string>;

// Strings are copied as they are, with a null one read as empty. Numbers print with up to 17
// digits, enough to tell any two doubles apart, and whole ones without a point: 500 gives "500".
std::string Shown(const ScriptValue& v) {
    if (ScriptValue_Kind(v) == VALUE_STRING) return v.str ? v.str : "";
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", ScriptValue_AsReal(v));
    return text;
}
Entries Dump(int32_t map) {
    Entries out;
    // A map number with no map behind it gives no entries. Copying into a std::map sorts by key,
    // so comparisons do not depend on the order in which the game's map is walked.
    if (CDS_Map* m = DSMap_Get(map))
        for (const DSMapNode* e = static_cast<const DSMapNode*>(m->FindFirst()); e; e = e->next)
            out[Shown(e->key)] = Shown(e->value);
    return out;
}
// The lines of a console text that hold the part, in order.
std::vector<std::string> Lines(const std::string& text) {
    // Splits the whole text and drops the newlines. A newline at the very end adds no empty line:
    // "a\nb\n" gives two lines, which lets a test check the exact number of messages.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
// Matches the start of a log line, so "SetStat" also counts longer call names that begin with it,
// and a full call with its arguments can be given to count just that one.
int Count(const std::vector<std::string>& log, const std::string& prefix) {
    int n = 0;
    for (const std::string& line : log) n += line.compare(0, prefix.size(), prefix) == 0;
    return n;
}
// The calls of the log that start with one of the prefixes, in order.
std::vector<std::string> Calls(const std::vector<std::string>& log, std::initializer_list<const char*> prefixes) {
    // A line is added once for each prefix it matches, so the prefixes given should not be
    // beginnings of one another.
    std::vector<std::string> out;
    for (const std::string& line : log)
        for (const char* p : prefixes)
            if (line.rfind(p, 0) == 0) out.push_back(line);
    return out;
}

class SteamTest : public FileSandbox {
protected:
    // The error dialogs and both console pointers are global. They are saved here and put back in
    // TearDown, because the consoles used during a test are members that die with the fixture.
    void SetUp() override {
        FileSandbox::SetUp();
        Code_Error_Reset();
        dialogs_ = Option_ErrorDialogs;
        Option_ErrorDialogs = false;
        trace_ = g_TraceConsole;
        g_TraceConsole = &console_;
        messages_ = g_MessageConsole;
        g_MessageConsole = &messageLines_;
        folder_ = root_ + "/steam";
        ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
        // The name under which Steam's start-up looks for its library in the folder set by Start.
        // Nothing is there until Library() makes the link, so a test without that call runs
        // without a library.
        library_ = folder_ + "/libsteam_api.so";
    }
    void TearDown() override {
        Steam_Shutdown();
        Http_FreeContexts();
        Code_Function_Free();
        if (handle_) {
            reset_();
            dlclose(handle_);
        }
        g_IFFWad.general.steamAppId = 0;
        Steam_SetLibraryFolder(nullptr);
        g_TraceConsole = trace_;
        g_MessageConsole = messages_;
        Option_ErrorDialogs = dialogs_;
        Code_Error_Reset();
        FileSandbox::TearDown();
    }
    // Puts a stand-in beside the "program" and opens it, so that the test
    // sets its answers before Steam starts.
    StandInState* Library(const char* file = STEAM_STANDIN) {
        // Steam later loads the same file through this link, and dlopen gives one shared instance
        // for one file. The state returned here is therefore the one Steam's calls use. The handle
        // kept here also holds the library in memory after Steam_Shutdown, so tests can still read
        // the log.
        EXPECT_EQ(symlink(file, library_.c_str()), 0);
        handle_ = dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle_, nullptr) << dlerror();
        if (!handle_) return nullptr;
        auto get = reinterpret_cast<StandInState* (*)()>(dlsym(handle_, "StandIn_Get"));
        post_ = reinterpret_cast<void (*)(int, const void*, int)>(dlsym(handle_, "StandIn_Post"));
        reset_ = reinterpret_cast<void (*)()>(dlsym(handle_, "StandIn_Reset"));
        // The answers and the log are the library's own data, so they are cleared in case an
        // earlier test left some behind.
        reset_();
        return get();
    }
    // The app id and the folder must be set before InitSteamFunctions, which acts on them at once.
    // The function table is emptied first so that the group's ids start at 0 again.
    void Start(uint32_t appId) {
        g_IFFWad.general.steamAppId = appId;
        Steam_SetLibraryFolder(folder_.c_str());
        Code_Function_Free();
        InitSteamFunctions();
    }
    // Steam on with the stand-in, its statistics received.
    StandInState* Ready() {
        // The tick delivers the statistics that start-up asked for, and Take drops the console
        // text so far. The log still holds the start-up calls, which is why some tests clear it
        // before comparing it whole.
        StandInState* s = Library();
        Start(480);
        EXPECT_TRUE(Steam_IsInitialised());
        Steam_Tick();
        console_.Take();
        return s;
    }
    template <class T>
    void Post(const T& value) {
        // The callback number comes from the type itself. Nothing reaches the game's side until
        // the next Steam_Tick, and post_ is set only once Library() has run.
        post_(T::k_iCallback, &value, sizeof value);
    }
    // The kind is part of the check, so a built-in that answers with a string fails here. The
    // expectation does not stop the test; the real field is returned either way.
    double Number(const char* name, const std::vector<Arg>& args) {
        BuiltinResult r;
        CallBuiltinArgs(&r, name, args);
        EXPECT_EQ(r.v.kind, VALUE_REAL) << name;
        return r.v.real;
    }
    std::string Text(const char* name, const std::vector<Arg>& args) {
        BuiltinResult r;
        CallBuiltinArgs(&r, name, args);
        EXPECT_EQ(r.v.kind, VALUE_STRING) << name;
        return r.v.kind == VALUE_STRING && r.v.str ? r.v.str : "";
    }
    // Gives the raised error's text, or an empty text when the built-in accepted the arguments.
    // The result is not looked at, but it still has to be freed.
    std::string Error(const char* name, const std::vector<Arg>& args) {
        std::string error;
        ScriptValue r = CallBuiltinRaising(name, args, nullptr, &error);
        ScriptValue_Free(&r);
        return error;
    }
    // The download's result map (and the event number through event), once its
    // context has finished; the context is gone afterwards.
    Entries Result(int id, int* event = nullptr) {
        // Does by hand what a running game does with a finished request: the completion fills a
        // map and names the event to raise. The entries are copied out before the map is
        // destroyed, and a second call with the same id finds no context.
        HTTP_REQ_CONTEXT* c = Http_FindContext(id);
        EXPECT_NE(c, nullptr) << id;
        if (!c) return {};
        // Only the state is checked here; a failed download is finished too and tells its failure
        // through the map's status.
        EXPECT_EQ(c->state.load(), REQUEST_FINISHED) << id;
        int32_t map = -1;
        const int number = c->completion(c, c->user_data, &map);
        if (event) *event = number;
        Entries out = Dump(map);
        DSMap_DestroyIfExists(map);
        Http_RemoveContext(c);
        return out;
    }

    // console_ takes the trace output that nearly all message checks read; messageLines_ stands in
    // for the message console during the test.
    CaptureConsole console_, messageLines_;
    tagIConsole* trace_ = nullptr;
    tagIConsole* messages_ = nullptr;
    bool dialogs_ = false;
    std::string folder_, library_;
    // These three are set together by Library(). Post therefore needs a call of Library() or
    // Ready() before it.
    void* handle_ = nullptr;
    void (*post_)(int, const void*, int) = nullptr;
    void (*reset_)() = nullptr;
};

// ---------------------------------------------------------------------------
// Registration and the shape of every built-in

struct Row {
    // The preset is written as CallBuiltinShown prints it, with quotes around a string, so a
    // string answer cannot be mistaken for a number.
    const char* name;
    int count;
    const char* preset;  // what it answers while Steam is off
};
// The order matters: a row's position is the id the built-in must get, so a new built-in has to be
// entered here at the place where it is registered.
const Row Rows[] = {
    {"steam_initialised", 0, "0"},
    {"steam_activate_overlay", 1, "-1"},
    {"steam_is_overlay_enabled", 0, "-1"},
    {"steam_is_overlay_activated", 0, "-1"},
    {"steam_get_persona_name", 0, "\"\""},
    {"steam_is_cloud_enabled_for_app", 0, "-1"},
    {"steam_is_cloud_enabled_for_account", 0, "-1"},
    {"steam_file_persisted", 1, "-1"},
    {"steam_get_quota_total", 0, "-1"},
    {"steam_get_quota_free", 0, "-1"},
    {"steam_file_write", 3, "-1"},
    {"steam_file_write_file", 2, "-1"},
    {"steam_file_read", 1, "\"\""},
    {"steam_file_delete", 1, "-1"},
    {"steam_file_exists", 1, "-1"},
    {"steam_file_size", 1, "-1"},
    {"steam_file_share", 1, "-1"},
    {"steam_publish_workshop_file", 4, "-1"},
    {"steam_is_screenshot_requested", 0, "-1"},
    {"steam_send_screenshot", 3, "-1"},
    {"steam_is_user_logged_on", 0, "-1"},
    {"steam_get_user_steam_id", 0, "-1"},
    {"steam_stats_ready", 0, "-1"},
    {"steam_set_achievement", 1, "-1"},
    {"steam_get_achievement", 1, "-1"},
    {"steam_clear_achievement", 1, "-1"},
    {"steam_set_stat_int", 2, "-1"},
    {"steam_set_stat_float", 2, "-1"},
    {"steam_set_stat_avg_rate", 3, "-1"},
    {"steam_get_stat_int", 1, "-1"},
    {"steam_get_stat_float", 1, "-1"},
    {"steam_get_stat_avg_rate", 1, "-1"},
    {"steam_reset_all_stats", 0, "-1"},
    {"steam_reset_all_stats_achievements", 0, "-1"},
    {"steam_create_leaderboard", 3, "-1"},
    {"steam_upload_score", 2, "-1"},
    {"steam_download_scores", 3, "-1"},
    {"steam_download_scores_around_user", 3, "-1"},
    {"steam_download_friends_scores", 1, "-1"},
};

// Arguments of the right kinds for a row: texts first, as the rows take them.
std::vector<Arg> GoodArgs(const Row& row) {
    // The part "download_scores" covers the plain and the around-user download, but not
    // steam_download_friends_scores, which takes one text and falls through to the end. The names
    // not singled out here get as many texts as their row counts.
    const std::string name = row.name;
    if (name == "steam_file_write") return {"a", "b", 1};
    if (name == "steam_send_screenshot" || name.find("download_scores") != std::string::npos ||
        name == "steam_create_leaderboard")
        return {"a", 1, 1};
    if (name == "steam_upload_score" || name.find("set_stat_int") != std::string::npos ||
        name == "steam_set_stat_float")
        return {"a", 1};
    if (name == "steam_set_stat_avg_rate") return {"a", 1, 1};
    if (name == "steam_activate_overlay") return {1};
    std::vector<Arg> args;
    for (int i = 0; i < row.count; ++i) args.push_back("a");
    return args;
}

TEST_F(SteamTest, TheGroupRegistersInItsOrder) {
    Start(0);
    // The equal count rules out built-ins that are registered but not listed, which the walk over
    // the rows alone would not notice. App id 0 is enough, as the group registers with Steam off
    // too.
    ASSERT_EQ(Code_Function_Count(), static_cast<int>(std::size(Rows)));
    int expected = 0;
    for (const Row& row : Rows) {
        int id = -1;
        ASSERT_TRUE(Code_Function_Find(row.name, &id)) << row.name;
        EXPECT_EQ(id, expected++) << row.name;
        EXPECT_EQ(Code_Function_GetArgCount(id), row.count) << row.name;
    }
}

TEST_F(SteamTest, AppIdZeroLoadsNothingAndEveryBuiltInGivesItsPreset) {
    Start(0);
    EXPECT_FALSE(Steam_IsInitialised());
    // With app id 0 there is not even an attempt: no console line, no app id file and no search
    // for the library.
    EXPECT_EQ(console_.Take(), "");
    EXPECT_FALSE(Exists(folder_ + "/steam_appid.txt"));
    for (const Row& row : Rows) {
        // Clears the error of the row before, so that g_ErrorLast can only come from this row's
        // call.
        Code_Error_Reset();
        EXPECT_EQ(CallBuiltinShown(row.name, GoodArgs(row)), row.preset) << row.name;
        EXPECT_EQ(g_ErrorLast, nullptr) << row.name;
    }
    // The arguments are checked even with Steam off.
    EXPECT_TRUE(Has(Error("steam_file_read", {}), "Illegal argument count"));
    EXPECT_TRUE(Has(Error("steam_file_read", {1}), "Illegal argument type"));
    EXPECT_TRUE(Has(Error("steam_upload_score", {"a", "b"}), "Illegal argument type"));
    EXPECT_TRUE(Has(Error("steam_activate_overlay", {"x"}), "Illegal argument type"));
    EXPECT_EQ(Error("steam_initialised", {1, 2}), "") << "it checks nothing";
}

TEST_F(SteamTest, WithoutTheLibraryTheAppIdFileIsWrittenAndSteamStaysOff) {
    Start(480);
    EXPECT_FALSE(Steam_IsInitialised());
    std::ifstream in(folder_ + "/steam_appid.txt", std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "480");
    const std::vector<std::string> lines = Lines(console_.Take());
    // The exact count shows that start-up stops at the failed load and reports nothing further.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "steamfile:" + folder_ + "/steam_appid.txt");
    EXPECT_EQ(lines[1], "Steam_Init");
    EXPECT_EQ(lines[2], "ERROR: Failed to load steam_api.dll error 2");
    EXPECT_EQ(lines[3], "SteamInit failed: Error loading steam_api.dll");
    // A failed start-up is not tried again; the built-ins answer their presets.
    InitSteamFunctions();
    EXPECT_EQ(console_.Take(), "Steam already initialised\n");
    EXPECT_EQ(Number("steam_initialised", {}), 0);
    EXPECT_EQ(Number("steam_upload_score", {"b", 5}), -1);
    // Shutting down a Steam that never came up prints nothing.
    Steam_Shutdown();
    EXPECT_EQ(console_.Take(), "");
}

TEST_F(SteamTest, TheAppIdFileNeverWritesThroughALinkPlantedForIt) {
    const std::string outside = folder_ + "/outside.txt";
    std::ofstream(outside, std::ios::binary) << "keep";
    // The link is in place before Start, at the very path of the app id file. An ordinary open for
    // writing would follow it and replace "keep" with the app id.
    ASSERT_EQ(symlink(outside.c_str(), (folder_ + "/steam_appid.txt").c_str()), 0);
    Start(480);
    std::ifstream in(outside, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "keep") << "the link's target is untouched";
    console_.Take();
}

TEST_F(SteamTest, ANegativeAppIdWritesNoAppIdFileButStartsSteam) {
    StandInState* s = Library();
    // Read as a signed 32-bit number this is -16. Only 0 means no Steam, so start-up goes on, but
    // the step that writes the file is passed over and "Steam_Init" becomes the first console
    // line.
    Start(0xFFFFFFF0u);
    EXPECT_TRUE(Steam_IsInitialised());
    EXPECT_FALSE(Exists(folder_ + "/steam_appid.txt"));
    EXPECT_EQ(Lines(console_.Take()).front(), "Steam_Init");
    EXPECT_EQ(s->log.front(), "SteamAPI_Init");
}

TEST_F(SteamTest, ALibraryThatLacksAnEntryIsNotUsed) {
    StandInState* s = Library(STEAM_STANDIN_PARTIAL);
    ASSERT_NE(s, nullptr);
    Start(480);
    EXPECT_FALSE(Steam_IsInitialised());
    const std::string text = console_.Take();
    EXPECT_TRUE(Has(text, "ERROR: Failed to find function SteamAPI_UnregisterCallResult error ")) << text;
    EXPECT_TRUE(Has(text, "SteamInit failed: Failed to find steam api functions\n")) << text;
    EXPECT_TRUE(s->log.empty()) << "SteamAPI_Init was called";
}

TEST_F(SteamTest, AFailingSteamApiInitLeavesSteamOff) {
    StandInState* s = Library();
    s->initResult = false;
    Start(480);
    EXPECT_FALSE(Steam_IsInitialised());
    const std::string text = console_.Take();
    EXPECT_TRUE(Has(text, "SteamAPI_Init() failed\nSteamInit failed: Steam must be running to play this game "
                          "(SteamAPI_Init() failed)\n"))
        << text;
    // Nothing follows the refused call: no callbacks are registered, no statistics are requested
    // and SteamAPI_Shutdown is not called.
    EXPECT_EQ(s->log, std::vector<std::string>{"SteamAPI_Init"});
}

TEST_F(SteamTest, StartUpMakesTheCallbackObjectsAndShutdownReleasesThemAll) {
    StandInState* s = Library();
    Start(480);
    ASSERT_TRUE(Steam_IsInitialised());
    EXPECT_EQ(Number("steam_initialised", {}), 1);
    // The statistics callbacks are registered before RequestCurrentStats, so the objects that take
    // the answer exist when it arrives. The screenshot callback likewise comes before the hook.
    EXPECT_EQ(s->log, (std::vector<std::string>{"SteamAPI_Init", "SetWarningMessageHook", "RegisterCallback 1102",
                                                "RegisterCallback 1103", "RegisterCallback 1101",
                                                "RequestCurrentStats", "RegisterCallback 2302", "HookScreenshots 1",
                                                "RegisterCallback 331"}));
    // The library's warnings reach the console unchanged.
    ASSERT_NE(s->warningHook, nullptr);
    // The %d must come out as it is. Used as a format, the text would read an argument that nobody
    // passed.
    s->warningHook(1, "warned %d\n");
    EXPECT_TRUE(Has(console_.Take(), "warned %d\n"));
    // Requests in flight at shutdown give up their calls.
    Steam_Tick();
    // The unknown board leaves a search waiting, and the file is written first because sharing
    // refuses one that does not exist. No tick follows, so both calls are still open when Steam
    // shuts down, and callResults must end up empty.
    Number("steam_download_scores", {"none", 1, 10});
    Number("steam_file_write", {"f", "x", 1});
    Number("steam_file_share", {"f"});
    Steam_Shutdown();
    EXPECT_FALSE(Steam_IsInitialised());
    EXPECT_TRUE(s->callbacks.empty());
    EXPECT_TRUE(s->callResults.empty());
    EXPECT_EQ(s->log.back(), "SteamAPI_Shutdown");
    EXPECT_TRUE(Has(console_.Take(), "Steam_Shutdown\n"));
}

// ---------------------------------------------------------------------------
// Overlay, user, screenshots

TEST_F(SteamTest, OverlayAndUser) {
    StandInState* s = Ready();
    EXPECT_EQ(Number("steam_is_overlay_activated", {}), 0);
    Post(GameOverlayActivated_t{1});
    Steam_Tick();
    EXPECT_EQ(console_.Take(), "Steam overlay now active\n");
    EXPECT_EQ(Number("steam_is_overlay_activated", {}), 1);
    Post(GameOverlayActivated_t{0});
    Steam_Tick();
    EXPECT_EQ(console_.Take(), "Steam overlay now inactive\n");
    EXPECT_EQ(Number("steam_is_overlay_activated", {}), 0);

    s->log.clear();
    // The overlay's pages run from 0 to 5, and anything outside answers 0 without a call. The
    // argument is cut, not rounded: 5.9 opens page 5, so the log holds only the two accepted
    // calls.
    EXPECT_EQ(Number("steam_activate_overlay", {6}), 0);
    EXPECT_EQ(Number("steam_activate_overlay", {-1}), 0);
    EXPECT_EQ(Number("steam_activate_overlay", {5.9}), 1);
    EXPECT_EQ(Number("steam_activate_overlay", {0}), 1);
    EXPECT_EQ(s->log, (std::vector<std::string>{"ActivateGameOverlay Achievements", "ActivateGameOverlay Friends"}));
    EXPECT_EQ(Number("steam_is_overlay_enabled", {}), 1);
    EXPECT_EQ(Text("steam_get_persona_name", {}), "Player One");
    EXPECT_EQ(Number("steam_is_user_logged_on", {}), 1);
    // The id comes back as a double. At this size doubles lie 16 apart, so the expected literal is
    // rounded just as the id is. The next id, 2^53 + 2, can be held exactly, while an odd
    // neighbour could not.
    EXPECT_EQ(Number("steam_get_user_steam_id", {}), 76561197960287930.0);
    s->steamId = (1ull << 53) + 2;
    EXPECT_EQ(Number("steam_get_user_steam_id", {}), 9007199254740994.0);
    s->loggedOn = false;
    EXPECT_EQ(Number("steam_is_user_logged_on", {}), 0);

    // Steam stays on but has no friends or utils interface to give. The answers then are 0 and
    // "Unknown", not the presets of a Steam that is off, where steam_activate_overlay gives -1.
    s->hasFriends = false;
    s->hasUtils = false;
    EXPECT_EQ(Number("steam_activate_overlay", {1}), 0);
    EXPECT_EQ(Text("steam_get_persona_name", {}), "Unknown");
    EXPECT_EQ(Number("steam_is_overlay_enabled", {}), 0);
}

TEST_F(SteamTest, AScreenshotRequestReadsOnceAndScreenshotsComeFromTheSaveAreaFirst) {
    StandInState* s = Ready();
    EXPECT_EQ(Number("steam_is_screenshot_requested", {}), 0);
    Post(ScreenshotRequested_t{});
    Steam_Tick();
    EXPECT_EQ(Number("steam_is_screenshot_requested", {}), 1);
    // Reading the request clears it, so a game that asks in each step takes one screenshot for one
    // request.
    EXPECT_EQ(Number("steam_is_screenshot_requested", {}), 0);

    EXPECT_EQ(Number("steam_send_screenshot", {"shot.png", 64, 48}), -1);
    EXPECT_EQ(console_.Take(), "steam_send_screenshot: failed to find file shot.png\n");
    // The same name now exists in the save area and beside the program, so the logged path tells
    // which was taken. only.png exists beside the program alone and shows the fallback.
    ASSERT_TRUE(LoadSave_WriteSaveFile("shot.png", "png", 3));
    std::ofstream(program_ + "/shot.png") << "other";
    std::ofstream(program_ + "/only.png") << "other";
    s->log.clear();
    // Sizes are rounded, so 63.6 is sent as 64, unlike the overlay's page number, which is cut.
    EXPECT_EQ(Number("steam_send_screenshot", {"shot.png", 63.6, 48}), 7);
    EXPECT_EQ(Number("steam_send_screenshot", {"only.png", 1, 2}), 8);
    char saved[1024];
    LoadSave_GetSavePath(saved, sizeof saved, "shot.png");
    // Makes sure the path compared below really lies in the save area, so the test cannot pass
    // with a path from elsewhere.
    EXPECT_EQ(std::string(saved).rfind(saveArea_, 0), 0u) << saved;
    EXPECT_EQ(s->log, (std::vector<std::string>{"AddScreenshotToLibrary " + std::string(saved) + " (null) 64 48",
                                                "AddScreenshotToLibrary " + program_ + "/only.png (null) 1 2"}));
}

// ---------------------------------------------------------------------------
// Cloud files, sharing and the workshop

TEST_F(SteamTest, CloudFilesAreWrittenReadAndNeverOverRead) {
    StandInState* s = Ready();
    // The third argument limits the bytes: 3 of "hello" stores "hel". The size logged by FileWrite
    // is the number really written.
    EXPECT_EQ(Number("steam_file_write", {"save.txt", "hello", 3}), 1);
    EXPECT_EQ(s->files["save.txt"], "hel");
    EXPECT_EQ(Calls(s->log, {"File", "SetSync"}),
              (std::vector<std::string>{"FileForget save.txt", "FileWrite save.txt 3", "SetSyncPlatforms save.txt -1"}));
    // A size past the text writes the text only; a negative one writes nothing.
    EXPECT_EQ(Number("steam_file_write", {"short.txt", "hi", 600}), 1);
    EXPECT_EQ(s->files["short.txt"], "hi");
    EXPECT_EQ(Number("steam_file_write", {"neg.txt", "hi", -1}), 0);
    EXPECT_EQ(s->files.count("neg.txt"), 0u);
    const std::string big(5000, 'q');
    EXPECT_EQ(Number("steam_file_write", {"big.txt", big.c_str(), 5000}), 1);
    EXPECT_EQ(s->files["big.txt"], big);
    s->writeResult = false;
    EXPECT_EQ(Number("steam_file_write", {"no.txt", "x", 1}), 0);
    s->writeResult = true;

    EXPECT_EQ(Text("steam_file_read", {"big.txt"}), big);
    EXPECT_EQ(Text("steam_file_read", {"save.txt"}), "hel");
    // The length 3 keeps the byte after the zero in the string. steam_file_read returns text, so
    // the game sees only what stands before the zero: "a".
    s->files["zero.bin"] = std::string("a\0b", 3);
    EXPECT_EQ(Text("steam_file_read", {"zero.bin"}), "a");
    s->files["empty.txt"] = "";
    // Empties the console so that the single message checked after both reads can only come from
    // the missing file. An empty file is read without a message, though both reads give the same
    // text.
    console_.Take();
    EXPECT_EQ(Text("steam_file_read", {"empty.txt"}), "");
    EXPECT_EQ(Text("steam_file_read", {"missing.txt"}), "");
    EXPECT_EQ(console_.Take(), "File read failed: file does not exist\n");

    EXPECT_EQ(Number("steam_file_exists", {"save.txt"}), 1);
    EXPECT_EQ(Number("steam_file_persisted", {"save.txt"}), 1);
    EXPECT_EQ(Number("steam_file_size", {"big.txt"}), 5000);
    EXPECT_EQ(Number("steam_file_delete", {"save.txt"}), 1);
    // Deleting a file that has already gone answers 0.
    EXPECT_EQ(Number("steam_file_delete", {"save.txt"}), 0);
    EXPECT_EQ(Number("steam_file_exists", {"save.txt"}), 0);
    EXPECT_EQ(Number("steam_get_quota_total", {}), 1000000);
    EXPECT_EQ(Number("steam_get_quota_free", {}), 999000);
    EXPECT_EQ(Number("steam_is_cloud_enabled_for_app", {}), 1);
    s->cloudForAccount = false;
    EXPECT_EQ(Number("steam_is_cloud_enabled_for_account", {}), 0);
}

TEST_F(SteamTest, ALocalFileGoesToTheCloudWhole) {
    StandInState* s = Ready();
    EXPECT_EQ(Number("steam_file_write_file", {"c.bin", "local.bin"}), 0);
    EXPECT_EQ(console_.Take(), "Failed to find local file local.bin\n");
    // The length is given because the literal alone would end at its first zero byte. All five
    // bytes must arrive: a local file is sent by its size and not as text.
    const std::string bytes("x\0y\0z", 5);
    std::ofstream(program_ + "/local.bin", std::ios::binary) << bytes;
    EXPECT_EQ(Number("steam_file_write_file", {"c.bin", "local.bin"}), 1);
    EXPECT_EQ(s->files["c.bin"], bytes);
    // Both places now hold local.bin, and the copy in the save area is the one sent.
    ASSERT_TRUE(LoadSave_WriteSaveFile("local.bin", "saved", 5));
    EXPECT_EQ(Number("steam_file_write_file", {"c.bin", "local.bin"}), 1);
    EXPECT_EQ(s->files["c.bin"], "saved");
}

TEST_F(SteamTest, SharingSaysItsOutcome) {
    StandInState* s = Ready();
    // The file's existence and the login are checked at once and answer 0. Each refusal has its
    // own message, so the two cases can be told apart.
    EXPECT_EQ(Number("steam_file_share", {"f"}), 0);
    EXPECT_EQ(console_.Take(), "File share failed: \"f\" does not exist, must write first\n");
    s->files["f"] = "1";
    s->files["g"] = "1";
    s->files["h"] = "1";
    s->shareResults["g"] = 15;
    s->shareIoFailures["h"] = true;
    s->loggedOn = false;
    EXPECT_EQ(Number("steam_file_share", {"f"}), 0);
    EXPECT_EQ(console_.Take(), "File share failed: must be logged on\n");
    s->loggedOn = true;
    // The 1 means only that the upload was accepted. Whether it worked is known after the tick,
    // and three uploads may be open together, each ending with its own message.
    EXPECT_EQ(Number("steam_file_share", {"f"}), 1);
    EXPECT_EQ(Number("steam_file_share", {"g"}), 1);
    EXPECT_EQ(Number("steam_file_share", {"h"}), 1);
    EXPECT_EQ(console_.Take(), "Uploading f to cloud...\nUploading g to cloud...\nUploading h to cloud...\n");
    Steam_Tick();
    EXPECT_EQ(console_.Take(), "File share success\nFile share failed with error: 15\nFile share failed : IO Failure\n");
    // Each of the three outcomes, the I/O failure included, gives up its call result.
    EXPECT_TRUE(s->callResults.empty());
}

TEST_F(SteamTest, OnePublishAtATimeAndAFailedShareMeansNoPublish) {
    StandInState* s = Ready();
    EXPECT_EQ(Number("steam_publish_workshop_file", {"item", "", "T", "D"}), 0);
    EXPECT_EQ(console_.Take(), "Write file \"item\" to remote storage first\n");
    s->files["item"] = "data";
    // The preview is checked like the file itself, and both come before the login. An empty
    // preview name means there is none, as the third publish below shows.
    EXPECT_EQ(Number("steam_publish_workshop_file", {"item", "pic", "T", "D"}), 0);
    EXPECT_EQ(console_.Take(), "Write file \"pic\" to remote storage first\n");
    s->files["pic"] = "png";
    s->loggedOn = false;
    EXPECT_EQ(Number("steam_publish_workshop_file", {"item", "pic", "T", "D"}), 0);
    EXPECT_EQ(console_.Take(), "Workshop publish error - user must be logged on\n");
    s->loggedOn = true;

    EXPECT_EQ(Number("steam_publish_workshop_file", {"item", "pic", "Title", "Words"}), 1);
    EXPECT_EQ(Number("steam_publish_workshop_file", {"item", "pic", "Title", "Words"}), 0);
    EXPECT_EQ(console_.Take(), "workshop publish - uploading to cloud...\nWorkshop publish already in progress...\n");
    // Publishing takes two ticks: the first ends both shares and sends the publish call, the
    // second brings Steam's answer. Until then a second publish is turned away.
    Steam_Tick();
    EXPECT_EQ(console_.Take(), "File share success\nFile share success\n");
    EXPECT_EQ(Count(s->log, "PublishWorkshopFile item pic 480 Title Words 0 - 0"), 1);
    Steam_Tick();
    EXPECT_EQ(console_.Take(), "workshop publish success\n");

    // The preview's share fails, the file's succeeds: nothing is published.
    s->shareResults["pic"] = 2;
    EXPECT_EQ(Number("steam_publish_workshop_file", {"item", "pic", "Again", "D"}), 1);
    // Two ticks, as for a successful publish, so that a publish sent in spite of the failed share
    // would show in the count.
    Steam_Tick();
    Steam_Tick();
    EXPECT_EQ(Count(s->log, "PublishWorkshopFile"), 1);
    EXPECT_TRUE(Has(console_.Take(), "File share failed with error: 2\n"));
    // And a new publish may start; one that Steam refuses says so.
    s->shareResults.clear();
    s->publishResult = 9;
    EXPECT_EQ(Number("steam_publish_workshop_file", {"item", "", "Third", "D"}), 1);
    Steam_Tick();
    Steam_Tick();
    // The two spaces are where the empty preview name stands.
    EXPECT_EQ(Count(s->log, "PublishWorkshopFile item  480 Third"), 1);
    EXPECT_TRUE(Has(console_.Take(), "Error publishing to workshop - error code 9\n"));
    // Accepted, so a publish that Steam refused also makes room for the next one.
    EXPECT_EQ(Number("steam_publish_workshop_file", {"item", "", "Fourth", "D"}), 1);
}

// ---------------------------------------------------------------------------
// Statistics and achievements

TEST_F(SteamTest, StatisticsWaitForSteamAndChangesAreStoredByTheTick) {
    StandInState* s = Library();
    s->intStats["kills"] = 5;
    s->floatStats["speed"] = 1.5f;
    s->achievements["WIN"] = false;
    Start(480);
    console_.Take();
    EXPECT_EQ(Number("steam_stats_ready", {}), 0);
    EXPECT_EQ(Number("steam_get_stat_int", {"kills"}), 0);
    EXPECT_EQ(Number("steam_set_stat_int", {"kills", 9}), 0);
    EXPECT_EQ(Count(s->log, "SetStat"), 0) << "nothing reaches Steam before the statistics";
    Steam_Tick();
    EXPECT_EQ(console_.Take(), "Received stats and achievements from Steam\n");
    EXPECT_EQ(Number("steam_stats_ready", {}), 1);
    EXPECT_EQ(Number("steam_get_stat_int", {"kills"}), 5);
    EXPECT_EQ(Number("steam_get_stat_float", {"speed"}), 1.5);
    EXPECT_EQ(Number("steam_get_stat_avg_rate", {"speed"}), 1.5);
    EXPECT_EQ(Number("steam_get_stat_int", {"nope"}), 0);
    EXPECT_EQ(Number("steam_get_achievement", {"WIN"}), 0);

    Steam_Tick();
    EXPECT_EQ(console_.Take(), "") << "nothing changed";
    // 6.5 is stored as 6. Setting this statistic and the achievement below marks a change, and the
    // next tick sends one store for both.
    EXPECT_EQ(Number("steam_set_stat_int", {"kills", 6.5}), 1);
    EXPECT_EQ(s->intStats["kills"], 6);
    EXPECT_EQ(Number("steam_set_stat_int", {"nope", 1}), 0);
    EXPECT_EQ(Number("steam_set_achievement", {"WIN"}), 1);
    EXPECT_EQ(Number("steam_get_achievement", {"WIN"}), 1);
    // The mark is cleared only when Steam accepts the store. The first tick is refused, the second
    // succeeds and the third has nothing to send, which makes two calls in all.
    s->storeRefusals = 1;
    Steam_Tick();
    EXPECT_EQ(console_.Take(), "StoreStats called\n");
    Steam_Tick();
    EXPECT_EQ(console_.Take(), "StoreStats called\n") << "a refused store is tried again";
    Steam_Tick();
    EXPECT_EQ(console_.Take(), "");
    EXPECT_EQ(Count(s->log, "StoreStats"), 2);

    EXPECT_EQ(Number("steam_set_stat_float", {"speed", 2.25}), 1);
    EXPECT_EQ(Number("steam_set_stat_avg_rate", {"speed", 10, 4}), 1);
    EXPECT_EQ(s->floatStats["speed"], 2.5f);
    EXPECT_EQ(Number("steam_clear_achievement", {"WIN"}), 1);
    EXPECT_EQ(Number("steam_reset_all_stats", {}), 1);
    EXPECT_EQ(Number("steam_reset_all_stats_achievements", {}), 1);
    // The number is the flag for resetting the achievements too: 0 for the statistics alone, 1 for
    // both.
    EXPECT_EQ(Calls(s->log, {"ResetAllStats"}), (std::vector<std::string>{"ResetAllStats 0", "ResetAllStats 1"}));
    Steam_Tick();
    // All the changes since the last store go out in a single call, so the count rises from 2 to
    // 3.
    EXPECT_EQ(Count(s->log, "StoreStats"), 3);
}

TEST_F(SteamTest, StatisticsCallbacksOfAnotherGameAreIgnored) {
    StandInState* s = Library();
    s->holdStats = true;
    Start(480);
    console_.Take();
    UserStatsReceived_t other{};
    other.m_nGameID = 481;
    other.m_eResult = 1;
    Post(other);
    UserStatsReceived_t high = other;
    // The low 32 bits are 480, so comparing only those would accept this one. The whole 64-bit id
    // has to match.
    high.m_nGameID = (1ull << 32) | 480;
    Post(high);
    UserStatsReceived_t failed{};
    failed.m_nGameID = 480;
    failed.m_eResult = 3;
    Post(failed);
    Steam_Tick();
    EXPECT_EQ(console_.Take(), "RequestStats - failed: 3\n");
    EXPECT_EQ(Number("steam_stats_ready", {}), 0);
    // Each result has its own message: 1 is a success, 8 means that some values did not validate,
    // and other codes such as 2 count as an error.
    for (int result : {1, 8, 2}) {
        UserStatsStored_t stored{};
        stored.m_nGameID = 480;
        stored.m_eResult = result;
        Post(stored);
    }
    UserAchievementStored_t achievement{};
    achievement.m_nGameID = 480;
    Post(achievement);
    Steam_Tick();
    EXPECT_EQ(console_.Take(),
              "StoreStats - success\nStoreStats - some failed to validate\nError storing stats\n"
              "achievement store SUCCESS\n");
}

// ---------------------------------------------------------------------------
// Leaderboards

TEST_F(SteamTest, UploadAndDownloadInOneStepFindOnceThenGoOutNewestFirst) {
    StandInState* s = Ready();
    s->boards["Scores"];
    // The board is not known yet, so the upload and the download both wait on one search. When it
    // ends, the waiting requests go out from the newest to the oldest, which is why the later
    // download is sent first.
    EXPECT_EQ(Number("steam_upload_score", {"Scores", 1234.4}), 1);
    const int id = static_cast<int>(Number("steam_download_scores", {"Scores", 1, 10}));
    EXPECT_GE(id, 0);
    Steam_Tick();
    // After the board's handle, the download's second number is the kind of range: 0 for all
    // players, 1 around the user and 2 for friends. The score 1234.4 is sent as 1234.
    EXPECT_EQ(Calls(s->log, {"Find", "Download", "Upload"}),
              (std::vector<std::string>{"FindLeaderboard Scores", "DownloadLeaderboardEntries 1 0 1 10",
                                        "UploadLeaderboardScore 1 1 1234 - 0"}));
    const std::string text = console_.Take();
    EXPECT_TRUE(Has(text, "found leaderboard: Scores\nSending queued LB get: Scores, " + std::to_string(id) +
                              ", 0, 1, 10 \nSending queued LB post: Scores, 1234 \n"))
        << text;
    // The results come one tick after the requests went out. The first tick only finished the
    // search.
    Steam_Tick();
    EXPECT_TRUE(Has(console_.Take(), "got scores for lb:Scores 0 entries\nuploaded score 1234 to lb Scores\n"));
    int event = 0;
    const Entries map = Result(id, &event);
    EXPECT_EQ(event, 69);
    EXPECT_EQ(map, (Entries{{"id", std::to_string(id)},
                            {"status", "0"},
                            {"lb_name", "Scores"},
                            {"num_entries", "0"},
                            {"entries", "{\n\"entries\": [\n]}"}}));
    // The board is known now: requests go straight out.
    s->log.clear();
    Number("steam_download_scores_around_user", {"Scores", -2, 2});
    Number("steam_download_friends_scores", {"Scores"});
    EXPECT_EQ(Calls(s->log, {"Find", "Download"}),
              (std::vector<std::string>{"DownloadLeaderboardEntries 1 1 -2 2", "DownloadLeaderboardEntries 1 2 0 0"}));
}

TEST_F(SteamTest, ScoresReachTheMapWithNamesEscapedAndAtMostAHundred) {
    StandInState* s = Ready();
    std::vector<StandInScore>& scores = s->boards["Big"];
    // Entry i has the score 500 - i and the rank i + 1, so the hundredth and last one kept is p99
    // with 401 and rank 100.
    for (int i = 0; i < 250; ++i) scores.push_back({1000u + i, 500 - i, "p" + std::to_string(i)});
    // Quotes and backslashes would break the JSON text in "entries", so each must come out with a
    // backslash in front.
    scores[0].persona = "Say \"hi\" \\o/";
    s->boards["Two"] = {{7, 10, "a"}, {8, 9, "b"}};
    const int big = static_cast<int>(Number("steam_download_scores", {"Big", 1, 250}));
    const int two = static_cast<int>(Number("steam_download_scores", {"Two", 1, 2}));
    // One tick for the two searches and one for the two downloads.
    Steam_Tick();
    Steam_Tick();
    const Entries b = Result(big);
    EXPECT_EQ(b.at("num_entries"), "100");
    EXPECT_TRUE(Has(b.at("entries"), "{ \"name\":\"Say \\\"hi\\\" \\\\o/\" , \"score\":500 , \"rank\":1 },\n"));
    EXPECT_TRUE(Has(b.at("entries"), "{ \"name\":\"p99\" , \"score\":401 , \"rank\":100 }\n]}"));
    // p10 is in the list, but "p100" can match only an entry past the limit.
    EXPECT_FALSE(Has(b.at("entries"), "p100"));
    // Entries are parted by a comma and a newline, and the last one has no comma, so the text
    // stays valid JSON.
    EXPECT_EQ(Result(two).at("entries"),
              "{\n\"entries\": [\n{ \"name\":\"a\" , \"score\":10 , \"rank\":1 },\n"
              "{ \"name\":\"b\" , \"score\":9 , \"rank\":2 }\n]}");
}

TEST_F(SteamTest, AnUnknownBoardFailsItsDownloadsAndDropsItsUploads) {
    StandInState* s = Ready();
    Number("steam_upload_score", {"Ghost", 5});
    const int id = static_cast<int>(Number("steam_download_scores", {"Ghost", 1, 10}));
    Steam_Tick();
    EXPECT_TRUE(Has(console_.Take(), "Failed to find leaderboard \"Ghost\"\n"));
    EXPECT_EQ(Count(s->log, "Upload"), 0);
    EXPECT_EQ(Count(s->log, "Download"), 0);
    // The map of a failed download has the same keys as a good one, but its name and entries are
    // the number 0 instead of texts, which Shown prints as "0".
    EXPECT_EQ(Result(id), (Entries{{"id", std::to_string(id)},
                                          {"status", "-1"},
                                          {"lb_name", "0"},
                                          {"num_entries", "0"},
                                          {"entries", "0"}}));
    // The entry went with it: the next request looks again.
    s->log.clear();
    Number("steam_upload_score", {"Ghost", 5});
    EXPECT_EQ(Count(s->log, "FindLeaderboard Ghost"), 1);
}

TEST_F(SteamTest, FailedFindsUploadsAndDownloadsAreHandled) {
    StandInState* s = Ready();
    s->boards["B"];
    // The search fails twice and works the third time. The upload fails once in transit, is
    // refused once and then succeeds, which also makes three calls. The download is not retried;
    // it ends with status -1.
    s->findIoFailures = 2;
    s->uploadIoFailures = 1;
    s->uploadFailures = 1;
    s->downloadIoFailures = 1;
    Number("steam_upload_score", {"B", 3});
    const int id = static_cast<int>(Number("steam_download_scores", {"B", 1, 5}));
    // Six ticks are just enough: three for the searches, the last of which sends the requests, and
    // three for the attempts to upload.
    for (int i = 0; i < 6; ++i) Steam_Tick();
    const std::string text = console_.Take();
    EXPECT_TRUE(Has(text, "IO Error finding leaderboard \"B\" - retrying\nIO Error finding leaderboard \"B\" - "
                          "retrying\nfound leaderboard: B\n"))
        << text;
    EXPECT_TRUE(Has(text, "IO Error uploading score 3 to \"B\"\nRetrying upload...\n")) << text;
    EXPECT_TRUE(Has(text, "Failed to upload score 3 to \"B\"\nRetrying upload...\n")) << text;
    EXPECT_TRUE(Has(text, "uploaded score 3 to lb B\n")) << text;
    EXPECT_TRUE(Has(text, "Download leaderboard scores: IO Failure\n")) << text;
    EXPECT_EQ(Count(s->log, "FindLeaderboard B"), 3);
    EXPECT_EQ(Count(s->log, "UploadLeaderboardScore 1 1 3"), 3);
    EXPECT_EQ(Result(id).at("status"), "-1");
    EXPECT_TRUE(s->callResults.empty());
}

TEST_F(SteamTest, CreatingFindsOrCreatesOnceAndNeedsTheUser) {
    StandInState* s = Ready();
    s->loggedOn = false;
    EXPECT_EQ(Number("steam_create_leaderboard", {"New", 2, 3}), 0);
    EXPECT_EQ(Number("steam_upload_score", {"New", 1}), 0);
    // A download answers with its request id, which may be 0, so its refusal has to be -1 where
    // the other two answer 0.
    EXPECT_EQ(Number("steam_download_scores", {"New", 1, 2}), -1);
    EXPECT_EQ(console_.Take(),
              "Create leaderboard failed: must be logged on\nUpload score failed: must be logged on\n"
              "Download scores failed: must be logged on\n");
    EXPECT_EQ(g_pHttpHead, nullptr) << "no context for a refused download";
    s->loggedOn = true;
    EXPECT_EQ(Number("steam_create_leaderboard", {"New", 2, 3}), 1);
    // The second creation finds the first still waiting for Steam and adds no call. The upload
    // waits on the same entry and goes out once the board is found.
    EXPECT_EQ(Number("steam_create_leaderboard", {"New", 2, 3}), 1);
    EXPECT_EQ(Number("steam_upload_score", {"New", 77}), 1);
    Steam_Tick();
    EXPECT_EQ(Calls(s->log, {"Find", "Upload"}),
              (std::vector<std::string>{"FindOrCreateLeaderboard New 2 3", "UploadLeaderboardScore 1 1 77 - 0"}));
    // The board is known by now, so the answer is 1 without another search.
    EXPECT_EQ(Number("steam_create_leaderboard", {"New", 2, 3}), 1);
    EXPECT_EQ(Count(s->log, "Find"), 1);
}

TEST_F(SteamTest, TheThirtySecondLeaderboardIsRefusedAndItsDownloadsEnd) {
    StandInState* s = Ready();
    for (int i = 0; i < 31; ++i) EXPECT_EQ(Number("steam_upload_score", {("b" + std::to_string(i)).c_str(), i}), 1);
    EXPECT_EQ(Number("steam_upload_score", {"b31", 1}), 0);
    EXPECT_EQ(Number("steam_create_leaderboard", {"b32", 1, 1}), 0);
    // A download refused for lack of room still gets an id, unlike one refused for the login. Its
    // context is finished at once with status -1, so the result can be taken before any tick.
    const int id = static_cast<int>(Number("steam_download_scores", {"b33", 1, 2}));
    EXPECT_GE(id, 0);
    EXPECT_TRUE(Has(console_.Take(), "ERROR: too many leaderboards, \"b31\" refused\n"));
    EXPECT_EQ(Count(s->log, "FindLeaderboard"), 31);
    EXPECT_EQ(Result(id).at("status"), "-1");
    // Known leaderboards still work, and one that was not found frees its place.
    const int known = static_cast<int>(Number("steam_download_scores", {"b3", 1, 2}));
    Steam_Tick();
    EXPECT_EQ(Result(known).at("status"), "-1") << "b3 does not exist in the stand-in";
    s->boards["b31"];
    EXPECT_EQ(Number("steam_upload_score", {"b31", 1}), 1);
    Steam_Tick();
    // Only b31's upload is sent; the 31 earlier ones were dropped when their searches failed.
    EXPECT_EQ(Count(s->log, "UploadLeaderboardScore"), 1);
}

TEST_F(SteamTest, LongNamesAreCutToTheTablesLength) {
    StandInState* s = Ready();
    const std::string name(300, 'n');
    // Naming the board creates it under the first 127 characters only. The download succeeds just
    // when that cut name is the one used for the search, and lb_name shows the same cut.
    s->boards[name.substr(0, 127)];
    const int id = static_cast<int>(Number("steam_download_scores", {name.c_str(), 1, 1}));
    Steam_Tick();
    Steam_Tick();
    EXPECT_EQ(Result(id).at("lb_name"), name.substr(0, 127));
}

// ---------------------------------------------------------------------------
// A running game: the scores arrive as its Other 69 event.

struct GameSeen {
    // Both numbers start at -1 and are set by the Create event, so a -1 left in initialised shows
    // that the event did not run.
    int request = -1;
    std::vector<Entries> events;
    int initialised = -1;
};
// Global because the event functions have a fixed signature and no other way to hand their
// findings to the test.
GameSeen g_seen;

// Asks for the scores while the first room is being set up, which also checks that Steam is
// already on by then.
void GameCreate(CObjectInstance*, CObjectInstance*) {
    BuiltinResult on;
    CallBuiltinArgs(&on, "steam_initialised", {});
    g_seen.initialised = static_cast<int>(on.v.real);
    BuiltinResult r;
    CallBuiltinArgs(&r, "steam_download_scores", {"Race", 1, 10});
    g_seen.request = static_cast<int>(r.v.real);
}
// The map is copied during the event, since async_load names it only then and is -1 again
// afterwards.
void GameSteam(CObjectInstance*, CObjectInstance*) { g_seen.events.push_back(Dump(async_load)); }
// The names tie these functions to the events in the game data built below, so the spelling must
// be the same in both.
const CompiledCodeEntry GameCode[] = {
    {"vns_Object_obj_Create_0", GameCreate, nullptr},
    {"vns_Object_obj_Other_69", GameSteam, nullptr},
};

TEST_F(SteamTest, TheGameGetsItsScoresInOther69) {
    StandInState* s = Library();
    s->boards["Race"] = {{5, 42, "ace"}};
    // Start() is not used here: the game's own data carries the app id, and opening the game
    // starts Steam. Only the folder must be known beforehand.
    Steam_SetLibraryFolder(folder_.c_str());

    GameData::GameDataBuilder builder;
    builder.General().displayName = GameName;
    builder.General().steamAppId = 480;
    for (const CompiledCodeEntry& e : GameCode) builder.AddCode(e.name);
    GameData::ObjectDef object;
    object.name = "obj";
    // An event is given by its type and number: 0, 0 is Create and 7, 69 is Other 69, the number
    // the leaderboard completion returns.
    object.events = {{0, 0, "vns_Object_obj_Create_0"}, {7, 69, "vns_Object_obj_Other_69"}};
    builder.AddObject(object);
    GameData::RoomDef room;
    room.name = "first";
    GameData::RoomInstance placed;
    placed.object = "obj";
    room.instances.push_back(placed);
    builder.AddRoom(room);
    builder.General().roomOrder = {0};
    std::vector<uint8_t> data;
    std::string error;
    ASSERT_TRUE(builder.Build(data, &error)) << error;
    // The counts passed for both tables are 0. The one empty element is there because C++ allows
    // no array of length zero.
    VariableLinkRecord* variables[1] = {nullptr};
    FunctionLinkRecord* functions[1] = {nullptr};
    // The code record keeps only a pointer to the data, so the vector must live until the game is
    // closed.
    const CompiledGameCode code{GameCode, 2, variables, functions, 0, 0, data.data(),
                                static_cast<uint32_t>(data.size())};

    g_seen = GameSeen();
    ASSERT_TRUE(Runner_OpenGame(&code, ""));
    // Stops at the first event and gives up after ten frames, so a missing event fails the count
    // below instead of hanging the test.
    for (int frame = 0; frame < 10 && g_seen.events.empty(); ++frame) Runner_StepFrames(1);
    EXPECT_EQ(async_load, -1);
    Runner_CloseGame();
    EXPECT_EQ(g_seen.initialised, 1);
    ASSERT_EQ(g_seen.events.size(), 1u);
    EXPECT_EQ(g_seen.events[0], (Entries{{"id", std::to_string(g_seen.request)},
                                         {"status", "0"},
                                         {"lb_name", "Race"},
                                         {"num_entries", "1"},
                                         {"entries", "{\n\"entries\": [\n{ \"name\":\"ace\" , \"score\":42 , "
                                                     "\"rank\":1 }\n]}"}}));
    EXPECT_FALSE(Steam_IsInitialised()) << "the game's end shuts Steam down";
    // The log can still be read after the shutdown because the fixture's own handle keeps the
    // library loaded.
    EXPECT_EQ(s->log.back(), "SteamAPI_Shutdown");
    EXPECT_TRUE(s->callbacks.empty());
}

}  // namespace
