/*
 * Collects state requests and sends the device just the differences. A request marks its slot
 * dirty when it differs from the applied value, and Flush passes dirty slots to the Graphics
 * functions, which translate them into Direct3D states. Those functions keep a second cache of
 * what the device was last given and drop repeats. Code that calls the Graphics functions directly
 * leaves the front cache unaware, so ResetAll must follow to bring the requests back into force.
 * After the device itself loses its states, the lower cache has to be invalidated before ResetAll.
 */
#include "Files/Graphics/Graphics_RenderState.h"

#include <bitset>
#include <cstring>

#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics/Graphics_Display.h"

// ---- Front cache ---------------------------------------------------------------

RenderStateCache g_RenderStates;

namespace {
constexpr float kFogEnd = 1.0f;
// Direct3D 9 takes float states such as fog start and end as the float's bits in a 32-bit word.
// 1.0f becomes 0x3F800000, whereas a cast would give 1.
uint32_t FloatBits(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}
}  // namespace

// The position in the table is the slot number: slot 18 holds the fog end, and slot 24 holds 15,
// all four colour channels written. Applied and requested start equal, so nothing is dirty and
// nothing is sent until a request differs or ResetAll runs.
RenderStateCache::RenderStateCache() {
    static const uint32_t initial[RENDER_SLOTS] = {
        0, 0, 3, 1, 1, 0, 5, 6, 0, 4, 1, 5, 1, 0, 0, 0, 1,
        0, FloatBits(kFogEnd), 0, 0, 0, 0, 3, 15, 0, 1, 1, 1, 8, 0, 0xFFFFFFFFu, 0xFFFFFFFFu};
    renderDirty = samplerDirty = 0;
    memcpy(renderApplied, initial, sizeof initial);
    memcpy(renderRequested, initial, sizeof initial);
    memcpy(savedRender, initial, sizeof initial);
    memset(samplerApplied, 0, sizeof samplerApplied);
    memset(samplerRequested, 0, sizeof samplerRequested);
    memset(savedSampler, 0, sizeof savedSampler);
}

// Going back to the applied value before a flush cancels the change: with 5 applied, requesting 6
// and then 5 sends nothing. The mask is 64 bits wide because slot 32 needs a 33rd bit.
void RenderStateCache::SetRenderState(int slot, uint32_t value) {
    if (slot < 0 || slot >= RENDER_SLOTS) return;
    // Held against what the device holds, not against the last request: a
    // value applied past the requests leaves the two apart.
    if (value == renderApplied[slot])
        renderDirty &= ~(uint64_t(1) << slot);
    else
        renderDirty |= uint64_t(1) << slot;
    renderRequested[slot] = value;
}

void RenderStateCache::ApplyNow(int slot, uint32_t value) {
    if (slot < 0 || slot >= RENDER_SLOTS) return;
    Graphics::SetRenderState(slot, value);
    renderApplied[slot] = value;
    // Without this, a request still waiting would overwrite the value at the next flush.
    renderDirty &= ~(uint64_t(1) << slot);
}

void RenderStateCache::SetSamplerState(int stage, int kind, uint32_t value) {
    if (stage < 0 || stage > 7 || kind < 0 || kind > 3) return;
    // Four kinds per stage: stage 2, kind 3 is slot 11. RestoreState undoes this with / 4 and % 4.
    int slot = stage * 4 + kind;
    // Comparing with the last request is enough here, because samplers have no counterpart of
    // ApplyNow that would change the applied value behind it.
    if (value == samplerRequested[slot]) return;
    if (value == samplerApplied[slot])
        samplerDirty &= ~(uint64_t(1) << slot);
    else
        samplerDirty |= uint64_t(1) << slot;
    samplerRequested[slot] = value;
}

// Returns the latest request, which may not have reached the device yet; 0 for a slot outside the
// table.
uint32_t RenderStateCache::GetRenderState(int slot) const {
    return slot >= 0 && slot < RENDER_SLOTS ? renderRequested[slot] : 0;
}

