// Keyboard and mouse state: the raw side written by the window's message
// handlers and the engine side that the frame latches from it and the game reads.
#pragma once

#include <cstdint>

constexpr int IO_KEY_COUNT = 256;
constexpr int IO_MOUSE_DEVICES = 10;
constexpr int IO_KEYBOARD_STRING_UNITS = 1025;
constexpr int IO_POINTER_RECORDS = 128;

struct PointerInput {
    uint32_t state;  // bit 31 while down
    int32_t x, y;
    uint32_t reserved[2];
};

struct MouseDeviceState {
    int32_t button;      // mouse_button, 0 none
    int32_t lastButton;  // mouse_lastbutton
    uint8_t down[3], pressed[3], released[3];
    uint8_t wheelUp, wheelDown;
    int32_t x, y;
};

struct KeyboardState {
    uint8_t down[IO_KEY_COUNT], pressed[IO_KEY_COUNT], released[IO_KEY_COUNT];
    int32_t key;        // keyboard_key
    int32_t lastKey;    // keyboard_lastkey
    uint16_t lastChar;  // keyboard_lastchar
    uint16_t string[IO_KEYBOARD_STRING_UNITS];
};

struct InputState {
    KeyboardState keys;
    int32_t keyMap[IO_KEY_COUNT];
    MouseDeviceState mouse[IO_MOUSE_DEVICES];
    int32_t framePointerX, framePointerY;
    int32_t cursorScreenX, cursorScreenY;
    PointerInput pointers[IO_POINTER_RECORDS];
    bool firstLatch;
};

struct RawInputState {
    KeyboardState keys;
    MouseDeviceState mouse;  // device 0
    PointerInput pointers[IO_POINTER_RECORDS];
};

extern InputState g_Input;
extern RawInputState g_RawInput;
extern int32_t g_KeyboardStringCount;  // units stored, shared by both sides

// Keyboard string, keyboard and device 0's buttons and wheel cleared on both sides.
void IO_Clear();
// keyboard_key, keyboard_lastkey, keyboard_lastchar and all key arrays cleared on both sides.
void IO_ClearKeyboard();

// Start-up of the input module ("IO Init"): the pointer block, the keyboard and
// device-0 mouse state cleared, the keyboard map set to the identity.
void IO_Init();

// Once per frame: drops last frame's one-frame flags, then latches the raw side.
void IO_Update();
// Raw side -> engine side. Only IO_Update calls it.
void IO_LatchRawInput();

// --- Raw side, written by the window procedure -------------------------------
// code is a virtual-key code before the keyboard map; repeat when the key was
// already down (auto-repeat).
void IO_OnKeyDown(int code, bool repeat);
// modifiers (Shift, Alt, Ctrl) are accepted and not used.
void IO_OnKeyUp(int code, int modifiers);
// One UTF-16 unit from a character message.
void IO_OnChar(uint16_t c);
// handled (may be null) is set to 1: the message needs no default handling.
void IO_OnWheelUp(int* handled);
void IO_OnWheelDown(int* handled);
// Device 0's position in client coordinates.
void IO_OnMouseMove(int x, int y);
// Button b 1..3 (left, right, middle) at client position x, y; the left button
// also drives pointer record 0.
void IO_OnButtonDown(int b, int x, int y);
void IO_OnButtonUp(int b, int x, int y);

// --- Keyboard (engine side unless said otherwise) ----------------------------
bool IO_KeyDown(int k);
bool IO_KeyPressed(int k);
bool IO_KeyReleased(int k);
int IO_GetKey();
void IO_SetKey(int k);
int IO_GetLastKey();
// Both sides; the raw held key becomes 0 so the next latch reports none.
void IO_SetLastKey(int k);
uint16_t IO_GetLastChar();
void IO_SetLastChar(char c);
// UTF-8 in a module buffer that the next call overwrites.
const char* IO_GetKeyboardString();
// At most 1024 characters; null or "" empties it. Both sides.
void IO_SetKeyboardString(const char* text);
// Down, pressed and released of k on both sides.
void IO_ClearKey(int k);
int IO_GetKeyMap(int k);
void IO_SetKeyMap(int k, int v);

// --- Mouse: button b 1..3, device d 0..9 -------------------------------------
bool IO_ButtonDown(int b, int d);
bool IO_ButtonPressed(int b, int d);
bool IO_ButtonReleased(int b, int d);
int IO_GetButton(int d);
int IO_GetLastButton(int d);
void IO_SetButton(int b, int d);
void IO_SetLastButton(int b, int d);
bool IO_WheelUp(int d);
bool IO_WheelDown(int d);
// Down, pressed and released of b on d; device 0 also on the raw side.
void IO_ClearButton(int b, int d);
