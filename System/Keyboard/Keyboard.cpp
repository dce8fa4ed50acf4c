/*
 * Answers key queries from SDL's keyboard array and modifier state, and queues made-up key events
 * for SDL. Held supplies bit 15 of both query results, while LockOf names the modifier behind bit
 * 0 and the one a lock key-down flips. Key codes reach SDL through Window_KeyToScancode in both
 * directions.
 */
#include "System/Keyboard/Keyboard.h"

#include <SDL.h>

#include "System/Window/Window_Keys.h"

namespace {

bool Held(int key) {
    if (!SDL_WasInit(SDL_INIT_EVENTS)) return false;
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    // SDL reports the array's length in count, so the bound must be tested before state is
    // indexed.
    auto down = [&](SDL_Scancode s) { return s != SDL_SCANCODE_UNKNOWN && s < count && state[s]; };
    switch (key) {  // the generic modifiers are held when either side is
        case 16: return down(SDL_SCANCODE_LSHIFT) || down(SDL_SCANCODE_RSHIFT);
        case 17: return down(SDL_SCANCODE_LCTRL) || down(SDL_SCANCODE_RCTRL);
        case 18: return down(SDL_SCANCODE_LALT) || down(SDL_SCANCODE_RALT);
        default: return down(Window_KeyToScancode(key));
    }
}

SDL_Keymod LockOf(int key) {
    switch (key) {
        case 20: return KMOD_CAPS;
        case VK_NUMLOCK: return KMOD_NUM;
        case 145: return KMOD_SCROLL;
        default: return KMOD_NONE;
    }
}

}  // namespace

int16_t GetAsyncKeyState(int key) { return Held(key) ? static_cast<int16_t>(0x8000) : 0; }

int16_t GetKeyState(int key) {
    // Caps Lock held down and switched on gives 0x8000 | 1 = 0x8001, which is negative as int16_t.
    uint16_t state = Held(key) ? 0x8000 : 0;
    SDL_Keymod lock = LockOf(key);
    if (lock != KMOD_NONE && (SDL_GetModState() & lock)) state |= 1;
    return static_cast<int16_t>(state);
}

void keybd_event(uint8_t key, uint8_t, uint32_t flags, uintptr_t) {
    if (!SDL_WasInit(SDL_INIT_EVENTS)) return;
    const bool up = (flags & KEYEVENTF_KEYUP) != 0;
    SDL_Event event{};
    event.type = up ? SDL_KEYUP : SDL_KEYDOWN;
    event.key.timestamp = SDL_GetTicks();
    event.key.state = up ? SDL_RELEASED : SDL_PRESSED;
    event.key.keysym.scancode = Window_KeyToScancode(key);
    event.key.keysym.sym = SDL_GetKeyFromScancode(event.key.keysym.scancode);
    // A code no physical key gives travels in the spare word.
    if (event.key.keysym.scancode == SDL_SCANCODE_UNKNOWN) event.key.keysym.unused = key;
    SDL_Keymod lock = LockOf(key);
    // The exclusive-or flips the lock on key-down only, so a down and up pair changes it once.
    if (!up && lock != KMOD_NONE) SDL_SetModState(static_cast<SDL_Keymod>(SDL_GetModState() ^ lock));
    SDL_PushEvent(&event);
}