uint32_t RenderStateCache::GetSamplerState(int stage, int kind) const {
    return stage >= 0 && stage <= 7 && kind >= 0 && kind <= 3 ? samplerRequested[stage * 4 + kind] : 0;
}

// Holds one level: a second save replaces the first. Requests are saved, not applied values, so
// changes still waiting are included.
void RenderStateCache::SaveState() {
    memcpy(savedRender, renderRequested, sizeof savedRender);
    memcpy(savedSampler, samplerRequested, sizeof savedSampler);
}

// Goes through the setters so that the dirty bits are worked out against what is applied now. The
// device sees nothing until the next flush.
void RenderStateCache::RestoreState() {
    for (int i = 0; i < RENDER_SLOTS; ++i) SetRenderState(i, savedRender[i]);
    for (int i = 0; i < SAMPLER_SLOTS; ++i) SetSamplerState(i / 4, i % 4, savedSampler[i]);
}

void RenderStateCache::Flush() {
    // The mask is cleared after the loop, not inside it, so the test in the loop condition serves
    // to skip the walk when nothing is dirty.
    for (int i = 0; i < RENDER_SLOTS && renderDirty; ++i) {
        if (!(renderDirty & (uint64_t(1) << i))) continue;
        Graphics::SetRenderState(i, renderRequested[i]);
        renderApplied[i] = renderRequested[i];
    }
    renderDirty = 0;
    for (int i = 0; i < SAMPLER_SLOTS && samplerDirty; ++i) {
        if (!(samplerDirty & (uint64_t(1) << i))) continue;
        Graphics::SetSamplerState(i / 4, i % 4, samplerRequested[i]);
        samplerApplied[i] = samplerRequested[i];
    }
    samplerDirty = 0;
}

void RenderStateCache::ResetAll() {
    renderDirty = 0;
    // Every slot with a device state, stencil included: a reset or a direct
    // device write may have changed any of them.
    for (int slot = 1; slot <= 32; ++slot)
        if (slot != 14 && slot != 19 && slot != 22) renderDirty |= uint64_t(1) << slot;
    // One bit for each of the 32 sampler slots. The flush then hands over all requests, but the
    // device cache below still drops values it believes the device holds.
    samplerDirty = 0xFFFFFFFFu;
    Flush();
}

// Slot 0 is left out, so slot n lies (n - 1) * 4 bytes into the block: slot 8 at byte 28.
int GR_RenderState_Write(IBuffer* buffer) {
    for (int slot = 1; slot <= 32; ++slot) {
        uint32_t word = g_RenderStates.renderRequested[slot];
        buffer->WriteRaw(&word, 4, 1);
    }
    return 32;
}

// ---- Device cache --------------------------------------------------------------

namespace Graphics {
// Follow the values passed through SetRenderState below; SetRenderStateDirect does not update
// them. g_CullMode keeps the engine's number, not the Direct3D one.
bool g_ZTestOn = false, g_FogOn = false, g_LightingOn = false;
uint32_t g_CullMode = 0;
}  // namespace Graphics

namespace {

using namespace Graphics;

// An entry means something only while its bit in g_stateKnown is set; the samplers work the same
// way.
uint32_t g_deviceStates[D3DRS_COUNT];
std::bitset<D3DRS_COUNT> g_stateKnown;
uint32_t g_deviceSamplers[8][16];
std::bitset<8 * 16> g_samplerKnown;

// This and the next three map values out of range to one fixed choice, so the device is never
// given an undefined one. Here 1 to 7 pass through, and 8, 0 or anything else means always.
uint32_t CompareFunction(uint32_t v) { return v >= 1 && v <= 7 ? v : D3DCMP_ALWAYS; }
uint32_t FogMode(uint32_t v) { return v <= 2 ? v : D3DFOG_LINEAR; }
uint32_t StencilOp(uint32_t v) { return v >= 2 && v <= 8 ? v : D3DSTENCILOP_KEEP; }
// Source 5 and destination 6, the initial requests, pass unchanged; 0, 1 and values above 17
// become D3DBLEND_ZERO.
uint32_t Blend(uint32_t v) { return v >= 2 && v <= 17 ? v : D3DBLEND_ZERO; }

void SetSamplerDirect(int stage, D3DSAMPLERSTATETYPE type, uint32_t value) {
    // Direct3D numbers sampler types from 1, hence the - 1: D3DSAMP_ADDRESSU, type 1, on stage 1
    // is index 16.
    unsigned index = unsigned(stage) * 16 + (type - 1);
    if (g_samplerKnown[index] && g_deviceSamplers[stage][type - 1] == value) return;
    g_deviceSamplers[stage][type - 1] = value;
    g_samplerKnown[index] = true;
    if (g_pDevice) g_pDevice->SetSamplerState(uint32_t(stage), type, value);
}

}  // namespace

