// Input as a test wants it at its start.
#pragma once

#include "Files/IO/IO_Main.h"

// Clean input state, keyboard string empty, already past the first latch.
inline void ResetInputForTest() {
    g_Input = InputState{};
    g_RawInput = RawInputState{};
    g_KeyboardStringCount = 0;
    IO_Init();
    g_Input.firstLatch = false;
}
