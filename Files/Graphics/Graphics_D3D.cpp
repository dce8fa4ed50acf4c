/*
 * Holds the renderer's own record of the screen size, viewport and view rectangle, and sends these
 * and the drawing settings to the device. GR_D3D_Init creates the device, applies the settings,
 * clears, and then sets viewport and projection from the back buffer's size. A reset goes through
 * the same settings pass, which reads the values kept in g_DrawState and the 3D settings and hands
 * them to the ordinary setters. The getters answer from the record without asking the device.
 * Start_Frame and End_Frame bracket the scene and return false while there is no device.
 */
#include "Files/Graphics/Graphics_D3D.h"

#include <chrono>
#include <algorithm>
#include <cmath>

#include "Files/Debug/Debug_Console.h"
#include "Files/Graphics/Graphics_3D.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Light.h"
#include "Files/Graphics/Graphics_Model.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Textures.h"
#include "Files/Graphics/Graphics_VertexBuffer.h"

// In microseconds, written by End_Frame; close to zero after a frame that was closed without being
// shown.
int64_t g_PresentTime = 0;
// A negative id is what makes GR_D3D_Init create the texture, so GR_D3D_End puts -1 back for a
// later start.
int g_WhiteTexture = -1;

namespace {
int g_screenWidth = 640, g_screenHeight = 480;
int g_viewport[4] = {-1, -1, -1, -1};
// x, y, width and height of the view, then its angle in degrees.
float g_view[5] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
}  // namespace

void GR_D3D_SettingsInit() {
    if (!Graphics::g_pDevice) return;
    Graphics::g_TextureStage = 0;
    Graphics::InitRenderStates();
    const GR_3D_Settings& s = GR_3D_GetSettings();
    g_RenderStates.SetRenderState(12, 1);
    g_RenderStates.SetRenderState(8, s.culling ? 2 : 0);
    GR_Draw_SetBlendModeExt(int(g_DrawState.blendSource), int(g_DrawState.blendDestination));
    GR_3D_SetLighting(s.lighting);
    g_RenderStates.SetRenderState(3, s.gouraud ? 2 : 1);
    GR_3D_SetHidden(s.hidden);
    // The fog colour is kept in device order: handed back in engine order it
    // comes out the same.
    uint32_t c = s.fogColour;
    // The outer bytes change places and green stays: 0x112233 is passed as 0x332211.
    GR_3D_SetFog(s.fogEnabled, (c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF), int(s.fogStart), int(s.fogEnd));
    Graphics::SetTexture(0, nullptr);
    // Per-stage interpolation is not kept: every stage follows the start-up option.
    GR_Texture_SetInterpolation(Graphics::g_LinearFiltering);
    GraphicsFlush();
    Graphics::SetTextureBlending(g_DrawState.textureBlending);
    // Stage 0's repeat setting is given to all eight stages.
    GR_Texture_SetRepeat(g_DrawState.repeat[0] != 0);
    uint32_t mask = g_DrawState.colourWriteMask;
    GR_Draw_SetColourWriteEnable(mask & 1, mask & 2, mask & 4, mask & 8);
    g_RenderStates.SetRenderState(5, g_DrawState.alphaTest ? 1 : 0);
    GR_Draw_SetAlphaTestRef(g_DrawState.alphaTestRef);
    GR_Draw_SetAlphaTestFunc(g_DrawState.alphaTestFunc);
    // A reset device has dropped its lights and material with its states.
    GR_Light_Resend();
    g_RenderStates.ResetAll();
}

bool GR_D3D_Reset() {
    // The device refuses a reset inside a scene, and the first room's Create
    // events (which may set the window's size or the full screen) run inside
    // the frame the start-up opened: that frame is closed, unshown, around it.
    const bool inScene = Graphics::g_SceneDepth == 1;
    if (inScene) End_Frame(false);
    g_TraceConsole->Output("Free all surfaces\n");
    // Direct3D 9 refuses a reset while default-pool resources such as render targets are still
    // held, so the surfaces go first.
    Surface_FreeAll();
    g_TraceConsole->Output("Graphics::Reset()\n");
    const bool reset = Graphics::Reset();
    if (reset) {
        g_TraceConsole->Output("Graphics::Clear()\n");
        Graphics::Clear(0, 1.0f, 0, 7);
        g_TraceConsole->Output("D3D Settings Init\n");
        GR_D3D_SettingsInit();
    }
    // The frame is opened again even when the reset failed, so the caller's own End_Frame still
    // has a scene to close.
    if (inScene) Start_Frame();
    return reset;
}

void GR_D3D_GetScreenSize(int* width, int* height) {
    if (width) *width = g_screenWidth;
    if (height) *height = g_screenHeight;
}

// Batched vertices are flushed first so that they are drawn under the old viewport. Without a
// device nothing is stored, and GR_D3D_GetViewPort keeps its earlier answer.
void GR_D3D_SetViewPort(int x, int y, int width, int height) {
    if (!Graphics::g_pDevice) return;
    GraphicsFlush();
    g_viewport[0] = x, g_viewport[1] = y, g_viewport[2] = width, g_viewport[3] = height;
    D3DVIEWPORT9 vp = {uint32_t(x), uint32_t(y), uint32_t(width), uint32_t(height), 0.0f, 1.0f};
    Graphics::g_pDevice->SetViewport(&vp);
}

