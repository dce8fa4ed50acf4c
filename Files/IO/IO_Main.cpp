/*
 * Turns window input events into a per-frame snapshot that the game can query. The IO_On handlers
 * write into g_RawInput as events arrive. Once a frame IO_Update drops the one-frame flags in
 * g_Input and refills it, either from a recorded frame or from IO_LatchRawInput, the gamepads and
 * the virtual keys. The accessors at the end work on g_Input, so their answers hold still between
 * two updates unless a setter or a clear steps in. A change that has to outlast the next latch
 * must go to both sides, because the latch overwrites the engine's held state with the raw one.
 */
#include "Files/IO/IO_Main.h"

#include <SDL.h>

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/Run/Run_Command.h"

// The identity map and firstLatch are in place without IO_Init, so a key handled before start-up
// already maps to itself. IO_Init does not set firstLatch again.
InputState g_Input = [] {
    InputState s{};
    for (int k = 0; k < IO_KEY_COUNT; ++k) s.keyMap[k] = k;
    s.firstLatch = true;
    return s;
}();
RawInputState g_RawInput{};
int32_t g_KeyboardStringCount = 0;

namespace {
// The typed string is left alone here. IO_ClearKeyboard therefore keeps the text, and IO_Clear
// empties it separately.
void ClearKeys(KeyboardState& k) {
    std::memset(k.down, 0, sizeof k.down);
    std::memset(k.pressed, 0, sizeof k.pressed);
    std::memset(k.released, 0, sizeof k.released);
    k.key = k.lastKey = 0;
    k.lastChar = 0;
}

// The unsigned cast lets one comparison cover both ends: -1 becomes 4294967295 and fails like 256
// does.
inline bool KeyInRange(int k) { return static_cast<unsigned>(k) < IO_KEY_COUNT; }
inline bool DeviceInRange(int d) { return static_cast<unsigned>(d) < IO_MOUSE_DEVICES; }
inline bool ButtonInRange(int b) { return b >= 1 && b <= 3; }

// Keyboard map applied; -1 when the key is to be ignored. Codes above 255 map to
// themselves (and so are ignored); a map entry outside 0..255 disables a key.
int MapKey(int code) {
    // With keyMap[65] = 66 a press of 65 is stored as key 66; with keyMap[65] = -1 both its press
    // and its release are dropped.
    int k = KeyInRange(code) ? g_Input.keyMap[code] : code;
    return KeyInRange(k) ? k : -1;
}

IO_CursorQuery s_CursorQuery = nullptr;

// Worst case 3 bytes per unit plus the terminator.
char s_KeyboardStringUtf8[(IO_KEYBOARD_STRING_UNITS - 1) * 3 + 1];

// The position x, y stays, since a cleared mouse is still somewhere.
void ClearButtons(MouseDeviceState& m) {
    m.button = m.lastButton = 0;
    m.wheelUp = m.wheelDown = 0;
    std::memset(m.down, 0, sizeof m.down);
    std::memset(m.pressed, 0, sizeof m.pressed);
    std::memset(m.released, 0, sizeof m.released);
}
}  // namespace

void IO_ClearKeyboard() {
    ClearKeys(g_Input.keys);
    ClearKeys(g_RawInput.keys);
}

void IO_Clear() {
    // The count and both strings must be reset together: IO_OnChar appends at the count, so a
    // stale one would write behind the terminator and the new text would not show.
    g_KeyboardStringCount = 0;
    g_Input.keys.string[0] = 0;
    g_RawInput.keys.string[0] = 0;
    IO_ClearKeyboard();
    ClearButtons(g_Input.mouse[0]);
    ClearButtons(g_RawInput.mouse);
}

void IO_Init() {
    std::memset(g_Input.pointers, 0, sizeof g_Input.pointers);
    IO_Clear();
    for (int k = 0; k < IO_KEY_COUNT; ++k) g_Input.keyMap[k] = k;
    if (g_PlaybackFlag && g_PlaybackFile) IO_OpenRecording(g_PlaybackFile, true);
    else if (g_RecordFlag && g_RecordFile) IO_OpenRecording(g_RecordFile, false);
    else IO_Recording = IO_PlayingBack = false;
    // The options file, read while the game data loads, may have filled it already.
    if (!g_VirtualKeys) IO_CreateVirtualKeys();
}

void IO_End() {
    Gamepad_Quit();
    IO_CloseRecording();
    IO_FreeVirtualKeys();
}

