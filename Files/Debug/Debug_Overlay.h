// The timing and frame-rate overlay: the frame's time from the device's frame
// start to the overlay's frame end, the frame rate it gives, and the overlay's
// drawing state.
#pragma once

#include <cstdint>

// The frame rate measured at the end of the last frame (fps_real); 0 until a
// frame has been measured.
extern float fps_real;

// What the overlay shows (g_DebugOverlayFlags): the information panel, the frame
// rate with the timing bars, the panel's frame-rate button.
constexpr uint32_t OVERLAY_PANEL = 0x1;
constexpr uint32_t OVERLAY_FPS = 0x2;
constexpr uint32_t OVERLAY_FPS_BUTTON = 0x8;
extern uint32_t g_DebugOverlayFlags;

// The run's frame-rate figures: frames seen, and from the 102nd frame on the
// minimum, maximum and running average (2147483647, -2147483648 and 30 before).
struct DebugFrameFigures {
    int framesSeen;
    int minimum, maximum, average;
};
DebugFrameFigures DebugOverlay_Figures();
// Back to the figures of a fresh run.
void DebugOverlay_ResetFigures();
// The trace console's summary of the figures, at display shutdown.
void DebugOverlay_PrintFPSSummary();

// The hidden taps on a 10 x 10 grid over the window that open the panel and then
// show its frame-rate button. A release of the left button at (x, y) in window
// pixels; taps outside the grid are ignored. True when it completed a sequence.
bool DebugOverlay_Tap(int x, int y);
// Where the next tap is matched: 0 at the start of a sequence.
int DebugOverlay_TapProgress();

// The debug font's text: returns the advance in pixels. A tab moves the pen to
// the next multiple of 64; codes above 136 draw nothing and advance by nothing.
float DebugOverlay_DrawText(float x, float y, float xScale, float yScale, uint32_t colour, const char* text,
                            int count);
int DebugOverlay_Print(float x, float y, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int DebugOverlay_PrintOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
int DebugOverlay_PrintCentred(float y, int width, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// At the device's frame start (and on first use in a frame): remembers the
// frame's start.
void DebugOverlay_FrameStart();
// At the device's end of scene, before the device ends it: the frame time is
// the last present's duration plus the time since the frame's start, and the
// frame rate one second over it.
void DebugOverlay_FrameEnd();

// The overlay's drawing state: an orthographic projection over the back
// buffer in window pixels, no culling, depth test, lighting or fog, alpha
// blending on. The virtual keys are drawn inside it too.
// Flushes the batch, remembers the states and the view and projection it
// changes, and sets the overlay's.
void DebugOverlay_BeginDraw();
// Flushes what was drawn, puts the remembered states back and re-applies the
// render-state cache.
void DebugOverlay_EndDraw();

// Timing bars of the overlay: at most DEBUG_TIMING_BARS a frame (more are not
// recorded); a bar is open from Push to its Pop, bars nest. Emptied at each frame start.
constexpr int DEBUG_TIMING_BARS = 1024;
struct DebugTimingBar {
    const char* name;
    uint32_t colour;
    int64_t start, end;  // microseconds of the engine clock; end -1 while open
    int depth;
};
void DebugOverlay_PushTiming(uint32_t colour, const char* name);
void DebugOverlay_PopTiming();
int DebugOverlay_TimingCount();
const DebugTimingBar* DebugOverlay_TimingBar(int index);

class Texture;
// At graphics start-up: the built-in font image (built-in image 15) as a
// device texture, made once; null when it cannot be made.
void DebugOverlay_Init();
Texture* DebugOverlay_FontTexture();
// Forgets the font image texture: the texture table took it and frees it.
void DebugOverlay_ForgetFontTexture();
// Frees the font image texture unless it was forgotten, before the device goes.
void DebugOverlay_FreeFontTexture();
