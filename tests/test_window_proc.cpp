// The game window's procedure fed with SDL events through the queue: keys in
// their generic-then-sided order, the repeat flag, typed text as UTF-16 units,
// signed mouse positions, focus and the pause event, size events and reset
// requests, Alt+Enter; and the window services behind the window built-ins.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <string>

#include "Files/Debug/Debug_Console.h"
#include "Files/Function/Zarn_Functions.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Main.h"
#include "System/Window/Window.h"
#include "tests/CaptureConsole.h"
#include "tests/InputReset.h"

namespace {

// Drives the game window's procedure with made-up SDL events and reads back the input and window
// state they leave behind. A test queues events with Key, Text, WindowEvent or Push, then calls
// ProcessMessages alone to look at what the procedure sets directly, or Deliver when it needs the
// frame's pressed and released states too. Nearly all the state involved is global, so SetUp saves
// or clears part of it and TearDown puts the rest back; a test that changes further globals has to
// restore them itself.
class WindowProc : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedTrace = g_TraceConsole;
        g_TraceConsole = &trace;
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        // Starting the video subsystem can queue events of its own; they are dropped so that a
        // test sees just what it pushes.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        ResetInputForTest();
        m_savedSwitch = Option_SwitchKey;
    }
    void TearDown() override {
        IO_End();
        if (window) {
            // The game window is unset before SDL destroys it, so the engine is not left holding a
            // pointer to a dead window during the rest of the teardown.
            Window_SetGameWindow(nullptr);
            SDL_DestroyWindow(window);
        }
        Option_SwitchKey = m_savedSwitch;
        Graphics::SetFullscreen(false);
        Graphics::RequestClientSize(-1, -1);
        Run_DeviceResetRequested = 0;
        Window_UserSized = false;
        Window_RememberedWidth = Window_RememberedHeight = -1;
        Window_SkipNextSize = false;
        Window_SetActive(true);
        SharedDisplayFlags[1] = 1;
        // A pause takes two steps to run out, registered on one tick and unregistered on the next,
        // as the focus test shows. Two updates, made after the active flag is set again, keep a
        // pause left over by one test from reaching the next.
        Zarn_UpdatePauseEvent();
        Zarn_UpdatePauseEvent();
        Window_SetCursor(0);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        g_TraceConsole = m_savedTrace;
    }
    // SDL_PushEvent copies the event, so the callers' locals may go out of scope at once. It
    // returns 1 when the event was queued, 0 when a filter dropped it and a negative number on
    // failure, hence the exact comparison.
    static void Push(const SDL_Event& e) { ASSERT_EQ(SDL_PushEvent(const_cast<SDL_Event*>(&e)), 1); }
    static void Key(Uint32 type, SDL_Scancode code, SDL_Keycode sym = 0, Uint16 mod = 0, bool repeat = false) {
        SDL_Event e{};
        e.type = type;
        e.key.keysym.scancode = code;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = mod;
        e.key.repeat = repeat ? 1 : 0;
        Push(e);
    }
    static void Text(const char* utf8) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        // The event was zeroed and the last byte is never written, so the text stays terminated
        // even when the source fills the buffer.
        std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
        Push(e);
    }
    static void WindowEvent(Uint8 kind, int a = 0, int b = 0) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = kind;
        e.window.data1 = a;
        e.window.data2 = b;
        Push(e);
    }
    // The events reach the procedure and the frame's latch.
    static void Deliver() {
        // The order matters: IO_Update turns what the procedure has recorded into this frame's
        // state, so running it first would show a pushed key one frame late.
        ProcessMessages();
        IO_Update();
    }
    void MakeWindow(int width, int height) {
        window = SDL_CreateWindow("proc", 0, 0, width, height, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        Window_SetGameWindow(window);
        Window_SetClientSize(width, height);
        // Creating and sizing the window may queue size events. Without this flush they could use
        // up Window_SkipNextSize before a test pushes its own first size event.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }

    CaptureConsole trace;
    SDL_Window* window = nullptr;

private:
    tagIConsole* m_savedTrace = nullptr;
    bool m_savedSwitch = false;
};

// One physical key reports two codes: right Ctrl gives 17 and then 163, so 163 is the last key.
// Each case also releases its key, because left and right share the generic code and the next case
// needs 17 or 16 to be up before it can count as pressed.
TEST_F(WindowProc, ModifiersArriveGenericFirstThenSided) {
    const struct {
        SDL_Scancode code;
        int generic, sided;
    } cases[] = {{SDL_SCANCODE_RCTRL, 17, 163}, {SDL_SCANCODE_LCTRL, 17, 162}, {SDL_SCANCODE_RSHIFT, 16, 161},
                 {SDL_SCANCODE_LSHIFT, 16, 160}, {SDL_SCANCODE_LALT, 18, 164}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sided);
        Key(SDL_KEYDOWN, c.code);
        Deliver();
        EXPECT_TRUE(IO_KeyPressed(c.generic));
        EXPECT_TRUE(IO_KeyPressed(c.sided));
        EXPECT_EQ(IO_GetLastKey(), c.sided);  // the sided key came last
        Key(SDL_KEYUP, c.code);
        Deliver();
        EXPECT_TRUE(IO_KeyReleased(c.generic));
        EXPECT_TRUE(IO_KeyReleased(c.sided));
        EXPECT_FALSE(IO_KeyDown(c.generic));
    }
}

