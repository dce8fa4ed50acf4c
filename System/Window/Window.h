// The game window's caption. The window itself is made by the display module;
// the caption is kept here so message boxes can use it before a window exists.
#pragma once

void Window_SetCaption(const char* caption);
const char* Window_GetCaption();

// Asks the main loop to end (the quit message); Window_QuitPosted tells whether
// one is pending, Window_ClearQuit forgets it (a restart).
void Window_PostQuit();
bool Window_QuitPosted();
void Window_ClearQuit();

// Pumps the window's pending events (nothing while no window exists).
void Window_ProcessMessages();
