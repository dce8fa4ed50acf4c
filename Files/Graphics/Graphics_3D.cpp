/*
 * Keeps the 3-D switches, builds the view, projection and world matrices, and tests spheres
 * against the view frustum. A setter changes the copy in g_3d and, where a render state matches,
 * passes the value to the render-state cache. A projection function sets the view, records its
 * depth range and installs the matrix; GR_3D_UpdateFogRange then has to run for the fog to follow
 * that range. The frustum planes are a snapshot too, so Frustum_Extract has to run again after the
 * view or projection changes. The current world matrix lives in Graphics, while the stack here
 * holds saved copies.
 */
#include "Files/Graphics/Graphics_3D.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Functions.h"
#include "Files/Graphics/Graphics_Light.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Surface.h"

namespace {

// The values are positional and have to follow the field order of GR_3D_Settings; swapping two
// bools there would still compile and change the start-up switches.
const GR_3D_Settings kStart = {false, true, true, true, true, false, false, false, 0, 0.0f, 1.0f, 1.0f, 32000.0f, true};
GR_3D_Settings g_3d = kStart;

// Render states take 32-bit integers, so a fog distance travels as its bit pattern: 1.0f becomes
// 0x3F800000, not 1. Using memcpy avoids reading a float through an integer pointer, which the
// language leaves undefined.
uint32_t FloatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

}  // namespace

const GR_3D_Settings& GR_3D_GetSettings() { return g_3d; }
// Restores the stored copy alone; no render state is sent from here.
void GR_3D_Reset() { g_3d = kStart; }

void GR_3D_SetMode(bool on) {
    // A repeated request ends here, so it does not undo a perspective or hidden setting chosen
    // since the last mode change.
    if (on == g_3d.mode) return;
    // Drawing already batched belongs to the old mode, so it is flushed before the switches
    // change.
    GraphicsFlush();
    g_3d.mode = on;
    g_3d.perspective = on;
    // Has to follow the assignment of g_3d.mode, because GR_3D_SetHidden combines its argument
    // with the mode.
    GR_3D_SetHidden(on);
}

bool GR_3D_GetMode() { return g_3d.mode; }

// NaN is tested before the clamp because std::max and std::min, called in this order, would hand
// it through. In 3-D mode 20000 becomes 16000.
void GR_3D_SetDepth(float z) {
    // NaN is no depth: the plane of 2-D drawing.
    GR_Depth = g_3d.mode && !std::isnan(z) ? std::min(std::max(z, -16000.0f), 16000.0f) : 0.0f;
}

void GR_3D_SetPerspective(bool on) { g_3d.perspective = on; }
bool GR_3D_GetPerspective() { return g_3d.perspective; }

// Outside 3-D mode the request is stored but the render state stays 0. Entering the mode replaces
// the stored value with true.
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

// The flag is held in g_3d, g_LightState and the render state, and the three have to change
// together.
void GR_3D_SetLighting(bool on) {
    g_3d.lighting = on;
    g_LightState.lightingEnabled = on ? 1 : 0;
    g_RenderStates.SetRenderState(21, on ? 1 : 0);
}

void GR_3D_SetFog(bool enable, uint32_t colour, int start, int end) {
    g_3d.fogEnabled = enable;
    g_3d.fogColour = Colour_ToARGB(colour, 255);
    // The cast keeps the low 16 bits as a signed number, so 40000 is stored as -25536.
    g_3d.fogStart = float(int16_t(start));
    g_3d.fogEnd = float(int16_t(end));
    // Without a device the capability counts as 0, which takes the fog-off path below.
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
    // Fog that the device cannot do is recorded as off, so the stored flag agrees with the render
    // state. The colour and distances stay stored.
    if (enable) g_3d.fogEnabled = false;
    g_RenderStates.SetRenderState(13, 0);
}

void GR_3D_SetDepthRange(float zNear, float zFar, bool orthographic) {
    g_3d.zNear = zNear;
    g_3d.zFar = zFar;
    g_3d.orthographic = orthographic;
}

// Both projections' ranges go through the render-state cache, so it always
// knows what the device holds: the orthographic one, sent at once, would
// otherwise leave it believing the device still held the perspective one, and
// drop the next request for that.
void GR_3D_UpdateFogRange() {
    if (g_3d.orthographic) {
        // ApplyNow needs a device, whereas the perspective branch below just makes requests to the
        // cache.
        if (!Graphics::g_pDevice) return;
        // An orthographic depth is 0..1 over the range: the fog follows it.
        float span = g_3d.zFar - g_3d.zNear;
        // An empty range cannot be scaled to 0..1, so the fog distances set before stay in force.
        if (span == 0.0f) return;
        // With the range 1..32000 a fog start of 1 gives 0 and one of 3201 gives 3200 / 31999,
        // about 0.1.
        g_RenderStates.ApplyNow(17, FloatBits((g_3d.fogStart - g_3d.zNear) / span));
        g_RenderStates.ApplyNow(18, FloatBits((g_3d.fogEnd - g_3d.zNear) / span));
        return;
    }
    g_RenderStates.SetRenderState(17, FloatBits(g_3d.fogStart));
    g_RenderStates.SetRenderState(18, FloatBits(g_3d.fogEnd));
}

