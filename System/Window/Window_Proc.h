// The game window's procedure: SDL's events turned into the raw input of the
// input module, focus changes and device re-detection. The message pump calls
// it for every event it takes from the queue.
#pragma once

union SDL_Event;

void Window_Proc(const SDL_Event& event);
