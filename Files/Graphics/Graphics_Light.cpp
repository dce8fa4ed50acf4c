/*
 * Keeps two records of the game's lights, one for shaders and one for the device's fixed-function
 * lighting. The Define functions check the index, update g_LightState and then call the matching
 * device function, which notes the value in g_sent and passes it on if a device exists. Values
 * given before there is a device, or lost in a reset, therefore reach it through GR_Light_Resend.
 * GR_Light_Uniforms builds the shader's copy from g_LightState alone.
 */
#include "Files/Graphics/Graphics_Light.h"

#include <cmath>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Display.h"
#include "System/D3D9/D3D9.h"

LightState g_LightState;

namespace {

// What the device was given, to give it again after a reset.
struct SentLights {
    // Set by the first GR_Light_SetAmbient; until then a resend leaves the material and ambient
    // state alone.
    bool material = false;
    uint32_t ambient = 0;
    bool defined[LIGHT_COUNT] = {};
    D3DLIGHT9 lights[LIGHT_COUNT] = {};
    bool enabled[LIGHT_COUNT] = {};
};
SentLights g_sent;

// Reports the error and returns false, so that callers leave before touching either record.
bool IndexInRange(int index) {
    if (index >= 0 && index < LIGHT_COUNT) return true;
    Code_Error_Runtime("Light index out of range - must be between 0 and 7 (inclusive)", false);
    return false;
}

// Red, green and blue of an engine colour (red in the low byte) as 0..1.
void EngineRGB(uint32_t colour, float out[3]) {
    out[0] = float(colour & 0xFF) / 255.0f;
    out[1] = float((colour >> 8) & 0xFF) / 255.0f;
    out[2] = float((colour >> 16) & 0xFF) / 255.0f;
}

// Callers check for a device first. The white material lets light colours through unscaled, and
// the ambient state is sent along with it.
void SendMaterial() {
    D3DMATERIAL9 material{};
    material.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    material.Ambient = {1.0f, 1.0f, 1.0f, 1.0f};
    material.Specular = {1.0f, 1.0f, 1.0f, 1.0f};
    material.Emissive = {0.0f, 0.0f, 0.0f, 0.0f};
    material.Power = 1.0f;
    Graphics::g_pDevice->SetMaterial(&material);
    Graphics::g_pDevice->SetRenderState(D3DRS_AMBIENT, g_sent.ambient);
}

// The record is written even without a device, which is what makes a later resend complete. The
// index must already be within the arrays.
void SendLight(int index, const D3DLIGHT9& light) {
    g_sent.defined[index] = true;
    g_sent.lights[index] = light;
    if (Graphics::g_pDevice) Graphics::g_pDevice->SetLight(uint32_t(index), &light);
}

}  // namespace

// A disabled light keeps its direction and position but goes out with all four colour components
// 0. The ambient colour 0xFF0000FF gives 1, 0, 0, 1.
LightUniforms GR_Light_Uniforms() {
    const LightState& s = g_LightState;
    LightUniforms u{};
    for (int i = 0; i < 4; ++i) u.ambient[i] = float((s.ambientColour >> (8 * i)) & 0xFF) / 255.0f;
    for (int l = 0; l < LIGHT_COUNT; ++l)
        for (int i = 0; i < 4; ++i) {
            u.direction[l][i] = s.direction[l][i];
            u.positionRange[l][i] = s.positionRange[l][i];
            u.colour[l][i] = s.colour[l][i] * s.enabled[l];
        }
    u.lightingEnabled = s.lightingEnabled;
    return u;
}

void GR_Light_DefineAmbient(uint32_t colour) {
    g_LightState.ambientColour = colour;
    GR_Light_SetAmbient(colour);
}

