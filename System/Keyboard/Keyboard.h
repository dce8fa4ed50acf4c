// The system keyboard services the keyboard built-ins use, shaped after the
// Windows calls (GetAsyncKeyState, GetKeyState, keybd_event) and answered from
// SDL's keyboard state and event queue through the key-code table.
//
// Main thread only, except keybd_event (SDL's queue takes events from any thread).
#pragma once

#include <cstdint>

constexpr uint32_t KEYEVENTF_KEYUP = 0x2;
constexpr int VK_NUMLOCK = 144;

// Bit 15 set while the key is held now.
int16_t GetAsyncKeyState(int key);
// Bit 15 while held, bit 0 while toggled on (Caps, Num and Scroll Lock).
int16_t GetKeyState(int key);
// Puts a key-down (flags 0) or key-up (KEYEVENTF_KEYUP) of the key into the
// event queue, as the keyboard would; a Num, Caps or Scroll Lock key-down also
// toggles that lock. Nothing while the event queue is not running.
void keybd_event(uint8_t key, uint8_t scan, uint32_t flags, uintptr_t extra);