// The order matters. The one-frame flags go first because the latch ORs into them, and the virtual
// keys come after the latch because it replaces the down arrays they add to.
void IO_Update() {
    std::memset(g_Input.keys.pressed, 0, sizeof g_Input.keys.pressed);
    std::memset(g_Input.keys.released, 0, sizeof g_Input.keys.released);
    for (MouseDeviceState& m : g_Input.mouse) {
        m.wheelUp = m.wheelDown = 0;
        std::memset(m.pressed, 0, sizeof m.pressed);
        std::memset(m.released, 0, sizeof m.released);
    }
    // Playback skips the raw side, the gamepads and the virtual keys, as the record already holds
    // the finished frame. Once the file has run out the held keys keep their last values while the
    // pressed and released flags stay cleared.
    if (IO_PlayingBack) {
        IO_PlaybackFrame();
    } else {
        IO_LatchRawInput();
        Gamepad_Update();
        IO_TestVirtualKeys();
    }
    // Recording comes last so that the frame includes what the virtual keys contributed.
    if (IO_Recording) IO_RecordFrame();
}

void IO_SetCursorQuery(IO_CursorQuery query) { s_CursorQuery = query; }

void IO_LatchRawInput() {
    KeyboardState& ek = g_Input.keys;
    KeyboardState& rk = g_RawInput.keys;
    MouseDeviceState& em = g_Input.mouse[0];
    MouseDeviceState& rm = g_RawInput.mouse;

    // Runs for the first latch alone; from then on the raw side is the source and the engine side
    // the copy.
    if (g_Input.firstLatch) {
        // What the game set before its first frame must survive the copy below.
        rk.lastChar = ek.lastChar;
        std::memcpy(rk.string, ek.string, sizeof rk.string);
        rk.lastKey = ek.lastKey;
        rk.key = ek.key;
        std::memcpy(rk.down, ek.down, sizeof rk.down);
        std::memcpy(rk.pressed, ek.pressed, sizeof rk.pressed);
        std::memcpy(rk.released, ek.released, sizeof rk.released);
        rm.lastButton = em.lastButton;
        rm.button = em.button;
        std::memcpy(rm.down, em.down, sizeof rm.down);
        std::memcpy(rm.pressed, em.pressed, sizeof rm.pressed);
        std::memcpy(rm.released, em.released, sizeof rm.released);
        rm.wheelUp = em.wheelUp;
        rm.wheelDown = em.wheelDown;
        g_Input.firstLatch = false;
    }

    if (s_CursorQuery) {
        s_CursorQuery(&g_Input.cursorScreenX, &g_Input.cursorScreenY);
    } else if (SDL_WasInit(SDL_INIT_VIDEO)) {
        // Only meaningful once a video subsystem runs; otherwise the last value stays.
        int cx = 0, cy = 0;
        SDL_GetGlobalMouseState(&cx, &cy);
        g_Input.cursorScreenX = cx;
        g_Input.cursorScreenY = cy;
    }

    em.x = rm.x;
    em.y = rm.y;
    g_Input.framePointerX = rm.x;
    g_Input.framePointerY = rm.y;
    // Record 0 follows the mouse even with no button down. Its state is left as the button
    // handlers set it, so a held pointer moves with the mouse.
    g_RawInput.pointers[0].x = rm.x;
    g_RawInput.pointers[0].y = rm.y;
    g_RawInput.pointers[0].reserved[1] = 0;

    // Held state and last values are plain copies: what the raw side says now replaces what the
    // engine side had.
    ek.lastChar = rk.lastChar;
    std::memcpy(ek.string, rk.string, sizeof ek.string);
    ek.key = rk.key;
    ek.lastKey = rk.lastKey;
    std::memcpy(ek.down, rk.down, sizeof ek.down);
    // Pressed and released are events, so they are merged instead of copied and a flag already set
    // is not lost. A key tapped between two latches arrives with both flags set and down at 0.
    for (int k = 0; k < IO_KEY_COUNT; ++k) {
        ek.pressed[k] |= rk.pressed[k];
        ek.released[k] |= rk.released[k];
    }

    em.button = rm.button;
    em.lastButton = rm.lastButton;
    std::memcpy(em.down, rm.down, sizeof em.down);
    em.wheelUp = rm.wheelUp;
    em.wheelDown = rm.wheelDown;
    for (int b = 0; b < 3; ++b) {
        em.pressed[b] |= rm.pressed[b];
        em.released[b] |= rm.released[b];
    }

    // Events are handed over once. Without this reset a single press would be reported again in
    // the next frame; down is kept because it lasts until the release.
    std::memset(rk.pressed, 0, sizeof rk.pressed);
    std::memset(rk.released, 0, sizeof rk.released);
    rm.wheelUp = rm.wheelDown = 0;
    std::memset(rm.pressed, 0, sizeof rm.pressed);
    std::memset(rm.released, 0, sizeof rm.released);
}

// ---------------------------------------------------------------------------
// Raw side

