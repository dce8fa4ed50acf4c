// Render states in two layers: the front cache of 33 engine slots and 32
// sampler slots that the drawing code requests into, applied at each batch
// flush; and below it the device cache that translates an engine slot into a
// device state and calls the device only when the value changes.
#pragma once

#include <cstdint>

class IBuffer;

constexpr int RENDER_SLOTS = 33;
constexpr int SAMPLER_SLOTS = 32;  // 8 stages x 4 kinds

class RenderStateCache {
public:
    RenderStateCache();
    void SetRenderState(int slot, uint32_t value);
    // A value sent to the device at once, past the requests, which keep the
    // slot's requested value: the next request of that value is sent again.
    void ApplyNow(int slot, uint32_t value);
    void SetSamplerState(int stage, int kind, uint32_t value);
    uint32_t GetRenderState(int slot) const;
    uint32_t GetSamplerState(int stage, int kind) const;
    void SaveState();
    void RestoreState();
    void Flush();
    void ResetAll();
    bool Dirty() const { return renderDirty != 0 || samplerDirty != 0; }

    uint64_t renderDirty;
    uint32_t renderApplied[RENDER_SLOTS];
    uint32_t renderRequested[RENDER_SLOTS];
    uint64_t samplerDirty;
    uint32_t samplerApplied[SAMPLER_SLOTS];
    uint32_t samplerRequested[SAMPLER_SLOTS];
    uint32_t savedRender[RENDER_SLOTS];
    uint32_t savedSampler[SAMPLER_SLOTS];
};

extern RenderStateCache g_RenderStates;

// Writes the requested values of slots 1..32 as 32 words; returns 32.
int GR_RenderState_Write(IBuffer* buffer);

// ---- The device layer's cache -------------------------------------------------

namespace Graphics {
void SetRenderStateDirect(uint32_t state, uint32_t value);
void SetRenderState(int slot, uint32_t value);
void SetSamplerState(int stage, int kind, uint32_t value);
void InitRenderStates();
// Forgets what the device holds: the next value of every state reaches it.
void InvalidateDeviceStates();
// Flags the debug overlay saves and restores.
extern bool g_ZTestOn, g_FogOn, g_LightingOn;
extern uint32_t g_CullMode;
}  // namespace Graphics
