// Lights: an ambient colour and eight lights that game code defines. Each
// definition reaches the device's fixed-function lighting at once and is kept
// in LightState, the arrays the shader layer uploads as its lighting uniforms.
#pragma once

#include <cstdint>

constexpr int LIGHT_COUNT = 8;

struct LightState {
    uint32_t ambientColour = 0xFFFFFFFF;  // engine colour, alpha on top
    float direction[LIGHT_COUNT][4] = {};
    float positionRange[LIGHT_COUNT][4] = {};
    float colour[LIGHT_COUNT][4] = {};
    float enabled[LIGHT_COUNT] = {};
    uint8_t lightingEnabled = 0;
};
extern LightState g_LightState;

// What a shader receives: colours multiplied by the enable of their light,
// the ambient colour's bytes (red first) as 0..1.
struct LightUniforms {
    float ambient[4];
    float direction[LIGHT_COUNT][4];
    float positionRange[LIGHT_COUNT][4];
    float colour[LIGHT_COUNT][4];
    float lightingEnabled;
};
LightUniforms GR_Light_Uniforms();

// The built-ins' work. An index outside 0..7 is the run-time error "Light index
// out of range - must be between 0 and 7 (inclusive)" and changes nothing.
void GR_Light_DefineAmbient(uint32_t colour);
void GR_Light_DefineDirection(int index, float dx, float dy, float dz, uint32_t colour);
void GR_Light_DefinePoint(int index, float x, float y, float z, float range, uint32_t colour);
void GR_Light_DefineEnable(int index, bool on);

// The device side (index masked with 7).
void GR_Light_SetAmbient(uint32_t colour);
void GR_Light_SetDirectional(int index, float x, float y, float z, uint32_t colour);
void GR_Light_SetPoint(int index, float x, float y, float z, float range, uint32_t colour);
void GR_Light_Enable(int index, bool on);
// A reset device has forgotten its lights and material: what was sent goes again.
void GR_Light_Resend();
// Every light undefined and off, the ambient colour white (a new game; tests).
void GR_Light_Reset();

// The view has changed: nothing here depends on it.
void GR_3D_ViewChanged();
