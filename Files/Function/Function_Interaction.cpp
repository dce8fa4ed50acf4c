/*
 * Answers game code's questions about keys, mouse buttons and the wheel, and lets it clear, remap
 * or wait for input. The checks read the flags in g_Input through two shared helpers that also
 * handle the "none" and "any" codes. The waits instead watch the last key or button in g_RawInput
 * while pumping window events themselves, because the calling code does not return until they
 * finish. InitInteractionFunctions registers these built-ins and calls the initialisers of the
 * related groups: joystick, dialogs, high scores and splash.
 */
#include "Files/Function/Function_Interaction.h"

#include <SDL.h>

#include <cstring>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Function.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Function/Function_InteractionDialog.h"
#include "Files/Function/Function_InteractionScore.h"
#include "Files/Function/Function_InteractionSplash.h"
#include "Files/Function/Linux/Function_InteractionM.h"
#include "Files/IO/IO_Main.h"
#include "Files/Runner/Runner_IFF.h"
#include "Files/Runner/Runner_Main.h"
#include "Platform/Convert.h"
#include "System/Dialog/Dialog.h"
#include "System/Window/Window.h"

bool g_MouseDoubleClickEnabled = false;

namespace {

// Key 0 asks whether no key is flagged and key 1 whether any is; from 2 up the code indexes its
// own flag. A negative code or one at or past IO_KEY_COUNT gives false, without reading outside
// the table.
bool CheckKey(const uint8_t* flags, int key) {
    if (key == 0 || key == 1) {
        // Eight flags a step: game code asks this every frame, mostly of an empty table.
        static_assert(IO_KEY_COUNT % 8 == 0, "whole words of flags");
        uint64_t any = 0;
        for (int k = 0; k < IO_KEY_COUNT; k += 8) {
            uint64_t word;
            // Copying instead of casting the pointer keeps this valid for a byte table of any
            // alignment.
            std::memcpy(&word, flags + k, sizeof word);
            any |= word;
        }
        return key == 0 ? any == 0 : any != 0;
    }
    return key >= 2 && key < IO_KEY_COUNT && flags[key];
}

// Button 0 means none of the three, -1 means any of them, and 1 to 3 name one; other numbers give
// false. The flag function chooses between down, pressed and released.
bool CheckButton(bool (*flag)(int, int), int button, int device) {
    if (button == 0 || button == -1) {
        bool any = flag(1, device) || flag(2, device) || flag(3, device);
        return button == 0 ? !any : any;
    }
    return button >= 1 && button <= 3 && flag(button, device);
}

void SetBool(ScriptValue* result, bool value) { ScriptValue_InitReal(result, value ? 1.0 : 0.0); }

// Waits, pumping the window's events every 50 ms, until done says so. A quit
// ends the wait too, and so does a missing event queue (nothing could arrive).
template <typename Done>
void WaitFor(Done done) {
    if (!SDL_WasInit(SDL_INIT_EVENTS)) return;
    // Only a change from running to stopped ends the wait. If the game was not running at the
    // start, this test never fires and done alone decides.
    const uint8_t running = GameRunning;
    for (;;) {
        ProcessMessages();
        // Tested straight after pumping, so input that was already queued ends the wait without a
        // 50 ms sleep.
        if (done() || (running && !GameRunning)) return;
        SDL_Delay(50);
    }
}

// An unattended run (decided as for dialogs) has nobody to press anything: the
// wait would never end, so it ends at once and says so.
bool NobodyToWaitFor(const char* name, const char* what) {
    if (!Dialog_Unattended()) return false;
    g_TraceConsole->Output("%s: unattended run, not waiting for %s\n", name, what);
    return true;
}

void F_KeyboardCheck(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    SetBool(result, KeyboardCheck(Function_RoundArgument(args, 0)));
}
void F_KeyboardCheckPressed(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    SetBool(result, KeyboardCheckPressed(Function_RoundArgument(args, 0)));
}
void F_KeyboardCheckReleased(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    SetBool(result, KeyboardCheckReleased(Function_RoundArgument(args, 0)));
}
void F_KeyboardGetMap(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    ScriptValue_InitReal(result, IO_GetKeyMap(Function_RoundArgument(args, 0)));
}
void F_KeyboardSetMap(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    IO_SetKeyMap(Function_RoundArgument(args, 0), Function_RoundArgument(args, 1));
}
void F_KeyboardUnsetMap(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    // Mapping each key to itself undoes every remapping.
    for (int k = 0; k < IO_KEY_COUNT; ++k) IO_SetKeyMap(k, k);
}
void F_KeyboardClear(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    const int key = Function_RoundArgument(args, 0);
    // Events already queued are handled before the clear, so that they cannot arrive after it and
    // set the key again.
    ProcessMessages();
    IO_ClearKey(key);
}
void F_KeyboardWait(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    // Reset before the wait, which ends as soon as a last key is present; a key from earlier must
    // not count.
    IO_SetLastKey(0);
    if (NobodyToWaitFor("keyboard_wait", "a key")) return;
    WaitFor([] { return g_RawInput.keys.lastKey != 0; });
}
void F_MouseCheckButton(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    SetBool(result, MouseCheckButton(Function_RoundArgument(args, 0), 0));
}
void F_MouseCheckButtonPressed(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    SetBool(result, MouseCheckButtonPressed(Function_RoundArgument(args, 0), 0));
}
void F_MouseCheckButtonReleased(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    SetBool(result, MouseCheckButtonReleased(Function_RoundArgument(args, 0), 0));
}
void F_MouseWheelUp(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    SetBool(result, IO_WheelUp(0));
}
void F_MouseWheelDown(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    SetBool(result, IO_WheelDown(0));
}
void F_MouseClear(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue* args) {
    const double value = Argument_GetReal(args, 0);
    ProcessMessages();
    // Truncated, not rounded, for this test: -1.9 still means all three buttons, though rounding
    // would give -2.
    if (Convert_TruncToInt32(value) == -1) {
        for (int b = 1; b <= 3; ++b) IO_ClearButton(b, 0);
    } else {
        IO_ClearButton(Function_RoundArgument(args, 0), 0);
    }
}
void F_MouseWait(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    // Both copies are reset: the wait watches the raw one, and the game's own must not keep
    // showing the earlier button.
    g_Input.mouse[0].lastButton = 0;
    g_RawInput.mouse.lastButton = 0;
    if (NobodyToWaitFor("mouse_wait", "a mouse button")) return;
    WaitFor([] { return g_RawInput.mouse.lastButton != 0; });
}
void F_IoClear(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue*) {
    ProcessMessages();
    IO_Clear();
}
void F_IoHandle(ScriptValue*, CObjectInstance*, CObjectInstance*, int, ScriptValue*) { ProcessMessages(); }
void F_DeviceMouseDbclickEnable(ScriptValue*, CObjectInstance*, CObjectInstance*, int argc, ScriptValue* args) {
    // A different argument count or a value that is not a real leaves the setting alone. Exactly
    // 0.5 counts as off.
    if (argc == 1 && ScriptValue_Kind(args[0]) == VALUE_REAL) g_MouseDoubleClickEnabled = args[0].real > 0.5;
}

}  // namespace

