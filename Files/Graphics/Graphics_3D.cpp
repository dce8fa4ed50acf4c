#include "Files/Graphics/Graphics_3D.h"

#include <algorithm>
#include <cstring>

#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Functions.h"
#include "Files/Graphics/Graphics_RenderState.h"

namespace {

const GR_3D_Settings kStart = {false, true, true, true, true, false, false, false, 0, 0.0f, 1.0f, 1.0f, 32000.0f, true};
GR_3D_Settings g_3d = kStart;

uint32_t FloatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

}  // namespace

const GR_3D_Settings& GR_3D_GetSettings() { return g_3d; }
void GR_3D_Reset() { g_3d = kStart; }

void GR_3D_SetMode(bool on) {
    if (on == g_3d.mode) return;
    GraphicsFlush();
    g_3d.mode = on;
    g_3d.perspective = on;
    GR_3D_SetHidden(on);
}

bool GR_3D_GetMode() { return g_3d.mode; }

void GR_3D_SetDepth(float z) { GR_Depth = g_3d.mode ? std::min(std::max(z, -16000.0f), 16000.0f) : 0.0f; }

void GR_3D_SetPerspective(bool on) { g_3d.perspective = on; }
bool GR_3D_GetPerspective() { return g_3d.perspective; }

void GR_3D_SetHidden(bool on) {
    g_3d.hidden = on;
    g_RenderStates.SetRenderState(1, g_3d.mode && on ? 1 : 0);
}

void GR_3D_SetZWriteEnable(bool on) {
    g_3d.zWrite = on;
    g_RenderStates.SetRenderState(4, on ? 1 : 0);
}

void GR_3D_SetShading(bool gouraud) {
    g_3d.gouraud = gouraud;
    g_RenderStates.SetRenderState(3, gouraud ? 2 : 1);
}

void GR_3D_SetCulling(bool on) {
    g_3d.culling = on;
    g_RenderStates.SetRenderState(8, on ? 2 : 0);
}

void GR_3D_SetLighting(bool on) {
    g_3d.lighting = on;
    g_RenderStates.SetRenderState(21, on ? 1 : 0);
}

void GR_3D_SetFog(bool enable, uint32_t colour, int start, int end) {
    g_3d.fogEnabled = enable;
    g_3d.fogColour = Colour_ToARGB(colour, 255);
    g_3d.fogStart = float(int16_t(start));
    g_3d.fogEnd = float(int16_t(end));
    int capability = Graphics::g_pDevice ? Graphics::GetFogMode() : 0;
    if (enable && (capability == 1 || capability == 2)) {
        g_RenderStates.SetRenderState(13, 1);
        if (capability == 1) {
            g_RenderStates.SetRenderState(16, 3);
        } else {
            g_RenderStates.SetRenderState(23, 3);
            g_RenderStates.SetRenderState(20, 1);
        }
        g_RenderStates.SetRenderState(15, g_3d.fogColour);
        GR_3D_UpdateFogRange();
        return;
    }
    if (enable) g_3d.fogEnabled = false;
    g_RenderStates.SetRenderState(13, 0);
}

void GR_3D_SetDepthRange(float zNear, float zFar, bool orthographic) {
    g_3d.zNear = zNear;
    g_3d.zFar = zFar;
    g_3d.orthographic = orthographic;
}

void GR_3D_UpdateFogRange() {
    if (g_3d.orthographic) {
        if (!Graphics::g_pDevice) return;
        // An orthographic depth is 0..1 over the range: the fog follows it.
        float span = g_3d.zFar - g_3d.zNear;
        if (span == 0.0f) return;
        Graphics::SetRenderStateDirect(D3DRS_FOGSTART, FloatBits((g_3d.fogStart - g_3d.zNear) / span));
        Graphics::SetRenderStateDirect(D3DRS_FOGEND, FloatBits((g_3d.fogEnd - g_3d.zNear) / span));
        return;
    }
    g_RenderStates.SetRenderState(17, FloatBits(g_3d.fogStart));
    g_RenderStates.SetRenderState(18, FloatBits(g_3d.fogEnd));
}
