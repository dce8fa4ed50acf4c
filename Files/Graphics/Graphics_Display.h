// The graphics device of the game window: creation with its fallbacks, reset,
// the frame bracket, clears, and the adapters and display modes the device is
// chosen from.
#pragma once

#include <cstdint>

#include "System/D3D9/D3D9.h"

class Texture;

// The game's window option word (general chunk).
constexpr uint32_t WINDOW_OPTION_FULLSCREEN = 0x1;
constexpr uint32_t WINDOW_OPTION_VSYNC = 0x2;
constexpr uint32_t WINDOW_OPTION_SOFTWARE = 0x4;
constexpr uint32_t WINDOW_OPTION_INTERPOLATE = 0x8;
constexpr uint32_t WINDOW_OPTION_KEEPASPECT = 0x10;
constexpr uint32_t WINDOW_OPTION_SHOWCURSOR = 0x20;
constexpr uint32_t WINDOW_OPTION_RESIZABLE = 0x40;
extern uint32_t WindowOptionFlags;

// Byte 0 full screen, byte 1 window has focus, bytes 4-7 the quit word.
extern uint8_t SharedDisplayFlags[8];

// The images linked into the program: uint32 count, then count pairs of
// {size, offset from the table's start}.
struct BuiltinImageTable {
    uint32_t count;
    struct {
        uint32_t size, offset;
    } images[1];
};

namespace Graphics {

extern IDirect3D9* g_pD3D;
extern IDirect3DDevice9* g_pDevice;
extern D3DPRESENT_PARAMETERS g_PresentParams;
extern D3DCAPS9 g_DeviceCaps;
extern bool g_UsePlainInterface;         // no 9Ex interface here: always set
extern uint32_t g_MultisampleSupport;    // bit (1 << kind) for kinds 2, 4, 8, 16
extern int g_RenderTargetCount;          // simultaneous targets, 1..4
extern D3DMULTISAMPLE_TYPE g_RequestedMultisample;
extern D3DSWAPEFFECT g_RequestedSwapEffect;
extern bool g_VSync;
extern int g_RequestedClientWidth, g_RequestedClientHeight;  // -1: none
extern int g_BackBufferWidth, g_BackBufferHeight;
extern int g_SceneDepth;
extern bool g_FirstShow;
extern bool g_ManualClear, g_SmallBatch;
extern bool g_LinearFiltering;  // the start-up interpolation option
extern bool g_KeepAspect;

bool Init(D3DWINDOW window, int width, int height, uint32_t flags);
bool Reset();
void BeginScene();
void EndScene();
bool Present();
// colour: engine colour (red low) with the alpha in the top byte; flags: bit 0
// colour, bit 1 depth, bit 2 stencil.
void Clear(uint32_t colour, float depth, uint32_t stencil, uint32_t flags);
void ExitFullscreen();
bool IsFullscreen();
// The mode the next reset puts the device in.
void SetFullscreen(bool on);
bool ShadersSupported();
void ShowError(const char* text);
void InitDevice();
void ReleaseDevice();
void SetBuiltinImages(const BuiltinImageTable* table);
Texture* CreateBuiltinTexture(int image);
void CheckAdapterWorkarounds();
// The size the next reset gives the window (-1, -1: none).
void RequestClientSize(int width, int height);

}  // namespace Graphics

void Display_SetAntialias(int kind);
void Display_SetVSync(bool on);
void Display_Quit();
void Display_InitDone();

// ---- Adapters and display modes ---------------------------------------------

struct DisplayModeEntry {
    int16_t width, height;
    uint8_t bitsPerPixel, refreshRate;
    int16_t number;  // position in the mode enumeration
    int32_t adapter;
};

struct DesktopMode {
    int x, y, width, height, bitsPerPixel, refreshRate;
};

constexpr uint32_t ADAPTER_PORTRAIT = 1;
constexpr uint32_t ADAPTER_SECONDARY_HEAD = 2;

struct AdapterRecord {
    uint32_t flags;
    int modeCount;
    D3DCAPS9 caps;
    char description[512];
    char deviceName[512];
    char16_t deviceNameWide[512];
    DisplayModeEntry* modes;  // memory-manager block of modeCount entries
    DesktopMode desktop;
    void* monitor;
    int ordinal;
    int masterOrdinal;
    AdapterRecord* master;  // the group's master, for a secondary head
    AdapterRecord* head;    // the next head of this master's group
};

extern AdapterRecord* g_Adapters;
extern int g_AdapterCount;

namespace Graphics {
void EnumerateAdapters();
void FreeAdapters();
}  // namespace Graphics

int Display_GetWidth();
int Display_GetHeight();
int Display_GetFrequency();
int Display_GetColourDepth();
bool Display_TestAll(int width, int height, int frequency, int depth);
bool Display_SetAll(int width, int height, int frequency, int depth);
bool Display_SetSize(int width, int height);
bool Display_SetFrequency(int frequency);
bool Display_SetColourDepth(int depth);
int Display_MouseGetX();
int Display_MouseGetY();
void Display_MouseSet(int x, int y);
DisplayModeEntry Display_FindMode(int width, int height);
// The desktop of the first adapter record, else of the layer's adapter 0, else
// the defaults (0, 0, 640, 480, 8, 60).
DesktopMode Display_DesktopMode();