// Goes through single precision before rounding, so 2.5 gives 2, and 16777217, which a float
// cannot hold, gives 16777216.
int Function_RoundArgumentOf(const ScriptValue* args, int i) {
    return Convert_RoundToInt32(static_cast<float>(Argument_GetReal(args, i)));
}

// These three differ only in the flag table they pass, so the codes 0 and 1 work alike for down,
// pressed and released.
bool KeyboardCheck(int key) { return CheckKey(g_Input.keys.down, key); }
bool KeyboardCheckPressed(int key) { return CheckKey(g_Input.keys.pressed, key); }
bool KeyboardCheckReleased(int key) { return CheckKey(g_Input.keys.released, key); }

// The same button rules apply for each device; the built-ins above always ask about device 0.
bool MouseCheckButton(int button, int device) { return CheckButton(IO_ButtonDown, button, device); }
bool MouseCheckButtonPressed(int button, int device) { return CheckButton(IO_ButtonPressed, button, device); }
bool MouseCheckButtonReleased(int button, int device) { return CheckButton(IO_ButtonReleased, button, device); }

// Compiled code takes built-in indices from the registration order, so entries and the nested
// initialisers must keep their places; a new entry in the middle would shift all that follow.
void InitInteractionFunctions() {
    // Needs the game data's general block to be loaded already, as the caption comes from there.
    Window_SetCaption(g_IFFWad.general.caption);
    Code_Function_Add("keyboard_check", F_KeyboardCheck, 1);
    Code_Function_Add("keyboard_check_pressed", F_KeyboardCheckPressed, 1);
    Code_Function_Add("keyboard_check_released", F_KeyboardCheckReleased, 1);
    InitInteractionFunctionsKeyboardM();
    Code_Function_Add("keyboard_get_map", F_KeyboardGetMap, 1);
    Code_Function_Add("keyboard_set_map", F_KeyboardSetMap, 2);
    Code_Function_Add("keyboard_unset_map", F_KeyboardUnsetMap, 0);
    Code_Function_Add("keyboard_clear", F_KeyboardClear, 1);
    Code_Function_Add("keyboard_wait", F_KeyboardWait, 0);
    Code_Function_Add("mouse_check_button", F_MouseCheckButton, 1);
    Code_Function_Add("mouse_check_button_pressed", F_MouseCheckButtonPressed, 1);
    Code_Function_Add("mouse_check_button_released", F_MouseCheckButtonReleased, 1);
    Code_Function_Add("mouse_wheel_up", F_MouseWheelUp, 0);
    Code_Function_Add("mouse_wheel_down", F_MouseWheelDown, 0);
    Code_Function_Add("mouse_clear", F_MouseClear, 1);
    Code_Function_Add("mouse_wait", F_MouseWait, 0);
    Code_Function_Add("io_clear", F_IoClear, 0);
    Code_Function_Add("io_handle", F_IoHandle, 0);
    Code_Function_Add("device_mouse_dbclick_enable", F_DeviceMouseDbclickEnable, 0);
    InitInteractionFunctionsJoystickM();
    InitDialogFunctions();
    InitInteractionFunctionsFileDialogM();
    InitHighscoreFunctions();
    InitSplashFunctions();
}
