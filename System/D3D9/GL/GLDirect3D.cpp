// The Direct3D object on OpenGL: one adapter (the GL renderer), SDL's display
// modes, and the shared GL context devices draw with.
#include <dlfcn.h>
#include <link.h>

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "System/D3D9/GL/GLDevice.h"
#include "System/D3D9/GL/GLInternal.h"
#include "System/D3D9/Record/RecordDevice.h"
#include "System/Window/Window.h"

namespace {

// Picks which Direct3D object the game gets and, for the OpenGL one, sets up video, a hidden
// window and one GL context, then answers adapter, mode and capability queries. Creation reads the
// GL limits once into the object, so later queries answer from stored values without needing a
// current context. When a render thread starts, the context passes to it, and device creation and
// deletions are forwarded there. The file-level variables hold an optional replacement factory,
// the count of live interfaces and an overriding adapter description.
IDirect3D9* (*g_factory)() = nullptr;
// Goes up in Create and down in the destructor; GL_End stops the render thread once it reads zero.
std::atomic<int> g_live{0};
char g_description[512];
bool g_descriptionSet = false;

// X visuals report 24 bits; the renderer accepts only 16 or 32.
D3DDISPLAYMODE ModeFromSDL(const SDL_DisplayMode& m) {
    D3DDISPLAYMODE r;
    r.Width = uint32_t(m.w);
    r.Height = uint32_t(m.h);
    // SDL gives 0 for an unspecified refresh rate; 60 is reported then, so callers never see a
    // zero rate.
    r.RefreshRate = m.refresh_rate > 0 ? uint32_t(m.refresh_rate) : 60;
    r.Format = SDL_BITSPERPIXEL(m.format) == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8;
    return r;
}

bool IsModeFormat(D3DFORMAT f) { return f == D3DFMT_X8R8G8B8 || f == D3DFMT_A8R8G8B8 || f == D3DFMT_R5G6B5; }

}  // namespace

// The GL driver stays loaded once used: unloaded at video quit it would lose
// what it allocated for the process (and a later interface loads it afresh).
// Everything loaded by then is kept, since the driver pulls in libraries of
// its own (with thread-local data) that a video quit would unload with it.
void D3D9GL_PinDriver() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const char* n = info->dlpi_name;
            // RTLD_NOLOAD loads nothing new and only finds what is already mapped, while
            // RTLD_NODELETE marks it to stay. The main program is listed with an empty name and
            // needs no pinning.
            if (n && *n) dlopen(n, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

// A set factory wins over both built-in choices, but the version check comes before it, so a wrong
// version gives null in every case.
IDirect3D9* Direct3DCreate9(unsigned sdkVersion) {
    if (sdkVersion != D3D_SDK_VERSION) return nullptr;
    if (g_factory) return g_factory();
    // SDL's dummy driver has no OpenGL: the game runs on the recording device
    // there, its drawing recorded and never shown.
    if (Window_DriverWithoutGL()) return Record_CreateHeadlessDirect3D();
    return D3D9GL_Create();
}

void D3D9_SetFactory(IDirect3D9* (*factory)()) { g_factory = factory; }

// The text is copied, cut to 511 characters if longer, so the caller need not keep it. Null only
// clears the flag, and the old text stays in the buffer unused.
void D3D9GL_SetAdapterDescription(const char* description) {
    g_descriptionSet = description != nullptr;
    if (description) snprintf(g_description, sizeof g_description, "%s", description);
}

IDirect3D9* D3D9GL_Create() { return GLDirect3D::Create(); }

void D3D9GL_SetWindowAttributes() {
    // Clears attributes set earlier by other code, which would otherwise still apply to the next
    // window and context.
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // The window only receives finished frames; depth and stencil live in our own surfaces.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
}

void GL_End(const std::function<void()>& deletion) {
    GLWorker::Call(deletion);
    // Checked after the deletion has run, because the deletion may itself release the last
    // interface and bring the count to zero.
    if (GLWorker::Away() && g_live.load() == 0) GLWorker::Stop();
}

bool D3D9GL_RenderThreadRunning() { return GLWorker::Running(); }

int64_t D3D9GL_RenderThreadCpuNs() {
    if (!GLWorker::Away()) return 0;
    // This clock measures the thread that reads it, so the reading has to happen on the render
    // thread. 2 s and 5 ns give 2000000005; the cast comes before the multiplication to keep it in
    // 64 bits.
    return GLWorker::Call([] {
        timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
    });
}

GLDirect3D* GLDirect3D::Create() {
    GLDirect3D* d = new GLDirect3D();
    // Counted before anything can fail, since the destructor lowers the count on the failure paths
    // too.
    ++g_live;
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            d->Release();
            return nullptr;
        }
        // Set only after a successful start here, so the destructor leaves alone a video subsystem
        // that somebody else started.
        d->ownsVideo_ = true;
    }
    D3D9GL_SetWindowAttributes();
    d->probe_ = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (d->probe_) d->context_ = SDL_GL_CreateContext(d->probe_);
    if (!d->context_) {
        d->Release();
        return nullptr;
    }
    // The glGet calls below need a current context on this thread.
    SDL_GL_MakeCurrent(d->probe_, d->context_);
    D3D9GL_PinDriver();
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    snprintf(d->renderer_, sizeof d->renderer_, "%s", renderer ? renderer : "OpenGL");
    glGetIntegerv(GL_MAX_SAMPLES, &d->maxSamples_);
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &d->maxDrawBuffers_);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &d->maxTextureSize_);
    // The render thread takes the context over; it makes it current when it first draws.
    if (GLWorker::Start()) SDL_GL_MakeCurrent(d->probe_, nullptr);
    return d;
}