namespace Graphics {

// The value is recorded as known even without a device. A device created later has not received
// it, so the known bits must be cleared before its states are set.
void SetRenderStateDirect(uint32_t state, uint32_t value) {
    if (state >= D3DRS_COUNT) return;
    if (g_stateKnown[state] && g_deviceStates[state] == value) return;
    g_deviceStates[state] = value;
    g_stateKnown[state] = true;
    if (g_pDevice) g_pDevice->SetRenderState(D3DRENDERSTATETYPE(state), value);
}

// Translates engine slots to device states. Slots whose engine numbering differs from Direct3D's
// are mapped, enumerated ones are limited to valid values, and the rest pass as they are.
void SetRenderState(int slot, uint32_t v) {
    switch (slot) {
        case 1: g_ZTestOn = v != 0; SetRenderStateDirect(D3DRS_ZENABLE, v); break;
        case 2: SetRenderStateDirect(D3DRS_FILLMODE, v == 1 ? D3DFILL_POINT : v == 2 ? D3DFILL_WIREFRAME : D3DFILL_SOLID); break;
        case 3: SetRenderStateDirect(D3DRS_SHADEMODE, v == 1 ? D3DSHADE_FLAT : D3DSHADE_GOURAUD); break;
        case 4: SetRenderStateDirect(D3DRS_ZWRITEENABLE, v); break;
        case 5: SetRenderStateDirect(D3DRS_ALPHATESTENABLE, v); break;
        case 6: SetRenderStateDirect(D3DRS_SRCBLEND, Blend(v)); break;
        case 7: SetRenderStateDirect(D3DRS_DESTBLEND, Blend(v)); break;
        case 8:
            g_CullMode = v;
            // Engine 1 culls clockwise faces and 2 counter-clockwise ones; any other value, 0
            // included, culls none.
            SetRenderStateDirect(D3DRS_CULLMODE, v == 1 ? D3DCULL_CW : v == 2 ? D3DCULL_CCW : D3DCULL_NONE);
            break;
        case 9: SetRenderStateDirect(D3DRS_ZFUNC, CompareFunction(v)); break;
        case 10: SetRenderStateDirect(D3DRS_ALPHAREF, v); break;
        case 11: SetRenderStateDirect(D3DRS_ALPHAFUNC, CompareFunction(v)); break;
        case 12: SetRenderStateDirect(D3DRS_ALPHABLENDENABLE, v); break;
        case 13: g_FogOn = v != 0; SetRenderStateDirect(D3DRS_FOGENABLE, v); break;
        case 15: SetRenderStateDirect(D3DRS_FOGCOLOR, v); break;
        case 16: SetRenderStateDirect(D3DRS_FOGTABLEMODE, FogMode(v)); break;
        // The value is already a float's bits, so it must not be converted; the same holds for the
        // fog end.
        case 17: SetRenderStateDirect(D3DRS_FOGSTART, v); break;
        case 18: SetRenderStateDirect(D3DRS_FOGEND, v); break;
        case 20: SetRenderStateDirect(D3DRS_RANGEFOGENABLE, v); break;
        case 21: g_LightingOn = v != 0; SetRenderStateDirect(D3DRS_LIGHTING, v); break;
        case 23: SetRenderStateDirect(D3DRS_FOGVERTEXMODE, FogMode(v)); break;
        // Keeps the four channel bits: 0xFF becomes 15.
        case 24: SetRenderStateDirect(D3DRS_COLORWRITEENABLE, v & 15); break;
        case 25: SetRenderStateDirect(D3DRS_STENCILENABLE, v); break;
        case 26: SetRenderStateDirect(D3DRS_STENCILFAIL, StencilOp(v)); break;
        case 27: SetRenderStateDirect(D3DRS_STENCILZFAIL, StencilOp(v)); break;
        case 28: SetRenderStateDirect(D3DRS_STENCILPASS, StencilOp(v)); break;
        case 29: SetRenderStateDirect(D3DRS_STENCILFUNC, CompareFunction(v)); break;
        case 30: SetRenderStateDirect(D3DRS_STENCILREF, v); break;
        case 31: SetRenderStateDirect(D3DRS_STENCILMASK, v); break;
        case 32: SetRenderStateDirect(D3DRS_STENCILWRITEMASK, v); break;
        default: break;  // 0, 14, 19, 22 and beyond the table reach no device state
    }
}

// Zero means linear filtering and wrapping, nonzero means point sampling and clamping, so the
// front cache's zeroed start stands for linear and wrap on all stages.
void SetSamplerState(int stage, int kind, uint32_t v) {
    if (stage < 0 || stage > 7) return;
    switch (kind) {
        case 0: SetSamplerDirect(stage, D3DSAMP_MAGFILTER, v ? D3DTEXF_POINT : D3DTEXF_LINEAR); break;
        case 1: SetSamplerDirect(stage, D3DSAMP_MINFILTER, v ? D3DTEXF_POINT : D3DTEXF_LINEAR); break;
        case 2: SetSamplerDirect(stage, D3DSAMP_ADDRESSU, v ? D3DTADDRESS_CLAMP : D3DTADDRESS_WRAP); break;
        case 3: SetSamplerDirect(stage, D3DSAMP_ADDRESSV, v ? D3DTADDRESS_CLAMP : D3DTADDRESS_WRAP); break;
        default: break;
    }
}

// The front cache is not touched and still takes its applied values as current. ResetAll is what
// sends them all again.
void InvalidateDeviceStates() {
    g_stateKnown.reset();
    g_samplerKnown.reset();
}

void InitRenderStates() {
    // Without this, a default equal to the value cached before would be dropped and never reach
    // the device.
    g_stateKnown.reset();
    static const uint32_t defaults[][2] = {
        {D3DRS_LIGHTING, 1},           {D3DRS_ZENABLE, 1},
        {D3DRS_FILLMODE, D3DFILL_SOLID}, {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
        {D3DRS_ZWRITEENABLE, 1},       {D3DRS_ALPHATESTENABLE, 0},
        {D3DRS_LASTPIXEL, 1},          {D3DRS_SRCBLEND, D3DBLEND_ONE},
        {D3DRS_DESTBLEND, D3DBLEND_ZERO}, {D3DRS_CULLMODE, D3DCULL_NONE},
        {D3DRS_ZFUNC, D3DCMP_LESSEQUAL}, {D3DRS_ALPHAREF, 128},
        {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS}, {D3DRS_DITHERENABLE, 1},
        {D3DRS_ALPHABLENDENABLE, 0},   {D3DRS_FOGENABLE, 0},
        {D3DRS_SPECULARENABLE, 0},     {D3DRS_FOGCOLOR, 0},
        {D3DRS_FOGTABLEMODE, D3DFOG_NONE}, {D3DRS_FOGSTART, 0},
        {D3DRS_FOGEND, 1},             {D3DRS_STENCILENABLE, 0},
        {D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP}, {D3DRS_COLORWRITEENABLE, 15},
        {D3DRS_BLENDOP, D3DBLENDOP_ADD}, {D3DRS_NORMALIZENORMALS, 1},
    };
    // Bypasses the front cache, whose requests need ResetAll to take effect over these defaults.
    // Some entries, such as dithering, the blend operation and normal normalisation, have no slot
    // in SetRenderState and are set here alone.
    for (const auto& d : defaults) SetRenderStateDirect(d[0], d[1]);
}

}  // namespace Graphics
