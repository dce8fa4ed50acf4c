// The graphics device of the game window on the device layer.
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Graphics/Graphics_3D.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_D3D.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_BuiltinImages.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Textures.h"
#include "Files/Run/Run_Command.h"
#include "System/Dialog/Dialog.h"
#include "System/Window/Window.h"

uint32_t WindowOptionFlags = WINDOW_OPTION_VSYNC;
// Slot 0 mirrors the full-screen flag; slot 1 permits Display_MouseSet to move the pointer.
uint8_t SharedDisplayFlags[8] = {0, 1, 0, 0, 0, 0, 0, 0};

namespace Graphics {
IDirect3D9* g_pD3D = nullptr;
IDirect3DDevice9* g_pDevice = nullptr;
D3DPRESENT_PARAMETERS g_PresentParams{};
D3DCAPS9 g_DeviceCaps{};
bool g_UsePlainInterface = true;
// Bit n is set when n samples are supported: 2 and 4 samples give 0x14.
uint32_t g_MultisampleSupport = 0;
int g_RenderTargetCount = 1;
// The multisample type and swap effect wanted for the next Reset, which may replace them with what
// the device accepts.
D3DMULTISAMPLE_TYPE g_RequestedMultisample = D3DMULTISAMPLE_NONE;
D3DSWAPEFFECT g_RequestedSwapEffect = D3DSWAPEFFECT_COPY;
bool g_VSync = false;
// Both must be above 0 to count as a request; -1 means none. A Reset that succeeds uses them up.
int g_RequestedClientWidth = -1, g_RequestedClientHeight = -1;
int g_BackBufferWidth = 640, g_BackBufferHeight = 480;
// 1 between BeginScene and EndScene, otherwise 0.
int g_SceneDepth = 0;
bool g_FirstShow = true;
// Init and CheckAdapterWorkarounds switch these two on together.
bool g_ManualClear = false, g_SmallBatch = false;
bool g_LinearFiltering = false;
bool g_KeepAspect = false;
}  // namespace Graphics

