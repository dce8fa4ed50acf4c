// The keyboard, mouse and joystick built-ins ("Interaction.." group of the
// built-in registration); the dialog, file-dialog, highscore and splash
// built-ins join the same group.
#pragma once

#include "Files/Variable/Variable_Value.h"
#include "Platform/Convert.h"

// Copies the start-up caption into the window caption, then registers the group.
void InitInteractionFunctions();

// Key k (0 vk_nokey, 1 vk_anykey, 2..255 a key) on the engine's down array;
// the direct entry of compiled game code.
bool KeyboardCheck(int key);
bool KeyboardCheckPressed(int key);
bool KeyboardCheckReleased(int key);

// Button b of mouse device d: 0 none of 1..3 held, -1 any, 1..3 that button;
// anything else false.
bool MouseCheckButton(int button, int device);
bool MouseCheckButtonPressed(int button, int device);
bool MouseCheckButtonReleased(int button, int device);

// A real argument as the built-ins take integers: narrowed to single
// precision, then rounded half to even.
int Function_RoundArgumentOf(const ScriptValue* args, int i);
inline int Function_RoundArgument(const ScriptValue* args, int i) {
    // A plain real, what nearly every argument is, is read here.
    if (args[i].kind == VALUE_REAL) return Convert_RoundToInt32(static_cast<float>(args[i].real));
    return Function_RoundArgumentOf(args, i);
}

// Set by device_mouse_dbclick_enable; nothing reads it.
extern bool g_MouseDoubleClickEnabled;