// Aims a camera at the centre of the rectangle and turns its up vector by the angle: 0 degrees
// gives (0, 1, 0), 90 degrees gives (-1, 0, 0).
void GR_D3D_SetViewProjection(float x, float y, float width, float height, float angle) {
    g_view[0] = x, g_view[1] = y, g_view[2] = width, g_view[3] = height, g_view[4] = angle;
    float a = -angle * 0.017453292f;
    float cx = x + width / 2.0f, cy = y + height / 2.0f;
    const float flip = 1.0f;  // render targets are not flipped here
    D3DMATRIX view, projection;
    if (GR_3D_GetMode() && GR_3D_GetPerspective()) {
        // The eye stands one view width in front of z 0 and the volume is 1 wide at distance 1, so
        // at z 0 it is exactly the rectangle: with width 640 it is 640 wide at distance 640.
        Matrix_LookAtLH(&view, {cx, cy, -width}, {cx, cy, 0.0f}, {std::sin(a), std::cos(a), 0.0f});
        GR_3D_SetDepthRange(1.0f, 32000.0f, false);
        Matrix_PerspectiveLH(&projection, width / width, height / width * flip, 1.0f, 32000.0f);
    } else {
        // With the eye at -16000 and the planes at 1 and 32000, depths from -15999 to 16000 are
        // visible.
        Matrix_LookAtLH(&view, {cx, cy, -16000.0f}, {cx, cy, 0.0f}, {std::sin(a), std::cos(a), 0.0f});
        GR_3D_SetDepthRange(1.0f, 32000.0f, true);
        // The negative height outside 3D mode makes y grow downwards; in 3D mode it grows upwards.
        Matrix_OrthoLH(&projection, width, GR_3D_GetMode() ? flip * height : flip * -height, 1.0f, 32000.0f);
    }
    Graphics::SetMatrix(Graphics::MATRIX_VIEW, view);
    Graphics::SetMatrix(Graphics::MATRIX_PROJECTION, projection);
}

void GR_D3D_GetView(float* x, float* y, float* width, float* height) {
    *x = g_view[0], *y = g_view[1], *width = g_view[2], *height = g_view[3];
}

float GR_D3D_GetViewAngle() { return g_view[4]; }

void GR_D3D_GetViewPort(int* x, int* y, int* width, int* height) {
    *x = g_viewport[0], *y = g_viewport[1], *width = g_viewport[2], *height = g_viewport[3];
}

// The size is limited before it is compared, so an oversized request that comes down to the
// current size changes nothing. Otherwise viewport and view go back to the whole screen,
// unrotated. A display size of 0 or less sets no limit.
void GR_D3D_ResizeScreen(int width, int height) {
    int dw = Display_GetWidth(), dh = Display_GetHeight();
    if (dw > 0 && width > dw) width = dw;
    if (dh > 0 && height > dh) height = dh;
    if (width == g_screenWidth && height == g_screenHeight) return;
    g_screenWidth = width, g_screenHeight = height;
    GR_D3D_SetViewPort(0, 0, width, height);
    GR_D3D_SetViewProjection(0, 0, float(width), float(height), 0);
}

bool GR_D3D_Init(D3DWINDOW window, int width, int height, uint32_t flags) {
    int dw = Display_GetWidth(), dh = Display_GetHeight();
    if (dw > 0) width = std::min(width, dw);
    if (dh > 0) height = std::min(height, dh);
    int depth = Display_GetColourDepth();
    if (depth != 16 && depth != 32) {
        Graphics::ShowError(
            "This program requires 16-bit (High Color) or 32-bit (Full Color) mode. Please change this in your "
            "display properties and run again.");
        return false;
    }
    if (!Graphics::Init(window, width, height, flags)) return false;
    Graphics::SetMatrix(Graphics::MATRIX_WORLD, D3DMatrixIdentity());
    GR_Texture_FreeTable();
    GR_D3D_SettingsInit();
    Graphics::Clear(0, 1.0f, 0, 7);
    // The back buffer's size counts from here on, not the size asked for.
    g_screenWidth = Graphics::g_BackBufferWidth, g_screenHeight = Graphics::g_BackBufferHeight;
    GR_D3D_SetViewPort(0, 0, Graphics::g_BackBufferWidth, Graphics::g_BackBufferHeight);
    GR_D3D_SetViewProjection(0, 0, float(Graphics::g_BackBufferWidth), float(Graphics::g_BackBufferHeight), 0);
    Graphics::InitDevice();
    if (g_WhiteTexture < 0) {
        const uint32_t white = 0xFFFFFFFFu;
        // One pixel of four 0xFF bytes, which reads as opaque white in either channel order.
        g_WhiteTexture = GR_Texture_CreateFromData(1, 1, reinterpret_cast<const uint8_t*>(&white), 4);
    }
    return true;
}

// The white texture's id is cleared even when there is no device. The buffers are released before
// the device they belong to.
void GR_D3D_End() {
    GR_Texture_Free(g_WhiteTexture);
    g_WhiteTexture = -1;
    if (!Graphics::g_pDevice) return;
    Graphics::FreeBatchBuffers();
    Buffer_Vertex_ReleaseAll();
    D3DModel_ReleaseBuffers();
    Graphics::ReleaseDevice();
}

bool Start_Frame() {
    if (!Graphics::g_pDevice) return false;
    Graphics::BeginScene();
    return true;
}

// The result says only whether a device exists, not whether the present worked. The clock starts
// after EndScene, so just the present is timed.
bool End_Frame(bool present) {
    if (!Graphics::g_pDevice) return false;
    Graphics::EndScene();
    auto start = std::chrono::steady_clock::now();
    if (present) Graphics::Present();
    g_PresentTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    return true;
}
