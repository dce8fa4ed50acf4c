// Input devices as game code sees them: the keyboard and mouse built-ins, the
// gamepads (SDL virtual controllers), the legacy joysticks (SDL virtual
// joysticks), virtual keys, and input recordings played through the real game
// loop (made live, by a script, or by an independent Python writer).
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Files/Base/IniFile.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Constant.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Function/Function_Gamepad.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Function/Function_Rows.h"
#include "Files/Function/Zarn_Functions.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Object_Event.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Timing.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Runner/Runner_Main.h"
#include "System/Dialog/Dialog.h"
#include "System/Joystick/Joystick.h"
#include "System/Window/Window.h"
#include "System/XInput/XInput.h"
#include "tests/CaptureConsole.h"
#include "tests/InputReset.h"
#include "tests/TestFiles.h"
#include "tests/TextGameRun.h"
#include "tests/ValueHelpers.h"
#include "tools/GameData/GameDataWriter.h"
#include "tools/InputScript/InputScript.h"

namespace {

// Calls a built-in as a script would, with null for both instances. The result starts as -12345,
// so a function that writes nothing does not pass for one that returned 0. A string in the result
// belongs to the caller, who releases it with ScriptValue_Free.
ScriptValue Call(const char* name, std::vector<ScriptValue> args = {}) {
    int id = -1;
    EXPECT_TRUE(Code_Function_Find(name, &id)) << name;
    ScriptValue result = Real(-12345);
    if (BuiltinFunctionEntry* entry = Code_Function_Get(id))
        entry->function(&result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
    return result;
}
// For numeric results: it reads the real field and frees nothing, so a built-in that returns text
// has to go through CallText.
double CallReal(const char* name, std::vector<ScriptValue> args = {}) { return Call(name, std::move(args)).real; }
// The text a function returns; the caller's copy is released.
std::string CallText(const char* name, std::vector<ScriptValue> args = {}) {
    ScriptValue result = Call(name, std::move(args));
    std::string text = result.str ? result.str : "";
    ScriptValue_Free(&result);
    return text;
}
std::string LastError() { return g_ErrorLast ? g_ErrorLast : ""; }

// Fresh input state, the interaction and gamepad groups registered, errors
// without dialogs; SDL's event queue up.
class Devices : public ::testing::Test {
protected:
    // Events left in SDL's queue by an earlier test would be delivered at this test's first pump,
    // so they are flushed. The function table is emptied before the two groups are registered, as
    // Call looks its names up there.
    void SetUp() override {
        SDL_InitSubSystem(SDL_INIT_EVENTS);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        ResetInputForTest();
        savedMask_ = g_IFFWad.general.featureMask;
        g_IFFWad.general.featureMask = ~0ull;
        Option_ErrorDialogs = false;
        Code_Error_Reset();
        Code_Function_Free();
        InitInteractionFunctions();
        InitGamepadFunctions();
    }
    // The missing-library switch must be undone here, or the gamepad tests that follow would find
    // no library; the feature mask is put back for the same reason.
    void TearDown() override {
        IO_End();
        Code_Function_Free();
        Code_Error_Reset();
        g_IFFWad.general.featureMask = savedMask_;
        XInput_SetMissingForTests(false);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    uint64_t savedMask_ = 0;
};

// ---------------------------------------------------------------------------
// Keyboard and mouse

TEST_F(Devices, PseudoKeysAndOutOfRangeCodes) {
    IO_Update();
    // Code 0 asks whether no key is held and code 1 whether some key is, so with nothing down they
    // give 1 and 0. Codes outside the table give 0.
    EXPECT_EQ(CallReal("keyboard_check", {Real(0)}), 1);
    EXPECT_EQ(CallReal("keyboard_check", {Real(1)}), 0);
    EXPECT_EQ(CallReal("keyboard_check", {Real(256)}), 0);
    EXPECT_EQ(CallReal("keyboard_check", {Real(-5)}), 0);
    // pressed(vk_anykey) only in the frame with a key-down.
    std::vector<double> seen;
    for (int frame = 0; frame < 3; ++frame) {
        // The key goes down in the middle frame and is not released, so the 0 in the last frame
        // shows that any-key pressed follows the edge and not the held state.
        if (frame == 1) IO_OnKeyDown(70, false);
        IO_Update();
        seen.push_back(CallReal("keyboard_check_pressed", {Real(1)}));
    }
    EXPECT_EQ(seen, (std::vector<double>{0, 1, 0}));
    EXPECT_EQ(CallReal("keyboard_check", {Real(0)}), 0) << "F is still held";
}

TEST_F(Devices, KeyboardMapAppliesFromTheNextKeyMessageAndUnsetUndoesIt) {
    Call("keyboard_set_map", {Real(65), Real(66)});
    IO_OnKeyDown(65, false);
    IO_Update();
    EXPECT_EQ(CallReal("keyboard_check", {Real(66)}), 1);
    EXPECT_EQ(CallReal("keyboard_check", {Real(65)}), 0);
    EXPECT_EQ(CallReal("keyboard_get_map", {Real(65)}), 66);
    // The up has to come before the map is removed, so that it is redirected to 66 like the down
    // was. After the unset it would release 65 and leave 66 held.
    IO_OnKeyUp(65, 0);
    Call("keyboard_unset_map");
    IO_OnKeyDown(65, false);
    IO_Update();
    EXPECT_EQ(CallReal("keyboard_check", {Real(65)}), 1);
    EXPECT_EQ(CallReal("keyboard_check", {Real(66)}), 0);
}

TEST_F(Devices, MouseButtonRulesAndClearAll) {
    IO_OnButtonDown(1, 5, 5);
    IO_OnButtonDown(2, 5, 5);
    IO_Update();
    // -1 stands for any button and 0 for none, so with 1 and 2 held they give 1 and 0. 3 is a real
    // button that is up; 4 and -2 are no buttons.
    const struct {
        int button;
        double held;
    } cases[] = {{0, 0}, {-1, 1}, {1, 1}, {2, 1}, {3, 0}, {4, 0}, {-2, 0}};
    for (const auto& c : cases) EXPECT_EQ(CallReal("mouse_check_button", {Real(c.button)}), c.held) << c.button;
    // -1 clears the three buttons in one call and on both sides, so the ones still held on the raw
    // side do not return at the next latch.
    Call("mouse_clear", {Real(-1)});
    for (int b = 1; b <= 3; ++b) {
        EXPECT_FALSE(IO_ButtonDown(b, 0)) << b;
        EXPECT_EQ(g_RawInput.mouse.down[b - 1], 0) << "raw side too, button " << b;
    }
    IO_Update();
    EXPECT_EQ(CallReal("mouse_check_button", {Real(0)}), 1) << "stays cleared after the next latch";
}

TEST_F(Devices, KeyboardWaitReturnsOnAKeyFromAnotherThreadEvenWithLastKeyPreset) {
    Dialog_SetUnattended(false);  // someone is at the keyboard
    // A last key left from earlier must not end the wait. It is planted on both sides, since a
    // wait that looked at either without clearing it first would see 77 and return at once.
    IO_SetLastKey(77);
    g_RawInput.keys.lastKey = 77;
    std::atomic<bool> pushed{false};
    std::thread presser([&] {
        SDL_Delay(150);
        // The flag is raised before the event is pushed, so a wait ended by this event finds it
        // true; if the wait gave up within the 150 ms, it is still false.
        pushed = true;
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = SDL_SCANCODE_Q;
        SDL_PushEvent(&e);
    });
    Call("keyboard_wait");
    // Read before the join, after which it would be true whatever the wait had done.
    const bool afterPush = pushed;
    presser.join();
    Dialog_ClearUnattended();
    EXPECT_TRUE(afterPush) << "returned before any key went down";
    IO_Update();
    // The wait does not use the key up: 81 still shows as pressed in the frame that follows.
    EXPECT_EQ(IO_GetLastKey(), 81);
    EXPECT_TRUE(IO_KeyPressed(81));
}

// keyboard_wait and mouse_wait in a run nobody attends return at once with a
// console line; a run with someone at the keyboard still waits. Unattended is
// decided as for dialogs: VIMBLE_UNATTENDED, "-noerrors", a headless video
// driver, no display.
class UnattendedWaits : public Devices {
protected:
    void SetUp() override {
        Devices::SetUp();
        for (const char* name : {"VIMBLE_UNATTENDED", "SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"}) {
            const char* value = std::getenv(name);
            // An unset variable is kept apart from an empty one, so that TearDown can unset it
            // again and does not leave it defined as empty.
            saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        }
        savedTrace_ = g_TraceConsole;
        g_TraceConsole = &trace;
        ASSERT_FALSE(SDL_WasInit(SDL_INIT_VIDEO)) << "the driver named in the environment decides";
    }
    void TearDown() override {
        // trace is a member of this fixture and dies with it, so the global console pointer must
        // be put back before that.
        g_TraceConsole = savedTrace_;
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        Dialog_ClearUnattended();
        Option_ErrorDialogs = false;
        Devices::TearDown();
    }
    // A person's key or click that comes a second after the wait began;
    // whether the wait had returned by then.
    bool ReturnedBeforeThePerson(const char* wait) {
        std::atomic<bool> pushed{false}, returned{false};
        const bool mouse = std::strcmp(wait, "mouse_wait") == 0;
        std::thread person([&] {
            // Waits up to 100 times 10 ms, but leaves early once the wait has returned, so the
            // unattended cases do not take a second each.
            for (int k = 0; k < 100 && !returned; ++k) SDL_Delay(10);
            if (returned) return;  // nobody needed
            pushed = true;
            SDL_Event e{};
            if (mouse) {
                e.type = SDL_MOUSEBUTTONDOWN;
                e.button.button = SDL_BUTTON_LEFT;
            } else {
                e.type = SDL_KEYDOWN;
                e.key.keysym.scancode = SDL_SCANCODE_Q;
            }
            SDL_PushEvent(&e);
        });
        Call(wait);
        // pushed still being false means that the wait ended without help. The join below then
        // lets the thread finish before the local variables it uses go out of scope.
        const bool before = !pushed;
        returned = true;
        person.join();
        // An event that came too late to be consumed would end the next wait, so the queue is
        // emptied before the answer is given.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        return before;
    }
    CaptureConsole trace;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    tagIConsole* savedTrace_ = nullptr;
};

TEST_F(UnattendedWaits, ReturnAtOnceWithAConsoleLineWhenNobodyIsThere) {
    // Each row holds one reason for being unattended. The first four name a display, and where the
    // driver is not itself the reason it is x11, so the rest looks attended. The last row names no
    // driver, which leaves the decision to the missing display.
    const struct {
        const char* why;
        const char* unattended;  // VIMBLE_UNATTENDED, null unset
        const char* driver;      // SDL_VIDEODRIVER, null unset
        const char* display;     // DISPLAY, null unset
        bool noErrors;           // "-noerrors" on the command line
    } cases[] = {
        {"VIMBLE_UNATTENDED", "1", "x11", ":7", false},
        {"-noerrors", nullptr, "x11", ":7", true},
        {"dummy driver", nullptr, "dummy", ":7", false},
        {"offscreen driver", nullptr, "offscreen", ":7", false},
        {"no display", nullptr, nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        for (const char* wait : {"keyboard_wait", "mouse_wait"}) {
            SCOPED_TRACE(std::string(c.why) + ", " + wait);
            c.unattended ? setenv("VIMBLE_UNATTENDED", c.unattended, 1) : unsetenv("VIMBLE_UNATTENDED");
            c.driver ? setenv("SDL_VIDEODRIVER", c.driver, 1) : unsetenv("SDL_VIDEODRIVER");
            c.display ? setenv("DISPLAY", c.display, 1) : unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            // Drops a setting forced in an earlier round, or the -noerrors of the second row could
            // decide the rows after it as well.
            Dialog_ClearUnattended();
            if (c.noErrors) ParseCommandLine("-noerrors");
            trace.Take();
            EXPECT_TRUE(ReturnedBeforeThePerson(wait));
            EXPECT_NE(trace.Take().find(std::string(wait) + ": unattended run, not waiting"), std::string::npos);
        }
    }
    EXPECT_EQ(IO_GetLastKey(), 0) << "the wait still starts from no key";
}

TEST_F(UnattendedWaits, SomeoneAtTheKeyboardIsWaitedFor) {
    unsetenv("VIMBLE_UNATTENDED");
    // SDL's video part is not started in this test, so no display has to exist behind these names;
    // they are there to make the environment look attended.
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("DISPLAY", ":7", 1);
    Dialog_ClearUnattended();
    for (const char* wait : {"keyboard_wait", "mouse_wait"}) {
        SCOPED_TRACE(wait);
        EXPECT_FALSE(ReturnedBeforeThePerson(wait));
        EXPECT_EQ(trace.Take().find("unattended"), std::string::npos);
    }
}

int KeyEventsQueued() {
    // The pump brings in what has not reached the queue yet. The peek then counts without
    // removing, as the buffer is null and the action is SDL_PEEKEVENT. Key down and key up are
    // neighbouring event types, so the range covers just those two.
    SDL_PumpEvents();
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYUP);
}

TEST_F(Devices, NumLockIsOnlyToggledWhenItDiffers) {
    SDL_SetModState(KMOD_NUM);
    EXPECT_EQ(CallReal("keyboard_get_numlock"), 1);
    Call("keyboard_set_numlock", {Real(1)});
    EXPECT_EQ(KeyEventsQueued(), 0);
    Call("keyboard_set_numlock", {Real(0)});
    EXPECT_EQ(KeyEventsQueued(), 2) << "a Num Lock down and up";
    EXPECT_EQ(CallReal("keyboard_get_numlock"), 0);
    // The modifier state belongs to SDL and outlives the fixture, so it is put back to none.
    SDL_SetModState(KMOD_NONE);
}

TEST_F(Devices, SynthesisedKeyPressShowsAtTheNextLatch) {
    Call("keyboard_key_press", {Real(65)});
    // The built-in queues a key event instead of writing the raw side. ProcessMessages turns the
    // event into a raw key-down and IO_Update latches it, so an update without a pump shows
    // nothing.
    IO_Update();
    EXPECT_EQ(CallReal("keyboard_check", {Real(65)}), 0) << "not before the messages are pumped";
    ProcessMessages();
    IO_Update();
    EXPECT_EQ(CallReal("keyboard_check_pressed", {Real(65)}), 1);
    Call("keyboard_key_release", {Real(65)});
    ProcessMessages();
    IO_Update();
    EXPECT_EQ(CallReal("keyboard_check_released", {Real(65)}), 1);
    EXPECT_EQ(CallReal("keyboard_check", {Real(65)}), 0);
}

TEST_F(Devices, SidedModifiersArriveAsTheGenericKeyAndTheSidedOne) {
    const struct {
        SDL_Scancode scancode;
        int generic, sided;
    } cases[] = {{SDL_SCANCODE_RCTRL, 17, 163}, {SDL_SCANCODE_LSHIFT, 16, 160}, {SDL_SCANCODE_RALT, 18, 165}};
    // One SDL event has to mark two keys, for example right Ctrl marks 17 and 163, so that game
    // code can test for either. The up has to release both, or one of them would stay held.
    for (const auto& c : cases) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = c.scancode;
        SDL_PushEvent(&e);
        ProcessMessages();
        IO_Update();
        EXPECT_TRUE(IO_KeyDown(c.generic) && IO_KeyDown(c.sided)) << c.sided;
        e.type = SDL_KEYUP;
        SDL_PushEvent(&e);
        ProcessMessages();
        IO_Update();
        EXPECT_TRUE(IO_KeyReleased(c.generic) && IO_KeyReleased(c.sided)) << c.sided;
    }
}

TEST_F(Devices, WindowEventsReachTheRawSide) {
    // SDL numbers the middle button 2 and the right one 3, the game the other way round, so the
    // two must be swapped on the way in.
    const struct {
        Uint8 sdlButton;
        int button;
    } buttons[] = {{SDL_BUTTON_LEFT, 1}, {SDL_BUTTON_RIGHT, 2}, {SDL_BUTTON_MIDDLE, 3}};
    for (const auto& b : buttons) {
        SDL_Event e{};
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.button = b.sdlButton;
        e.button.x = 12;
        e.button.y = 34;
        SDL_PushEvent(&e);
        ProcessMessages();
        IO_Update();
        EXPECT_TRUE(IO_ButtonPressed(b.button, 0)) << b.button;
        EXPECT_EQ(IO_GetLastButton(0), b.button);
        e.type = SDL_MOUSEBUTTONUP;
        SDL_PushEvent(&e);
        ProcessMessages();
        IO_Update();
        EXPECT_TRUE(IO_ButtonReleased(b.button, 0)) << b.button;
    }
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    std::strcpy(text.text.text, "a\xC3\xA9");  // "a" and U+00E9
    SDL_PushEvent(&text);
    // Enter is queued after the text, so the last character ends up as its 13 while the string
    // keeps the typed text. The whole batch goes through one pump and one latch.
    SDL_Event enter{};
    enter.type = SDL_KEYDOWN;
    enter.key.keysym.scancode = SDL_SCANCODE_RETURN;
    enter.key.keysym.sym = SDLK_RETURN;
    SDL_PushEvent(&enter);
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = -1;
    SDL_PushEvent(&wheel);
    SDL_Event move{};
    move.type = SDL_MOUSEMOTION;
    move.motion.x = 300;
    move.motion.y = 200;
    SDL_PushEvent(&move);
    ProcessMessages();
    IO_Update();
    EXPECT_STREQ(IO_GetKeyboardString(), "a\xC3\xA9") << "Enter is never appended";
    EXPECT_EQ(IO_GetLastChar(), 13);
    EXPECT_TRUE(IO_KeyPressed(13));
    EXPECT_TRUE(IO_WheelDown(0));
    EXPECT_FALSE(IO_WheelUp(0));
    EXPECT_EQ(g_Input.mouse[0].x, 300);
    EXPECT_EQ(g_Input.framePointerY, 200);
}

// ---------------------------------------------------------------------------
// Gamepads on SDL virtual controllers

std::vector<std::pair<int, int>> g_rumbles;

// Returns the device index, or a negative number when SDL refuses. The rumble callback is a lambda
// without captures, as SDL takes a plain function pointer, and so it reports into the global
// g_rumbles.
int AttachPad(SDL_JoystickType type = SDL_JOYSTICK_TYPE_GAMECONTROLLER) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = static_cast<Uint16>(type);
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = 15;
    desc.Rumble = [](void*, Uint16 low, Uint16 high) {
        g_rumbles.emplace_back(low, high);
        return 0;
    };
    return SDL_JoystickAttachVirtualEx(&desc);
}

class Gamepads : public Devices {
protected:
    void SetUp() override {
        Devices::SetUp();
        g_rumbles.clear();
        ASSERT_TRUE(XInput_Load());
        index_ = AttachPad();
        ASSERT_GE(index_, 0) << SDL_GetError();
        // The library started before the pad came: its event re-detects.
        Gamepad_Detect();
        stick_ = SDL_JoystickOpen(index_);
    }
    void TearDown() override {
        // The handle goes before its device. Virtual devices are then detached from index 0 until
        // none is left there, because the indexes move down and a test may have attached a second
        // pad.
        if (stick_) SDL_JoystickClose(stick_);
        while (SDL_NumJoysticks() > 0 && SDL_JoystickIsVirtual(0)) SDL_JoystickDetachVirtual(0);
        Devices::TearDown();
    }
    // The main loop's pump refreshes the pads, then the frame polls them.
    void Poll() {
        SDL_PumpEvents();
        Gamepad_Update();
    }
    int index_ = -1;
    SDL_Joystick* stick_ = nullptr;
};

TEST_F(Gamepads, StickEndsAreExactAndUpIsNegativeToTheGame) {
    ASSERT_EQ(CallReal("gamepad_is_connected", {Real(0)}), 1);
    SDL_JoystickSetVirtualAxis(stick_, SDL_CONTROLLER_AXIS_LEFTY, -32768);
    Poll();
    EXPECT_EQ(CallReal("gamepad_axis_value", {Real(0), Real(32786)}), -32767.0 / 32768.0);
    SDL_JoystickSetVirtualAxis(stick_, SDL_CONTROLLER_AXIS_LEFTY, 32767);
    Poll();
    EXPECT_EQ(CallReal("gamepad_axis_value", {Real(0), Real(32786)}), 1.0);
    EXPECT_EQ(CallReal("gamepad_axis_value", {Real(0), Real(1)}), -1.0) << "a plain axis number is not negated";
}

// What lies beyond the zone is stretched back over the full range: 0.6 gives (0.6 - 0.2) / (1 -
// 0.2) = 0.5, with the sign kept. The cast drops the fraction, 19660.8 becomes 19660, hence the
// tolerance; 0.2 becomes 6553 and stays inside the zone.
TEST_F(Gamepads, DeadZoneRescalesWhatIsLeft) {
    Call("gamepad_set_axis_deadzone", {Real(0), Real(0.2)});
    const struct {
        double stick, expected;
    } cases[] = {{0.1, 0.0}, {0.6, 0.5}, {-0.6, -0.5}, {0.2, 0.0}};
    for (const auto& c : cases) {
        SDL_JoystickSetVirtualAxis(stick_, SDL_CONTROLLER_AXIS_LEFTX, static_cast<Sint16>(c.stick * 32768));
        Poll();
        EXPECT_NEAR(CallReal("gamepad_axis_value", {Real(0), Real(32785)}), c.expected, 1e-4) << c.stick;
    }
}

TEST_F(Gamepads, TriggerByteAgainstTheDefaultThreshold) {
    // The controller reads the virtual axis v as (v + 32768) / 2: 32 gives 16400 (byte 128), 0 gives 16383 (127).
    const struct {
        Sint16 axis;
        double value, check;
    } cases[] = {{32, 0.5, 1}, {0, 0.49609375, 0}};
    // The value is the byte over 256: 128 gives 0.5 and 127 gives 0.49609375, both exact in a
    // double. The threshold itself counts as down, since 0.5 passes the default of 0.5.
    for (const auto& c : cases) {
        SDL_JoystickSetVirtualAxis(stick_, SDL_CONTROLLER_AXIS_TRIGGERLEFT, c.axis);
        Poll();
        EXPECT_EQ(CallReal("gamepad_button_value", {Real(0), Real(32775)}), c.value);
        EXPECT_EQ(CallReal("gamepad_button_check", {Real(0), Real(32775)}), c.check);
    }
}

// Pad up is held in frames 1 and 2. The stick's axis code 32785, asked as a button, answers 1 in
// both of them, while the pressed query with the pad's own code 32781 gives 1 in frame 1 and not
// again in frame 2.
TEST_F(Gamepads, AxisCodeAsButtonReadsSlotZeroAndPressedIsOncePerPress) {
    std::vector<double> check, pressed;
    for (int frame = 0; frame < 4; ++frame) {
        SDL_JoystickSetVirtualButton(stick_, SDL_CONTROLLER_BUTTON_DPAD_UP, frame >= 1 && frame <= 2);
        Poll();
        check.push_back(CallReal("gamepad_button_check", {Real(0), Real(32785)}));
        pressed.push_back(CallReal("gamepad_button_check_pressed", {Real(0), Real(32781)}));
    }
    EXPECT_EQ(check, (std::vector<double>{0, 1, 1, 0}));
    EXPECT_EQ(pressed, (std::vector<double>{0, 1, 0, 0}));
}

TEST_F(Gamepads, ErrorsRangesVibrationAndColour) {
    // A threshold outside the range is refused and not clamped, so the default 0.5 stays.
    // Vibration further down is treated the other way: 2 and -1 become full strength, 65535, and
    // 0.
    Call("gamepad_set_button_threshold", {Real(0), Real(1.5)});
    EXPECT_NE(LastError().find("Button threshold is outside the accepted range"), std::string::npos);
    EXPECT_EQ(CallReal("gamepad_get_button_threshold", {Real(0)}), 0.5);

    Code_Error_Reset();
    EXPECT_EQ(CallReal("gamepad_button_check", {Real(5), Real(32769)}), 0);
    EXPECT_EQ(g_ErrorOccurred, 0) << "no device 5 is silent";
    EXPECT_EQ(CallReal("gamepad_button_check", {Real(0)}), 0);
    EXPECT_NE(LastError().find("Wrong number of arguments to function or script."), std::string::npos);

    Call("gamepad_set_vibration", {Real(0), Real(2), Real(-1)});
    // Whatever the call itself sent is thrown away, so the entry found after Poll was sent by the
    // poll, which passes the stored strengths on.
    g_rumbles.clear();
    Poll();
    ASSERT_FALSE(g_rumbles.empty());
    EXPECT_EQ(g_rumbles.back(), std::make_pair(65535, 0));

    CaptureConsole capture;
    tagIConsole* saved = g_TraceConsole;
    g_TraceConsole = &capture;
    // 255 has its set bits in the lowest byte, and the printed line has them in the third, as
    // ff0000 behind the leading 1: the outer colour bytes change places.
    Call("gamepad_set_color", {Real(0), Real(255)});
    g_TraceConsole = saved;
    EXPECT_EQ(capture.text, "setting pad color to 0x1ff0000\n");

    EXPECT_EQ(CallText("gamepad_get_description", {Real(0)}), "Xbox 360 Controller (XInput STANDARD GAMEPAD)");
    ScriptValue empty = Call("gamepad_get_description", {Real(1)});
    EXPECT_STREQ(empty.str, "");
    ScriptValue_Free(&empty);
}

// Losing and gaining a pad run on different paths: the poll notices that a device has gone, but a
// new one joins when its arrival event is processed.
TEST_F(Gamepads, DetachedPadDropsAtTheNextPollAndANewOneJoinsOnItsEvent) {
    SDL_JoystickClose(stick_);
    // TearDown closes the handle if it is set, and this one is closed already.
    stick_ = nullptr;
    SDL_JoystickDetachVirtual(index_);
    Gamepad_Update();  // before any pump has seen the removal
    EXPECT_EQ(CallReal("gamepad_is_connected", {Real(0)}), 0);
    ProcessMessages();  // the removal's event
    ASSERT_GE(AttachPad(), 0);
    EXPECT_EQ(CallReal("gamepad_is_connected", {Real(0)}), 0) << "nothing before its event";
    ProcessMessages();
    EXPECT_EQ(CallReal("gamepad_is_connected", {Real(0)}), 1);
    EXPECT_EQ(CallText("gamepad_get_description", {Real(0)}), "Xbox 360 Controller (XInput STANDARD GAMEPAD)");
}

// Compiled game code calls the reading built-ins by their real forms: each
// gives what its row gives, for codes of every kind and pad numbers rounded or
// out of range, frame after frame as buttons go down and up.
TEST_F(Gamepads, RealFormsReadAsTheRowsDo) {
    const char* const names[] = {"gamepad_button_check", "gamepad_button_check_pressed",
                                 "gamepad_button_check_released", "gamepad_button_value", "gamepad_axis_value"};
    // Constants (face, trigger, pad, sticks), plain slots, axis codes both
    // ways and past the axes, codes that name nothing.
    const double codes[] = {32769, 32775, 32781, 32785, 32786, 32788, 0, 5, 15, 40, 4096 + 1, 8192 + 4096 + 1,
                            4096 + 99, -1, 32767, 1e12, 32781.4};
    const double pads[] = {0, 0.4, -0.6, 1, 5, -1};
    // Pad up is down in frames 1 and 2 and A in frames 2 and 3, so pressed, held and released each
    // occur, and the two buttons overlap in frame 2.
    for (int frame = 0; frame < 4; ++frame) {
        SDL_JoystickSetVirtualButton(stick_, SDL_CONTROLLER_BUTTON_DPAD_UP, frame == 1 || frame == 2);
        SDL_JoystickSetVirtualButton(stick_, SDL_CONTROLLER_BUTTON_A, frame >= 2);
        SDL_JoystickSetVirtualAxis(stick_, SDL_CONTROLLER_AXIS_LEFTX, frame == 1 ? -20000 : 20000);
        SDL_JoystickSetVirtualAxis(stick_, SDL_CONTROLLER_AXIS_TRIGGERLEFT, frame == 3 ? 32767 : 0);
        Poll();
        // Counts the answers other than 0. Without it, two forms that both returned 0 throughout
        // would pass as equal.
        int answered = 0;
        for (const char* name : names) {
            int id = -1;
            ASSERT_TRUE(Code_Function_Find(name, &id)) << name;
            const RealBuiltinForm* form = Function_RealFormOf(id, 2);
            ASSERT_NE(form, nullptr) << name;
            for (double pad : pads) {
                for (double code : codes) {
                    const double reals[2] = {pad, code};
                    const double row = CallReal(name, {Real(pad), Real(code)});
                    EXPECT_EQ(Function_CallRealForm(*form, nullptr, nullptr, 2, reals), row)
                        << name << "(" << pad << ", " << code << ") in frame " << frame;
                    answered += row != 0;
                }
            }
        }
        EXPECT_GT(answered, 0) << "frame " << frame << " read nothing";
    }
    EXPECT_EQ(g_ErrorOccurred, 0);
}

TEST_F(Gamepads, FeatureBitClearPollsNothing) {
    // Clears a single bit and leaves the rest set. The poll then reads nothing, so the A button,
    // held on the device, stays up for the game.
    g_IFFWad.general.featureMask = ~4ull;
    SDL_JoystickSetVirtualButton(stick_, SDL_CONTROLLER_BUTTON_A, 1);
    Poll();
    EXPECT_EQ(CallReal("gamepad_button_check", {Real(0), Real(32769)}), 0);
}

TEST_F(Devices, MissingLibraryTurnsSupportOffAndWarnsOnce) {
    XInput_SetMissingForTests(true);
    // The library has to be marked missing before Gamepad_Init looks for it. The first read raises
    // the error; after the reset a different built-in reads quietly, so the warning is remembered
    // across functions.
    Gamepad_Init();
    EXPECT_EQ(CallReal("gamepad_is_supported"), 0);
    CallReal("gamepad_button_check", {Real(0), Real(32769)});
    EXPECT_NE(LastError().find("xinput1_3.dll not found. Gamepad support disabled"), std::string::npos);
    Code_Error_Reset();
    CallReal("gamepad_axis_value", {Real(0), Real(0)});
    EXPECT_EQ(g_ErrorOccurred, 0) << "once per run";
}

TEST_F(Devices, MissingLibraryWarnsFromARealFormToo) {
    XInput_SetMissingForTests(true);
    Gamepad_Init();
    int id = -1;
    ASSERT_TRUE(Code_Function_Find("gamepad_button_check_pressed", &id));
    const RealBuiltinForm* form = Function_RealFormOf(id, 2);
    ASSERT_NE(form, nullptr);
    // A real form returns a bare double, but the failure still has to be raised as an error; the 0
    // alone would look like a button that is up.
    const double reals[2] = {0, 32769};
    EXPECT_EQ(Function_CallRealForm(*form, nullptr, nullptr, 2, reals), 0);
    EXPECT_NE(LastError().find("xinput1_3.dll not found. Gamepad support disabled"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Legacy joysticks on SDL virtual joysticks

TEST_F(Devices, JoysticksReadPositionsHatAndDirection) {
    Joystick_TestClear();
    // 101 is also what a centred stick gives further down, so the direction cannot tell a missing
    // joystick from one at rest.
    EXPECT_EQ(CallReal("joystick_direction", {Real(1)}), 101) << "no joystick";
    EXPECT_EQ(CallReal("joystick_pov", {Real(1)}), -1);

    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_FLIGHT_STICK;
    desc.naxes = 2;
    desc.nbuttons = 4;
    desc.nhats = 1;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(index, 0);
    SDL_Joystick* stick = SDL_JoystickOpen(index);
    // Positions run from 0 to 65535 here, and 32768 is taken off to get SDL's signed axis: 10000
    // becomes -22768. Directions follow the numeric keypad, 96 plus the digit: low x with high y
    // is lower left, 97, the middle is 101 and upper right is 105.
    const struct {
        int x, y;
        double direction;
    } cases[] = {{10000, 60000, 97}, {30000, 30000, 101}, {50000, 10000, 105}};
    for (const auto& c : cases) {
        SDL_JoystickSetVirtualAxis(stick, 0, static_cast<Sint16>(c.x - 32768));
        SDL_JoystickSetVirtualAxis(stick, 1, static_cast<Sint16>(c.y - 32768));
        // Nothing is pumped between setting the axes and asking, so the built-in itself has to
        // refresh the device.
        EXPECT_EQ(CallReal("joystick_direction", {Real(1)}), c.direction) << c.x << "," << c.y;
    }
    EXPECT_FLOAT_EQ(CallReal("joystick_xpos", {Real(3)}), 50000.0f / 32767.0f - 1.0f) << "3 reads joystick 1";
    SDL_JoystickSetVirtualHat(stick, 0, SDL_HAT_CENTERED);
    EXPECT_EQ(CallReal("joystick_pov", {Real(1)}), -1);
    SDL_JoystickSetVirtualHat(stick, 0, SDL_HAT_RIGHT);
    EXPECT_EQ(CallReal("joystick_pov", {Real(1)}), 90);
    SDL_JoystickSetVirtualButton(stick, 1, 1);
    // Game buttons count from 1 and SDL's from 0, so SDL button 1 is the game's 2.
    EXPECT_EQ(CallReal("joystick_check_button", {Real(1), Real(2)}), 1);
    EXPECT_EQ(CallReal("joystick_check_button", {Real(1), Real(33)}), 0);
    EXPECT_EQ(CallReal("joystick_exists", {Real(2)}), 0);
    SDL_JoystickClose(stick);
    SDL_JoystickDetachVirtual(index);
    Joystick_Shutdown();
}

// ---------------------------------------------------------------------------
// Virtual keys

class VirtualKeys : public Devices {
protected:
    void SetUp() override {
        Devices::SetUp();
        // The back buffer is 80 wider than the application surface and the aspect is kept, which
        // leaves a bar of (1360 - 1280) / 2 = 40 on each side. GUI x 0 to 639 therefore lies at
        // pointer x 40 to 679.
        Window_SetBackBufferSize(1360, 720);
        Window_SetAppSurface(true, 1280, 720);
        Window_SetKeepAspect(true);
        GUI_Width = 1280;
        GUI_Height = 720;
        // The KEY and BUTTON texts name constants.
        if (!Code_Constant_FindNoCase("vk_left")) {
            Code_Constant_AddBuiltins();
            ownConstants_ = true;
        }
    }
    void TearDown() override {
        Window_SetBackBufferSize(0, 0);
        Window_SetAppSurface(false, 0, 0);
        Window_SetKeepAspect(false);
        GUI_Width = GUI_Height = -1;
        // The constant table is shared, so it is emptied here only if SetUp filled it; one that
        // was there before is left alone.
        if (ownConstants_) Code_Constant_Free();
        Devices::TearDown();
    }
    bool ownConstants_ = false;
    // Adds one key that covers the left half of the 1280 by 720 GUI. A second call does not
    // replace the first key but takes the next free slot, so a test that wants slot 0 again calls
    // IO_DeleteAllVirtualKeys first.
    static void Load(const char* key, const char* button = nullptr) {
        std::string text = "[IO_VIRTUAL_BUTTONS]\nNUM_BUTTONS=1\n[IO_BUTTON_0]\nX=0\nY=0\nW=640\nH=720\nKEY=";
        text += key;
        if (button) text += std::string("\nBUTTON=") + button;
        text += "\n";
        IniFile* ini = IniFile::FromString(text.c_str());
        IO_ReadVirtualButtons(ini);
        delete ini;
    }
    // One main-loop turn: the raw pointers copied over, then the latch.
    static void Frame() {
        std::memcpy(g_Input.pointers, g_RawInput.pointers, sizeof g_Input.pointers);
        IO_Update();
    }
};

TEST_F(VirtualKeys, TouchInsideTheLetterboxedKeyPressesHoldsAndReleases) {
    Load("VK_LEFT");
    // 40 and 679 are the first and last columns inside the key, 39 and 680 the nearest ones
    // outside, so the right edge itself does not belong to it.
    for (int x : {40, 679, 680, 39}) {
        const bool inside = x >= 40 && x < 680;
        std::vector<int> states;  // 1 pressed, 2 down, 3 released, 0 nothing
        for (int frame = 0; frame < 5; ++frame) {
            if (frame == 0) IO_OnMouseMove(x, 100), IO_OnButtonDown(1, x, 100);
            if (frame == 3) IO_OnButtonUp(1, x, 100);
            Frame();
            // Pressed is asked first because a key can be down as well in the frame it is pressed;
            // with down asked first, that frame would read 2.
            states.push_back(IO_KeyPressed(37) ? 1 : IO_KeyDown(37) ? 2 : IO_KeyReleased(37) ? 3 : 0);
        }
        EXPECT_EQ(states, inside ? (std::vector<int>{1, 2, 2, 3, 0}) : (std::vector<int>{0, 0, 0, 0, 0})) << x;
    }
}

TEST_F(VirtualKeys, KeyTextsAndMouseButtons) {
    Load("A");
    EXPECT_EQ(g_VirtualKeys[0].key, 65);
    // The lower-case mb_left is not taken as a mouse button, so the second slot ends up with
    // neither a key code nor a button.
    Load("MB_x", "mb_left");
    EXPECT_EQ(g_VirtualKeys[1].key, 0);
    EXPECT_EQ(g_VirtualKeys[1].button, 0) << "BUTTON must start with MB_";
    IO_DeleteAllVirtualKeys();
    Load("MB_", "MB_LEFT");
    EXPECT_EQ(g_VirtualKeys[0].button, 1);
    IO_OnButtonDown(1, 100, 100);
    g_RawInput.mouse.down[0] = 0;  // only the touch drives button 1
    g_RawInput.mouse.pressed[0] = 0;
    Frame();
    EXPECT_TRUE(IO_ButtonPressed(1, 0));
}

TEST_F(VirtualKeys, HugeNegativeAndJunkOptionsNeverHurt) {
    const char* texts[] = {"[IO_VIRTUAL_BUTTONS]\nNUM_BUTTONS=2147483647\n",
                           "[IO_VIRTUAL_BUTTONS]\nNUM_BUTTONS=-40\n",
                           "[IO_VIRTUAL_BUTTONS]\nNUM_BUTTONS=junk\nTEXTURE=\n[IO_BUTTON_0]\nX=zz\nW=-99999999999\n"};
    for (const char* text : texts) {
        IO_DeleteAllVirtualKeys();
        IniFile* ini = IniFile::FromString(text);
        IO_ReadVirtualButtons(ini);
        delete ini;
        // A frame is run as well, so that the latch also walks through whatever keys the odd texts
        // left in the table.
        Frame();
    }
    IO_DeleteAllVirtualKeys();
    IniFile* ini = IniFile::FromString(texts[0]);
    IO_ReadVirtualButtons(ini);
    delete ini;
    EXPECT_EQ(IO_FindFreeVirtualKey(), -1) << "the table filled, then the loop stopped";
}

TEST_F(VirtualKeys, SavedBlockRoundTripsAndBadBlocksChangeNothing) {
    Load("VK_LEFT");
    Buffer_Standard buffer(16, eBuffer_Grow, 1);
    IO_SaveVirtualKeys(&buffer);
    // Two 32-bit words come first, the marker and the count, then 128 records of 11 words: 8 + 128
    // * 44 = 5640. Another field in the record would change this number.
    EXPECT_EQ(buffer.m_Used, 5640);
    g_VirtualKeys[0].key = 99;
    buffer.Seek(0, 0);
    EXPECT_TRUE(IO_LoadVirtualKeys(&buffer));
    EXPECT_EQ(g_VirtualKeys[0].key, 37);
    EXPECT_EQ(g_VirtualKeys[0].right, 640);

    // A wrong marker, a count above the 128 the table holds, and a count of 10 with data for 3.
    // The last two rows carry the good marker 851, so there it is the count that fails.
    const struct {
        int32_t marker, count;
        int records;
    } bad[] = {{850, 128, 128}, {851, 129, 129}, {851, 10, 3}};
    for (const auto& b : bad) {
        Buffer_Standard block(16, eBuffer_Grow, 1);
        ScriptValue v = Real(b.marker);
        block.Write(eBuffer_S32, &v);
        v = Real(b.count);
        block.Write(eBuffer_S32, &v);
        for (int i = 0; i < b.records * 11; ++i) {
            // 7 goes into each field, so a partly loaded block would show as key 7 in place of 37.
            v = Real(7);
            block.Write(eBuffer_S32, &v);
        }
        block.Seek(0, 0);
        EXPECT_FALSE(IO_LoadVirtualKeys(&block)) << b.marker << " " << b.count;
        EXPECT_EQ(g_VirtualKeys[0].key, 37);
        EXPECT_EQ(g_VirtualKeyCount, 128);
    }
}

// ---------------------------------------------------------------------------
// Recording and playback through the game loop

std::function<void()> g_step;
// The game's one compiled event does nothing but call g_step, so a test can put its own code
// inside the step; while g_step is empty the event does nothing.
void StepEvent(CObjectInstance*, CObjectInstance*) {
    if (g_step) g_step();
}
const CompiledCodeEntry Entries[] = {{"vns_Object_obj_Step_0", StepEvent, nullptr}};
VariableLinkRecord* const NoVariables[] = {nullptr};
FunctionLinkRecord* const NoFunctions[] = {nullptr};

class Playback : public ::testing::Test {
protected:
    void SetUp() override {
        Run_SleepEnabled = 0;
        // As a fresh process finds the module: the units after the string's
        // terminator are recorded as they stand.
        g_Input = InputState{};
        g_RawInput = RawInputState{};
        g_Input.firstLatch = true;
        builder.AddCode(Entries[0].name);
        builder.General().displayName = "InputTest";
        // A window the pointer can move about in.
        builder.General().windowWidth = 640;
        builder.General().windowHeight = 480;
        GameData::ObjectDef object;
        object.name = "obj";
        // The name must match the one in Entries, which ties the object's event to StepEvent.
        object.events.push_back({3, 0, Entries[0].name});
        builder.AddObject(object);
        GameData::RoomDef room;
        room.name = "first";
        GameData::RoomInstance instance;
        instance.object = "obj";
        room.instances = {instance};
        builder.AddRoom(room);
        builder.General().roomOrder = {0};
        std::string error;
        ASSERT_TRUE(builder.Build(data, &error)) << error;
        // code points into data and does not copy it, so data is a member of the fixture and must
        // not change while a game is open.
        code = {Entries, 1, NoVariables, NoFunctions, 0, 0, data.data(), static_cast<uint32_t>(data.size())};
        char pattern[] = "/tmp/vimble_input_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        g_step = nullptr;
        Run_SleepEnabled = 1;
        if (!std::getenv("KEEP_INPUT_DIR")) std::system(("rm -rf '" + dir + "'").c_str());
    }
    // Runs the game for frames steps; before each, feed(frame) writes raw input.
    // Returns every frame's engine state as the game saw it in its step.
    std::vector<std::vector<uint8_t>> Run(const std::string& commandLine, int frames,
                                          std::function<void(int)> feed = nullptr) {
        std::vector<std::vector<uint8_t>> seen;
        // The frame is encoded inside the step, where the game reads its input, and not after
        // Runner_StepFrames. seen is captured by reference, which is why g_step has to be emptied
        // before this function returns.
        g_step = [&] {
            std::vector<uint8_t> record(IO_RECORD_FRAME_SIZE);
            IO_EncodeFrame(record.data());
            seen.push_back(record);
        };
        EXPECT_TRUE(Runner_OpenGame(&code, commandLine.c_str()));
        for (int f = 0; f < frames; ++f) {
            if (feed) feed(f);
            Runner_StepFrames(1);
        }
        // Closing comes before the return, since callers look at the recording file straight after
        // Run.
        Runner_CloseGame();
        g_step = nullptr;
        return seen;
    }
    static long FileSize(const std::string& path) {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return -1;
        std::fseek(f, 0, SEEK_END);
        long size = std::ftell(f);
        std::fclose(f);
        return size;
    }
    // The system's pointer moves inside the game window, as a person moves it:
    // SDL's cursor goes there and the window's procedure gets the motion.
    static void MovePointer(int x, int y) {
        SDL_WarpMouseInWindow(Window_GetGameWindow(), x, y);
        ProcessMessages();
    }
    // Nothing before the first frame: its latch starts the raw side from the engine's.
    static void Typing(int f) {
        if (f == 0) MovePointer(0, 0);
        if (f == 1) IO_OnKeyDown(65, false);
        if (f == 2) IO_OnChar('h'), IO_OnChar('i');
        if (f == 3) IO_OnKeyUp(65, 0), MovePointer(30, 40), IO_OnButtonDown(1, 30, 40);
        if (f == 4) MovePointer(50, 60), IO_OnButtonUp(1, 50, 60);
        if (f == 5) {
            int handled;
            IO_OnWheelUp(&handled);
        }
    }
    GameData::GameDataBuilder builder;
    std::vector<uint8_t> data;
    CompiledGameCode code{};
    std::string dir;
};

TEST_F(Playback, RecordingHoldsEveryFrameAndPlaybackReproducesThem) {
    const std::string file = dir + "/run.rec";
    auto live = Run("-record " + file, 7, Typing);
    ASSERT_EQ(live.size(), 7u);
    // A recording is bare frames without a header, so its size is the frame count times the record
    // size.
    EXPECT_EQ(FileSize(file), 7 * IO_RECORD_FRAME_SIZE);
    // 2052 bytes of last character and string, 8 for the last and the current key, then 256 each
    // for down and released lead to the pressed array; 65 is A.
    EXPECT_EQ(live[1][2052 + 8 + 256 + 256 + 65], 1) << "A pressed";
    // Key 90 is sent live before each playback frame. If real input got through, the replayed
    // frames would differ from the live ones.
    auto replayed = Run("-playback " + file, 7, [](int) { IO_OnKeyDown(90, false); });
    ASSERT_EQ(replayed.size(), 7u);
    for (size_t f = 0; f < live.size(); ++f) EXPECT_EQ(live[f], replayed[f]) << "frame " << f;
}

TEST_F(Playback, ScriptGivesTheBytesOfTheLiveRecording) {
    const std::string live = dir + "/live.rec", scripted = dir + "/script.rec";
    Run("-record " + live, 7, Typing);
    std::string error;
    // The script repeats Typing step by step. Its first frame is empty like frame 0 there, and the
    // wait 2 after the wheel gives the last two, which makes 7.
    ASSERT_TRUE(InputScript::ScriptToRecording("frame\nkey down a\nframe\ntext \"hi\"\nframe\n"
                                               "key up A\nmouse down left 30 40\nframe\nmouse move 50 60\n"
                                               "mouse up left 50 60\nframe\nwheel up\nwait 2\n",
                                               scripted.c_str(), &error))
        << error;
    std::string a = ReadFile(live), b = ReadFile(scripted);
    EXPECT_EQ(a.size(), 7u * IO_RECORD_FRAME_SIZE);
    EXPECT_EQ(b.size(), 7u * IO_RECORD_FRAME_SIZE);
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    EXPECT_TRUE(a == b) << "the script's recording differs from the live one at byte " << at << ": "
                        << int(a[at]) << " live, " << int(b[at]) << " scripted";
    // And a script drives a game.
    auto frames = Run("-playback " + scripted, 3);
    EXPECT_EQ(frames[1][2052 + 8 + 256 + 256 + 65], 1) << "A pressed in the game's second step";
}

// Where two recordings first differ: the frame and the record's block.
std::string FirstDifference(const std::string& a, const std::string& b) {
    // Listed in the order and sizes of the record, 3034 bytes together. A change to the record's
    // layout has to be made here as well, or the names given will be wrong.
    static const struct {
        const char* name;
        size_t size;
    } blocks[] = {{"keyboard_lastchar", 2}, {"keyboard_string", 2050}, {"keyboard_lastkey", 4},
                  {"keyboard_key", 4},      {"key down", 256},        {"key released", 256},
                  {"key pressed", 256},     {"mouse_lastbutton", 40}, {"mouse_button", 40},
                  {"button down", 30},      {"button released", 30},  {"button pressed", 30},
                  {"wheel up", 10},         {"wheel down", 10},       {"cursor screen position", 8},
                  {"frame pointer x", 4},   {"frame pointer y", 4}};
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t at = 0; at < a.size(); ++at) {
        if (a[at] == b[at]) continue;
        // With a record of 3034 bytes, byte 5000 is byte 1966 of the second frame; past the 2
        // bytes of the last character that makes it byte 1964 of keyboard_string.
        size_t within = at % IO_RECORD_FRAME_SIZE, start = 0;
        for (const auto& block : blocks) {
            if (within < start + block.size)
                return "frame " + std::to_string(at / IO_RECORD_FRAME_SIZE + 1) + ", " + block.name + " byte " +
                       std::to_string(within - start) + ": " + std::to_string(uint8_t(a[at])) + " and " +
                       std::to_string(uint8_t(b[at]));
            start += block.size;
        }
    }
    return "none";
}

// The built-in constants for a script's vk_ names, as the tool loads them.
struct KeyNames {
    // The shared table is emptied before it is filled, so names left by an earlier test are not
    // added twice, and it is empty again once this object goes.
    KeyNames() {
        Code_Constant_Free();
        Code_Constant_AddBuiltins();
    }
    ~KeyNames() { Code_Constant_Free(); }
};

// The record's offsets of key k in the three key arrays.
constexpr size_t KeyDownAt(int k) { return 2060 + k; }
// Each array is 256 long: down starts at 2060, after 2052 bytes of text and 8 of key codes,
// released at 2316 and pressed at 2572.
constexpr size_t KeyReleasedAt(int k) { return 2316 + k; }
constexpr size_t KeyPressedAt(int k) { return 2572 + k; }

TEST(InputScript, WhatComesBeforeTheFirstWaitIsInTheFirstFrame) {
    KeyNames names;
    char pattern[] = "/tmp/vimble_script_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string file = std::string(pattern) + "/hold.rec";
    // The example of the tool's README: hold right for three frames, then fire.
    std::string error;
    ASSERT_TRUE(InputScript::ScriptToRecording(
        "key down vk_right\nwait 3\nkey up vk_right\nkey press vk_space\nframe\n", file.c_str(), &error))
        << error;
    const std::string bytes = ReadFile(file);
    // Removed before the checks on the bytes, so a failed one leaves no folder behind; the content
    // is already in memory.
    std::system(("rm -rf '" + std::string(pattern) + "'").c_str());
    ASSERT_EQ(bytes.size(), 4u * IO_RECORD_FRAME_SIZE);
    auto at = [&](int frame, size_t offset) { return int(bytes[size_t(frame - 1) * IO_RECORD_FRAME_SIZE + offset]); };
    const int right = 39, space = 32;
    for (int frame = 1; frame <= 4; ++frame) {
        SCOPED_TRACE(frame);
        // Wait 3 makes frames 1 to 3 with Right held. The lines after it fall into frame 4:
        // Right's release, and a Space that goes down and up within the frame, so its pressed and
        // released are set and its down is not.
        EXPECT_EQ(at(frame, KeyDownAt(right)), frame <= 3 ? 1 : 0);
        EXPECT_EQ(at(frame, KeyPressedAt(right)), frame == 1 ? 1 : 0);
        EXPECT_EQ(at(frame, KeyReleasedAt(right)), frame == 4 ? 1 : 0);
        EXPECT_EQ(at(frame, KeyPressedAt(space)), frame == 4 ? 1 : 0);
        EXPECT_EQ(at(frame, KeyReleasedAt(space)), frame == 4 ? 1 : 0);
        EXPECT_EQ(at(frame, KeyDownAt(space)), 0);
    }
    // keyboard_lastkey takes the 4 bytes at 2052, so keyboard_key starts at 2056; its low byte is
    // enough for a code of 39.
    EXPECT_EQ(at(1, 2056), right) << "keyboard_key in the first frame";
}

// Typing through the game window's real event path (SDL events pumped into the
// window procedure between two frames, the pointer moved by the system) gives
// the recording the tool makes of the same script, frame by frame: keys with
// the sided modifiers and the characters keys type, text, the pointer with
// the cursor's screen position, clicks where the pointer is, the wheel.
TEST_F(Playback, TypingThroughTheWindowGivesTheScriptsRecording) {
    const std::string live = dir + "/live.rec", scripted = dir + "/script.rec";
    auto push = [](SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1); };
    auto key = [&](Uint32 type, SDL_Scancode code) {
        SDL_Event e{};
        e.type = type;
        e.key.keysym.scancode = code;
        e.key.keysym.sym = SDL_GetKeyFromScancode(code);
        push(e);
    };
    auto button = [&](Uint32 type, int x, int y) {
        SDL_Event e{};
        e.type = type;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = x;
        e.button.y = y;
        push(e);
    };
    // Frame f + 1 gets what arrives before its latch, while the frame-pacing
    // wait pumps the window's messages.
    auto typing = [&](int f) {
        // f counts from 0, so case 1 lands in the second frame, the one that the script's second
        // frame line closes.
        switch (f) {
            case 0: MovePointer(0, 0); break;  // the pointer starts at the window's corner
            case 1: key(SDL_KEYDOWN, SDL_SCANCODE_A); break;
            case 2: {
                SDL_Event e{};
                e.type = SDL_TEXTINPUT;
                std::strcpy(e.text.text, "hi");
                push(e);
                break;
            }
            case 3:
                key(SDL_KEYUP, SDL_SCANCODE_A);
                key(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT);
                break;
            case 4:
                // The pointer moves ahead of the click, so that the button event's coordinates and
                // the cursor's position agree in the record.
                MovePointer(30, 40);
                button(SDL_MOUSEBUTTONDOWN, 30, 40);
                break;
            case 5:
                MovePointer(50, 60);
                button(SDL_MOUSEBUTTONUP, 50, 60);
                key(SDL_KEYUP, SDL_SCANCODE_LSHIFT);
                break;
            case 6: {
                SDL_Event e{};
                e.type = SDL_MOUSEWHEEL;
                e.wheel.y = 1;
                push(e);
                key(SDL_KEYDOWN, SDL_SCANCODE_RETURN);
                key(SDL_KEYUP, SDL_SCANCODE_RETURN);
                break;
            }
            default: break;
        }
        // Pushed events just sit in the queue; this hands them to the window procedure ahead of
        // the frame's latch.
        ProcessMessages();
    };
    Run("-record " + live, 8, typing);
    // Comes after the game has closed, as it empties and refills the shared constant table.
    KeyNames names;
    std::string error;
    // The first frame line matches case 0. At the end, wait 2 gives frame 7, with the wheel and
    // Enter, and the empty frame 8.
    ASSERT_TRUE(InputScript::ScriptToRecording("frame\n"
                                               "key down a\nframe\n"
                                               "text \"hi\"\nframe\n"
                                               "key up A\nkey down vk_shift\nframe\n"
                                               "mouse down left 30 40\nframe\n"
                                               "mouse move 50 60\nmouse up left 50 60\nkey up vk_shift\nframe\n"
                                               "wheel up\nkey press vk_enter\nwait 2\n",
                                               scripted.c_str(), &error))
        << error;
    const std::string a = ReadFile(live), b = ReadFile(scripted);
    ASSERT_EQ(a.size(), 8u * IO_RECORD_FRAME_SIZE);
    EXPECT_TRUE(a == b) << "first difference (live, scripted): " << FirstDifference(a, b);
    // The script's recording shows what it says: the pointer on the screen where it is in the window.
    auto word = [&](int frame, size_t offset) {
        int32_t v;
        // Copied out because an offset such as 3018 is not a multiple of 4, so the word may not be
        // aligned for a direct read.
        std::memcpy(&v, b.data() + size_t(frame - 1) * IO_RECORD_FRAME_SIZE + offset, 4);
        return v;
    };
    EXPECT_EQ(word(5, 3018), 30);
    EXPECT_EQ(word(5, 3022), 40);
    EXPECT_EQ(word(6, 3018), 50);
    // The index counts from 0 here: 3 is frame 4, where Shift went down. Index 6 below is frame 7,
    // whose first byte is the low half of the last character.
    EXPECT_EQ(b[size_t(3) * IO_RECORD_FRAME_SIZE + KeyDownAt(160)], 1) << "left Shift with the generic key";
    EXPECT_EQ(b[size_t(6) * IO_RECORD_FRAME_SIZE], 13) << "Enter types its character";
}

// The recorded screen position is the window's corner plus the pointer within it: 100 + 5 = 105
// and -20 + 6 = -14. The second frame moves the window alone, to 0,0, and the position becomes 5,6
// without another mouse line.
TEST(InputScript, AWindowLineMovesTheCursorsScreenPosition) {
    char pattern[] = "/tmp/vimble_script_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string file = std::string(pattern) + "/w.rec";
    std::string error;
    ASSERT_TRUE(InputScript::ScriptToRecording("window 100 -20\nmouse move 5 6\nframe\nwindow 0 0\nframe\n",
                                               file.c_str(), &error))
        << error;
    const std::string bytes = ReadFile(file);
    std::system(("rm -rf '" + std::string(pattern) + "'").c_str());
    ASSERT_EQ(bytes.size(), 2u * IO_RECORD_FRAME_SIZE);
    int32_t v[4];
    std::memcpy(v, bytes.data() + 3018, 8);
    std::memcpy(v + 2, bytes.data() + IO_RECORD_FRAME_SIZE + 3018, 8);
    EXPECT_EQ(v[0], 105);
    EXPECT_EQ(v[1], -14);
    EXPECT_EQ(v[2], 5);
    EXPECT_EQ(v[3], 6);
    EXPECT_FALSE(InputScript::ScriptToRecording("window 1 y\n", file.c_str(), &error));
    EXPECT_EQ(error, "line 1: window x y");
}

// A recording played back gives the game the cursor's screen position it
// holds, in frame 1 (the first room's creation included) as in every other
// frame. The game read the system's pointer instead, 0,0 without a display.
TEST(InputScript, PlaybackGivesTheRecordedCursorPositionFromTheFirstFrame) {
    TempFolder folder;
    // Room creation runs ahead of the first step, so it sets the counter the step uses and prints
    // the position at the earliest moment. The step raises the counter and ends the game in its
    // third run.
    WriteFile(folder / "room.txt", std::string("global.n = 1 show_debug_message(\"create \" + "
                                                "string(display_mouse_get_x()) + \",\" + string(display_mouse_get_y()))"));
    WriteFile(folder / "step.txt",
              std::string("show_debug_message(\"step \" + string(global.n) + \" \" + string(display_mouse_get_x()) + "
                          "\",\" + string(display_mouse_get_y())) global.n += 1 if (global.n > 3) game_end()"));
    const std::string game = WrittenGame(folder,
                                         "[general]\ndisplay_name = \"CursorGame\"\nroom_order = only\n"
                                         "[code]\nvns_Object_obj_Step_0 text=\"step.txt\"\n"
                                         "vns_Room_only_Create text=\"room.txt\"\n"
                                         "[objects]\nobj events=Step\n"
                                         "[rooms]\nonly creation=vns_Room_only_Create instance=0,0,obj\n",
                                         "game.win");
    ASSERT_NE(game, "");
    std::string error;
    // The window at 57,33 plus the pointer at 10,12 gives 67,45 in frame 1; the pointer at 20,22
    // gives 77,55 from frame 2 on.
    ASSERT_TRUE(InputScript::ScriptToRecording("window 57 33\nmouse move 10 12\nframe\nmouse move 20 22\nwait 3\n",
                                               (folder / "cursor.rec").c_str(), &error))
        << error;
    const ProgramRun run =
        RunProgram(VIMBLE_EXE, {"-game", game, "-playback", folder / "cursor.rec"}, folder.Path(),
                   {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "VIMBLE_UNATTENDED=1"}, nullptr);
    ASSERT_FALSE(run.timedOut) << run.err;
    EXPECT_TRUE(run.ExitedWith(0)) << run.status << "\n" << run.err;
    size_t at = 0;
    for (const char* line : {"create 67,45\n", "step 1 67,45\n", "step 2 77,55\n", "step 3 77,55\n"}) {
        // Each search starts where the last line was found, so the lines must also appear in this
        // order. Once one is missing, at no longer holds a position to go on from, hence the
        // break.
        at = run.out.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << run.out;
        if (at == std::string::npos) break;
    }
}

TEST_F(Playback, IndependentRecordPastItsEndKeepsTheKeyHeld) {
    const std::string file = dir + "/py.rec";
    const std::string script = std::string(VIMBLE_SOURCE_DIR) + "/tests/fixtures/input_record.py";
    // The file comes from a writer outside the program, so a mistake made alike in recording and
    // playback would show here. The test needs python3 on the path.
    ASSERT_EQ(std::system(("python3 '" + script + "' '" + file + "' 65 1").c_str()), 0);
    std::vector<std::string> seen;
    g_step = nullptr;
    EXPECT_TRUE(Runner_OpenGame(&code, ("-playback " + file).c_str()));
    for (int f = 0; f < 4; ++f) {
        IO_OnKeyDown(66, false);  // real keys never reach the game
        Runner_StepFrames(1);
        // The digits are A down, A pressed, A released and B down. Past the recorded frame A stays
        // down, its pressed flag has run out and no release is made up, so 1100 is followed by
        // 1000.
        seen.push_back(std::to_string(IO_KeyDown(65)) + std::to_string(IO_KeyPressed(65)) +
                       std::to_string(IO_KeyReleased(65)) + std::to_string(IO_KeyDown(66)));
    }
    const int x = g_Input.mouse[0].x;
    Runner_CloseGame();
    EXPECT_EQ(seen, (std::vector<std::string>{"1100", "1000", "1000", "1000"}));
    EXPECT_EQ(x, 7) << "device 0 moves to the recorded pointer";
}

TEST_F(Playback, PlaybackWinsAndAnUnopenableRecordingLeavesTheRunGoing) {
    const std::string a = dir + "/a.rec", b = dir + "/b.rec";
    const std::string script = std::string(VIMBLE_SOURCE_DIR) + "/tests/fixtures/input_record.py";
    ASSERT_EQ(std::system(("python3 '" + script + "' '" + b + "' 65 2").c_str()), 0);
    // With both switches given, playback is used and no recording is written; FileSize returns -1
    // for a file it cannot open.
    auto frames = Run("-record " + a + " -playback " + b, 2);
    EXPECT_EQ(FileSize(a), -1) << "a is never created";
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1][2052 + 8 + 65], 1) << "b played";
    // The folder does not exist, so the recording cannot be opened; the game must still run its
    // three frames.
    auto going = Run("-record " + dir + "/no/such/folder.rec", 3);
    EXPECT_EQ(going.size(), 3u);
}

