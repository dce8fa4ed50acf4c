// The game window and the device through the real start-up: the window is made
// before the device (hidden until the first present), styled after the game's
// window options, and both are gone after the game ends. Frames are bracketed
// by the main loop, and a requested reset runs before the next frame.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "System/D3D9/Record/RecordDevice.h"
#include "System/Window/Window.h"
#include "tests/CaptureConsole.h"
#include "tools/GameData/GameDataWriter.h"

namespace {

// The only code entry has an empty body. What matters is its name: Configure writes it into the
// game data and Open passes the same row in the compiled code, so both sides list the same entry.
void NoCode(CObjectInstance*, CObjectInstance*) {}
const CompiledCodeEntry WindowGameCode[] = {{"vns_Room_room_code", NoCode, nullptr}};
// Link lists end with a null pointer, so an empty list is just that terminator.
VariableLinkRecord* const NoVariables[] = {nullptr};
FunctionLinkRecord* const NoFunctions[] = {nullptr};

class GameWindow : public ::testing::Test {
protected:
    void SetUp() override {
        Run_SleepEnabled = 0;
        // The previous console is kept for TearDown to put back. The swap has to come before Open,
        // because the tests read what start-up prints.
        m_savedTrace = g_TraceConsole;
        g_TraceConsole = &trace;
        Configure();
    }
    // The game of every test: one room, a 320 x 240 window.
    void Configure() {
        // Assigning a fresh builder drops the rooms, code and options of an earlier game. A test
        // that opens several games calls this before each one; otherwise Open would add a second
        // room to the old data.
        builder = GameData::GameDataBuilder();
        builder.General().displayName = "WindowTest";
        builder.General().windowWidth = 320;
        builder.General().windowHeight = 240;
        builder.General().caption = "Window Test";
        builder.AddCode(WindowGameCode[0].name);
    }
    void TearDown() override {
        // Runs after a failed ASSERT too, so a test that stops early still closes its game. The
        // game closes before the console is restored, so shutdown output goes to the capture.
        if (m_open) Runner_CloseGame();
        g_TraceConsole = m_savedTrace;
        Run_SleepEnabled = 1;
    }
    // Builds the data from whatever the test has set in the builder, so options must be changed
    // before this call.
    bool Open() {
        GameData::RoomDef room;
        room.name = "room";
        builder.AddRoom(room);
        // Index 0 is the room just added, the first one since Configure emptied the builder.
        builder.General().roomOrder = {0};
        std::string error;
        EXPECT_TRUE(builder.Build(data, &error)) << error;
        // The record points into data instead of holding a copy, so it is filled after Build and
        // data must stay untouched until the game is closed.
        code = {WindowGameCode, 1, NoVariables, NoFunctions, 0, 0, data.data(), static_cast<uint32_t>(data.size())};
        // Set before the start is tried, so TearDown also closes a game whose opening failed.
        m_open = true;
        return Runner_OpenGame(&code, "");
    }
    void Close() {
        Runner_CloseGame();
        m_open = false;
    }
    // Whether the lines appear in the trace in this order (others between).
    bool TraceInOrder(const std::vector<std::string>& lines, size_t from = 0) const {
        for (const std::string& line : lines) {
            // The added newline means a match must reach the end of a printed line, though it may
            // begin in the middle of one. In "ab\ncd\n", "ab" is found at 0 and the search goes on
            // from 2, where "cd" is found at 3; asking for "cd" first would leave no "ab" to find.
            size_t at = trace.text.find(line + "\n", from);
            if (at == std::string::npos) return false;
            from = at + line.size();
        }
        return true;
    }

