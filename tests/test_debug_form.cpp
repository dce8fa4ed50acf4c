// The debug form's model: watch texts, the settings kept in "Debug.ini", the
// messages, wheel moves, window placement and the double-clicks that add watches.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Debug/Linux/Debug_FormScreenM.h"
#include "Files/Debug/Linux/Debug_MainM.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "System/D3D9/Record/RecordDevice.h"
#include "tests/FileSandbox.h"
#include "tests/OneRoomGame.h"

namespace {

std::string Formatted(double x) {
    ScriptValue v;
    v.reserved = 0;
    ScriptValue_InitReal(&v, x);
    return Debug_FormatValue(&v);
}

TEST(DebugFormValues, RealsShowTheDecimalsTheyNeedAndStringsTheirText) {
    const struct {
        double x;
        const char* text;
    } cases[] = {{1.0 / 3.0, "0.3333333333"}, {2.5, "2.50"}, {7, "7"}, {0.125, "0.1250"}, {-3, "-3"},
                 {0.000125, "0.000125"}, {2.5e-7, "0.00000025"}, {-0.0, "0"}};
    for (const auto& c : cases) EXPECT_EQ(Formatted(c.x), c.text) << c.x;
    ScriptValue s;
    s.reserved = 0;
    ScriptValue_InitString(&s, "hello");
    EXPECT_EQ(Debug_FormatValue(&s), "hello");
    ScriptValue_Free(&s);
    EXPECT_EQ(Debug_FormatValue(nullptr), "");
    // A long text shows its first thousand characters and its length.
    ScriptValue_InitString(&s, std::string(5000, 'z').c_str());
    EXPECT_EQ(Debug_FormatValue(&s), std::string(1000, 'z') + "... (5000 characters)");
    ScriptValue_Free(&s);
}

class DebugForm : public FileSandbox {
protected:
    void SetUp() override {
        FileSandbox::SetUp();
        savedFlags_ = g_DebugOverlayFlags;
    }
    void TearDown() override {
        g_DebugOverlayFlags = savedFlags_;
        FileSandbox::TearDown();
    }
    std::string Ini() {
        std::ifstream in(saveArea_ + "Debug.ini");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    uint32_t savedFlags_ = 0;
};

TEST_F(DebugForm, ClosingKeepsWatchesAndWindowsAndTheNextRunRestoresThem) {
    {
        TDebugForm form;
        form.LoadSettings();
        form.SetPosition(100, 50);
        form.AddWatch("score");
        form.AddWatch("(100001).x");
        form.ShowWindow(DEBUG_WINDOW_GLOBALS);
        form.Close();
    }
    const std::string ini = Ini();
    for (const char* line : {"NumWatches=2", "Watch0=score", "Watch1=(100001).x", "[GlobalsWindow]", "Visible=true",
                             "left=108", "top=82"})
        EXPECT_NE(ini.find(line), std::string::npos) << line << "\n" << ini;
    TDebugForm next;
    next.LoadSettings();
    ASSERT_EQ(next.Watches().size(), 2u);
    EXPECT_EQ(next.Watches()[1].expression, "(100001).x");
    EXPECT_TRUE(next.Window(DEBUG_WINDOW_GLOBALS).shown);
    EXPECT_EQ(next.Window(DEBUG_WINDOW_GLOBALS).placement.left, 108);
    EXPECT_FALSE(next.Window(DEBUG_WINDOW_INSTANCES).shown);
}

TEST_F(DebugForm, FpsVisibleFalseHidesTheRateEvenWithDebug) {
    {
        ASSERT_EQ(std::system(("mkdir -p '" + saveArea_ + "'").c_str()), 0);
        std::ofstream out(saveArea_ + "Debug.ini");
        out << "[DebugForm]\nFPSVisible=false\n";
    }
    g_DebugOverlayFlags = OVERLAY_FPS;
    TDebugForm form;
    form.LoadSettings();
    EXPECT_EQ(g_DebugOverlayFlags & OVERLAY_FPS, 0u);
}

TEST_F(DebugForm, UnplacedWindowsCascadeFromTheForm) {
    TDebugForm form;
    form.SetPosition(10, 20);
    form.ShowWindow(DEBUG_WINDOW_MESSAGES);
    EXPECT_EQ(form.Window(DEBUG_WINDOW_MESSAGES).placement.left, 18);
    EXPECT_EQ(form.Window(DEBUG_WINDOW_MESSAGES).placement.top, 52);
    form.ShowWindow(DEBUG_WINDOW_INSTANCES);
    EXPECT_EQ(form.Window(DEBUG_WINDOW_INSTANCES).placement.left, 26);
    EXPECT_EQ(form.Window(DEBUG_WINDOW_INSTANCES).placement.top, 84);
}

TEST_F(DebugForm, MessagesNewestFirstAndTheWheelMovesOneRow) {
    TDebugForm form;
    form.AddMessage("first");
    form.AddMessage("second");
    ASSERT_EQ(form.Window(DEBUG_WINDOW_MESSAGES).rows.size(), 2u);
    EXPECT_EQ(form.Window(DEBUG_WINDOW_MESSAGES).rows[0][0], "second");
    // A line printed on another thread arrives with the main thread's next one.
    std::thread([&] { form.AddMessage("from a worker\n"); }).join();
    form.AddMessage("third\n");
    ASSERT_EQ(form.Window(DEBUG_WINDOW_MESSAGES).rows.size(), 4u);
    EXPECT_EQ(form.Window(DEBUG_WINDOW_MESSAGES).rows[0][0], "third") << "without its line break";
    EXPECT_EQ(form.Window(DEBUG_WINDOW_MESSAGES).rows[1][0], "from a worker");
    for (size_t i = 0; i < DEBUG_MESSAGE_ROWS; ++i) form.AddMessage("again");
    EXPECT_EQ(form.Window(DEBUG_WINDOW_MESSAGES).rows.size(), DEBUG_MESSAGE_ROWS) << "the oldest lines go";
    EXPECT_EQ(form.Window(DEBUG_WINDOW_MESSAGES).rows.back()[0], "again");
    TDebugWindow& instances = form.Window(DEBUG_WINDOW_INSTANCES);
    instances.rows = {{"100001", "obj_a", ""}, {"100002", "obj_b", ""}, {"100003", "obj_c", ""}};
    instances.selected = 2;
    instances.Wheel(120);
    EXPECT_EQ(instances.selected, 1) << "forward moves up";
    instances.Wheel(120);
    instances.Wheel(120);
    EXPECT_EQ(instances.selected, 0) << "stopping at the first row";
    instances.Wheel(-120);
    EXPECT_EQ(instances.selected, 1);
    // The watch lists: forward goes to the next row, kept on the last.
    form.AddWatch("a");
    form.AddWatch("b");
    form.AddWatch("c");
    form.SelectWatch(2);
    form.WheelWatches(120);
    EXPECT_EQ(form.WatchSelection(), 2);
    form.ChangeWatch(7, "nothing");
    EXPECT_EQ(form.Watches()[2].expression, "c");
}

// The messages window selects several rows: a click one, Ctrl+click adds or
// drops one, Shift+click the rows from the last click; Ctrl+C copies them (up
// to 512) in row order, or every row when none is selected.
TEST_F(DebugForm, SeveralMessagesAreSelectedAndCopied) {
    TDebugForm form;
    for (int i = 0; i < 600; ++i) form.AddMessage(("m" + std::to_string(i)).c_str());
    TDebugWindow& messages = form.Window(DEBUG_WINDOW_MESSAGES);
    auto lines = [](std::initializer_list<int> numbers) {
        std::string text;
        for (int n : numbers) text += "m" + std::to_string(n) + "\n";
        return text;
    };
    // Row r holds message 599 - r, the newest on top.
    messages.Click(2, false, false);
    messages.Click(5, true, false);
    EXPECT_EQ(form.CopyMessages(), lines({597, 594}));
    messages.Click(8, false, true);
    EXPECT_EQ(form.CopyMessages(), lines({594, 593, 592, 591}));
    messages.Click(2, true, false);
    messages.Click(6, true, false);
    EXPECT_EQ(form.CopyMessages(), lines({597, 594, 592, 591}));
    EXPECT_TRUE(messages.IsSelected(5));
    EXPECT_FALSE(messages.IsSelected(6));
    // A new line on top: the same lines stay selected.
    form.AddMessage("newest");
    EXPECT_EQ(form.CopyMessages(), lines({597, 594, 592, 591}));
    EXPECT_EQ(messages.selected, 3);
    // The wheel moves the first selected row; the others stay.
    messages.Wheel(120);
    EXPECT_EQ(form.CopyMessages(), lines({598, 594, 592, 591}));
    // Everything selected: the first 512 rows are copied.
    messages.Click(0, false, false);
    messages.Click(int(messages.rows.size()) - 1, false, true);
    const std::string copied = form.CopyMessages();
    EXPECT_EQ(std::count(copied.begin(), copied.end(), '\n'), 512);
    EXPECT_EQ(copied.rfind("newest\nm599\nm598\n", 0), 0u);
    // The only selected row dropped: nothing selected, every row copied.
    messages.Click(3, false, false);
    messages.Click(3, true, false);
    EXPECT_EQ(messages.selected, -1);
    const std::string all = form.CopyMessages();
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 601);
    // The other windows keep one row.
    TDebugWindow& globals = form.Window(DEBUG_WINDOW_GLOBALS);
    globals.rows = {{"a", "1"}, {"b", "2"}};
    globals.Click(0, false, false);
    globals.Click(1, true, false);
    EXPECT_FALSE(globals.IsSelected(0));
    EXPECT_TRUE(globals.IsSelected(1));
}

// The game's window and the form side by side, each whole on the display.
TEST(DebugFormPlace, TheGameAndTheFormSideBySideEachWholeOnTheDisplay) {
    const SDL_Rect display = {0, 0, 1600, 900};
    const struct {
        SDL_Rect game, form;  // before
        int gameX, formX, formY;
    } cases[] = {
        {{100, 100, 640, 480}, {0, 0, 580, 557}, 100, 756, 100},       // room on the right
        {{900, 100, 640, 480}, {0, 0, 580, 557}, 900, 304, 100},       // on the left
        {{480, 210, 640, 480}, {0, 0, 580, 557}, 182, 838, 210},       // centred game: both move
        {{320, 90, 1280, 720}, {0, 0, 580, 557}, 0, 1020, 90},         // too wide for both
        {{100, 800, 640, 480}, {0, 800, 580, 557}, 100, 756, 343},     // moved up onto the display
        {{-300, 100, 640, 480}, {0, 0, 580, 557}, 182, 838, 100},      // a game partly off it
    };
    for (const auto& c : cases) {
        SDL_Rect game = c.game, form = c.form;
        DebugForm_PlaceSideBySide(display, &game, &form, 16);
        SCOPED_TRACE(std::to_string(c.game.x) + "," + std::to_string(c.game.y));
        EXPECT_EQ(game.x, c.gameX);
        EXPECT_EQ(form.x, c.formX);
        EXPECT_EQ(form.y, c.formY);
        EXPECT_EQ(game.w, c.game.w);
        EXPECT_EQ(form.w, c.form.w);
        for (const SDL_Rect& r : {game, form}) {
            EXPECT_GE(r.x, display.x);
            EXPECT_LE(r.x + r.w, display.x + display.w);
            EXPECT_GE(r.y, display.y);
            EXPECT_LE(r.y + r.h, display.y + display.h);
        }
        if (game.w + 16 + form.w <= display.w) {
            EXPECT_FALSE(SDL_HasIntersection(&game, &form)) << "they overlap";
        }
    }
}

TEST_F(DebugForm, DoubleClicksAddWatches) {
    TDebugForm form;
    form.FillGlobals();
    TDebugWindow& globals = form.Window(DEBUG_WINDOW_GLOBALS);
    ASSERT_GE(globals.rows.size(), 24u);
    EXPECT_EQ(globals.rows[9][0], "score");
    form.DoubleClick(DEBUG_WINDOW_GLOBALS, 9);
    TDebugWindow& locals = form.Window(4);
    locals.instanceId = 100007;
    locals.rows = {{"x", "3"}, {"y", "4"}};
    form.DoubleClick(4, 0);
    ASSERT_EQ(form.Watches().size(), 2u);
    EXPECT_EQ(form.Watches()[0].expression, "score");
    EXPECT_EQ(form.Watches()[1].expression, "(100007).x");
}

// A debug-mode run without a display: the form is there as its model, refreshed
// by the game's steps and driven by its commands.
class DebugFormRun : public DebugForm {
protected:
    void SetUp() override {
        DebugForm::SetUp();
        Run_SleepEnabled = 0;
        Open();
    }
    void Open() {
        ASSERT_TRUE(Runner_OpenGame(game_.Code(), "-debug"));
        open_ = true;
        ASSERT_NE(g_DebugForm, nullptr) << "debug mode makes the form at game start";
    }
    void TearDown() override {
        if (open_) Runner_CloseGame();
        Run_SleepEnabled = 1;
        DebugForm::TearDown();
    }
    void Close() {
        Runner_CloseGame();
        open_ = false;
    }

private:
    static constexpr CompiledCodeEntry NoCode[] = {{"vns_unused", nullptr, nullptr}};
    OneRoomGame game_{"Vimble Test", NoCode, 1};
    bool open_ = false;
};

// A step taken while paused is a whole frame: it draws between the scene's
// begin and end and is shown, and no scene is left open between steps (the
// first step's drawing used to land outside any scene).
TEST_F(DebugForm, EachStepWhilePausedDrawsInAFrameOfItsOwn) {
    OneRoomGame game("Vimble Test", OneRoomGame_DrawingCode, 1, {OneRoomGame_DrawingBox()});
    Run_SleepEnabled = 0;
    ASSERT_TRUE(Runner_OpenGame(game.Code(), "-debug"));
    RecordDevice* rec = Record_Device(Graphics::g_pDevice);
    ASSERT_NE(rec, nullptr) << "not the recording device";
    Runner_StepFrames(3);
    g_DebugForm->Command(DEBUG_COMMAND_PAUSE);
    Runner_StepFrames(2);
    for (int step = 1; step <= 2; ++step) {
        rec->ClearLog();
        const int before = StepCounter;
        g_DebugForm->Command(DEBUG_COMMAND_STEP);
        EXPECT_EQ(StepCounter, before + 1);
        const std::vector<std::string>& calls = rec->Calls();
        auto first = [&](const std::string& start) {
            for (size_t k = 0; k < calls.size(); ++k)
                if (calls[k].rfind(start, 0) == 0) return int(k);
            return -1;
        };
        auto last = [&](const std::string& start) {
            for (size_t k = calls.size(); k-- > 0;)
                if (calls[k].rfind(start, 0) == 0) return int(k);
            return -1;
        };
        const int begin = first("BeginScene()"), draw = first("DrawPrimitive"), end = last("EndScene()"),
                  present = last("Present()");
        SCOPED_TRACE("step " + std::to_string(step) + "\n" + rec->CallText());
        EXPECT_GE(begin, 0);
        EXPECT_LT(begin, draw);
        EXPECT_LT(draw, end);
        EXPECT_LT(end, present);
        EXPECT_EQ(last("BeginScene()"), begin) << "no scene left open after the step";
        Runner_StepFrames(2);
    }
    Runner_CloseGame();
    Run_SleepEnabled = 1;
}

TEST_F(DebugFormRun, PauseHoldsTheGameAndStepRunsExactlyOneStep) {
    Runner_StepFrames(2);
    EXPECT_TRUE(g_DebugForm->Visible()) << "the first refresh shows the form";
    EXPECT_FALSE(g_DebugForm->HasScreen()) << "nothing to show it on";
    // Commands that do not fit the state do nothing: Step while running, Run while running.
    const int before = StepCounter;
    g_DebugForm->Command(DEBUG_COMMAND_STEP);
    g_DebugForm->Command(DEBUG_COMMAND_RUN);
    EXPECT_EQ(StepCounter, before);
    EXPECT_EQ(DebugPaused, 0);

    g_DebugForm->Command(DEBUG_COMMAND_PAUSE);
    Runner_StepFrames(5);
    const int paused = StepCounter;
    Runner_StepFrames(5);
    EXPECT_EQ(StepCounter, paused) << "a paused game takes no steps";
    g_DebugForm->Command(DEBUG_COMMAND_STEP);
    EXPECT_EQ(StepCounter, paused + 1);
    Runner_StepFrames(5);
    EXPECT_EQ(StepCounter, paused + 1) << "still paused after the step";
    EXPECT_EQ(DebugPaused, 1);

    // Clicked commands wait for the main loop's turn.
    g_DebugForm->QueueCommand(DEBUG_COMMAND_RUN);
    EXPECT_EQ(DebugPaused, 1);
    Runner_StepFrames(3);
    EXPECT_EQ(DebugPaused, 0);
    EXPECT_GT(StepCounter, paused + 1);

    g_DebugForm->Command(DEBUG_COMMAND_STOP);
    EXPECT_EQ(GameRunning, 0);
}

TEST_F(DebugFormRun, RefreshEvaluatesWatchesAndStatusAndTheGameGoesOn) {
    Runner_StepFrames(1);
    g_DebugForm->AddWatch("1/3");
    g_DebugForm->AddWatch("1 +* 2");             // does not compile
    g_DebugForm->AddWatch("(12345).x");  // raises an error when run: no such instance
    g_DebugForm->AddWatch("\"text\"");
    const int before = StepCounter;
    Runner_StepFrames(2);
    EXPECT_EQ(StepCounter, before + 2) << "a failing watch stops nothing";
    const std::vector<TDebugForm::Watch>& watches = g_DebugForm->Watches();
    ASSERT_EQ(watches.size(), 4u);
    EXPECT_EQ(watches[0].value, "0.3333333333");
    EXPECT_EQ(watches[1].value, "Unable to evaluate");
    EXPECT_EQ(watches[2].value, "Unable to evaluate");
    EXPECT_EQ(watches[3].value, "text");
    EXPECT_EQ(g_DebugForm->GetStatus().instances, "inst: 0");
    EXPECT_EQ(g_DebugForm->GetStatus().roomSpeed.rfind("Room Speed: ", 0), 0u);
    EXPECT_EQ(g_DebugForm->GetStatus().mouse, "mouse id: ");
    // An error shown brings the form up to date first.
    g_DebugForm->AddWatch("7");
    EXPECT_EQ(g_DebugForm->Watches()[4].value, "");
    const bool dialogs = Option_ErrorDialogs;
    Option_ErrorDialogs = false;
    Code_Error_Show("something went wrong", false);
    Option_ErrorDialogs = dialogs;
    EXPECT_EQ(g_DebugForm->Watches()[4].value, "7");
    // Console lines reach the messages window only through a screen's hook;
    // the model takes them all the same.
    g_DebugForm->AddMessage("hello");
    EXPECT_EQ(g_DebugForm->Window(DEBUG_WINDOW_MESSAGES).rows.front().front(), "hello");
}

TEST_F(DebugFormRun, TheGamesEndWritesTheSettingsAndTheNextRunRestoresThem) {
    Runner_StepFrames(1);
    g_DebugForm->AddWatch("score");
    g_DebugForm->Command(DEBUG_COMMAND_SHOW_GLOBALS);
    g_DebugForm->Command(DEBUG_CONTROL_DISPLAY_FPS);  // the box was ticked by "-debug"
    EXPECT_EQ(g_DebugOverlayFlags & OVERLAY_FPS, 0u);
    g_DebugForm->Command(DEBUG_COMMAND_PAUSE);
    GameRunning = 0;  // as a quit leaves it
    Close();
    EXPECT_EQ(g_DebugForm, nullptr);
    EXPECT_EQ(GameRunning, 0) << "a game that ended paused stays ended";
    EXPECT_EQ(DebugPaused, 0);
    const std::string ini = Ini();
    for (const char* line : {"FPSVisible=false", "NumWatches=1", "Watch0=score", "[GlobalsWindow]", "Visible=true"})
        EXPECT_NE(ini.find(line), std::string::npos) << line << "\n" << ini;

    Open();
    Runner_StepFrames(1);
    ASSERT_EQ(g_DebugForm->Watches().size(), 1u);
    EXPECT_EQ(g_DebugForm->Watches()[0].value, "0");
    EXPECT_TRUE(g_DebugForm->Window(DEBUG_WINDOW_GLOBALS).shown);
    EXPECT_EQ(g_DebugForm->Window(DEBUG_WINDOW_GLOBALS).rows[9][0], "score");
    EXPECT_EQ(g_DebugOverlayFlags & OVERLAY_FPS, 0u) << "FPSVisible false wins over -debug";
}

}  // namespace
