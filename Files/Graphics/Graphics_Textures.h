// Device texture objects: textures in the pool that suits the interface with
// power-of-two sizes up to 4096 and a CPU copy of their pixels, render-target
// textures with their own colour and depth surfaces, stage binding and the
// stack of bound render targets.
#pragma once

#include <cstdint>

#include "System/D3D9/D3D9.h"

constexpr uint32_t TEXTURE_WRITTEN = 1;       // a render target drawn into since its last resolve
constexpr uint32_t TEXTURE_SHARED_TARGET = 2; // drawn into in its own storage: nothing to resolve
constexpr uint32_t TEXTURE_DEFAULT_POOL = 8;
constexpr uint32_t TEXTURE_MANAGED_POOL = 16; // lockable

// Engine format codes.
constexpr int TEXTURE_KIND_FILE = 0;
constexpr int TEXTURE_KIND_ARGB = 6;
constexpr int TEXTURE_KIND_ARGB4444 = 11;

class Texture {
public:
    Texture(int width, int height, int levels);
    static Texture* TextureFromDevice(IDirect3DTexture9* texture, int width, int height, int levels, int kind);

    int Width() const { return int(packedSize & 0x1FFF) + 1; }
    int Height() const { return int((packedSize >> 13) & 0x1FFF) + 1; }
    int Levels() const { return int(packedSize >> 26) + 1; }
    int BytesPerPixel() const { return kind == TEXTURE_KIND_ARGB4444 ? 2 : 4; }

    bool Upload(int level, int width, int height, const void* pixels);
    bool UploadRect(int x, int y, int width, int height);
    void Resolve();

    int kind = 0;
    uint32_t packedSize = 0;
    uint32_t flags = 0;
    IDirect3DTexture9* texture = nullptr;
    IDirect3DSurface9* renderSurface = nullptr;
    IDirect3DSurface9* depthSurface = nullptr;
    // A shared-storage target sampled while it is itself a bound target is
    // read from this copy, taken as a resolve would have taken it.
    IDirect3DTexture9* sampleCopy = nullptr;
    uint8_t* pixelBlock = nullptr;  // memory-manager block
    uint8_t* pixels = nullptr;      // pixelBlock rounded up to 16 bytes: rows of the device width
    uint32_t spare[2] = {0, 0};
    Texture* next = nullptr;

private:
    bool CopyToDevice(int level, const RECT* rect);
};

// What a creator tells about the image it made a texture of.
struct TextureImageInfo {
    int width, height;
    int bitsPerPixel;
    int mipLevels;
    int kind;
    int resourceType;
    int fileFormat;
};

extern Texture* g_TextureList;  // every texture object, newest first

namespace Graphics {
Texture* CreateTexture(int width, int height, int levels, uint32_t flags, int kind);
Texture* CreateTextureFromRGBA(const uint32_t* pixels, int width, int height, TextureImageInfo* info);
Texture* CreateTextureFromFile(const void* bytes, uint32_t count, TextureImageInfo* info, int kind, bool unused);
void FreeTexture(Texture* texture);
void SetTexture(int stage, Texture* texture);
void SetTextureBlending(bool on);
bool PushRenderTargets();
bool PopRenderTargets();
void PopAllRenderTargets();
int RenderTargetDepth();
bool SetRenderTarget(int slot, Texture* texture);
int GetMaxTextureSize();
// The device size of a requested side: the next power of two, at most 4096.
int TextureSide(int requested);
extern int g_TextureSwitches;
// Single-sampled render-target textures are drawn into in their own storage
// (on by default); off, every target has a surface of its own, copied into
// its texture when it is next sampled.
extern bool g_SharedTargets;
}  // namespace Graphics