namespace {

using namespace Graphics;

// Handed in by Init and not destroyed here; the window helpers below do nothing while it is null.
D3DWINDOW g_window = nullptr;
bool g_fullscreen = false;
const BuiltinImageTable* g_builtinImages = BuiltinImages_Table();

// Every change of the mode flag goes through here, so that the shared copy stays equal to it.
void SetFullscreenFlag(bool on) {
    g_fullscreen = on;
    SharedDisplayFlags[0] = on ? 1 : 0;
}

void SetBackBuffer(int width, int height) {
    g_BackBufferWidth = width;
    g_BackBufferHeight = height;
    Window_SetBackBufferSize(width, height);
}

// The window follows the mode the device is reset into.
void ApplyWindowMode(bool fullscreen, int width, int height) {
    if (!g_window) return;
    if (fullscreen) {
        // The window covers the desktop before it asks for the full screen: an
        // X display without a window manager leaves the request unanswered,
        // and the mode chosen for the window is then the desktop's own.
        SDL_SetWindowSize(g_window, width, height);
        SDL_SetWindowPosition(g_window, 0, 0);
        SDL_SetWindowFullscreen(g_window, SDL_WINDOW_FULLSCREEN);
        return;
    }
    // Full screen is left first: SDL does not change the resizable state of a full-screen window.
    SDL_SetWindowFullscreen(g_window, 0);
    SDL_SetWindowResizable(g_window, (WindowOptionFlags & WINDOW_OPTION_RESIZABLE) ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowSize(g_window, width, height);
}

// The client area of the window centred on the primary screen.
void CentreWindow() {
    if (g_window) SDL_SetWindowPosition(g_window, SDL_WINDOWPOS_CENTERED_DISPLAY(0), SDL_WINDOWPOS_CENTERED_DISPLAY(0));
}

// The user can resize the window at any time, so BeginScene reads its size anew each frame.
void ReadClientSize() {
    if (!g_window) return;
    int w = 0, h = 0;
    SDL_GetWindowSize(g_window, &w, &h);
    Window_SetClientSize(w, h);
}

// Clear by drawing: a quad over each bound target at the given depth.
void ManualClear(D3DCOLOR colour, float depth, uint32_t flags) {
    IDirect3DSurface9* targets[4] = {};
    int count = 0;
    for (int slot = 0; slot < g_RenderTargetCount && slot < 4; ++slot) {
        IDirect3DSurface9* s = nullptr;
        // GetRenderTarget adds a reference to each surface, released at the end. Empty slots are
        // skipped, so count can be lower than the number of slots.
        if (SUCCEEDED(g_pDevice->GetRenderTarget(uint32_t(slot), &s)) && s) targets[count++] = s;
    }
    IDirect3DSurface9* depthSurface = nullptr;
    if (FAILED(g_pDevice->GetDepthStencilSurface(&depthSurface))) depthSurface = nullptr;
    D3DMATRIX world, view, projection;
    GetMatrix(MATRIX_WORLD, &world);
    GetMatrix(MATRIX_VIEW, &view);
    GetMatrix(MATRIX_PROJECTION, &projection);
    g_RenderStates.SaveState();
    g_RenderStates.SetRenderState(1, 1);
    g_RenderStates.SetRenderState(9, 8);
    g_RenderStates.SetRenderState(12, 0);
    g_RenderStates.SetRenderState(5, 0);
    g_RenderStates.SetRenderState(21, 0);
    g_RenderStates.SetRenderState(8, 0);
    // Bit 0 of flags picks 15 or 0 for state 24, and bit 1 becomes the value of state 4: flags 7
    // sets 15 and 1, flags 2 sets 0 and 1.
    g_RenderStates.SetRenderState(24, (flags & 1) ? 15 : 0);
    g_RenderStates.SetRenderState(4, (flags >> 1) & 1);
    D3DMATRIX identity = D3DMatrixIdentity();
    SetMatrix(MATRIX_WORLD, identity);
    SetMatrix(MATRIX_VIEW, identity);
    SetMatrix(MATRIX_PROJECTION, identity);
    bool several = count > 1;
    // A single target is already bound and is drawn to in place. Several are cleared one after
    // another through slot 0, with the other slots emptied so that each quad reaches one target.
    if (several) {
        PushRenderTargets();
        for (int slot = 1; slot < g_RenderTargetCount; ++slot) g_pDevice->SetRenderTarget(uint32_t(slot), nullptr);
    }
    for (int i = 0; i < count; ++i) {
        if (several) {
            g_pDevice->SetRenderTarget(0, targets[i]);
            // The depth surface goes with the first target only, so depth is written once; the
            // later quads have none bound.
            g_pDevice->SetDepthStencilSurface(i == 0 ? depthSurface : nullptr);
        }
        auto* v = reinterpret_cast<VertexPosColour*>(AllocVerts(PRIM_TRIANGLESTRIP, nullptr, 16, 4));
        v[0] = {-1.0f, -1.0f, depth, colour};
        v[1] = {-1.0f, 1.0f, depth, colour};
        v[2] = {1.0f, -1.0f, depth, colour};
        v[3] = {1.0f, 1.0f, depth, colour};
        // The batch must be drawn while this target is bound; left queued, the quad would land on
        // whichever target is bound at the next flush.
        GraphicsFlush();
    }
    if (several) PopRenderTargets();
    for (int i = 0; i < count; ++i) targets[i]->Release();
    if (depthSurface) depthSurface->Release();
    g_RenderStates.RestoreState();
    SetMatrix(MATRIX_WORLD, world);
    SetMatrix(MATRIX_VIEW, view);
    // The saved projection already carries its half-pixel shift: no second one.
    bool halfPixel = g_HalfPixelOffset;
    g_HalfPixelOffset = false;
    SetMatrix(MATRIX_PROJECTION, projection);
    g_HalfPixelOffset = halfPixel;
}

}  // namespace

namespace Graphics {

bool IsFullscreen() { return g_fullscreen; }
// Only the flag changes here; the window and the device follow at the next Reset.
void SetFullscreen(bool on) { SetFullscreenFlag(on); }

void ShowError(const char* text) { Dialog_MessageBox(text, Window_GetCaption(), DialogButtons::Ok, false); }

void RequestClientSize(int width, int height) {
    g_RequestedClientWidth = width;
    g_RequestedClientHeight = height;
}

// Looks at adapter 0's description only, and must run after EnumerateAdapters has filled the
// records. The name is copied in lower case because strstr distinguishes case.
void CheckAdapterWorkarounds() {
    if (g_NoAdapterTest || g_AdapterCount <= 0) return;
    char lower[sizeof g_Adapters[0].description];
    size_t i = 0;
    for (; g_Adapters[0].description[i] && i + 1 < sizeof lower; ++i) {
        char c = g_Adapters[0].description[i];
        lower[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    lower[i] = 0;
    if (!strstr(lower, "intel")) return;
    g_ManualClear = g_SmallBatch = true;
    g_TraceConsole->Output("Switching to manual clears\n");
}

// The order matters: the adapter records need the interface, the choice of adapter needs the
// records, and the capabilities need the device. Returns false without an interface or a readable
// display mode, but ends the process when both attempts at a device fail.
bool Init(D3DWINDOW window, int width, int height, uint32_t flags) {
    g_window = window;
    // No desktop window manager library here: the plain interface it is.
    g_VSync = (flags & WINDOW_OPTION_VSYNC) != 0;
    uint32_t interval = g_VSync ? D3DPRESENT_INTERVAL_DEFAULT : D3DPRESENT_INTERVAL_IMMEDIATE;
    // This option can only switch filtering on; without it an earlier setting stays.
    if (flags & WINDOW_OPTION_INTERPOLATE) g_LinearFiltering = true;
    bool software = (flags & WINDOW_OPTION_SOFTWARE) || g_SoftwareVertexProcessing;
    uint32_t behaviour = (software ? D3DCREATE_SOFTWARE_VERTEXPROCESSING : D3DCREATE_HARDWARE_VERTEXPROCESSING) |
                         D3DCREATE_FPU_PRESERVE;
    g_KeepAspect = (flags & WINDOW_OPTION_KEEPASPECT) != 0;
    Window_SetKeepAspect(g_KeepAspect);
    if (g_ManualClears || g_SmallBatches) g_ManualClear = g_SmallBatch = true;

    g_TraceConsole->Output("Create D3D9 interface\n");
    g_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    if (!g_pD3D) {
        ShowError("Failed to create Direct3D 9 device");
        return false;
    }
    if (Window_DriverWithoutGL())
        g_TraceConsole->Output("SDL's dummy video driver has no OpenGL: drawing is recorded, not shown\n");

    g_TraceConsole->Output("Enumerate Adapters\n");
    EnumerateAdapters();
    CheckAdapterWorkarounds();
    // Only the adapter is taken from the mode found; a windowed game keeps the size it asked for.
    uint32_t adapter = uint32_t(Display_FindMode(width, height).adapter);

    bool fullscreen = (flags & WINDOW_OPTION_FULLSCREEN) != 0;
    // Full screen uses the desktop's size in place of the requested one.
    if (fullscreen) {
        DesktopMode desktop = Display_DesktopMode();
        width = desktop.width;
        height = desktop.height;
    }
    g_TraceConsole->Output("Selected Resolution: %dx%d\n", width, height);

    g_TraceConsole->Output("Get Current Desktop Display Mode\n");
    D3DDISPLAYMODE mode;
    if (FAILED(g_pD3D->GetAdapterDisplayMode(adapter, &mode))) {
        ShowError("Failed to retrieve display mode.");
        return false;
    }

    g_TraceConsole->Output("Prepare to create device\n");
    D3DPRESENT_PARAMETERS& pp = g_PresentParams;
    pp = {};
    pp.BackBufferWidth = uint32_t(width);
    pp.BackBufferHeight = uint32_t(height);
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.BackBufferCount = 1;
    pp.MultiSampleType = D3DMULTISAMPLE_NONE;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.Windowed = !fullscreen;
    pp.EnableAutoDepthStencil = true;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.PresentationInterval = interval;
    g_RequestedMultisample = D3DMULTISAMPLE_NONE;
    g_RequestedSwapEffect = D3DSWAPEFFECT_COPY;
    SetFullscreenFlag(fullscreen);

    g_TraceConsole->Output("Creating D3D device - ARGB=32bit, D24S8, SwapEffect=Copy, %s\n",
                           software ? "Software vertex processing" : "Hardware vertex processing");
    if (FAILED(g_pD3D->CreateDevice(adapter, D3DDEVTYPE_HAL, window, behaviour, &pp, &g_pDevice))) {
        // The second attempt asks for less: 16-bit depth, the discard swap effect and software
        // vertex processing. Size and colour format stay the same.
        g_pDevice = nullptr;
        pp.AutoDepthStencilFormat = D3DFMT_D16;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        g_TraceConsole->Output("Creating D3D device - ARGB=32bit, D16, SwapEffect=Discard, Software Vertex Processing\n");
        if (FAILED(g_pD3D->CreateDevice(adapter, D3DDEVTYPE_HAL, window,
                                        D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE, &pp,
                                        &g_pDevice))) {
            ShowError(
                "Failed to create Direct3D Screen requirements and that your drivers are up-to-date. If your graphics "
                "card has little memory, try switching your computer to a lower resolution.");
            std::fflush(stdout);
            std::exit(-1);
        }
    }

    // A new device: nothing is known of its states yet.
    InvalidateDeviceStates();
    g_TraceConsole->Output("Creating screen render target\n");
    SetBackBuffer(width, height);
    g_TraceConsole->Output("Get Device Caps\n");
    g_pDevice->GetDeviceCaps(&g_DeviceCaps);

    g_MultisampleSupport = 0;
    for (uint32_t kind : {2u, 4u, 8u, 16u})
        if (SUCCEEDED(g_pD3D->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, mode.Format, true,
                                                         D3DMULTISAMPLE_TYPE(kind), nullptr)))
            g_MultisampleSupport |= 1u << kind;

    int targets = int(g_DeviceCaps.NumSimultaneousRTs);
    // Kept within 1..4: ManualClear has room for four targets, and a device always has at least
    // one.
    g_RenderTargetCount = targets < 1 ? 1 : targets > 4 ? 4 : targets;
    RequestClientSize(-1, -1);
    g_TraceConsole->Output("Graphics initialisation end...\n");
    Display_InitDone();
    return true;
}

// Applies the pending wishes for size, mode, multisampling and vsync to the window and the device.
// In full screen the desktop's size beats everything; in a window a requested size comes first,
// then the base size. Returns false without a device, without a readable display mode, or when the
// second attempt also fails.
bool Reset() {
    // Back in a window, the remembered size becomes the request and is then forgotten, so it
    // applies once.
    if (!g_fullscreen && Window_RememberedWidth > 0 && Window_RememberedHeight > 0) {
        RequestClientSize(Window_RememberedWidth, Window_RememberedHeight);
        Window_RememberedWidth = Window_RememberedHeight = -1;
    }
    g_TraceConsole->Output("--Reset Begin\n");
    g_TraceConsole->Output("Restore Target\n");
    // Targets pushed by the game are taken off before the device is reset beneath them.
    PopAllRenderTargets();
    if (!g_pDevice) return false;

    g_TraceConsole->Output("Check Display Mode\n");
    D3DDISPLAYMODE mode;
    if (FAILED(g_pD3D->GetAdapterDisplayMode(0, &mode))) return false;
    // The display mode may have changed since the wish was made, so support is tested again;
    // without it, multisampling is dropped and the swap effect returns to copy.
    if (g_RequestedMultisample != D3DMULTISAMPLE_NONE &&
        FAILED(g_pD3D->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, mode.Format, true, g_RequestedMultisample,
                                                  nullptr))) {
        g_RequestedMultisample = D3DMULTISAMPLE_NONE;
        g_RequestedSwapEffect = D3DSWAPEFFECT_COPY;
    }
    D3DPRESENT_PARAMETERS& pp = g_PresentParams;
    pp.PresentationInterval = g_VSync ? D3DPRESENT_INTERVAL_DEFAULT : D3DPRESENT_INTERVAL_IMMEDIATE;
    g_TraceConsole->Output("Free Screen Texture\n");
    g_TraceConsole->Output("Toggle Fullscreen/windowed mode settings\n");

    bool requested = g_RequestedClientWidth > 0 && g_RequestedClientHeight > 0;
    int width = requested ? g_RequestedClientWidth : g_BackBufferWidth;
    int height = requested ? g_RequestedClientHeight : g_BackBufferHeight;
    if (g_fullscreen) {
        SharedDisplayFlags[0] = 1;
        pp.Windowed = false;
        DesktopMode desktop = Display_DesktopMode();
        width = desktop.width;
        height = desktop.height;
        SetBackBuffer(width, height);
    } else {
        pp.Windowed = true;
        SharedDisplayFlags[0] = 0;
        if (!requested) {
            width = Window_GetBaseWidth();
            height = Window_GetBaseHeight();
            // With no request the window returns to its base size, and the recorded client size is
            // set to match before the device is reset.
            Window_SetClientSize(width, height);
        }
    }
    // The window takes its new size and mode before the device is reset to the same size.
    ApplyWindowMode(g_fullscreen, width, height);

    pp.SwapEffect = g_RequestedSwapEffect;
    pp.BackBufferWidth = uint32_t(width);
    pp.BackBufferHeight = uint32_t(height);
    pp.MultiSampleType = g_RequestedMultisample;
    g_TraceConsole->Output("Execute Reset()\n");
    HRESULT hr = g_pDevice->Reset(&pp);
    if (FAILED(hr)) {
        g_TraceConsole->Output("Reset() Failed: %X\n", uint32_t(hr));
        // The fallback is written into the wishes too, so later resets start from the settings
        // used here.
        pp.MultiSampleType = g_RequestedMultisample = D3DMULTISAMPLE_NONE;
        pp.SwapEffect = g_RequestedSwapEffect = D3DSWAPEFFECT_DISCARD;
        g_TraceConsole->Output("Change SWAP+Multisample type effect, try Reset() again\n");
        if (FAILED(g_pDevice->Reset(&pp))) return false;
    }
    // What the device held before is gone: every state must be sent again.
    InvalidateDeviceStates();

    if (requested) {
        SetBackBuffer(width, height);
        GR_D3D_ResizeScreen(width, height);
    }
    if (!g_fullscreen) {
        g_TraceConsole->Output("WindowedMode: Setup window prefs\n");
        Window_SetBaseSize(width, height);
        Window_SetClientSize(width, height);
        SetBackBuffer(width, height);
        // A window placed by the user stays where it is. The flag is cleared afterwards, so it
        // spares the position for one reset only.
        if (!Window_UserSized) {
            CentreWindow();
            GR_D3D_ResizeScreen(width, height);
        }
        Window_UserSized = false;
    } else if (requested) {
        Window_SetBaseSize(width, height);
    }

    // Flags 7 clear colour, depth and stencil, as Direct3D 9 does not keep their contents across a
    // reset.
    Clear(0, 1.0f, 0, 7);
    // The request is used up only here: a reset that returned false earlier leaves it standing for
    // the next attempt.
    RequestClientSize(-1, -1);
    g_TraceConsole->Output("--Reset End\n");
    GR_D3D_SettingsInit();
    return true;
}

void BeginScene() {
    // A second call within an open scene does nothing, so begin and end need not be counted by
    // callers.
    if (!g_pDevice || g_SceneDepth != 0) return;
    // A lost device is only resettable on the 9Ex interface, which is absent here.
    if (g_pDevice->TestCooperativeLevel() == D3DERR_DEVICENOTRESET) GR_D3D_Reset();
    g_pDevice->BeginScene();
    PopAllRenderTargets();
    ReadClientSize();
    g_SceneDepth = 1;
    DebugOverlay_FrameStart();
}

void EndScene() {
    if (!g_pDevice || g_SceneDepth != 1) return;
    // What is still batched belongs to the targets bound now and has to be drawn before they are
    // popped.
    GraphicsFlush();
    g_SceneDepth = 0;
    GraphicsFlush();
    // Whatever was pushed in the frame is popped, restoring the first level's targets.
    PopAllRenderTargets();
    GraphicsFlush();
    // Runs after the last flush of the frame, when no queued vertices are left to draw.
    FrameEndBuffers();
    DebugOverlay_FrameEnd();
    g_pDevice->EndScene();
    PopAllRenderTargets();
}

// The first call also makes the hidden window visible. Returns false without a device or when the
// device refuses.
bool Present() {
    Window_ShowFirstTime();
    g_FirstShow = false;
    return g_pDevice && SUCCEEDED(g_pDevice->Present());
}

void Clear(uint32_t colour, float depth, uint32_t stencil, uint32_t flags) {
    if (!g_pDevice || flags == 0) return;
    // Draws queued before the clear must reach the target first, or they would appear on top of
    // the cleared surface.
    GraphicsFlush();
    GR_3D_UpdateFogRange();
    // Red and blue change places while alpha and green stay: 0x80112233 becomes 0x80332211.
    D3DCOLOR device = (colour & 0xFF000000u) | (colour & 0xFF) << 16 | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
    if (!g_ManualClear) {
        (void)depth;
        (void)stencil;
        // This path always clears depth to 1 and stencil to 0; the depth argument counts only when
        // clearing by drawing.
        g_pDevice->Clear(0, nullptr, flags & 7, device, 1.0f, 0);
        return;
    }
    ManualClear(device, depth, flags);
}

void ExitFullscreen() {
    Window_ShowFirstTime();
    if (!g_fullscreen) return;
    SetFullscreenFlag(false);
    // With a scene open, the frame is ended before the reset and a new one started after it, so
    // the caller goes on inside a frame.
    if (g_SceneDepth == 1) {
        End_Frame(false);
        Reset();
        Start_Frame();
    } else {
        Reset();
    }
}

// Both shader versions must be 2 or higher. The capabilities are zero until Init has read them, so
// the answer before that is false.
bool ShadersSupported() {
    return D3DSHADER_VERSION_MAJOR(g_DeviceCaps.VertexShaderVersion) >= 2 &&
           D3DSHADER_VERSION_MAJOR(g_DeviceCaps.PixelShaderVersion) >= 2;
}

void InitDevice() {
    g_SceneDepth = 0;
    InvalidateDeviceStates();
}

// Targets are popped while the device still exists, and the device is released before the
// interface that made it. Pointers are nulled on the way, so a second call finds nothing to
// release.
void ReleaseDevice() {
    PopAllRenderTargets();
    if (g_pDevice) g_pDevice->Release();
    g_pDevice = nullptr;
    if (g_pD3D) g_pD3D->Release();
    g_pD3D = nullptr;
    FreeAdapters();
    // A scene open when the device went is gone with it: the next device,
    // made by any path, begins its first scene.
    g_SceneDepth = 0;
}

void SetBuiltinImages(const BuiltinImageTable* table) { g_builtinImages = table; }

Texture* CreateBuiltinTexture(int image) {
    // Without a table, or with an index outside it, the texture is requested with no data at all.
    if (!g_builtinImages || image < 0 || uint32_t(image) >= g_builtinImages->count)
        return CreateTextureFromFile(nullptr, 0, nullptr, TEXTURE_KIND_FILE, false);
    // Image offsets count from the start of the table, so the table and its image data must lie in
    // one block of memory.
    const uint8_t* base = reinterpret_cast<const uint8_t*>(g_builtinImages);
    return CreateTextureFromFile(base + g_builtinImages->images[image].offset, g_builtinImages->images[image].size,
                                 nullptr, TEXTURE_KIND_FILE, false);
}

}  // namespace Graphics

// Direct3D 9 allows multisampling only with the discard swap effect, so the two change together.
// Kinds other than 2, 4, 8 and 16 turn it off. Nothing is visible until the next Reset.
void Display_SetAntialias(int kind) {
    if (kind == 2 || kind == 4 || kind == 8 || kind == 16) {
        g_RequestedMultisample = D3DMULTISAMPLE_TYPE(kind);
        g_RequestedSwapEffect = D3DSWAPEFFECT_DISCARD;
    } else {
        g_RequestedMultisample = D3DMULTISAMPLE_NONE;
        g_RequestedSwapEffect = D3DSWAPEFFECT_COPY;
    }
}

// Reset turns this into the presentation interval, so a change waits until then.
void Display_SetVSync(bool on) { g_VSync = on; }

void Display_Quit() {}

void Display_InitDone() {}