// ---- Projections -----------------------------------------------------------------

namespace {

constexpr float kDegreesToRadians = 0.017453292f;
// Render targets are stored top-down here, so nothing is flipped.
constexpr float kFlip = 1.0f;

void SetView(float xFrom, float yFrom, float zFrom, float xTo, float yTo, float zTo, float xUp, float yUp, float zUp) {
    D3DMATRIX view;
    Matrix_LookAtLH(&view, {xFrom, yFrom, zFrom}, {xTo, yTo, zTo}, {xUp, yUp, zUp});
    Graphics::SetMatrix(Graphics::MATRIX_VIEW, view);
}

// A projection of no extent (a zero width, equal near and far planes, NaN)
// divides by zero: the projection before it stays.
void SetProjectionMatrix(const D3DMATRIX& m) {
    // One infinite or NaN element is enough to refuse the matrix, so all sixteen are checked
    // before anything is set.
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(m.m[i / 4][i % 4])) return;
    Graphics::SetMatrix(Graphics::MATRIX_PROJECTION, m);
}

// The look-at of the rectangle's centre, from distance in front of it.
void SetRectangleView(float x, float y, float w, float h, float angle, float distance) {
    // The angle is negated and turns the up vector: 0 gives (0, 1, 0) and 90 gives (-1, 0, 0).
    // Callers pass a negative distance, which puts the eye below z = 0 looking towards positive z.
    float a = -angle * 3.1415927f / 180.0f;
    float cx = x + w / 2.0f, cy = y + h / 2.0f;
    SetView(cx, cy, distance, cx, cy, 0.0f, std::sin(a), std::cos(a), 0.0f);
}

}  // namespace

bool GR_3D_GetViewCullingOverride() { return g_DrawingToSurface; }

void GR_3D_SetProjection(float xFrom, float yFrom, float zFrom, float xTo, float yTo, float zTo, float xUp, float yUp,
                         float zUp) {
    SetView(xFrom, yFrom, zFrom, xTo, yTo, zTo, xUp, yUp, zUp);
}

void GR_3D_SetProjectionExt(float xFrom, float yFrom, float zFrom, float xTo, float yTo, float zTo, float xUp,
                            float yUp, float zUp, float angle, float aspect, float zNear, float zFar) {
    SetView(xFrom, yFrom, zFrom, xTo, yTo, zTo, xUp, yUp, zUp);
    GR_3D_SetDepthRange(zNear, zFar, false);
    D3DMATRIX projection;
    Matrix_PerspectiveFovLH(&projection, angle * kDegreesToRadians * kFlip, kFlip * aspect, zNear, zFar);
    SetProjectionMatrix(projection);
    g_DrawingToSurface = false;
}

void GR_3D_SetProjectionOrtho(float x, float y, float w, float h, float angle) {
    // From z = -16000 the depth range 1..32000 covers z from -15999 to 16000, so depth 0 lies near
    // its middle.
    SetRectangleView(x, y, w, h, angle, -16000.0f);
    GR_3D_SetDepthRange(1.0f, 32000.0f, true);
    D3DMATRIX projection;
    Matrix_OrthoLH(&projection, w, kFlip * -h, 1.0f, 32000.0f);
    SetProjectionMatrix(projection);
    g_DrawingToSurface = true;
}

void GR_3D_SetProjectionPerspective(float x, float y, float w, float h, float angle) {
    // An eye w away makes the rectangle fill the view at z = 0. For 640 x 480 the near plane is 1
    // x 0.75 at distance 1, which grows to 640 x 480 at distance 640.
    SetRectangleView(x, y, w, h, angle, -w);
    GR_3D_SetDepthRange(1.0f, 32000.0f, false);
    D3DMATRIX projection;
    // A zero width makes w / w NaN, and SetProjectionMatrix then keeps the earlier projection.
    Matrix_PerspectiveLH(&projection, w / w, h / w * kFlip, 1.0f, 32000.0f);
    SetProjectionMatrix(projection);
    g_DrawingToSurface = false;
}

// ---- The world transform ------------------------------------------------------------

