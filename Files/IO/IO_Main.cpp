#include "Files/IO/IO_Main.h"

#include <cstring>

InputState g_Input = [] {
    InputState s{};
    for (int k = 0; k < IO_KEY_COUNT; ++k) s.keyMap[k] = k;
    s.firstLatch = true;
    return s;
}();
RawInputState g_RawInput{};
int32_t g_KeyboardStringCount = 0;

namespace {
void ClearKeys(KeyboardState& k) {
    std::memset(k.down, 0, sizeof k.down);
    std::memset(k.pressed, 0, sizeof k.pressed);
    std::memset(k.released, 0, sizeof k.released);
    k.key = k.lastKey = 0;
    k.lastChar = 0;
}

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
}
