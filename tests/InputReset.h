// Input as a test wants it at its start.
#pragma once

#include "Files/IO/IO_Main.h"
#include "Files/Run/Run_Command.h"

// Clean input state, keyboard string empty, already past the first latch.
// A game run earlier in the process leaves its command line's "-playback" or
// "-record" behind, which would make IO_Init replay or record again.
inline void ResetInputForTest() {
    g_PlaybackFlag = false;
    g_RecordFlag = false;
    g_Input = InputState{};
    g_RawInput = RawInputState{};
    g_KeyboardStringCount = 0;
    IO_Init();
    g_Input.firstLatch = false;
}
