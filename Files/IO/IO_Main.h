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
