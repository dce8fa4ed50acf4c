// The splash, information and message-style built-ins of the interaction group:
// splash settings and displays, show_error, and the message styling, menu and
// picker rows this platform does not offer (each says so on the trace console).
#pragma once

#include <cstdint>

// Registered after the highscore rows.
void InitSplashFunctions();

// The splash settings the setters store; nothing else reads them.
struct SplashSettings {
    char* caption;  // managed copy, or null
    bool fullScreen;
    int32_t width;
    int32_t height;
    bool adapt;
    bool border;
    bool top;
    int32_t colour;
    bool main;
    double scale;
    bool cursor;
    bool interrupt;
    bool stopKey;
    bool stopMouse;
};
extern SplashSettings g_Splash;

// Platform hooks for splash media: true when shown (or when the platform has
// nothing to show them with, as here). Platform_ShowVideo also serves the action
// that shows a video.
bool Platform_ShowVideo(const char* fileName, bool loop);
bool Platform_ShowImage(const char* fileName, int delay);
bool Platform_ShowText(const char* fileName, int delay);