TEST_F(Playback, UnterminatedStringIsCutAndRandomRecordsAreSafe) {
    const std::string file = dir + "/u.rec";
    const std::string script = std::string(VIMBLE_SOURCE_DIR) + "/tests/fixtures/input_record.py";
    ASSERT_EQ(std::system(("python3 '" + script + "' '" + file + "' --unterminated").c_str()), 0);
    std::string text;
    g_step = [&] { text = IO_GetKeyboardString(); };
    EXPECT_TRUE(Runner_OpenGame(&code, ("-playback " + file).c_str()));
    Runner_StepFrames(1);
    Runner_CloseGame();
    // The string block has room for 1025 units. When it arrives without a terminator the last unit
    // is given up for one, which leaves 1024 characters.
    EXPECT_EQ(text, std::string(1024, 'x'));

    // A fixed seed repeats the same junk from run to run, so a failure can be reproduced.
    std::srand(15);
    // The sizes lie around the record's 3034 bytes: less than one record, one byte short, one byte
    // over, and 9000, which is two records and part of a third.
    for (size_t size : {1u, 100u, 3033u, 3035u, 9000u}) {
        std::vector<uint8_t> junk(size);
        for (uint8_t& byte : junk) byte = static_cast<uint8_t>(std::rand());
        WriteFile(dir + "/junk.rec", std::string(junk.begin(), junk.end()));
        // The string is also read before each step, so its conversion meets the random units. No
        // particular content is expected, just that the three steps run.
        auto frames = Run("-playback " + dir + "/junk.rec", 3, [](int) { IO_GetKeyboardString(); });
        EXPECT_EQ(frames.size(), 3u) << size;
    }
}

}  // namespace
