#include "Files/Function/Linux/Function_InteractionM.h"

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Function/Function_InteractionSplash.h"
#include "Platform/Convert.h"
#include "System/Joystick/Joystick.h"
#include "System/Keyboard/Keyboard.h"

namespace {

using Args = ScriptValue*;

void F_KeyboardCheckDirect(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    const int key = Convert_TruncToInt32(Argument_GetReal(args, 0));
    ScriptValue_InitReal(result, GetAsyncKeyState(key) != 0 ? 1.0 : 0.0);
}

void F_KeyboardGetNumlock(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args) {
    ScriptValue_InitReal(result, GetKeyState(VK_NUMLOCK) > 0 ? 1.0 : 0.0);
}

void F_KeyboardSetNumlock(ScriptValue*, CObjectInstance*, CObjectInstance*, int, Args args) {
    const bool wanted = Argument_GetReal(args, 0) >= 0.5;
    const bool current = GetKeyState(VK_NUMLOCK) >= 1;
    if (wanted == current) return;
    keybd_event(VK_NUMLOCK, 0x45, 0, 0);
    keybd_event(VK_NUMLOCK, 0x45, KEYEVENTF_KEYUP, 0);
}

void F_KeyboardKeyPress(ScriptValue*, CObjectInstance*, CObjectInstance*, int, Args args) {
    keybd_event(static_cast<uint8_t>(Function_RoundArgument(args, 0)), 0, 0, 0);
}

void F_KeyboardKeyRelease(ScriptValue*, CObjectInstance*, CObjectInstance*, int, Args args) {
    keybd_event(static_cast<uint8_t>(Function_RoundArgument(args, 0)), 0, KEYEVENTF_KEYUP, 0);
}

// Joystick 2 is the system's second; every other number the first.
uint32_t StickOf(const ScriptValue* args) {
    return Function_RoundArgument(args, 0) == 2 ? JOYSTICKID2 : JOYSTICKID1;
}

void F_JoystickExists(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    JOYINFO info;
    ScriptValue_InitReal(result, joyGetPos(StickOf(args), &info) == JOYERR_NOERROR ? 1.0 : 0.0);
}

void F_JoystickName(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    JOYCAPSA caps;
    const bool ok = joyGetDevCapsA(StickOf(args), &caps) == JOYERR_NOERROR;
    if (ok) caps.szPname[sizeof caps.szPname - 1] = 0;
    ScriptValue_InitString(result, ok ? caps.szPname : "");
}

template <uint32_t JOYCAPSA::*Field>
void F_JoystickCaps(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    JOYCAPSA caps;
    const bool ok = joyGetDevCapsA(StickOf(args), &caps) == JOYERR_NOERROR;
    ScriptValue_InitReal(result, ok ? static_cast<double>(caps.*Field) : 0.0);
}

void F_JoystickHasPov(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    JOYCAPSA caps;
    const bool ok = joyGetDevCapsA(StickOf(args), &caps) == JOYERR_NOERROR;
    ScriptValue_InitReal(result, ok && caps.wCaps != 0 ? 1.0 : 0.0);
}

void F_JoystickCheckButton(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    const uint32_t stick = StickOf(args);
    const int button = Function_RoundArgument(args, 1);
    JOYINFOEX info{};
    info.dwSize = sizeof info;
    info.dwFlags = JOY_RETURNBUTTONS;
    bool down = false;
    if (button >= 1 && button <= 32 && joyGetPosEx(stick, &info) == JOYERR_NOERROR)
        down = (info.dwButtons >> (button - 1)) & 1;
    ScriptValue_InitReal(result, down ? 1.0 : 0.0);
}

// One axis of the extended query, scaled to about -1..+1.
template <uint32_t Flag, uint32_t JOYINFOEX::*Field>
void F_JoystickPos(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    JOYINFOEX info{};
    info.dwSize = sizeof info;
    info.dwFlags = Flag;
    double value = 0.0;
    if (joyGetPosEx(StickOf(args), &info) == JOYERR_NOERROR)
        value = static_cast<float>(static_cast<float>(info.*Field) / 32767.0f) - 1.0f;
    ScriptValue_InitReal(result, value);
}

void F_JoystickPov(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    JOYINFOEX info{};
    info.dwSize = sizeof info;
    info.dwFlags = JOY_RETURNPOV;
    double degrees = -1.0;
    if (joyGetPosEx(StickOf(args), &info) == JOYERR_NOERROR) {
        degrees = info.dwPOV / 100.0;
        if (degrees > 360.0) degrees = -1.0;
    }
    ScriptValue_InitReal(result, degrees);
}

void F_JoystickDirection(ScriptValue* result, CObjectInstance*, CObjectInstance*, int, Args args) {
    JOYINFO info;
    int key = 101;  // vk_numpad5: centred
    if (joyGetPos(StickOf(args), &info) == JOYERR_NOERROR) {
        const int row = info.wYpos < 20000 ? 6 : info.wYpos <= 44000 ? 3 : 0;
        key = row + (info.wXpos < 20000 ? 97 : info.wXpos <= 44000 ? 98 : 99);
    }
    ScriptValue_InitReal(result, key);
}

}  // namespace

void InitInteractionFunctionsKeyboardM() {
    Code_Function_Add("keyboard_check_direct", F_KeyboardCheckDirect, 1);
    Code_Function_Add("keyboard_get_numlock", F_KeyboardGetNumlock, 0);
    Code_Function_Add("keyboard_set_numlock", F_KeyboardSetNumlock, 1);
    Code_Function_Add("keyboard_key_press", F_KeyboardKeyPress, 1);
    Code_Function_Add("keyboard_key_release", F_KeyboardKeyRelease, 1);
}

void InitInteractionFunctionsJoystickM() {
    Code_Function_Add("joystick_exists", F_JoystickExists, 1);
    Code_Function_Add("joystick_name", F_JoystickName, 1);
    Code_Function_Add("joystick_axes", F_JoystickCaps<&JOYCAPSA::wNumAxes>, 1);
    Code_Function_Add("joystick_buttons", F_JoystickCaps<&JOYCAPSA::wNumButtons>, 1);
    Code_Function_Add("joystick_has_pov", F_JoystickHasPov, 1);
    Code_Function_Add("joystick_direction", F_JoystickDirection, 1);
    Code_Function_Add("joystick_check_button", F_JoystickCheckButton, 2);
    Code_Function_Add("joystick_xpos", F_JoystickPos<JOY_RETURNX, &JOYINFOEX::dwXpos>, 1);
    Code_Function_Add("joystick_ypos", F_JoystickPos<JOY_RETURNY, &JOYINFOEX::dwYpos>, 1);
    Code_Function_Add("joystick_zpos", F_JoystickPos<JOY_RETURNZ, &JOYINFOEX::dwZpos>, 1);
    Code_Function_Add("joystick_rpos", F_JoystickPos<JOY_RETURNR, &JOYINFOEX::dwRpos>, 1);
    Code_Function_Add("joystick_upos", F_JoystickPos<JOY_RETURNU, &JOYINFOEX::dwUpos>, 1);
    Code_Function_Add("joystick_vpos", F_JoystickPos<JOY_RETURNV, &JOYINFOEX::dwVpos>, 1);
    Code_Function_Add("joystick_pov", F_JoystickPov, 1);
}

// Nothing here plays videos or shows splash images and texts: the game goes on
// as if they had been shown.
bool Platform_ShowVideo(const char*, bool) { return true; }
bool Platform_ShowImage(const char*, int) { return true; }
bool Platform_ShowText(const char*, int) { return true; }