void IO_OnKeyDown(int code, bool repeat) {
    int k = MapKey(code);
    if (k < 0) return;
    KeyboardState& rk = g_RawInput.keys;
    rk.lastKey = k;
    rk.key = k;
    // Must be tested before down is set below. Auto-repeat, or a second press with no release
    // between, keeps the key down without a new pressed flag.
    if (rk.down[k] != 1 && !repeat) rk.pressed[k] = 1;
    rk.down[k] = 1;
}

void IO_OnKeyUp(int code, int /*modifiers*/) {
    int k = MapKey(code);
    if (k < 0) return;
    KeyboardState& rk = g_RawInput.keys;
    // Another key still held does not become current again.
    if (rk.key == k) rk.key = 0;
    rk.down[k] = 0;
    rk.released[k] = 1;
}

// Stores the unit as the last character, control codes included, and then edits the typed string:
// 8 removes the last unit, other codes below 32 are left out and the rest are appended.
void IO_OnChar(uint16_t c) {
    KeyboardState& rk = g_RawInput.keys;
    rk.lastChar = c;
    int32_t& count = g_KeyboardStringCount;
    // The limit is 1023 units. At that count unit 1022 moves to the front, the rest is zeroed and
    // the new character lands at index 1, so the terminator written below stays inside the array.
    if (count >= IO_KEYBOARD_STRING_UNITS - 2) {
        // Full: start over from the last character typed.
        rk.string[0] = rk.string[count - 1];
        std::memset(rk.string + 1, 0, sizeof rk.string - sizeof rk.string[0]);
        count = 1;
    }
    // With an empty string a backspace falls through to the test below and is dropped there.
    if (c == 8 && count > 0) {
        rk.string[--count] = 0;
        return;
    }
    if (c < 32) return;
    rk.string[count++] = c;
    rk.string[count] = 0;
}

void IO_OnWheelUp(int* handled) {
    g_RawInput.mouse.wheelUp = 1;
    if (handled) *handled = 1;
}

void IO_OnWheelDown(int* handled) {
    g_RawInput.mouse.wheelDown = 1;
    if (handled) *handled = 1;
}

void IO_OnMouseMove(int x, int y) {
    g_RawInput.mouse.x = x;
    g_RawInput.mouse.y = y;
}

void IO_OnButtonDown(int b, int x, int y) {
    if (!ButtonInRange(b)) return;
    MouseDeviceState& rm = g_RawInput.mouse;
    rm.lastButton = rm.button = b;
    // Compared before down changes, so a repeated button message does not count as a second click.
    if (rm.down[b - 1] == 0) rm.pressed[b - 1] = 1;
    rm.down[b - 1] = 1;
    if (b == 1) {
        PointerInput& p = g_RawInput.pointers[0];
        // Bit 31 is what IO_TestVirtualKeys checks to see whether a pointer is touching.
        p.state = 0x80000003u;
        p.x = x;
        p.y = y;
        p.reserved[1] = 0;
    }
}

void IO_OnButtonUp(int b, int x, int y) {
    if (!ButtonInRange(b)) return;
    MouseDeviceState& rm = g_RawInput.mouse;
    // Becomes 0 even while another button is held; lastButton keeps the last one pressed.
    rm.button = 0;
    rm.down[b - 1] = 0;
    // A click inside one frame reads as released only.
    rm.pressed[b - 1] = 0;
    rm.released[b - 1] = 1;
    if (b == 1) {
        PointerInput& p = g_RawInput.pointers[0];
        p.state = 0;
        p.x = x;
        p.y = y;
        p.reserved[1] = 0;
    }
}

// ---------------------------------------------------------------------------
// Keyboard accessors

bool IO_KeyDown(int k) { return KeyInRange(k) && g_Input.keys.down[k]; }
bool IO_KeyPressed(int k) { return KeyInRange(k) && g_Input.keys.pressed[k]; }
bool IO_KeyReleased(int k) { return KeyInRange(k) && g_Input.keys.released[k]; }

int IO_GetKey() { return g_Input.keys.key; }

// Engine side only: in live play the next latch puts the raw key back. A key outside 0..255 leaves
// the old value.
void IO_SetKey(int k) {
    if (KeyInRange(k)) g_Input.keys.key = k;
}

int IO_GetLastKey() { return g_Input.keys.lastKey; }

void IO_SetLastKey(int k) {
    g_Input.keys.lastKey = k;
    g_RawInput.keys.lastKey = k;
    g_RawInput.keys.key = 0;
}

uint16_t IO_GetLastChar() { return g_Input.keys.lastChar; }

void IO_SetLastChar(char c) {
    // Bytes above 127 are sign-extended, as the game's text byte arrives.
    uint16_t unit = static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(c)));
    g_Input.keys.lastChar = unit;
    g_RawInput.keys.lastChar = unit;
}

