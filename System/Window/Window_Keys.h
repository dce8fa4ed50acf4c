// The key-code table: SDL's physical keys (scancodes) and the engine's key
// codes (the Windows virtual-key numbers), both ways.
#pragma once

#include <SDL_scancode.h>

// The key code of a scancode; 0 for a key the table does not know. The sided
// modifier keys give their sided codes (160-165); the window procedure reports
// the generic one (16-18) before them.
int Window_ScancodeToKey(SDL_Scancode scancode);
// The scancode of a key code 0-255: the generic modifiers 16-18 give their left
// key, Enter 13 the main Return key. SDL_SCANCODE_UNKNOWN for a code no key
// of the table produces.
SDL_Scancode Window_KeyToScancode(int key);