void GR_Light_DefineDirection(int index, float dx, float dy, float dz, uint32_t colour) {
    if (!IndexInRange(index)) return;
    // A direction of no length (or not finite) stays at 0: the light then lights nothing.
    float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    float nx = 0.0f, ny = 0.0f, nz = 0.0f;
    // Also turns away NaN, which fails the first comparison, and infinity, which fails the second.
    if (length > 0.0f && std::isfinite(length)) nx = dx / length, ny = dy / length, nz = dz / length;
    LightState& s = g_LightState;
    float* d = s.direction[index];
    // The shader's copy points back towards the light, while the device gets the direction in
    // which it shines. For (0, 3, 4) the length is 5, so the device gets (0, 0.6, 0.8) and the
    // shader the negated vector.
    d[0] = -nx, d[1] = -ny, d[2] = -nz, d[3] = 1.0f;
    for (float& v : s.positionRange[index]) v = 0.0f;
    EngineRGB(colour, s.colour[index]);
    s.colour[index][3] = 1.0f;
    GR_Light_SetDirectional(index, nx, ny, nz, colour | 0xFF000000u);
}

void GR_Light_DefinePoint(int index, float x, float y, float z, float range, uint32_t colour) {
    if (!IndexInRange(index)) return;
    LightState& s = g_LightState;
    // Clears what an earlier directional definition left in this slot, as DefineDirection clears
    // the position, so a redefined light carries one kind of data.
    for (float& v : s.direction[index]) v = 0.0f;
    float* p = s.positionRange[index];
    p[0] = x, p[1] = y, p[2] = z, p[3] = range;
    EngineRGB(colour, s.colour[index]);
    s.colour[index][3] = 1.0f;
    GR_Light_SetPoint(index, x, y, z, range, colour & 0xFFFFFF);
}

// Defining a light does not switch it on, and redefining it keeps its current setting; only this
// call changes the enable in both records.
void GR_Light_DefineEnable(int index, bool on) {
    if (!IndexInRange(index)) return;
    g_LightState.enabled[index] = on ? 1.0f : 0.0f;
    GR_Light_Enable(index, on);
}

// For example, 0xFF112233 is stored as 0xFF332211.
void GR_Light_SetAmbient(uint32_t colour) {
    g_sent.material = true;
    // Device order: red and blue exchanged, the top byte kept.
    g_sent.ambient = (colour & 0xFF00FF00u) | (colour & 0xFF) << 16 | ((colour >> 16) & 0xFF);
    if (Graphics::g_pDevice) SendMaterial();
}

void GR_Light_SetDirectional(int index, float x, float y, float z, uint32_t colour) {
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    float rgb[3];
    EngineRGB(colour, rgb);
    light.Diffuse = {rgb[0], rgb[1], rgb[2], 0.0f};
    light.Direction = {x, y, z};
    // The mask keeps the array access in range for direct callers by wrapping: 9 becomes 1 and -1
    // becomes 7.
    SendLight(index & 7, light);
}

void GR_Light_SetPoint(int index, float x, float y, float z, float range, uint32_t colour) {
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_POINT;
    float rgb[3];
    EngineRGB(colour, rgb);
    light.Diffuse = {rgb[0], rgb[1], rgb[2], 0.0f};
    light.Position = {x, y, z};
    light.Range = range;
    light.Attenuation0 = 1.0f;
    // Direct3D divides the light by Attenuation0 + Attenuation1 x distance. With a range of 100 it
    // is at 1 / 1.5, about 0.67, at distance 50 and at one half at 100. A range of 0 or less drops
    // the term rather than dividing by it.
    light.Attenuation1 = range > 0.0f ? 1.0f / range : 0.0f;
    SendLight(index & 7, light);
}

void GR_Light_Enable(int index, bool on) {
    index &= 7;
    g_sent.enabled[index] = on;
    if (Graphics::g_pDevice) Graphics::g_pDevice->LightEnable(uint32_t(index), on);
}

void GR_Light_Resend() {
    if (!Graphics::g_pDevice) return;
    if (g_sent.material) SendMaterial();
    for (int i = 0; i < LIGHT_COUNT; ++i) {
        // Sent before the enable, because Direct3D 9 gives an index that is enabled without being
        // set a default light of its own.
        if (g_sent.defined[i]) Graphics::g_pDevice->SetLight(uint32_t(i), &g_sent.lights[i]);
        // Lights that are off need no call, since a reset device starts with them disabled.
        if (g_sent.enabled[i]) Graphics::g_pDevice->LightEnable(uint32_t(i), true);
    }
}

// Restores the initial values of both records without calling the device; a resend after this
// sends nothing until something is defined or enabled again.
void GR_Light_Reset() {
    g_LightState = LightState();
    g_sent = SentLights();
}

void GR_3D_ViewChanged() {}
