// The 3-D mode and its render switches (depth test, depth writes, shading,
// culling, lighting, fog), kept here so the device settings can be put back
// after a reset; the projections and the depth range they leave for the fog;
// the world transform with its stack, and the view frustum.
#pragma once

#include <cstdint>

#include "System/D3D9/D3D9.h"

void GR_3D_SetMode(bool on);
bool GR_3D_GetMode();
// The z of 2-D drawing: 0 outside 3-D mode, else z within -16000..16000.
void GR_3D_SetDepth(float z);
void GR_3D_SetPerspective(bool on);
bool GR_3D_GetPerspective();
void GR_3D_SetHidden(bool on);
void GR_3D_SetZWriteEnable(bool on);
void GR_3D_SetShading(bool gouraud);
void GR_3D_SetCulling(bool on);
void GR_3D_SetLighting(bool on);
// colour: engine colour; start and end are taken as 16-bit integers.
void GR_3D_SetFog(bool enable, uint32_t colour, int start, int end);
// The fog distances for the current depth range (after every projection change).
void GR_3D_UpdateFogRange();
// ---- Projections (angles in degrees) ----------------------------------------
// The view alone; the projection is left as it is.
void GR_3D_SetProjection(float xFrom, float yFrom, float zFrom, float xTo, float yTo, float zTo, float xUp, float yUp,
                         float zUp);
void GR_3D_SetProjectionExt(float xFrom, float yFrom, float zFrom, float xTo, float yTo, float zTo, float xUp,
                            float yUp, float zUp, float angle, float aspect, float zNear, float zFar);
void GR_3D_SetProjectionOrtho(float x, float y, float w, float h, float angle);
void GR_3D_SetProjectionPerspective(float x, float y, float w, float h, float angle);
// While set, sprites are not culled against the view rectangle: a projection
// of game code's own may show what lies outside it. Binding a surface sets it
// too (it is the drawing-to-a-surface flag).
bool GR_3D_GetViewCullingOverride();

// ---- The world transform (matrix slot 2) ---------------------------------------
void GR_Transform_SetIdentity();
void GR_Transform_SetTranslation(float x, float y, float z);
void GR_Transform_SetScaling(float x, float y, float z);
void GR_Transform_SetRotationX(float angle);
void GR_Transform_SetRotationY(float angle);
void GR_Transform_SetRotationZ(float angle);
// A zero-length (or not finite) axis names no rotation.
void GR_Transform_SetRotationAxis(float x, float y, float z, float angle);
void GR_Transform_AddTranslation(float x, float y, float z);
void GR_Transform_AddScaling(float x, float y, float z);
void GR_Transform_AddRotationX(float angle);
void GR_Transform_AddRotationY(float angle);
void GR_Transform_AddRotationZ(float angle);
void GR_Transform_AddRotationAxis(float x, float y, float z, float angle);
// (x, y, z, 1) through the world matrix.
void GR_Transform_Vertex(float x, float y, float z, float out[3]);

// The transform stack: 51 world matrices. True for success.
constexpr int TRANSFORM_STACK_SIZE = 51;
void GR_TransformStack_Clear();
bool GR_TransformStack_Empty();
bool GR_TransformStack_Push();
bool GR_TransformStack_Pop();
bool GR_TransformStack_Top();
bool GR_TransformStack_Discard();

// matrix_build's matrix; the angles are in radians, already negated.
void Matrix_Build(D3DMATRIX* out, float x, float y, float z, float xr, float yr, float zr, float xs, float ys,
                  float zs);

// The view frustum of view x projection; before the first build every plane
// rejects everything. A plane that comes out degenerate rejects nothing.
void Frustum_Extract();
bool Frustum_TestSphere(float x, float y, float z, float r);
// Back to the planes before the first build.
void Frustum_Reset();

// What the last projection set: the depth range and whether it is orthographic.
void GR_3D_SetDepthRange(float zNear, float zFar, bool orthographic);

// The stored switches, as GR_D3D_SettingsInit puts them back.
struct GR_3D_Settings {
    bool mode, perspective, hidden, zWrite, gouraud, lighting, culling;
    bool fogEnabled;
    uint32_t fogColour;  // device ARGB
    float fogStart, fogEnd;
    float zNear, zFar;
    bool orthographic;
};
const GR_3D_Settings& GR_3D_GetSettings();
// Back to the start-up values (a new game).
void GR_3D_Reset();
