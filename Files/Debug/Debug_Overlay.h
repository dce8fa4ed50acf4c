// The timing and frame-rate overlay: the frame's time from the device's frame
// start to the overlay's frame end, the frame rate it gives, and the overlay's
// drawing state.
#pragma once

// The frame rate measured at the end of the last frame (fps_real); 0 until a
// frame has been measured.
extern float fps_real;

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
