// The timing and frame-rate overlay.
#pragma once

// The frame rate the overlay measured at the end of the last frame (fps_real):
// one second over the frame's time from its start to the end of its present.
// 0 until a frame has been measured.
extern float fps_real;