TEST_F(WindowProc, RepeatedKeyDownIsNoNewPressAndUnknownKeysAreIgnored) {
    Key(SDL_KEYDOWN, SDL_SCANCODE_A);
    Deliver();
    EXPECT_TRUE(IO_KeyPressed('A'));
    Key(SDL_KEYDOWN, SDL_SCANCODE_A, 0, 0, true);
    Deliver();
    EXPECT_TRUE(IO_KeyDown('A'));
    EXPECT_FALSE(IO_KeyPressed('A'));
    // Held from before: a first key-down with the repeat flag is no press either.
    Key(SDL_KEYDOWN, SDL_SCANCODE_B, 0, 0, true);
    Deliver();
    EXPECT_TRUE(IO_KeyDown('B'));
    EXPECT_FALSE(IO_KeyPressed('B'));
    // Read just before the unknown key is sent, so the comparison holds whether or not a repeated
    // key-down updates the last key.
    int last = IO_GetLastKey();
    Key(SDL_KEYDOWN, SDL_SCANCODE_INTERNATIONAL9);  // no virtual-key number
    Deliver();
    EXPECT_EQ(IO_GetLastKey(), last);
}

TEST_F(WindowProc, TypedTextArrivesAsUtf16UnitsAndControlKeysAsCharacters) {
    Text("\xC3\xA9");  // U+00E9
    Deliver();
    EXPECT_EQ(g_KeyboardStringCount, 1);
    EXPECT_EQ(IO_GetLastChar(), 0xE9);
    Text("\xF0\x9F\x98\x80");  // U+1F600
    Deliver();
    // U+1F600 lies above U+FFFF and becomes the pair D83D DE00, so the count goes from 1 to 3
    // although a single character was typed.
    EXPECT_EQ(g_KeyboardStringCount, 3);
    EXPECT_EQ(IO_GetLastChar(), 0xDE00);  // the low surrogate came last
    EXPECT_STREQ(IO_GetKeyboardString(), "\xC3\xA9\xF0\x9F\x98\x80");
    // Ill-formed sequences are dropped; what is well formed around them stays.
    for (const char* bad : {"\xFF", "\xC3", "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
        // In turn: a byte that UTF-8 never uses, a two-byte and a three-byte sequence cut short,
        // an overlong form of '/', an encoded surrogate (U+D800), and a value past U+10FFFF. The
        // count stays at 3 after each one.
        Text(bad);
        Deliver();
        EXPECT_EQ(g_KeyboardStringCount, 3) << bad;
    }
    // The stray continuation byte is dropped alone: x and y still arrive, taking the count from 3
    // to 5.
    Text("x\x80y");
    Deliver();
    EXPECT_EQ(g_KeyboardStringCount, 5);
    // Backspace, Tab, Enter and Escape come as characters on key-down.
    IO_SetKeyboardString("");
    const struct {
        SDL_Scancode code;
        SDL_Keycode sym;
        int c;
    } controls[] = {{SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 8}, {SDL_SCANCODE_TAB, SDLK_TAB, 9},
                    {SDL_SCANCODE_RETURN, SDLK_RETURN, 13}, {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 27}};
    for (const auto& k : controls) {
        Key(SDL_KEYDOWN, k.code, k.sym);
        Deliver();
        EXPECT_EQ(IO_GetLastChar(), k.c);
        Key(SDL_KEYUP, k.code, k.sym);
        Deliver();
    }
    EXPECT_STREQ(IO_GetKeyboardString(), "");  // Backspace on nothing, and no control character appended
}

TEST_F(WindowProc, MousePositionsStaySignedAndButtonsAndWheelArrive) {
    SDL_Event move{};
    move.type = SDL_MOUSEMOTION;
    move.motion.x = -5;
    // Too large for 16 bits: a position packed into a signed 16-bit half would come back as -4464.
    move.motion.y = -70000;
    Push(move);
    Deliver();
    EXPECT_EQ(g_Input.mouse[0].x, -5);
    EXPECT_EQ(g_Input.mouse[0].y, -70000);
    SDL_Event down{};
    down.type = SDL_MOUSEBUTTONDOWN;
    down.button.button = SDL_BUTTON_LEFT;
    down.button.x = -3;
    down.button.y = 7;
    Push(down);
    // Only the procedure runs here, so the position carried by the button event can be seen in the
    // raw input before IO_Update latches the press.
    ProcessMessages();
    EXPECT_EQ(g_RawInput.pointers[0].x, -3);
    IO_Update();
    EXPECT_TRUE(IO_ButtonPressed(1, 0));
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 2;
    Push(wheel);
    Deliver();
    EXPECT_TRUE(IO_WheelUp(0));
}

TEST_F(WindowProc, FocusLossClearsTheFlagAndTheNextTickRegistersOnePausedFrame) {
    WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);  // two before one tick count as one
    ProcessMessages();
    EXPECT_EQ(SharedDisplayFlags[1], 0);
    EXPECT_FALSE(Window_IsActive());
    // Losing focus only leaves a pause pending; it takes the next tick to register it.
    EXPECT_FALSE(Zarn_IsPaused());
    Zarn_Tick();
    EXPECT_NE(trace.text.find("Pause event has been registered for this frame\n"), std::string::npos) << trace.text;
    EXPECT_TRUE(Zarn_IsPaused());
    trace.text.clear();
    Zarn_Tick();
    EXPECT_EQ(trace.text, "Pause event has been unregistered\n");
    EXPECT_FALSE(Zarn_IsPaused());
    // The trace is not cleared before this third tick, so the unchanged text shows that it wrote
    // nothing: the second focus loss did not leave another pause behind.
    Zarn_Tick();
    EXPECT_EQ(trace.text, "Pause event has been unregistered\n");
    WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    ProcessMessages();
    EXPECT_EQ(SharedDisplayFlags[1], 1);
    EXPECT_TRUE(Window_IsActive());
}

