#include "Files/Graphics/Graphics_RoomDraw.h"

#include <cmath>

#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Display.h"
#include "System/Window/Window.h"

DrawRectangle g_CurrentDrawRect = {0, 0, 0, 0};
bool g_AppSurfaceEnabled = true;
bool g_AppSurfaceInUse = false;
int g_AppSurfaceWidth = 0, g_AppSurfaceHeight = 0;
bool g_DrawingGUI = false;
GUISettings g_GUI;

namespace {
constexpr double kNoOffset = 2147483648.0;
// GUI vertices sit at depth 0; the view puts them inside the projection's depth range.
constexpr float kGUIDepth = 16000.0f;
}  // namespace

void SetupGUIView() {
    int bw = Graphics::g_BackBufferWidth, bh = Graphics::g_BackBufferHeight;
    GR_D3D_SetViewPort(0, 0, bw, bh);
    D3DMATRIX projection;
    Matrix_OrthoLH(&projection, float(bw), -float(bh), 1.0f, 32000.0f);
    Graphics::SetMatrix(Graphics::MATRIX_PROJECTION, projection);
    SetGUITransform();
}

void SetGUITransform() {
    int left, top, right, bottom;
    Window_GetAppSurfaceRect(&left, &top, &right, &bottom);
    float rw = float(right - left), rh = float(bottom - top);
    float bw = float(Graphics::g_BackBufferWidth), bh = float(Graphics::g_BackBufferHeight);
    float sx, sy, tx, ty;
    if (g_GUI.maximise) {
        sx = g_GUI.scaleX, sy = g_GUI.scaleY;
        tx = -std::floor(bw / 2.0f), ty = -std::floor(bh / 2.0f);
        if (g_GUI.offsetX != kNoOffset) tx += float(g_GUI.offsetX);
        if (g_GUI.offsetY != kNoOffset) ty += float(g_GUI.offsetY);
    } else {
        // A GUI size of 0 or less maps one to one.
        sx = g_GUI.width > 0 ? rw / float(g_GUI.width) : 1.0f;
        sy = g_GUI.height > 0 ? rh / float(g_GUI.height) : 1.0f;
        tx = -std::floor(rw / 2.0f), ty = -std::floor(rh / 2.0f);
    }
    D3DMATRIX view = D3DMatrixIdentity();
    view.m[0][0] = sx;
    view.m[1][1] = sy;
    view.m[3][0] = tx;
    view.m[3][1] = ty;
    view.m[3][2] = kGUIDepth;
    Graphics::SetMatrix(Graphics::MATRIX_VIEW, view);
}
