#include "Files/Debug/Debug_Overlay.h"

#include <cstdint>

#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Run/Run_Timing.h"

float fps_real = 0.0f;

namespace {
bool g_started = false;
int64_t g_frameStart = 0;  // microseconds of the engine clock
}  // namespace

void DebugOverlay_FrameStart() {
    g_started = true;
    g_frameStart = Timing_GetTime();
}

void DebugOverlay_FrameEnd() {
    if (!g_started) DebugOverlay_FrameStart();
    int64_t frameTime = g_PresentTime + (Timing_GetTime() - g_frameStart);
    // A frame faster than the clock's microsecond counts as one: no division by 0.
    if (frameTime < 1) frameTime = 1;
    fps_real = 1000000.0f / static_cast<float>(frameTime);
    g_started = false;
}
