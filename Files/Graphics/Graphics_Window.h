// The game window: made once at start-up, before the device, and destroyed at
// shutdown.
#pragma once

#include <cstdint>

struct SDL_Window;

// Opens the game window with a client area of width x height (each limited to
// the primary screen), styled after WindowOptionFlags and hidden until the
// first present. On failure no window exists and device creation fails later.
void Window_Create(int width, int height);
void Window_Destroy(SDL_Window* window);
