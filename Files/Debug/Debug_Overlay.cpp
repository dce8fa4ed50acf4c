#include "Files/Debug/Debug_Overlay.h"

#include <cstdint>

#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Textures.h"
#include "Files/Run/Run_Timing.h"

float fps_real = 0.0f;

namespace {
bool g_started = false;
int64_t g_frameStart = 0;  // microseconds of the engine clock
DebugTimingBar g_bars[DEBUG_TIMING_BARS];
int g_barCount = 0;
int g_openBars[DEBUG_TIMING_BARS];
int g_openCount = 0;
int g_openSkipped = 0;  // pushes past the limit, popped before recorded ones
Texture* g_fontTexture = nullptr;
}  // namespace

void DebugOverlay_PushTiming(uint32_t colour, const char* name) {
    if (g_barCount == DEBUG_TIMING_BARS || g_openSkipped > 0) {
        ++g_openSkipped;
        return;
    }
    g_bars[g_barCount] = {name, colour, Timing_GetTime(), -1, g_openCount};
    g_openBars[g_openCount++] = g_barCount++;
}

void DebugOverlay_PopTiming() {
    if (g_openSkipped > 0) {
        --g_openSkipped;
        return;
    }
    if (g_openCount > 0) g_bars[g_openBars[--g_openCount]].end = Timing_GetTime();
}

int DebugOverlay_TimingCount() { return g_barCount; }
const DebugTimingBar* DebugOverlay_TimingBar(int index) {
    return index >= 0 && index < g_barCount ? &g_bars[index] : nullptr;
}

namespace {
// Whether the texture is still one of the device's (the renderer may have freed
// every texture since, as a shutdown or a device loss does).
bool Alive(const Texture* texture) {
    for (const Texture* t = g_TextureList; t; t = t->next)
        if (t == texture) return true;
    return false;
}
}  // namespace

void DebugOverlay_Init() {
    if (!g_fontTexture || !Alive(g_fontTexture)) g_fontTexture = Graphics::CreateBuiltinTexture(15);
}
Texture* DebugOverlay_FontTexture() { return g_fontTexture && Alive(g_fontTexture) ? g_fontTexture : nullptr; }
void DebugOverlay_ForgetFontTexture() { g_fontTexture = nullptr; }

void DebugOverlay_FrameStart() {
    g_started = true;
    g_barCount = g_openCount = g_openSkipped = 0;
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

namespace {

struct SavedState {
    uint32_t cull;
    bool zTest, lighting, fog;
    D3DMATRIX view, projection;
} g_saved;

// Render-state slots of the device layer.
constexpr int SLOT_ZENABLE = 1, SLOT_CULL = 8, SLOT_ALPHABLEND = 12, SLOT_FOG = 13, SLOT_LIGHTING = 21;

}  // namespace

void DebugOverlay_BeginDraw() {
    GraphicsFlush();
    g_saved.cull = Graphics::g_CullMode;
    g_saved.zTest = Graphics::g_ZTestOn;
    g_saved.lighting = Graphics::g_LightingOn;
    g_saved.fog = Graphics::g_FogOn;
    Graphics::GetMatrix(Graphics::MATRIX_VIEW, &g_saved.view);
    Graphics::GetMatrix(Graphics::MATRIX_PROJECTION, &g_saved.projection);

    const int w = Graphics::g_BackBufferWidth, h = Graphics::g_BackBufferHeight;
    D3DMATRIX projection;
    Matrix_OrthoLH(&projection, static_cast<float>(w), static_cast<float>(-h), 1.0f, 32000.0f);
    Graphics::SetMatrix(Graphics::MATRIX_PROJECTION, projection);
    D3DMATRIX view = D3DMatrixIdentity();
    view.m[3][0] = static_cast<float>(-(w / 2)) - 1.0f / static_cast<float>(w);
    view.m[3][1] = static_cast<float>(-(h / 2)) + 1.0f / static_cast<float>(h);
    view.m[3][2] = 16000.0f;
    Graphics::SetMatrix(Graphics::MATRIX_VIEW, view);
    Graphics::SetMatrix(Graphics::MATRIX_WORLD, D3DMatrixIdentity());

    Graphics::SetRenderState(SLOT_CULL, 0);
    Graphics::SetRenderState(SLOT_ZENABLE, 0);
    Graphics::SetRenderState(SLOT_LIGHTING, 0);
    Graphics::SetRenderState(SLOT_FOG, 0);
    Graphics::SetRenderState(SLOT_ALPHABLEND, 1);
    // The overlay's font texture is bound by the overlay's own text drawing;
    // nothing here draws text.
}

void DebugOverlay_EndDraw() {
    GraphicsFlush();
    Graphics::SetRenderState(SLOT_ALPHABLEND, 1);
    Graphics::SetRenderState(SLOT_CULL, g_saved.cull);
    Graphics::SetRenderState(SLOT_ZENABLE, g_saved.zTest ? 1 : 0);
    Graphics::SetRenderState(SLOT_LIGHTING, g_saved.lighting ? 1 : 0);
    Graphics::SetRenderState(SLOT_FOG, g_saved.fog ? 1 : 0);
    Graphics::SetMatrix(Graphics::MATRIX_VIEW, g_saved.view);
    Graphics::SetMatrix(Graphics::MATRIX_PROJECTION, g_saved.projection);
    g_RenderStates.ResetAll();
}
