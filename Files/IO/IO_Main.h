// Keyboard and mouse state: the raw side written by the window's message
// handlers and the engine side that the frame latches from it and the game reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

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
// device-0 mouse state cleared, the keyboard map set to the identity, the
// recording or playback file of the command line opened and the 128 virtual
// keys made.
void IO_Init();
// Shutdown: the gamepads, the recording or playback file and the virtual keys go.
void IO_End();

// Once per frame: drops last frame's one-frame flags, then either plays back a
// recorded frame or latches the raw side, polls the gamepads and tests the
// virtual keys; then records the frame when recording.
void IO_Update();
// Raw side -> engine side. Only IO_Update calls it.
void IO_LatchRawInput();
// Where the latch takes the system cursor's screen position from. Null (the
// default): SDL's, once its video runs; until then the last value stays.
// Scripted input, which has no window, answers with its own.
using IO_CursorQuery = void (*)(int* x, int* y);
void IO_SetCursorQuery(IO_CursorQuery query);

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

// --- Input recording and playback --------------------------------------------
// A frame record: 17 blocks of the engine state back to back, little-endian.
constexpr int IO_RECORD_FRAME_SIZE = 3034;

extern bool IO_Recording;  // "-record" was chosen (and no playback)
extern bool IO_PlayingBack;
// The open recording or playback file (unbuffered), or null.
extern FILE* IO_RecordFile;

// The current engine state as one frame record.
void IO_EncodeFrame(uint8_t out[IO_RECORD_FRAME_SIZE]);
// A frame record of size bytes (a short one fills only the blocks it holds
// whole) into the engine state. A keyboard string without its terminator is
// cut at its last unit; device 0 moves to the recorded frame pointer.
void IO_DecodeFrame(const uint8_t* record, size_t size);
// Writes the current frame and flushes; nothing without a file.
void IO_RecordFrame();
// Reads the next frame into the engine state; nothing without a file or at
// its end.
void IO_PlaybackFrame();
// Opens the file for recording (created or truncated) or for playback; a file
// still open is closed first. Playback wins over recording. A name that
// cannot be opened leaves no file and the flag set.
void IO_OpenRecording(const char* name, bool playback);
void IO_CloseRecording();

// --- Virtual keys --------------------------------------------------------------
constexpr int IO_VIRTUAL_KEY_SLOTS = 128;
// Only this many slots can react: the touch mask is one 32-bit word.
constexpr int IO_VIRTUAL_KEY_TOUCHABLE = 32;
constexpr int32_t IO_VIRTUAL_KEYS_MARKER = 851;

constexpr int16_t VIRTUAL_KEY_USED = 0x1;
constexpr int16_t VIRTUAL_KEY_VISIBLE = 0x2;

struct VirtualKey {
    int16_t flags;
    int16_t index;  // the slot; handles are index + 1
    int32_t x, y, right, bottom, width, height;  // GUI coordinates
    int32_t u, v;
    int32_t key;     // 0..255; 0 drives `button` instead
    int32_t button;  // 1..3 of device 0
};
static_assert(sizeof(VirtualKey) == 44, "a virtual key is a 44-byte record");

extern VirtualKey* g_VirtualKeys;  // IO_VIRTUAL_KEY_SLOTS records, or null
extern int32_t g_VirtualKeyCount;
extern char* g_VirtualKeyTexture;  // the options file's TEXTURE (managed), or null

class IniFile;
class IBuffer;

void IO_CreateVirtualKeys();
void IO_FreeVirtualKeys();
// Section "IO_VIRTUAL_BUTTONS" and its "IO_BUTTON_%d" sections of "options.ini".
void IO_ReadVirtualButtons(IniFile* ini);
// The platform's own options hook; this platform has none.
void IO_ReadPlatformOptions(IniFile* ini);
// The first free slot, or -1.
int IO_FindFreeVirtualKey();
void IO_DeleteVirtualKey(int index);
void IO_DeleteAllVirtualKeys();
void IO_TestVirtualKeys();
// The visible keys as opaque white rectangles in the overlay's drawing state,
// once per main-loop turn after the frame's drawing (nothing without a device).
void IO_DrawVirtualKeys();
// The saved-game block: marker, count, count records.
void IO_SaveVirtualKeys(IBuffer* buffer);
// False with nothing changed for another marker, a count above the table's 128
// slots or a block shorter than its count says.
bool IO_LoadVirtualKeys(IBuffer* buffer);
// The GUI size the keys are placed in: the game's GUI size, or the back
// buffer's while none is set.
void IO_GetVirtualKeySpace(float* guiWidth, float* guiHeight);
// A key's rectangle in window pixels (single precision).
void IO_VirtualKeyWindowRect(const VirtualKey& key, float* left, float* top, float* right, float* bottom);