namespace {

// Saved world matrices, by value. g_stackTop is the index of the newest one, and -1 means empty.
D3DMATRIX g_stack[TRANSFORM_STACK_SIZE];
int g_stackTop = -1;

D3DMATRIX World() {
    D3DMATRIX m;
    Graphics::GetMatrix(Graphics::MATRIX_WORLD, &m);
    return m;
}

void SetWorld(const D3DMATRIX& m) { Graphics::SetMatrix(Graphics::MATRIX_WORLD, m); }

// The new matrix goes on the right and points are row vectors, so it acts after what is already
// there. A translation by 10 followed by a scaling by 2 puts the origin at 20.
void AddWorld(const D3DMATRIX& m) {
    D3DMATRIX r;
    Matrix_Multiply(&r, World(), m);
    SetWorld(r);
}

D3DMATRIX Translation(float x, float y, float z) {
    D3DMATRIX m = D3DMatrixIdentity();
    m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
    return m;
}

D3DMATRIX Scaling(float x, float y, float z) {
    D3DMATRIX m = D3DMatrixIdentity();
    m.m[0][0] = x, m.m[1][1] = y, m.m[2][2] = z;
    return m;
}

D3DMATRIX RotationX(float angle) {
    D3DMATRIX m;
    Matrix_RotationX(&m, angle);
    return m;
}
D3DMATRIX RotationY(float angle) {
    D3DMATRIX m;
    Matrix_RotationY(&m, angle);
    return m;
}
D3DMATRIX RotationZ(float angle) {
    D3DMATRIX m;
    Matrix_RotationZ(&m, angle);
    return m;
}

// Turns the same way as the rotation about z for the axis (0, 0, 1).
D3DMATRIX RotationAxis(float x, float y, float z, float angle) {
    // The identity doubles as the answer for an axis without direction: the Set function then
    // clears the world transform and the Add function leaves it unchanged.
    D3DMATRIX m = D3DMatrixIdentity();
    D3DVECTOR axis;
    if (!Vec3_Normalised(&axis, {x, y, z})) return m;
    x = axis.x, y = axis.y, z = axis.z;
    // Degrees are converted here, unlike in the X, Y and Z helpers, which pass their angle on as
    // it comes.
    float a = angle * kDegreesToRadians, c = std::cos(a), s = std::sin(a), t = 1.0f - c;
    // For the axis (0, 0, 1) and 90 degrees the first row is (0, -1, 0), so the point (1, 0, 0)
    // goes to (0, -1, 0).
    m.m[0][0] = t * x * x + c, m.m[0][1] = t * x * y - s * z, m.m[0][2] = t * x * z + s * y;
    m.m[1][0] = t * x * y + s * z, m.m[1][1] = t * y * y + c, m.m[1][2] = t * y * z - s * x;
    m.m[2][0] = t * x * z - s * y, m.m[2][1] = t * y * z + s * x, m.m[2][2] = t * z * z + c;
    return m;
}

}  // namespace

void GR_Transform_SetIdentity() { SetWorld(D3DMatrixIdentity()); }
void GR_Transform_SetTranslation(float x, float y, float z) { SetWorld(Translation(x, y, z)); }
void GR_Transform_SetScaling(float x, float y, float z) { SetWorld(Scaling(x, y, z)); }
void GR_Transform_SetRotationX(float angle) { SetWorld(RotationX(angle)); }
void GR_Transform_SetRotationY(float angle) { SetWorld(RotationY(angle)); }
void GR_Transform_SetRotationZ(float angle) { SetWorld(RotationZ(angle)); }
void GR_Transform_SetRotationAxis(float x, float y, float z, float angle) { SetWorld(RotationAxis(x, y, z, angle)); }
void GR_Transform_AddTranslation(float x, float y, float z) { AddWorld(Translation(x, y, z)); }
void GR_Transform_AddScaling(float x, float y, float z) { AddWorld(Scaling(x, y, z)); }
void GR_Transform_AddRotationX(float angle) { AddWorld(RotationX(angle)); }
void GR_Transform_AddRotationY(float angle) { AddWorld(RotationY(angle)); }
void GR_Transform_AddRotationZ(float angle) { AddWorld(RotationZ(angle)); }
void GR_Transform_AddRotationAxis(float x, float y, float z, float angle) { AddWorld(RotationAxis(x, y, z, angle)); }

// The fourth column is ignored and nothing is divided by w, which suits the affine matrices built
// above.
void GR_Transform_Vertex(float x, float y, float z, float out[3]) {
    D3DMATRIX w = World();
    for (int j = 0; j < 3; ++j) out[j] = x * w.m[0][j] + y * w.m[1][j] + z * w.m[2][j] + w.m[3][j];
}

void GR_TransformStack_Clear() { g_stackTop = -1; }
bool GR_TransformStack_Empty() { return g_stackTop < 0; }

bool GR_TransformStack_Push() {
    // The top index stops at 50. A refused push saves nothing, so a caller that pops regardless
    // would get an older matrix.
    if (g_stackTop >= TRANSFORM_STACK_SIZE - 1) return false;
    g_stack[++g_stackTop] = World();
    return true;
}