// Also cleans up after a half-finished Create, hence the test on each member. The order reverses
// creation: context, then its window, then video.
GLDirect3D::~GLDirect3D() {
    --g_live;
    if (context_) SDL_GL_DeleteContext(context_);
    if (probe_) SDL_DestroyWindow(probe_);
    if (ownsVideo_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool GLDirect3D::SoftwareRenderer() const {
    // Looks at the real GL renderer text, so a description set for tests does not change the
    // answer.
    return strstr(renderer_, "llvmpipe") || strstr(renderer_, "softpipe");
}

uint32_t GLDirect3D::GetAdapterCount() { return 1; }

HRESULT GLDirect3D::GetAdapterIdentifier(uint32_t adapter, uint32_t, D3DADAPTER_IDENTIFIER9* id) {
    if (adapter != 0 || !id) return D3DERR_INVALIDCALL;
    memset(id, 0, sizeof *id);
    snprintf(id->Driver, sizeof id->Driver, "%s", SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "");
    snprintf(id->Description, sizeof id->Description, "%s", g_descriptionSet ? g_description : renderer_);
    const char* display = SDL_GetDisplayName(0);
    snprintf(id->DeviceName, sizeof id->DeviceName, "%s", display ? display : "\\\\.\\DISPLAY1");
    return D3D_OK;
}

// Counts by asking for each index until one is refused, so the count always agrees with what
// EnumAdapterModes accepts.
uint32_t GLDirect3D::GetAdapterModeCount(uint32_t adapter, D3DFORMAT format) {
    if (adapter != 0 || !IsModeFormat(format)) return 0;
    uint32_t n = 0;
    D3DDISPLAYMODE m;
    while (EnumAdapterModes(0, format, n, &m) == D3D_OK) ++n;
    return n;
}

// SDL lists modes per pixel format; the list here keeps those of the asked depth.
HRESULT GLDirect3D::EnumAdapterModes(uint32_t adapter, D3DFORMAT format, uint32_t mode, D3DDISPLAYMODE* out) {
    if (adapter != 0 || !out || !IsModeFormat(format)) return D3DERR_INVALIDCALL;
    bool want16 = format == D3DFMT_R5G6B5;
    int count = SDL_GetNumDisplayModes(0);
    uint32_t seen = 0;
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(0, i, &m) != 0) continue;
        D3DDISPLAYMODE d = ModeFromSDL(m);
        if ((d.Format == D3DFMT_R5G6B5) != want16) continue;
        // The index counts matching modes only. With SDL modes of 32, 16 and 32 bits, asking for
        // 32-bit mode 1 skips the second and returns the third.
        if (seen++ == mode) {
            *out = d;
            // ModeFromSDL gives X8R8G8B8 for these modes; a caller who asked for A8R8G8B8 gets
            // that format back.
            if (!want16) out->Format = format;
            return D3D_OK;
        }
    }
    return D3DERR_INVALIDCALL;
}

