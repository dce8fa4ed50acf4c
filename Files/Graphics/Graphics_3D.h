// The 3-D mode and its render switches (depth test, depth writes, shading,
// culling, lighting, fog), kept here so the device settings can be put back
// after a reset, and the depth range the projections leave for the fog.
#pragma once

#include <cstdint>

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