bool GR_TransformStack_Pop() {
    if (g_stackTop < 0) return false;
    SetWorld(g_stack[g_stackTop--]);
    return true;
}

// Restores the newest saved matrix but leaves it on the stack, so it can be restored again.
bool GR_TransformStack_Top() {
    if (g_stackTop < 0) return false;
    SetWorld(g_stack[g_stackTop]);
    return true;
}

// Drops the newest saved matrix while the current world matrix stays as it is.
bool GR_TransformStack_Discard() {
    if (g_stackTop < 0) return false;
    --g_stackTop;
    return true;
}

// For row vectors this rotates about y, then x, then z, then scales, then translates. The scale
// factors multiply columns, so they act along the axes after rotation: with zr a quarter turn, xs
// = 2 and ys = 1, the point (1, 0, 0) lands at (0, 1, 0), not (0, 2, 0).
void Matrix_Build(D3DMATRIX* out, float x, float y, float z, float xr, float yr, float zr, float xs, float ys,
                  float zs) {
    float sx = std::sin(xr), cx = std::cos(xr), sy = std::sin(yr), cy = std::cos(yr), sz = std::sin(zr),
          cz = std::cos(zr);
    *out = {{{(cy * cz - sx * sy * sz) * xs, (sx * sy * cz + cy * sz) * ys, -sy * cx * zs, 0.0f},
             {-cx * sz * xs, cx * cz * ys, sx * zs, 0.0f},
             {(sx * sz * cy + sy * cz) * xs, (sy * sz - sx * cy * cz) * ys, cx * cy * zs, 0.0f},
             {x, y, z, 1.0f}}};
}

// ---- The view frustum ----------------------------------------------------------------

namespace {

// A point is on the inner side when a*x + b*y + c*z + d is not negative.
struct FrustumPlane {
    float a, b, c, d;
    bool degenerate;
};
// Before the first build every plane rejects everything.
constexpr FrustumPlane kUnbuilt = {-99999.0f, -99999.0f, -99999.0f, 0.0f, false};
FrustumPlane g_planes[6] = {kUnbuilt, kUnbuilt, kUnbuilt, kUnbuilt, kUnbuilt, kUnbuilt};

}  // namespace

void Frustum_Reset() {
    for (FrustumPlane& p : g_planes) p = kUnbuilt;
}

void Frustum_Extract() {
    D3DMATRIX view, projection, m;
    Graphics::GetMatrix(Graphics::MATRIX_VIEW, &view);
    Graphics::GetMatrix(Graphics::MATRIX_PROJECTION, &projection);
    Matrix_Multiply(&m, view, projection);
    auto column = [&](int j, float out[4]) {
        for (int i = 0; i < 4; ++i) out[i] = m.m[i][j];
    };
    float c0[4], c1[4], c2[4], c3[4];
    column(0, c0), column(1, c1), column(2, c2), column(3, c3);
    float planes[6][4];
    for (int i = 0; i < 4; ++i) {
        // These are the clip conditions -w <= x <= w, -w <= y <= w and 0 <= z <= w, written as
        // column sums. The near plane is column 2 alone because depth starts at 0, not at -w.
        planes[0][i] = c3[i] + c0[i];
        planes[1][i] = c3[i] - c0[i];
        planes[2][i] = c3[i] - c1[i];
        planes[3][i] = c3[i] + c1[i];
        planes[4][i] = c2[i];
        planes[5][i] = c3[i] - c2[i];
    }
    for (int p = 0; p < 6; ++p) {
        float* q = planes[p];
        float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
        FrustumPlane& plane = g_planes[p];
        // A plane without a direction (a degenerate projection) bounds nothing.
        plane.degenerate = !(length > 0.0f) || !std::isfinite(length) || !std::isfinite(q[3]);
        if (plane.degenerate) {
            plane = {0.0f, 0.0f, 0.0f, 0.0f, true};
            continue;
        }
        // Dividing by the length turns d into a distance in world units, which lets the sphere
        // test add a radius to it directly.
        plane = {q[0] / length, q[1] / length, q[2] / length, q[3] / length, false};
    }
}

// A sphere is rejected when it lies wholly behind one plane. One just outside a corner of the
// frustum can still pass, so true means possibly visible.
bool Frustum_TestSphere(float x, float y, float z, float r) {
    for (const FrustumPlane& p : g_planes) {
        if (p.degenerate) continue;
        // For the plane (0, 0, 1, -10) a sphere at z = 8 gives 1 with radius 3 and is kept, but -1
        // with radius 1 and is rejected.
        if (p.a * x + p.b * y + p.c * z + p.d + r < 0.0f) return false;
    }
    return true;
}