HRESULT GLDirect3D::GetAdapterDisplayMode(uint32_t adapter, D3DDISPLAYMODE* mode) {
    SDL_DisplayMode m;
    if (adapter != 0 || !mode || SDL_GetDesktopDisplayMode(0, &m) != 0) return D3DERR_INVALIDCALL;
    *mode = ModeFromSDL(m);
    return D3D_OK;
}

void GLDirect3D::FillCaps(D3DCAPS9* caps) const {
    // Any capability not set below reads as zero, meaning unsupported.
    memset(caps, 0, sizeof *caps);
    caps->DeviceType = D3DDEVTYPE_HAL;
    caps->DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    caps->RasterCaps = D3DPRASTERCAPS_FOGTABLE | D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGRANGE;
    caps->MaxTextureWidth = caps->MaxTextureHeight = uint32_t(maxTextureSize_ > 16384 ? 16384 : maxTextureSize_);
    caps->MaxSimultaneousTextures = 8;
    caps->MaxActiveLights = D3D9_MAX_LIGHTS;
    caps->MaxStreams = 1;
    caps->MaxPrimitiveCount = 0xFFFFF;
    caps->VertexShaderVersion = D3DVS_VERSION(3, 0);
    caps->MaxVertexShaderConst = D3D9_VS_FLOAT_REGISTERS;
    caps->PixelShaderVersion = D3DPS_VERSION(3, 0);
    // At most four targets are reported: a driver with 8 draw buffers gives 4, one with 2 gives 2.
    caps->NumSimultaneousRTs = uint32_t(maxDrawBuffers_ < 4 ? maxDrawBuffers_ : 4);
    caps->NumberOfAdaptersInGroup = 1;
}

HRESULT GLDirect3D::GetDeviceCaps(uint32_t adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
    if (adapter != 0 || !caps) return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
    FillCaps(caps);
    return D3D_OK;
}

HRESULT GLDirect3D::CheckDeviceMultiSampleType(uint32_t adapter, D3DDEVTYPE type, D3DFORMAT format, bool,
                                               D3DMULTISAMPLE_TYPE multisample, uint32_t* qualityLevels) {
    // Cleared first so that every refusal leaves zero quality levels.
    if (qualityLevels) *qualityLevels = 0;
    if (adapter != 0 || type != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
    GLFormatInfo info;
    if (!GL_FormatInfo(format, &info) || info.compressed) return D3DERR_NOTAVAILABLE;
    if (multisample == D3DMULTISAMPLE_NONE) {
        if (qualityLevels) *qualityLevels = 1;
        return D3D_OK;
    }
    // The other enum values equal their sample count, but NONMASKABLE has the value 1, so it is
    // taken as 4 samples. With a driver limit of 8, the 8-sample type passes and the 16-sample
    // type is refused.
    GLint samples = multisample == D3DMULTISAMPLE_NONMASKABLE ? 4 : GLint(multisample);
    if (multisample > D3DMULTISAMPLE_16_SAMPLES || samples > maxSamples_) return D3DERR_NOTAVAILABLE;
    if (qualityLevels) *qualityLevels = 1;
    return D3D_OK;
}

HRESULT GLDirect3D::CreateDevice(uint32_t adapter, D3DDEVTYPE type, D3DWINDOW focusWindow, uint32_t behaviour,
                                 D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) {
    if (!device) return D3DERR_INVALIDCALL;
    *device = nullptr;
    if (adapter != 0 || !params) return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
    // Runs this same method again on the render thread, where Away is false and the work below
    // proceeds. The captured references stay valid because the call waits for the result.
    if (GLWorker::Away())
        return GLWorker::Call([&] { return CreateDevice(adapter, type, focusWindow, behaviour, params, device); });
    // The presentation window comes first, then the focus window, then the hidden probe window, so
    // a device can be made without any visible window.
    SDL_Window* window = params->hDeviceWindow ? params->hDeviceWindow : focusWindow;
    if (!window) window = probe_;
    if (SDL_GL_MakeCurrent(window, context_) != 0) return D3DERR_NOTAVAILABLE;
    GLDevice* d = new GLDevice(this, window, behaviour);
    HRESULT hr = d->Init(params);
    if (FAILED(hr)) {
        // The caller's pointer was cleared above and stays null when Init fails.
        d->Release();
        return hr;
    }
    *device = d;
    return D3D_OK;
}