TEST_F(WindowProc, AltEnterSwitchesFullScreenOnlyWhenTheOptionsAllowIt) {
    MakeWindow(320, 240);
    // Back buffer and window are both 320 x 240, so the remembered size expected below is the same
    // whichever of the two it is taken from.
    Graphics::g_BackBufferWidth = 320;
    Graphics::g_BackBufferHeight = 240;
    Option_SwitchKey = false;
    Key(SDL_KEYDOWN, SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT);
    ProcessMessages();
    EXPECT_FALSE(Window_GetFullscreen());
    EXPECT_EQ(Run_DeviceResetRequested, 0);
    Option_SwitchKey = true;
    Key(SDL_KEYDOWN, SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT, true);  // held: no switch
    ProcessMessages();
    EXPECT_FALSE(Window_GetFullscreen());
    // No key-up was sent in between; the clear repeat flag alone makes this a new press. Right Alt
    // works like left Alt, which switches back at the end.
    Key(SDL_KEYDOWN, SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_RALT);
    ProcessMessages();
    EXPECT_TRUE(Window_GetFullscreen());
    EXPECT_EQ(Run_DeviceResetRequested, 1);
    EXPECT_EQ(Window_RememberedWidth, 320);
    EXPECT_EQ(Window_RememberedHeight, 240);
    EXPECT_NE(IO_GetLastChar(), 13);  // the switch is not typed
    Key(SDL_KEYDOWN, SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT);
    ProcessMessages();
    EXPECT_FALSE(Window_GetFullscreen());
}