    GameData::GameDataBuilder builder;
    std::vector<uint8_t> data;
    CompiledGameCode code{};
    CaptureConsole trace;

private:
    tagIConsole* m_savedTrace = nullptr;
    bool m_open = false;
};

TEST_F(GameWindow, StartUpMakesTheWindowThenTheDeviceAndShutdownRemovesBoth) {
    builder.Options().windowColour = 0x102030;
    ASSERT_TRUE(Open());
    EXPECT_EQ(Window_GetColour(), 0x102030u);
    EXPECT_TRUE(TraceInOrder({"Create Window", "AdjustWindowRectEx", "RegisterClassEx", "CreateWindowEx",
                              "Init Graphics", "GR_D3D_Init()", "Create D3D9 interface",
                              "Graphics initialisation end...", "Background_InitTextures()", "IO Init",
                              "Start Frame"}))
        << trace.text;
    SDL_Window* window = Window_GetGameWindow();
    ASSERT_NE(window, nullptr);
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_STREQ(SDL_GetWindowTitle(window), "Window Test");
    ASSERT_NE(Graphics::g_pDevice, nullptr);
    EXPECT_EQ(Graphics::g_BackBufferWidth, 320);
    EXPECT_EQ(Graphics::g_BackBufferHeight, 240);
    // Nothing is shown before a frame has been presented.
    EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN);

    Close();
    // The getter is asked again because the local pointer must not be used once the game is
    // closed.
    EXPECT_EQ(Window_GetGameWindow(), nullptr);
    EXPECT_EQ(Graphics::g_pDevice, nullptr);
}

TEST_F(GameWindow, TheWindowOptionsGiveItsStyle) {
    struct Case {
        uint32_t options;
        bool resizable, borderless;
    } cases[] = {{0, false, false}, {WINDOW_OPTION_RESIZABLE, true, false}, {WINDOW_OPTION_FULLSCREEN, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        Configure();
        builder.General().windowFlags = c.options;
        ASSERT_TRUE(Open());
        SDL_Window* window = Window_GetGameWindow();
        ASSERT_NE(window, nullptr);
        uint32_t flags = SDL_GetWindowFlags(window);
        // Comparing with 0 turns the masked bit into a bool, which can then be compared with the
        // expected one.
        EXPECT_EQ((flags & SDL_WINDOW_RESIZABLE) != 0, c.resizable);
        EXPECT_EQ((flags & SDL_WINDOW_BORDERLESS) != 0, c.borderless);
        Close();
    }
}

}  // namespace

namespace {

// Call it after each Open, since closing the game leaves g_pDevice null.
RecordDevice* Recorder() { return Record_Device(Graphics::g_pDevice); }

TEST_F(GameWindow, EveryFrameIsBracketedAndPresentedAndTheFirstPresentShowsTheWindow) {
    ASSERT_TRUE(Open());
    RecordDevice* rec = Recorder();
    ASSERT_NE(rec, nullptr);
    // Counting from here keeps presents made during start-up out of the result.
    uint32_t presents = rec->PresentCount();
    EXPECT_EQ(Runner_StepFrames(3), 3);
    EXPECT_EQ(rec->PresentCount(), presents + 3);
    EXPECT_FALSE(rec->InScene());
    EXPECT_FALSE(SDL_GetWindowFlags(Window_GetGameWindow()) & SDL_WINDOW_HIDDEN);
}

TEST_F(GameWindow, AFrameEndingWithARoomChangePendingIsNotShown) {
    ASSERT_TRUE(Open());
    RecordDevice* rec = Recorder();
    ASSERT_NE(rec, nullptr);
    uint32_t presents = rec->PresentCount();
    RoomRequest = 0;  // back into the same room
    EXPECT_EQ(Runner_StepFrames(1), 1);
    // The frame was run and counted, yet the present count stands still; the following frame, with
    // no change pending, raises it by one.
    EXPECT_EQ(rec->PresentCount(), presents);
    EXPECT_EQ(Runner_StepFrames(1), 1);
    EXPECT_EQ(rec->PresentCount(), presents + 1);
}

TEST_F(GameWindow, ARequestedResetRunsBeforeTheNextFrameOnly) {
    ASSERT_TRUE(Open());
    Runner_StepFrames(1);
    // Drops the output of start-up and the first frame, so the lines found below can only come
    // from the requested reset.
    trace.text.clear();
    Run_DeviceResetRequested = 1;
    Runner_StepFrames(1);
    EXPECT_TRUE(TraceInOrder({"Free all surfaces", "Graphics::Reset()", "Graphics::Clear()", "D3D Settings Init"}))
        << trace.text;
    // The request is used up by the reset; the third frame then shows that no second one follows.
    EXPECT_EQ(Run_DeviceResetRequested, 0);
    trace.text.clear();
    Runner_StepFrames(1);
    EXPECT_EQ(trace.text.find("Graphics::Reset()"), std::string::npos) << trace.text;
}

TEST_F(GameWindow, ASizeEventAfterTheCreationsOwnResetsTheDeviceBeforeTheNextFrame) {
    ASSERT_TRUE(Open());
    Runner_StepFrames(1);
    // Only queues the event and leaves the real window's size alone; data1 carries the width and
    // data2 the height.
    auto sized = [](int w, int h) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
        e.window.data1 = w;
        e.window.data2 = h;
        SDL_PushEvent(&e);
    };
    // The creation's own size report, if SDL has not sent it already.
    if (Window_SkipNextSize) sized(320, 240);
    trace.text.clear();
    Runner_StepFrames(2);
    EXPECT_EQ(trace.text.find("Graphics::Reset()"), std::string::npos) << trace.text;
    sized(400, 300);
    // Two frames, so that a reset prompted by an event read during the first still has a frame to
    // run before.
    Runner_StepFrames(2);
    EXPECT_TRUE(TraceInOrder({"Free all surfaces", "Graphics::Reset()", "Graphics::Clear()", "D3D Settings Init"}))
        << trace.text;
    EXPECT_EQ(Graphics::g_BackBufferWidth, 400);
    EXPECT_EQ(Graphics::g_BackBufferHeight, 300);
    // The size the reset gave the window is not taken for a new one.
    size_t resets = 0;
    // The ++at steps past the start of the last match, so the same one is not counted twice; npos
    // ends the loop before it is incremented.
    for (size_t at = 0; (at = trace.text.find("Graphics::Reset()", at)) != std::string::npos; ++at) ++resets;
    EXPECT_EQ(resets, 1u) << trace.text;
}

