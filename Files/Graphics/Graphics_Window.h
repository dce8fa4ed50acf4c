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

// --- Window services (the window built-ins) ------------------------------------
// Remembers the windowed size when leaving it and requests a reset that applies
// the mode; nothing when unchanged.
void Window_SetFullscreen(bool on);
bool Window_GetFullscreen();
// Ignored in full screen; a size other than the current one requests a reset.
void Window_SetSize(int width, int height);
void Window_SetPosition(int x, int y);
// The outer top-left corner on the desktop.
int Window_GetX();
int Window_GetY();
// Centres the outer rectangle on the desktop display mode; size kept.
void Window_Center();
// Position and size, and the window counts as sized by the user.
void Window_SetRectangle(int x, int y, int width, int height);
// Moves the pointer to a client position, only while the window has the focus.
void Window_MouseSet(int x, int y);
// Engine colour, kept with alpha 255; read back without it.
void Window_SetColour(uint32_t colour);
uint32_t Window_GetColour();
// The raw client position of mouse device 0.
int Window_MouseGetX();
int Window_MouseGetY();
// Mouse device 0 through the mapping of one view.
int Window_ViewMouseGetX(int view);
int Window_ViewMouseGetY(int view);
// Shows the window and brings it to the front (the remote debugger).
void Window_BringToFront();