TEST_F(WindowProc, TheFirstSizeEventAfterCreationRequestsNoResetALaterOneDoes) {
    MakeWindow(320, 240);
    ASSERT_TRUE(Window_SkipNextSize);
    WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 320, 240);
    ProcessMessages();
    EXPECT_EQ(Run_DeviceResetRequested, 0);
    EXPECT_FALSE(Window_UserSized);
    // A minimised window's 0 x 0 is nothing to apply.
    WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 0, 0);
    ProcessMessages();
    EXPECT_EQ(Run_DeviceResetRequested, 0);
    // SDL follows SIZE_CHANGED with RESIZED when the size was changed from outside the program, so
    // both are pushed; together they leave the request at 1.
    WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 500, 300);
    WindowEvent(SDL_WINDOWEVENT_RESIZED, 500, 300);
    ProcessMessages();
    EXPECT_EQ(Run_DeviceResetRequested, 1);
    EXPECT_TRUE(Window_UserSized);
    EXPECT_EQ(Graphics::g_RequestedClientWidth, 500);
    EXPECT_EQ(Graphics::g_RequestedClientHeight, 300);
    // The size a reset gave the window is no news.
    Run_DeviceResetRequested = 0;
    Window_SetClientSize(500, 300);
    WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 500, 300);
    ProcessMessages();
    EXPECT_EQ(Run_DeviceResetRequested, 0);
    // Full screen sizes are the device's.
    Graphics::SetFullscreen(true);
    WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 1920, 1080);
    ProcessMessages();
    EXPECT_EQ(Run_DeviceResetRequested, 0);
}

TEST_F(WindowProc, SetSizeRequestsAResetOnlyForANewWindowedSize) {
    Window_SetClientSize(320, 240);
    Window_SetSize(320, 240);
    EXPECT_EQ(Run_DeviceResetRequested, 0);
    // The requested size goes back to -1 so that the full-screen call below can be seen to leave
    // it alone, not merely to skip the reset.
    Graphics::RequestClientSize(-1, -1);
    Graphics::SetFullscreen(true);
    Window_SetSize(640, 480);
    EXPECT_EQ(Run_DeviceResetRequested, 0);
    EXPECT_EQ(Graphics::g_RequestedClientWidth, -1);
    Graphics::SetFullscreen(false);
    Window_SetSize(640, 480);
    EXPECT_EQ(Run_DeviceResetRequested, 1);
    EXPECT_EQ(Graphics::g_RequestedClientWidth, 640);
    EXPECT_EQ(Graphics::g_RequestedClientHeight, 480);
    // Unchanged full-screen state: nothing.
    Run_DeviceResetRequested = 0;
    Window_SetFullscreen(false);
    EXPECT_EQ(Run_DeviceResetRequested, 0);
}

TEST_F(WindowProc, CursorConstantsWithoutACursorAreKeptButChangeNothing) {
    Window_SetCursor(-20);  // help
    // The help cursor is set first to have a known SDL cursor: 5 is stored and reported back, yet
    // SDL must still show this same pointer.
    SDL_Cursor* shown = SDL_GetCursor();
    Window_SetCursor(5);
    EXPECT_EQ(Window_GetCursor(), 5);
    EXPECT_EQ(SDL_GetCursor(), shown);
    Window_SetColour(0x123456);
    EXPECT_EQ(Window_GetColour(), 0x123456u);
}

TEST_F(WindowProc, MouseThroughOneViewAndTheRawPosition) {
    Window_SetClientSize(640, 480);
    Window_SetBackBufferSize(640, 480);
    Window_SetAppSurface(true, 640, 480);
    Window_SetKeepAspect(false);
    // The view shows 320 x 240 room units from (1000, 500) in a 640 x 480 port, so a pixel is half
    // a unit: 1000 + 100 / 2 = 1050 and 500 - 40 / 2 = 480. A mouse outside the window is not
    // clamped.
    Window_SetViewMapping(3, 0, 0, 640, 480, 1000, 500, 320, 240, 0, -1);
    g_Input.mouse[0].x = 100;
    g_Input.mouse[0].y = -40;
    EXPECT_EQ(Window_MouseGetX(), 100);
    EXPECT_EQ(Window_MouseGetY(), -40);
    EXPECT_EQ(Window_ViewMouseGetX(3), 1050);
    EXPECT_EQ(Window_ViewMouseGetY(3), 480);
    // The mapping and the application surface are globals that TearDown does not touch, so they
    // are undone here.
    Window_ClearViewMapping(3);
    Window_SetAppSurface(false, 0, 0);
}

}  // namespace