TEST_F(GameWindow, DamagedTexturePagesLeaveTheirSlotsEmptyAndStartUpGoesOn) {
    // A 2 x 2 "RAW " block, then a PNG cut short after its header.
    std::vector<uint8_t> raw = {'R', 'A', 'W', ' ', 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    // 16 header bytes and four pixels of 4 bytes make 32 in all.
    raw.resize(16 + 2 * 2 * 4, 0xFF);
    // The IHDR chunk announces 13 bytes but only three follow, so the data stops inside the
    // image's width, after 19 bytes.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0};
    builder.AddTexture("good", 0, raw);
    builder.AddTexture("cut", 0, png);
    GameData::TexturePageEntry entry;
    entry.sourceWidth = entry.sourceHeight = entry.targetWidth = entry.targetHeight = 2;
    entry.boundingWidth = entry.boundingHeight = 2;
    entry.texture = 0;
    builder.AddTexturePage("on good", entry);
    entry.texture = 1;
    builder.AddTexturePage("on cut", entry);
    // Only textures 0 and 1 were added, so 7 refers to none.
    entry.texture = 7;
    builder.AddTexturePage("on nothing", entry);
    ASSERT_TRUE(Open());
    EXPECT_NE(trace.text.find("what!!!!"), std::string::npos);
    EXPECT_NE(trace.text.find("Run_Start"), std::string::npos) << trace.text;
    // After the white texture: the good page, then the cut one without a device texture.
    int good = g_WhiteTexture + 1, cut = g_WhiteTexture + 2;
    ASSERT_TRUE(GR_Texture_Exists(good));
    // The damaged texture still takes up an index; only its device texture is absent.
    ASSERT_TRUE(GR_Texture_Exists(cut));
    EXPECT_NE(GR_Texture_GetDeviceTexture(good), nullptr);
    EXPECT_EQ(GR_Texture_GetDeviceTexture(cut), nullptr);
    // These entries use the run-time index, counted past the white texture, not the 0 and 1 of the
    // game data. The cast is needed because braces refuse to narrow an int.
    TexturePageEntry onGood = {0, 0, 2, 2, 0, 0, 2, 2, 2, 2, int16_t(good)};
    TexturePageEntry onCut = onGood;
    onCut.texture = int16_t(cut);
    EXPECT_TRUE(GR_Texture_DrawExt_TPE(&onGood, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    // Drawing from the empty slot is refused with false, and a frame can still be run afterwards.
    EXPECT_FALSE(GR_Texture_DrawExt_TPE(&onCut, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    EXPECT_EQ(Runner_StepFrames(1), 1);
}

}  // namespace