const char* IO_GetKeyboardString() {
    char* out = s_KeyboardStringUtf8;
    const uint16_t* units = g_Input.keys.string;
    for (int i = 0; i < IO_KEYBOARD_STRING_UNITS - 1 && units[i]; ++i) {
        // The last usable unit gets 0 as its partner, so a pair is never looked for past the end.
        // As an example, 0xD83D 0xDE00 combines to 0x1F600 and is written as F0 9F 98 80. Two
        // units giving four bytes stay within the three per unit the buffer allows.
        uint32_t high = units[i], low = i + 1 < IO_KEYBOARD_STRING_UNITS - 1 ? units[i + 1] : 0;
        if (high >= 0xD800 && high < 0xDC00 && low >= 0xDC00 && low < 0xE000) {
            // A surrogate pair is one character of four bytes.
            uint32_t c = 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
            *out++ = char(0xF0 | c >> 18);
            *out++ = char(0x80 | ((c >> 12) & 0x3F));
            *out++ = char(0x80 | ((c >> 6) & 0x3F));
            *out++ = char(0x80 | (c & 0x3F));
            ++i;
            continue;
        }
        Utf8_PutChar(&out, units[i]);
    }
    *out = 0;
    return s_KeyboardStringUtf8;
}

void IO_SetKeyboardString(const char* text) {
    uint16_t* units = g_Input.keys.string;
    int count = 0;
    if (text) {
        while (*text && count < IO_KEYBOARD_STRING_UNITS - 1) units[count++] = Utf8_NextChar(&text);
    }
    units[count] = 0;
    // Typing continues behind the new text, because IO_OnChar appends at this count. The raw copy
    // below is needed as well, or the next latch would bring the old string back.
    g_KeyboardStringCount = count;
    std::memcpy(g_RawInput.keys.string, units, sizeof g_RawInput.keys.string);
}

// Both sides are cleared; with the raw one left, a key still held would be down again after the
// next latch.
void IO_ClearKey(int k) {
    if (!KeyInRange(k)) return;
    for (KeyboardState* s : {&g_Input.keys, &g_RawInput.keys}) s->down[k] = s->pressed[k] = s->released[k] = 0;
}

int IO_GetKeyMap(int k) { return KeyInRange(k) ? g_Input.keyMap[k] : k; }

// The new value is not range-checked, because one outside 0..255 is how MapKey is told to ignore
// the key.
void IO_SetKeyMap(int k, int v) {
    if (KeyInRange(k)) g_Input.keyMap[k] = v;
}

// ---------------------------------------------------------------------------
// Mouse accessors

namespace {
// The member pointer picks the flag array and b - 1 the entry: button 2 of device 0 pressed reads
// mouse[0].pressed[1]. The range tests come first, so a bad button or device gives false without
// touching an array.
inline bool ButtonFlag(const uint8_t (MouseDeviceState::*flags)[3], int b, int d) {
    return ButtonInRange(b) && DeviceInRange(d) && (g_Input.mouse[d].*flags)[b - 1];
}
}  // namespace

bool IO_ButtonDown(int b, int d) { return ButtonFlag(&MouseDeviceState::down, b, d); }
bool IO_ButtonPressed(int b, int d) { return ButtonFlag(&MouseDeviceState::pressed, b, d); }
bool IO_ButtonReleased(int b, int d) { return ButtonFlag(&MouseDeviceState::released, b, d); }

int IO_GetButton(int d) { return DeviceInRange(d) ? g_Input.mouse[d].button : 0; }
int IO_GetLastButton(int d) { return DeviceInRange(d) ? g_Input.mouse[d].lastButton : 0; }

// Button 0 is refused, so this cannot report "none". For device 0 the next latch overwrites the
// value.
void IO_SetButton(int b, int d) {
    if (ButtonInRange(b) && DeviceInRange(d)) g_Input.mouse[d].button = b;
}

void IO_SetLastButton(int b, int d) {
    if (ButtonInRange(b) && DeviceInRange(d)) g_Input.mouse[d].lastButton = b;
}

bool IO_WheelUp(int d) { return DeviceInRange(d) && g_Input.mouse[d].wheelUp; }
bool IO_WheelDown(int d) { return DeviceInRange(d) && g_Input.mouse[d].wheelDown; }

void IO_ClearButton(int b, int d) {
    if (!ButtonInRange(b) || !DeviceInRange(d)) return;
    MouseDeviceState& m = g_Input.mouse[d];
    m.down[b - 1] = m.pressed[b - 1] = m.released[b - 1] = 0;
    // The raw side holds a single mouse, which is device 0, so other devices have nothing to clear
    // there.
    if (d == 0) {
        MouseDeviceState& r = g_RawInput.mouse;
        r.down[b - 1] = r.pressed[b - 1] = r.released[b - 1] = 0;
    }
}
