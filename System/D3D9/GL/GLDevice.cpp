// The device on OpenGL: presentation, targets, states and drawing.
//
// Coordinates: GL window coordinates are used as Direct3D's (row 0 at y 0), so
// every target is stored top-down; the vertex stage negates clip y to match,
// moves the image by half a pixel (GL samples pixel centres at +0.5, Direct3D 9
// at integers) and maps depth 0..1 onto GL's -1..1. The flip reverses the
// winding, which the cull mapping accounts for.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "Platform/MemoryManager.h"
#include "System/D3D9/GL/GLDevice.h"
#include "System/D3D9/GL/GLHlslChild.h"
#include "System/D3D9/GL/GLInternal.h"

namespace {

inline uint32_t FloatBits(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

GLenum CompareFunc(uint32_t f) {
    switch (f) {
        case D3DCMP_NEVER: return GL_NEVER;
        case D3DCMP_LESS: return GL_LESS;
        case D3DCMP_EQUAL: return GL_EQUAL;
        case D3DCMP_LESSEQUAL: return GL_LEQUAL;
        case D3DCMP_GREATER: return GL_GREATER;
        case D3DCMP_NOTEQUAL: return GL_NOTEQUAL;
        case D3DCMP_GREATEREQUAL: return GL_GEQUAL;
        default: return GL_ALWAYS;
    }
}

GLenum BlendFactor(uint32_t b) {
    switch (b) {
        case D3DBLEND_ZERO: return GL_ZERO;
        case D3DBLEND_ONE: return GL_ONE;
        case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
        case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
        case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
        case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
        case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
        case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
        case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
        case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
        case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
        case D3DBLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
        case D3DBLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
        case D3DBLEND_SRCCOLOR2: return GL_SRC1_COLOR;
        case D3DBLEND_INVSRCCOLOR2: return GL_ONE_MINUS_SRC1_COLOR;
        default: return GL_ONE;
    }
}

// The both-alpha factors set the source and the destination together.
void BlendPair(uint32_t src, uint32_t dst, GLenum* s, GLenum* d) {
    if (src == D3DBLEND_BOTHSRCALPHA) {
        *s = GL_SRC_ALPHA;
        *d = GL_ONE_MINUS_SRC_ALPHA;
    } else if (src == D3DBLEND_BOTHINVSRCALPHA) {
        *s = GL_ONE_MINUS_SRC_ALPHA;
        *d = GL_SRC_ALPHA;
    } else {
        *s = BlendFactor(src);
        *d = BlendFactor(dst);
    }
}

GLenum BlendOp(uint32_t op) {
    switch (op) {
        case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
        case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
        case D3DBLENDOP_MIN: return GL_MIN;
        case D3DBLENDOP_MAX: return GL_MAX;
        default: return GL_FUNC_ADD;
    }
}

GLenum StencilOp(uint32_t op) {
    switch (op) {
        case D3DSTENCILOP_ZERO: return GL_ZERO;
        case D3DSTENCILOP_REPLACE: return GL_REPLACE;
        case D3DSTENCILOP_INCRSAT: return GL_INCR;
        case D3DSTENCILOP_DECRSAT: return GL_DECR;
        case D3DSTENCILOP_INVERT: return GL_INVERT;
        case D3DSTENCILOP_INCR: return GL_INCR_WRAP;
        case D3DSTENCILOP_DECR: return GL_DECR_WRAP;
        default: return GL_KEEP;
    }
}

GLenum AddressMode(uint32_t a) {
    switch (a) {
        case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
        case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
        case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
        case D3DTADDRESS_MIRRORONCE: return GL_MIRROR_CLAMP_TO_EDGE;
        default: return GL_REPEAT;
    }
}

GLenum PrimitiveMode(D3DPRIMITIVETYPE t) {
    switch (t) {
        case D3DPT_POINTLIST: return GL_POINTS;
        case D3DPT_LINELIST: return GL_LINES;
        case D3DPT_LINESTRIP: return GL_LINE_STRIP;
        case D3DPT_TRIANGLELIST: return GL_TRIANGLES;
        case D3DPT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
        case D3DPT_TRIANGLEFAN: return GL_TRIANGLE_FAN;
    }
    return GL_POINTS;
}

void Multiply(const D3DMATRIX& a, const D3DMATRIX& b, D3DMATRIX* out) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out->m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] +
                           a.m[i][3] * b.m[3][j];
}

bool ClipRect(RECT* r, int32_t w, int32_t h) {
    r->left = std::max(r->left, 0);
    r->top = std::max(r->top, 0);
    r->right = std::min(r->right, w);
    r->bottom = std::min(r->bottom, h);
    return r->left < r->right && r->top < r->bottom;
}

std::atomic<bool> g_shortcuts{true};

}  // namespace

void D3D9GL_SetShortcuts(bool on) { g_shortcuts.store(on, std::memory_order_relaxed); }
bool GL_Shortcuts() { return g_shortcuts.load(std::memory_order_relaxed); }

void GLCore::Release() {
    if (--refs) return;
    d3d->Release();
    delete this;
}

void GLCore::MakeCurrent() {
    if (SDL_GL_GetCurrentContext() != d3d->Context() || SDL_GL_GetCurrentWindow() != window)
        SDL_GL_MakeCurrent(window, d3d->Context());
}

GLDevice::GLDevice(GLDirect3D* d3d, SDL_Window* window, uint32_t behaviour)
    : d3d_(d3d), window_(window), behaviour_(behaviour) {
    d3d_->AddRef();
    d3d_->AddRef();
    core_ = new GLCore{d3d_, this, window_};
    world_ = view_ = projection_ = D3DMatrixIdentity();
}

void GLDevice::MakeCurrent() { core_->MakeCurrent(); }

HRESULT GLDevice::Init(D3DPRESENT_PARAMETERS* params) {
    MakeCurrent();
    D3DCAPS9 caps;
    d3d_->FillCaps(&caps);
    targetCount_ = caps.NumSimultaneousRTs;
    glGenVertexArrays(1, &vao_);
    glBindVertexArray(vao_);
    glGenFramebuffers(1, &drawFbo_);
    glGenFramebuffers(2, scratchFbo_);
    glGenBuffers(1, &upBuffer_);
    glGenBuffers(2, quadBuffers_);
    quadBuffer_ = quadBuffers_[0];
    glGenBuffers(1, &quadIndices_);
    // The vertex array keeps the index buffer: only quad draws read it.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadIndices_);
    glGenSamplers(GLsizei(D3D9_MAX_SAMPLERS), samplers_);
    for (uint32_t i = 0; i < D3D9_MAX_SAMPLERS; ++i) glBindSampler(i, samplers_[i]);
    // Direct3D's flat shading takes the first vertex's colour.
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    glVertexAttrib4f(2, 1.0f, 1.0f, 1.0f, 1.0f);
    glDisable(GL_DITHER);
    for (GLuint& t : boundTex_) t = ~0u;
    params_ = *params;
    HRESULT hr = MakeBackBuffer();
    if (FAILED(hr)) return hr;
    *params = params_;
    SetDefaultStates();
    SyncFront();
    return D3D_OK;
}

void GLDevice::SyncFront() {
    front_.backBuffer = backBuffer_;
    for (int i = 0; i < 4; ++i) front_.targets[i] = targets_[i];
    front_.depth = depth_;
    front_.viewport = viewport_;
}

GLDevice::~GLDevice() {
    MakeCurrent();
    for (auto& t : textures_)
        if (t) t->Release(), t = nullptr;
    for (auto& t : targets_)
        if (t) t->Release(), t = nullptr;
    if (depth_) depth_->Release(), depth_ = nullptr;
    DropBackBufferDebt();
    if (backBuffer_) backBuffer_->Release(), backBuffer_ = nullptr;
    if (autoDepth_) autoDepth_->Release(), autoDepth_ = nullptr;
    if (stream_) stream_->Release(), stream_ = nullptr;
    if (declaration_) declaration_->Release(), declaration_ = nullptr;
    if (vs_) vs_->Release(), vs_ = nullptr;
    if (ps_) ps_->Release(), ps_ = nullptr;
    MakeCurrent();
    for (auto& f : fixedPrograms_) {
        glDeleteProgram(f.second->program);
        delete f.second;
    }
    for (auto& s : shaderPrograms_) {
        glDeleteProgram(s.second->program);
        MemMgr_Free(s.second->constants);
        delete s.second;
    }
    if (copyProgram_) glDeleteProgram(copyProgram_);
    if (copySampledProgram_) glDeleteProgram(copySampledProgram_);
    if (copySampler_) glDeleteSamplers(1, &copySampler_);
    if (copyVao_) glDeleteVertexArrays(1, &copyVao_);
    glDeleteSamplers(GLsizei(D3D9_MAX_SAMPLERS), samplers_);
    glDeleteBuffers(1, &upBuffer_);
    for (GLsync& fence : quadFences_)
        if (fence) glDeleteSync(fence), fence = nullptr;
    glDeleteBuffers(2, quadBuffers_);
    glDeleteBuffers(1, &quadIndices_);
    glDeleteFramebuffers(2, scratchFbo_);
    glDeleteFramebuffers(1, &drawFbo_);
    glDeleteVertexArrays(1, &vao_);
    glUseProgram(0);
    SDL_GL_MakeCurrent(d3d_->ProbeWindow(), d3d_->Context());
    core_->device = nullptr;
    core_->window = d3d_->ProbeWindow();
    core_->Release();
    d3d_->Release();
}

HRESULT GLDevice::GetDirect3D(IDirect3D9** d3d) {
    if (!d3d) return D3DERR_INVALIDCALL;
    d3d_->AddRef();
    *d3d = d3d_;
    return D3D_OK;
}

HRESULT GLDevice::GetDeviceCaps(D3DCAPS9* caps) {
    if (!caps) return D3DERR_INVALIDCALL;
    d3d_->FillCaps(caps);
    return D3D_OK;
}

HRESULT GLDevice::GetDisplayMode(uint32_t swapChain, D3DDISPLAYMODE* mode) {
    if (swapChain != 0) return D3DERR_INVALIDCALL;
    return d3d_->GetAdapterDisplayMode(0, mode);
}

// ---- Presentation -------------------------------------------------------------

HRESULT GLDevice::MakeBackBuffer() {
    if (params_.BackBufferWidth == 0 || params_.BackBufferHeight == 0) {
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(window_, &w, &h);
        if (params_.BackBufferWidth == 0) params_.BackBufferWidth = uint32_t(std::max(w, 1));
        if (params_.BackBufferHeight == 0) params_.BackBufferHeight = uint32_t(std::max(h, 1));
    }
    if (params_.BackBufferFormat == D3DFMT_UNKNOWN) params_.BackBufferFormat = D3DFMT_X8R8G8B8;
    if (params_.BackBufferFormat != D3DFMT_A8R8G8B8 && params_.BackBufferFormat != D3DFMT_X8R8G8B8)
        return D3DERR_NOTAVAILABLE;
    uint32_t samples = params_.MultiSampleType == D3DMULTISAMPLE_NONMASKABLE ? 4u : uint32_t(params_.MultiSampleType);
    if (samples == 1 || GLint(samples) > d3d_->MaxSamples() || samples > 16) return D3DERR_NOTAVAILABLE;
    // The back buffer keeps an alpha channel whatever the format says, as blends may read it.
    GLSurface* colour = new GLSurface(core_, params_.BackBufferWidth, params_.BackBufferHeight, D3DFMT_A8R8G8B8,
                                      samples, D3DUSAGE_RENDERTARGET, true);
    if (!colour->Init()) {
        colour->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    colour->format_ = params_.BackBufferFormat;
    GLSurface* depth = nullptr;
    if (params_.EnableAutoDepthStencil) {
        GLFormatInfo info;
        if (!GL_FormatInfo(params_.AutoDepthStencilFormat, &info) || !info.depth) {
            colour->Release();
            return D3DERR_INVALIDCALL;
        }
        depth = new GLSurface(core_, params_.BackBufferWidth, params_.BackBufferHeight,
                              params_.AutoDepthStencilFormat, samples, D3DUSAGE_DEPTHSTENCIL, false);
        if (!depth->Init()) {
            depth->Release();
            colour->Release();
            return D3DERR_OUTOFVIDEOMEMORY;
        }
    }
    for (uint32_t i = 0; i < 4; ++i)
        if (targets_[i]) targets_[i]->Release(), targets_[i] = nullptr;
    if (depth_) depth_->Release(), depth_ = nullptr;
    if (backBuffer_) backBuffer_->Release();
    if (autoDepth_) autoDepth_->Release();
    DropBackBufferDebt();
    backBuffer_ = colour;
    autoDepth_ = depth;
    targets_[0] = colour;
    colour->AddRef();
    if (depth) {
        depth_ = depth;
        depth->AddRef();
    }
    viewport_ = {0, 0, params_.BackBufferWidth, params_.BackBufferHeight, 0.0f, 1.0f};
    ++viewportVersion_;
    dirty_ |= kDirtyFramebuffer | kDirtyViewport;
    SDL_GL_SetSwapInterval(params_.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1);
    // A new back buffer starts black, as a fresh device shows.
    ApplyFramebuffer();
    if (framebufferComplete_) {
        const GLfloat black[4] = {0, 0, 0, 0};
        glDisable(GL_SCISSOR_TEST);
        glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearBufferfv(GL_COLOR, 0, black);
        dirty_ |= kDirtyColourMask;
    }
    return D3D_OK;
}

void GLDevice::SetDefaultStates() {
    memset(rs_, 0, sizeof rs_);
    rs_[D3DRS_ZENABLE] = params_.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
    rs_[D3DRS_FILLMODE] = D3DFILL_SOLID;
    rs_[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    rs_[D3DRS_ZWRITEENABLE] = 1;
    rs_[D3DRS_LASTPIXEL] = 1;
    rs_[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs_[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs_[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs_[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs_[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    rs_[D3DRS_FOGEND] = FloatBits(1.0f);
    rs_[D3DRS_FOGDENSITY] = FloatBits(1.0f);
    rs_[D3DRS_STENCILFAIL] = rs_[D3DRS_STENCILZFAIL] = rs_[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs_[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    rs_[D3DRS_STENCILMASK] = rs_[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFFu;
    rs_[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
    rs_[D3DRS_CLIPPING] = 1;
    rs_[D3DRS_LIGHTING] = 1;
    rs_[D3DRS_COLORVERTEX] = 1;
    rs_[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    rs_[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    rs_[D3DRS_POINTSIZE] = FloatBits(1.0f);
    rs_[D3DRS_MULTISAMPLEANTIALIAS] = 1;
    rs_[D3DRS_COLORWRITEENABLE] = rs_[D3DRS_COLORWRITEENABLE1] = rs_[D3DRS_COLORWRITEENABLE2] =
        rs_[D3DRS_COLORWRITEENABLE3] = 0xF;
    rs_[D3DRS_BLENDOP] = rs_[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
    rs_[D3DRS_BLENDFACTOR] = 0xFFFFFFFFu;
    rs_[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
    rs_[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
    for (uint32_t s = 0; s < D3D9_MAX_SAMPLERS; ++s) {
        memset(samp_[s], 0, sizeof samp_[s]);
        samp_[s][D3DSAMP_ADDRESSU] = samp_[s][D3DSAMP_ADDRESSV] = samp_[s][D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        samp_[s][D3DSAMP_MAGFILTER] = samp_[s][D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        samp_[s][D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        samp_[s][D3DSAMP_MAXANISOTROPY] = 1;
    }
    for (uint32_t t = 0; t < D3D9_MAX_TEXTURE_STAGES; ++t) {
        memset(tss_[t], 0, sizeof tss_[t]);
        tss_[t][D3DTSS_COLOROP] = t == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        tss_[t][D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        tss_[t][D3DTSS_COLORARG2] = D3DTA_CURRENT;
        tss_[t][D3DTSS_ALPHAOP] = t == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        tss_[t][D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        tss_[t][D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        tss_[t][D3DTSS_TEXCOORDINDEX] = t;
    }
    dirty_ = ~0u;
    samplerDirty_ = 0xFFFF;
    ++stateVersion_;
    ++lightVersion_;
}

HRESULT GLDevice::TestCooperativeLevel() { return D3D_OK; }

// Textures, buffers, shaders and states stay; only the back buffer and its
// depth surface are made again.
HRESULT GLDevice::Reset(D3DPRESENT_PARAMETERS* params) {
    if (!params || front_.scene != 0) return D3DERR_INVALIDCALL;
    HRESULT hr = GLWorker::Call([this, params] {
        MakeCurrent();
        D3DPRESENT_PARAMETERS old = params_;
        params_ = *params;
        HRESULT made = MakeBackBuffer();
        if (FAILED(made)) {
            params_ = old;
            return made;
        }
        *params = params_;
        return D3D_OK;
    });
    if (SUCCEEDED(hr)) SyncFront();
    return hr;
}

// With a render thread the caller may run one frame ahead of what is shown:
// it waits here for the frame before the one it hands over.
HRESULT GLDevice::Present() {
    if (front_.scene != 0) return D3DERR_INVALIDCALL;
    GL_EndHlslCompiles();
    if (window_ == d3d_->ProbeWindow()) return D3D_OK;  // no window to show
    int ww = 0, wh = 0;
    SDL_GL_GetDrawableSize(window_, &ww, &wh);
    if (!GLWorker::Away()) {
        ShowFrame(ww, wh);
        return D3D_OK;
    }
    uint64_t previous = lastPresent_;
    lastPresent_ = GLWorker::Post([this, ww, wh] { ShowFrame(ww, wh); }, true);
    GLWorker::WaitFor(previous);
    return D3D_OK;
}

void GLDevice::ShowFrame(int ww, int wh) {
    MakeCurrent();
    GLint w = GLint(backBuffer_->width_), h = GLint(backBuffer_->height_);
    GLuint resolved = 0;
    // An owed back buffer is shown from the surface that owes it, texel for texel the same.
    const GLSurface* shown = backBufferOwedBy_ ? backBufferOwedBy_ : backBuffer_;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, scratchFbo_[0]);
    shown->Attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    if (backBuffer_->samples_) {
        // A multisampled image is resolved at its own size before the flipping blit.
        glGenTextures(1, &resolved);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, resolved);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        InvalidateTextureUnit0();
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, scratchFbo_[1]);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, resolved, 0);
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, resolved, 0);
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    if (resolved || w != ww || h != wh || !CopyTexels(shown, RECT{0, 0, w, h}, 0, 0, true))
        glBlitFramebuffer(0, 0, w, h, 0, wh, ww, 0, GL_COLOR_BUFFER_BIT, (w == ww && h == wh) ? GL_NEAREST : GL_LINEAR);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    if (resolved) glDeleteTextures(1, &resolved);
    InvalidateFramebuffer();
    SDL_GL_SwapWindow(window_);
}

HRESULT GLDevice::BeginScene() {
    if (front_.scene != 0) return D3DERR_INVALIDCALL;
    front_.scene = 1;
    return D3D_OK;
}

HRESULT GLDevice::EndScene() {
    if (front_.scene != 1) return D3DERR_INVALIDCALL;
    front_.scene = 0;
    GLWorker::Run(
        [this] {
            MakeCurrent();
            glFlush();
        },
        true);
    return D3D_OK;
}

// Direct3D 9 clears the viewport of the bound targets and ignores the write masks.
HRESULT GLDevice::Clear(uint32_t count, const D3DRECT* rects, uint32_t flags, D3DCOLOR colour, float z,
                        uint32_t stencil) {
    // What Direct3D refuses: no buffer named, rectangles without a count (or
    // the other way round), a depth outside 0..1.
    if (!flags || (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) return D3DERR_INVALIDCALL;
    if ((count && !rects) || (!count && rects) || !(z >= 0.0f && z <= 1.0f)) return D3DERR_INVALIDCALL;
    if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !front_.depth) return D3DERR_INVALIDCALL;
    if ((flags & D3DCLEAR_STENCIL) && !front_.depth->info_.stencil) return D3DERR_INVALIDCALL;
    if (!GLWorker::Away()) return ClearTargets(count, rects, flags, colour, z, stencil);
    // An incomplete framebuffer is only found there; the clear is then skipped.
    std::vector<D3DRECT> copy(rects, rects + count);
    GLWorker::Post(
        [this, copy = std::move(copy), flags, colour, z, stencil] {
            ClearTargets(uint32_t(copy.size()), copy.data(), flags, colour, z, stencil);
        },
        true);
    return D3D_OK;
}

HRESULT GLDevice::ClearTargets(uint32_t count, const D3DRECT* rects, uint32_t flags, D3DCOLOR colour, float z,
                               uint32_t stencil) {
    MakeCurrent();
    ApplyFramebuffer();
    if (!framebufferComplete_) return D3DERR_INVALIDCALL;
    if (backBufferOwedBy_ && (flags & D3DCLEAR_TARGET)) {
        // Only the colour is owed: a clear of depth or stencil alone leaves it.
        const GLSurface* owner = backBufferOwedBy_;
        bool whole = true;
        for (const GLSurface* t : targets_)
            if (t && (t->SameStorage(backBuffer_) || t->SameStorage(owner))) whole = whole && WholeClearOf(t, count);
        if (SettleTargets(whole, true)) ApplyFramebuffer();
    }
    const uint32_t depthFlags = flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL);
    if (depthFlags && MayOweDepthClear(count)) {
        // Frames clear depth and stencil whether or not a draw of theirs tests
        // them; llvmpipe writes every byte of a clear. A later whole clear
        // replaces what is owed.
        depth_->owedClear_ |= depthFlags;
        if (depthFlags & D3DCLEAR_ZBUFFER) depth_->owedDepth_ = z;
        if (depthFlags & D3DCLEAR_STENCIL) depth_->owedStencil_ = GLint(stencil & 0xFF);
        flags &= ~depthFlags;
        if (!flags) return D3D_OK;
    } else if (depthFlags && depth_ && depth_->owedClear_) {
        // Part of the surface cleared: the rest must hold the owed values.
        PayDepthClear(depth_);
        ApplyFramebuffer();
    }
    const GLfloat c[4] = {((colour >> 16) & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f, (colour & 0xFF) / 255.0f,
                          (colour >> 24) / 255.0f};
    GLfloat depth = z;
    GLint st = GLint(stencil & 0xFF);
    RECT vp = {int32_t(viewport_.X), int32_t(viewport_.Y), int32_t(viewport_.X + viewport_.Width),
               int32_t(viewport_.Y + viewport_.Height)};
    glEnable(GL_SCISSOR_TEST);
    if (flags & D3DCLEAR_TARGET)
        for (uint32_t i = 0; i < 4; ++i)
            if (targets_[i]) glColorMaski(i, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (flags & D3DCLEAR_ZBUFFER) glDepthMask(GL_TRUE);
    if (flags & D3DCLEAR_STENCIL) glStencilMask(0xFF);
    for (uint32_t n = 0; n < (count ? count : 1); ++n) {
        RECT r = vp;
        if (count) {
            r.left = std::max(r.left, rects[n].x1);
            r.top = std::max(r.top, rects[n].y1);
            r.right = std::min(r.right, rects[n].x2);
            r.bottom = std::min(r.bottom, rects[n].y2);
            if (r.left >= r.right || r.top >= r.bottom) continue;
        }
        glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
        if (flags & D3DCLEAR_TARGET)
            for (uint32_t i = 0; i < 4; ++i)
                if (targets_[i]) glClearBufferfv(GL_COLOR, GLint(i), c);
        if ((flags & D3DCLEAR_ZBUFFER) && (flags & D3DCLEAR_STENCIL))
            glClearBufferfi(GL_DEPTH_STENCIL, 0, depth, st);
        else if (flags & D3DCLEAR_ZBUFFER)
            glClearBufferfv(GL_DEPTH, 0, &depth);
        else if (flags & D3DCLEAR_STENCIL)
            glClearBufferiv(GL_STENCIL, 0, &st);
    }
    glDisable(GL_SCISSOR_TEST);
    if (flags & D3DCLEAR_TARGET)
        for (uint32_t i = 0; i < 4; ++i)
            if (targets_[i]) targets_[i]->MarkWritten();
    dirty_ |= kDirtyColourMask | kDirtyDepth | kDirtyStencil;
    return D3D_OK;
}

// Only a clear of all of a depth-stencil renderbuffer is owed: a depth
// texture may be sampled, and a clear cut to a smaller target or viewport
// leaves some of the storage as it was.
bool GLDevice::MayOweDepthClear(uint32_t count) const {
    if (!g_shortcuts.load(std::memory_order_relaxed) || count || !depth_ || !depth_->rb_ || depth_->texture_)
        return false;
    const uint32_t w = depth_->width_, h = depth_->height_;
    if (viewport_.X != 0 || viewport_.Y != 0 || viewport_.Width < w || viewport_.Height < h) return false;
    for (const GLSurface* t : targets_)
        if (t && (t->width_ < w || t->height_ < h)) return false;
    return true;
}

// Clears the surface alone in a framebuffer of its own, whatever it is bound with now.
void GLDevice::PayDepthClear(GLSurface* d) {
    if (!d || !d->owedClear_) return;
    const uint32_t flags = d->owedClear_;
    d->owedClear_ = 0;
    const GLenum attachment = d->DepthAttachment();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, scratchFbo_[1]);
    d->Attach(GL_DRAW_FRAMEBUFFER, attachment);
    glDrawBuffer(GL_NONE);
    glDisable(GL_SCISSOR_TEST);
    if (flags & D3DCLEAR_ZBUFFER) glDepthMask(GL_TRUE);
    if (flags & D3DCLEAR_STENCIL) glStencilMask(0xFF);
    if ((flags & D3DCLEAR_ZBUFFER) && (flags & D3DCLEAR_STENCIL))
        glClearBufferfi(GL_DEPTH_STENCIL, 0, d->owedDepth_, d->owedStencil_);
    else if (flags & D3DCLEAR_ZBUFFER)
        glClearBufferfv(GL_DEPTH, 0, &d->owedDepth_);
    else
        glClearBufferiv(GL_STENCIL, 0, &d->owedStencil_);
    glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, attachment, GL_RENDERBUFFER, 0);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    InvalidateFramebuffer();
    dirty_ |= kDirtyDepth | kDirtyStencil;
}

// ---- Targets ----------------------------------------------------------------------

HRESULT GLDevice::GetBackBuffer(uint32_t swapChain, uint32_t index, D3DBACKBUFFER_TYPE,
                                IDirect3DSurface9** surface) {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (swapChain != 0 || index != 0) return D3DERR_INVALIDCALL;
    front_.backBuffer->AddRef();
    *surface = front_.backBuffer;
    return D3D_OK;
}

HRESULT GLDevice::CreateRenderTarget(uint32_t width, uint32_t height, D3DFORMAT format,
                                     D3DMULTISAMPLE_TYPE multisample, uint32_t, bool lockable,
                                     IDirect3DSurface9** surface) {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    uint32_t samples = multisample == D3DMULTISAMPLE_NONMASKABLE ? 4u : uint32_t(multisample);
    if (samples == 1 || samples > 16 || GLint(samples) > d3d_->MaxSamples()) return D3DERR_NOTAVAILABLE;
    return GLWorker::Call([&] {
        GLSurface* s = new GLSurface(core_, width, height, format, samples, D3DUSAGE_RENDERTARGET, lockable);
        if (!s->Init() || s->info_.depth) {
            s->Release();
            return D3DERR_INVALIDCALL;
        }
        *surface = s;
        return D3D_OK;
    });
}

HRESULT GLDevice::CreateDepthStencilSurface(uint32_t width, uint32_t height, D3DFORMAT format,
                                            D3DMULTISAMPLE_TYPE multisample, uint32_t, bool,
                                            IDirect3DSurface9** surface) {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    GLFormatInfo info;
    if (!GL_FormatInfo(format, &info) || !info.depth) return D3DERR_INVALIDCALL;
    uint32_t samples = multisample == D3DMULTISAMPLE_NONMASKABLE ? 4u : uint32_t(multisample);
    if (samples == 1 || samples > 16 || GLint(samples) > d3d_->MaxSamples()) return D3DERR_NOTAVAILABLE;
    return GLWorker::Call([&] {
        GLSurface* s = new GLSurface(core_, width, height, format, samples, D3DUSAGE_DEPTHSTENCIL, false);
        if (!s->Init()) {
            s->Release();
            return D3DERR_OUTOFVIDEOMEMORY;
        }
        *surface = s;
        return D3D_OK;
    });
}

// Objects handed to the render thread are held until it is done with them.
HRESULT GLDevice::SetRenderTarget(uint32_t index, IDirect3DSurface9* surface) {
    if (index >= targetCount_ || (index == 0 && !surface)) return D3DERR_INVALIDCALL;
    GLSurface* s = static_cast<GLSurface*>(surface);
    if (s && (!(s->usage_ & D3DUSAGE_RENDERTARGET) || s->info_.depth)) return D3DERR_INVALIDCALL;
    if (s) s->AddRef();
    front_.targets[index] = s;
    if (index == 0) front_.viewport = {0, 0, s->width_, s->height_, 0.0f, 1.0f};
    GLWorker::Run([this, index, s] {
        GL_Bind(targets_[index], s);
        dirty_ |= kDirtyFramebuffer;
        if (index == 0) {
            viewport_ = {0, 0, s->width_, s->height_, 0.0f, 1.0f};
            dirty_ |= kDirtyViewport;
            ++viewportVersion_;
        }
    });
    return D3D_OK;
}

HRESULT GLDevice::GetRenderTarget(uint32_t index, IDirect3DSurface9** surface) {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (index >= targetCount_) return D3DERR_INVALIDCALL;
    GLSurface* s = front_.targets[index];
    if (!s) return D3DERR_NOTFOUND;
    s->AddRef();
    *surface = s;
    return D3D_OK;
}

HRESULT GLDevice::SetDepthStencilSurface(IDirect3DSurface9* surface) {
    GLSurface* s = static_cast<GLSurface*>(surface);
    if (s && !s->info_.depth) return D3DERR_INVALIDCALL;
    front_.depth = s;
    if (s) s->AddRef();
    GLWorker::Run([this, s] {
        GL_Bind(depth_, s);
        dirty_ |= kDirtyFramebuffer;
    });
    return D3D_OK;
}

HRESULT GLDevice::GetDepthStencilSurface(IDirect3DSurface9** surface) {
    if (!surface) return D3DERR_INVALIDCALL;
    GLSurface* s = front_.depth;
    *surface = s;
    if (!s) return D3DERR_NOTFOUND;
    s->AddRef();
    return D3D_OK;
}

HRESULT GLDevice::SetViewport(const D3DVIEWPORT9* viewport) {
    if (!viewport || viewport->Width == 0 || viewport->Height == 0) return D3DERR_INVALIDCALL;
    front_.viewport = *viewport;
    GLWorker::Run([this, v = *viewport] {
        if (v.X == viewport_.X && v.Y == viewport_.Y && v.Width == viewport_.Width && v.Height == viewport_.Height &&
            v.MinZ == viewport_.MinZ && v.MaxZ == viewport_.MaxZ)
            return;
        viewport_ = v;
        dirty_ |= kDirtyViewport;
        ++viewportVersion_;
    });
    return D3D_OK;
}

HRESULT GLDevice::GetViewport(D3DVIEWPORT9* v) {
    if (!v) return D3DERR_INVALIDCALL;
    *v = front_.viewport;
    return D3D_OK;
}

void GLDevice::ApplyFramebuffer() {
    if (!drawFboBound_ || (dirty_ & kDirtyFramebuffer)) {
        glBindFramebuffer(GL_FRAMEBUFFER, drawFbo_);
        drawFboBound_ = true;
    }
    if (!(dirty_ & kDirtyFramebuffer)) return;
    dirty_ &= ~kDirtyFramebuffer;
    GLenum buffers[4];
    GLsizei n = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        if (targets_[i]) {
            targets_[i]->Attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i);
            buffers[i] = GL_COLOR_ATTACHMENT0 + i;
            n = GLsizei(i + 1);
        } else {
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, 0, 0);
            buffers[i] = GL_NONE;
        }
    }
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    if (depth_) depth_->Attach(GL_FRAMEBUFFER, depth_->DepthAttachment());
    glDrawBuffers(n, buffers);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    framebufferComplete_ = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void GLDevice::ForgetSurface(const GLSurface*) { dirty_ |= kDirtyFramebuffer; }

void GLDevice::ForgetTexture(const GLTexture* texture) {
    for (uint32_t i = 0; i < D3D9_MAX_SAMPLERS; ++i)
        if (boundTex_[i] == texture->name_) boundTex_[i] = ~0u;
    dirty_ |= kDirtyFramebuffer;
}

bool GLDevice::IsRenderTarget(const GLTexture* texture) const {
    for (GLSurface* t : targets_)
        if (t && t->texture_ == texture) return true;
    return false;
}

// ---- Textures and copies ---------------------------------------------------------------

HRESULT GLDevice::CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, D3DFORMAT format,
                                D3DPOOL pool, IDirect3DTexture9** texture) {
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT)
        return D3DERR_INVALIDCALL;
    return GLWorker::Call([&] {
        GLTexture* t = new GLTexture(core_, width, height, levels, usage, format, pool);
        if (!t->Init()) {
            t->Release();
            return D3DERR_INVALIDCALL;
        }
        *texture = t;
        return D3D_OK;
    });
}

HRESULT GLDevice::UpdateTexture(IDirect3DTexture9* source, IDirect3DTexture9* destination) {
    GLTexture* s = static_cast<GLTexture*>(source);
    GLTexture* d = static_cast<GLTexture*>(destination);
    if (!s || !d || s->pool_ != D3DPOOL_SYSTEMMEM || d->pool_ != D3DPOOL_DEFAULT || s->format_ != d->format_ ||
        s->width_ != d->width_ || s->height_ != d->height_ || d->levels_ > s->levels_)
        return D3DERR_INVALIDCALL;
    s->AddRef();
    d->AddRef();
    GLWorker::Run(
        [this, s, d] {
            SettleWrite(d);
            for (uint32_t l = 0; l < d->levels_; ++l) {
                uint8_t* copy = d->Shadow(l, false);
                memcpy(copy, s->Shadow(l, false), d->LevelBytes(l));
                d->UploadLevel(l, 0, D3DFormatRows(d->format_, d->LevelHeight(l)));
            }
            s->Release();
            d->Release();
        },
        true);
    return D3D_OK;
}

HRESULT GLDevice::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                              const RECT* destRect, D3DTEXTUREFILTERTYPE filter) {
    GLSurface* s = static_cast<GLSurface*>(source);
    GLSurface* d = static_cast<GLSurface*>(destination);
    if (!s || !d || s == d || s->info_.depth != d->info_.depth || s->info_.compressed || d->info_.compressed)
        return D3DERR_INVALIDCALL;
    if (d->samples_ > 0 || (d->texture_ && !(d->usage_ & D3DUSAGE_RENDERTARGET))) return D3DERR_INVALIDCALL;
    if ((s->texture_ && !s->texture_->name_) || (d->texture_ && !d->texture_->name_)) return D3DERR_INVALIDCALL;
    RECT sr = sourceRect ? *sourceRect : RECT{0, 0, int32_t(s->width_), int32_t(s->height_)};
    RECT dr = destRect ? *destRect : RECT{0, 0, int32_t(d->width_), int32_t(d->height_)};
    if (sr.left < 0 || sr.top < 0 || sr.right > int32_t(s->width_) || sr.bottom > int32_t(s->height_) ||
        sr.left >= sr.right || sr.top >= sr.bottom)
        return D3DERR_INVALIDCALL;
    if (dr.left < 0 || dr.top < 0 || dr.right > int32_t(d->width_) || dr.bottom > int32_t(d->height_) ||
        dr.left >= dr.right || dr.top >= dr.bottom)
        return D3DERR_INVALIDCALL;
    bool sameSize = sr.right - sr.left == dr.right - dr.left && sr.bottom - sr.top == dr.bottom - dr.top;
    if (s->info_.depth && !sameSize) return D3DERR_INVALIDCALL;
    s->AddRef();
    d->AddRef();
    GLWorker::Run(
        [this, s, sr, d, dr, sameSize, filter] {
            Blit(s, sr, d, dr, sameSize, filter);
            s->Release();
            d->Release();
        },
        true);
    return D3D_OK;
}

void GLDevice::Blit(GLSurface* s, RECT sr, GLSurface* d, RECT dr, bool sameSize, D3DTEXTUREFILTERTYPE filter) {
    MakeCurrent();
    if (MayOweBackBuffer(s, sr, d, dr)) {
        OweBackBuffer(s);
        return;
    }
    SettleRead(s);
    if (backBufferOwedBy_ && (d->SameStorage(backBuffer_) || d->SameStorage(backBufferOwedBy_))) PayBackBuffer();
    PayDepthClear(s);
    PayDepthClear(d);
    GLbitfield mask = s->info_.depth ? (GL_DEPTH_BUFFER_BIT | (s->info_.stencil && d->info_.stencil ? GL_STENCIL_BUFFER_BIT : 0))
                                     : GL_COLOR_BUFFER_BIT;
    GLenum attachment = s->info_.depth ? s->DepthAttachment() : GL_COLOR_ATTACHMENT0;
    GLenum glFilter = (filter == D3DTEXF_LINEAR && !s->info_.depth && !sameSize) ? GL_LINEAR : GL_NEAREST;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, scratchFbo_[0]);
    s->Attach(GL_READ_FRAMEBUFFER, attachment);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, scratchFbo_[1]);
    d->Attach(GL_DRAW_FRAMEBUFFER, s->info_.depth ? d->DepthAttachment() : GL_COLOR_ATTACHMENT0);
    if (!s->info_.depth) {
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
    }
    glDisable(GL_SCISSOR_TEST);
    GLuint resolved = 0;
    if (s->samples_ && !sameSize) {
        // A multisampled source is resolved at its size before a scaling copy.
        GLint w = sr.right - sr.left, h = sr.bottom - sr.top;
        glGenTextures(1, &resolved);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, resolved);
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(s->info_.internal), w, h, 0, s->info_.format, s->info_.type, nullptr);
        InvalidateTextureUnit0();
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, resolved, 0);
        glBlitFramebuffer(sr.left, sr.top, sr.right, sr.bottom, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, resolved, 0);
        d->Attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
        sr = {0, 0, w, h};
    }
    const bool copied = sameSize && !s->info_.depth && !resolved && d->info_.internal == GL_RGBA8 &&
                        !s->SameStorage(d) && !(s->texture_ && s->texture_ == d->texture_) &&
                        CopyTexels(s, sr, dr.left, dr.top, false);
    if (!copied)
        glBlitFramebuffer(sr.left, sr.top, sr.right, sr.bottom, dr.left, dr.top, dr.right, dr.bottom, mask, glFilter);
    // Leave the scratch framebuffers empty so no deleted object stays attached.
    for (GLenum target : {GL_READ_FRAMEBUFFER, GL_DRAW_FRAMEBUFFER}) {
        glFramebufferTexture2D(target, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        glFramebufferRenderbuffer(target, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
        glFramebufferTexture2D(target, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    }
    if (resolved) glDeleteTextures(1, &resolved);
    InvalidateFramebuffer();
    d->MarkWritten();
}

namespace {

// A copy program, its texture read from unit 0.
GLuint LinkCopyProgram(const char* vs, const char* fs) {
    GLuint p = GL_LinkProgram(vs, fs, "copy");
    if (p) {
        glUseProgram(p);
        glUniform1i(glGetUniformLocation(p, "u_source"), 0);
    }
    return p;
}

}  // namespace

bool GLDevice::MakeCopyPrograms() {
    // Four vertices of a strip over the whole viewport.
    static const char* const fetchVs =
        "#version 330\n"
        "void main() {\n"
        "  gl_Position = vec4(vec2(gl_VertexID & 1, gl_VertexID >> 1) * 2.0 - 1.0, 0.0, 1.0);\n"
        "}\n";
    // u_shift: the source column's offset, the source row's offset (or the
    // row the flip turns about) and whether to flip.
    static const char* const fetchFs =
        "#version 330\n"
        "uniform sampler2D u_source;\n"
        "uniform ivec3 u_shift;\n"
        "uniform int u_level;\n"
        "layout(location = 0) out vec4 o_colour;\n"
        "void main() {\n"
        "  ivec2 p = ivec2(gl_FragCoord.xy);\n"
        "  int y = u_shift.z != 0 ? u_shift.y - p.y : p.y + u_shift.y;\n"
        "  o_colour = texelFetch(u_source, ivec2(p.x + u_shift.x, y), u_level);\n"
        "}\n";
    // u_corners: the texture coordinates at the viewport's first corner and
    // the step to the opposite one.
    static const char* const sampledVs =
        "#version 330\n"
        "uniform vec4 u_corners;\n"
        "out vec2 v_tex;\n"
        "void main() {\n"
        "  vec2 c = vec2(gl_VertexID & 1, gl_VertexID >> 1);\n"
        "  gl_Position = vec4(c * 2.0 - 1.0, 0.0, 1.0);\n"
        "  v_tex = u_corners.xy + c * u_corners.zw;\n"
        "}\n";
    static const char* const sampledFs =
        "#version 330\n"
        "uniform sampler2D u_source;\n"
        "in vec2 v_tex;\n"
        "layout(location = 0) out vec4 o_colour;\n"
        "void main() { o_colour = texture(u_source, v_tex); }\n";
    GLuint fetch = LinkCopyProgram(fetchVs, fetchFs);
    GLuint sampled = fetch ? LinkCopyProgram(sampledVs, sampledFs) : 0;
    if (!sampled) {
        if (fetch) glDeleteProgram(fetch);
        return false;
    }
    copyProgram_ = fetch;
    copyShift_ = glGetUniformLocation(fetch, "u_shift");
    copyLevel_ = glGetUniformLocation(fetch, "u_level");
    copySampledProgram_ = sampled;
    copyCorners_ = glGetUniformLocation(sampled, "u_corners");
    glGenSamplers(1, &copySampler_);
    glSamplerParameteri(copySampler_, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(copySampler_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glSamplerParameteri(copySampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(copySampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenVertexArrays(1, &copyVao_);
    return true;
}

// llvmpipe blits between framebuffers by a general path that costs here about
// as much as drawing a few thousand sprites; a copy of the same size drawn as a
// quad, a texel for each pixel, costs a fraction of that. The bytes are the
// same: 8-bit colour goes through the shader's floats unchanged, and only
// sources whose texels read back as stored (no channel swizzle, one sample)
// are taken. The copy goes to the bound draw framebuffer at (dx, dy), its rows
// reversed when flip is set. A first level is sampled, nearest, at coordinates
// interpolated from the corners, which land on the texels' centres: llvmpipe
// runs that shape at well under half the cost of texels fetched by number
// (the copy at Present, of every frame, is one). Other levels are fetched.
bool GLDevice::CopyTexels(const GLSurface* s, const RECT& from, GLint dx, GLint dy, bool flip) {
    if (!g_shortcuts.load(std::memory_order_relaxed)) return false;
    GLuint source = s->texture_ ? s->texture_->name_ : s->tex_;
    if (!source || s->samples_ || s->info_.depth || s->info_.internal != GL_RGBA8) return false;
    if (s->texture_) {
        const GLint* z = s->texture_->info_.swizzle;
        if (z[0] != GL_RED || z[1] != GL_GREEN || z[2] != GL_BLUE || z[3] != GL_ALPHA) return false;
    }
    if (!copyProgram_ && !MakeCopyPrograms()) return false;
    const GLint w = from.right - from.left, h = from.bottom - from.top;
    const GLint level = s->texture_ ? GLint(s->level_) : 0;
    const bool sampled = level == 0;
    if (sampled) {
        const float tw = float(s->width_), th = float(s->height_);
        glUseProgram(copySampledProgram_);
        currentProgram_ = copySampledProgram_;
        glUniform4f(copyCorners_, float(from.left) / tw, float(flip ? from.bottom : from.top) / th, float(w) / tw,
                    float(flip ? -h : h) / th);
        glBindSampler(0, copySampler_);
    } else {
        glUseProgram(copyProgram_);
        currentProgram_ = copyProgram_;
        glUniform3i(copyShift_, from.left - dx, flip ? from.top + h - 1 + dy : from.top - dy, flip ? 1 : 0);
        glUniform1i(copyLevel_, level);
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, source);
    InvalidateTextureUnit0();
    // Nothing of the draw state may touch the copy; it is all applied again at the next draw.
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glViewport(dx, dy, w, h);
    glBindVertexArray(copyVao_);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(vao_);
    if (sampled) glBindSampler(0, samplers_[0]);
    dirty_ |= kDirtyBlend | kDirtyDepth | kDirtyStencil | kDirtyRaster | kDirtyColourMask | kDirtyViewport |
              kDirtyProgram;
    return true;
}

// A frame drawn into a surface of the window's size and then copied whole into
// the back buffer (the application surface, unscaled) would cost llvmpipe two
// full-screen copies on its way to the window, the second at Present. With the
// first owed, Present copies from the surface itself; and the next frame's
// clear of that surface, about to replace its texels, hands them to the back
// buffer by exchanging the two storages instead. The copy is made as before
// when anything else reads the back buffer or writes the surface first. Only a
// surface whose texels the copy takes unchanged is taken: one level of 8-bit
// RGBA of a texture, read as stored, into a back buffer of its size and kind.
bool GLDevice::MayOweBackBuffer(const GLSurface* s, const RECT& sr, const GLSurface* d, const RECT& dr) const {
    if (!g_shortcuts.load(std::memory_order_relaxed) || !d->SameStorage(backBuffer_) || !backBuffer_->tex_ ||
        backBuffer_->samples_ || backBuffer_->locked_ || backBuffer_->info_.internal != GL_RGBA8)
        return false;
    const GLTexture* t = s->texture_;
    if (!t || !t->name_ || s->tex_ || s->rb_ || s->samples_ || s->level_ != 0 || t->levels_ != 1 ||
        s->info_.internal != GL_RGBA8 || s->width_ != backBuffer_->width_ || s->height_ != backBuffer_->height_)
        return false;
    const GLint* z = t->info_.swizzle;
    if (z[0] != GL_RED || z[1] != GL_GREEN || z[2] != GL_BLUE || z[3] != GL_ALPHA) return false;
    const RECT whole = {0, 0, int32_t(s->width_), int32_t(s->height_)};
    auto same = [](const RECT& a, const RECT& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };
    return same(sr, whole) && same(dr, whole);
}

void GLDevice::OweBackBuffer(GLSurface* s) {
    s->AddRef();
    DropBackBufferDebt();
    backBufferOwedBy_ = s;
}

void GLDevice::DropBackBufferDebt() {
    if (backBufferOwedBy_) backBufferOwedBy_->Release();
    backBufferOwedBy_ = nullptr;
}

void GLDevice::PayBackBuffer() {
    GLSurface* s = backBufferOwedBy_;
    if (!s) return;
    backBufferOwedBy_ = nullptr;
    const RECT whole = {0, 0, int32_t(s->width_), int32_t(s->height_)};
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, scratchFbo_[1]);
    backBuffer_->Attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    if (!CopyTexels(s, whole, 0, 0, false)) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, scratchFbo_[0]);
        s->Attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glDisable(GL_SCISSOR_TEST);
        glBlitFramebuffer(0, 0, whole.right, whole.bottom, 0, 0, whole.right, whole.bottom, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    }
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    InvalidateFramebuffer();
    s->Release();
}

// Whether a clear of the bound targets reaches every pixel of this one: GL
// clears only where every attachment has pixels.
bool GLDevice::WholeClearOf(const GLSurface* target, uint32_t count) const {
    const uint32_t w = target->width_, h = target->height_;
    if (count || viewport_.X != 0 || viewport_.Y != 0 || viewport_.Width < w || viewport_.Height < h) return false;
    for (const GLSurface* t : targets_)
        if (t && (t->width_ < w || t->height_ < h)) return false;
    return !depth_ || (depth_->width_ >= w && depth_->height_ >= h);
}

bool GLDevice::SettleTargets(bool whole, bool colour) {
    bool rebind = false;
    for (GLSurface* t : targets_) {
        GLSurface* owner = backBufferOwedBy_;
        if (!t || !owner) continue;
        const bool replaced = whole && colour;
        if (t->SameStorage(backBuffer_)) {
            if (replaced) {
                DropBackBufferDebt();
            } else {
                PayBackBuffer();
                rebind = true;
            }
        } else if (t->SameStorage(owner)) {
            if (replaced) {
                // The back buffer takes the surface's storage as it is; the
                // surface takes the back buffer's, which the clear fills.
                GLTexture* texture = owner->texture_;
                ForgetTexture(texture);
                std::swap(texture->name_, backBuffer_->tex_);
                texture->MarkGpuWritten();
                DropBackBufferDebt();
            } else {
                PayBackBuffer();
            }
            rebind = true;
        }
    }
    if (rebind) dirty_ |= kDirtyFramebuffer;
    return rebind;
}

HRESULT GLDevice::ReadSurface(GLSurface* s, int x, int y, int w, int h, uint32_t* out, uint32_t pitch) {
    SettleRead(s);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, GLint(pitch));
    GLTexture* t = s->texture_;
    if (t && !(t->usage_ & D3DUSAGE_RENDERTARGET)) {
        // Plain textures (also compressed ones, which GL decodes) are read whole.
        uint32_t lw = t->LevelWidth(s->level_), lh = t->LevelHeight(s->level_);
        uint32_t* whole = static_cast<uint32_t*>(MemMgr_AllocRaw(size_t(lw) * lh * 4));
        if (t->name_) {
            glPixelStorei(GL_PACK_ROW_LENGTH, 0);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, t->name_);
            glGetTexImage(GL_TEXTURE_2D, GLint(s->level_), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, whole);
            InvalidateTextureUnit0();
        } else if (t->format_ == D3DFMT_A8R8G8B8 || t->format_ == D3DFMT_X8R8G8B8) {
            memcpy(whole, t->Shadow(s->level_, false), size_t(lw) * lh * 4);
        } else {
            MemMgr_Free(whole);
            return D3DERR_INVALIDCALL;
        }
        for (int row = 0; row < h; ++row)
            memcpy(out + size_t(row) * pitch, whole + size_t(y + row) * lw + x, size_t(w) * 4);
        MemMgr_Free(whole);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        return D3D_OK;
    }
    GLuint resolved = 0;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, scratchFbo_[0]);
    s->Attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glDisable(GL_SCISSOR_TEST);
    if (s->samples_) {
        glGenTextures(1, &resolved);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, resolved);
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(s->info_.internal), w, h, 0, s->info_.format, s->info_.type, nullptr);
        InvalidateTextureUnit0();
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, scratchFbo_[1]);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, resolved, 0);
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        glBlitFramebuffer(x, y, x + w, y + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, resolved, 0);
        x = y = 0;
    }
    glReadPixels(x, y, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, out);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    if (resolved) glDeleteTextures(1, &resolved);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    InvalidateFramebuffer();
    return D3D_OK;
}

HRESULT GLDevice::GetPixels(IDirect3DSurface9* surface, const RECT* rect, uint32_t* out, uint32_t pitch) {
    GLSurface* s = surface ? static_cast<GLSurface*>(surface) : front_.backBuffer;
    if (!out || s->info_.depth) return D3DERR_INVALIDCALL;
    RECT r = rect ? *rect : RECT{0, 0, int32_t(s->width_), int32_t(s->height_)};
    if (pitch < uint32_t(std::max(r.right - r.left, 0))) return D3DERR_INVALIDCALL;
    RECT c = r;
    if (!ClipRect(&c, int32_t(s->width_), int32_t(s->height_))) return D3D_OK;
    uint32_t* first = out + size_t(c.top - r.top) * pitch + (c.left - r.left);
    return GLWorker::Call([&] {
        MakeCurrent();
        return ReadSurface(s, c.left, c.top, c.right - c.left, c.bottom - c.top, first, pitch);
    });
}

HRESULT GLDevice::SetTexture(uint32_t stage, IDirect3DTexture9* texture) {
    if (stage >= D3D9_MAX_SAMPLERS) return D3DERR_INVALIDCALL;
    GLTexture* t = static_cast<GLTexture*>(texture);
    if (t && !t->name_) return D3DERR_INVALIDCALL;  // system-memory textures are not sampled
    if (t) t->AddRef();
    GLWorker::Run([this, stage, t] {
        bool hadTexture = textures_[stage] != nullptr;
        if (GL_Bind(textures_[stage], t) && stage == 0 && hadTexture != (t != nullptr)) dirty_ |= kDirtyFixedKey;
    });
    return D3D_OK;
}

HRESULT GLDevice::GetTexture(uint32_t stage, IDirect3DTexture9** texture) {
    if (!texture || stage >= D3D9_MAX_SAMPLERS) return D3DERR_INVALIDCALL;
    *texture = GLWorker::Call([this, stage] {
        if (textures_[stage]) textures_[stage]->AddRef();
        return textures_[stage];
    });
    return D3D_OK;
}

// ---- States -----------------------------------------------------------------------------

void GLDevice::RenderStateChanged(uint32_t state) {
    switch (state) {
        case D3DRS_ZENABLE: case D3DRS_ZWRITEENABLE: case D3DRS_ZFUNC: dirty_ |= kDirtyDepth; break;
        case D3DRS_FILLMODE: case D3DRS_CULLMODE: dirty_ |= kDirtyRaster; break;
        case D3DRS_SHADEMODE: case D3DRS_ALPHATESTENABLE: case D3DRS_ALPHAFUNC: case D3DRS_FOGENABLE:
        case D3DRS_FOGTABLEMODE: case D3DRS_FOGVERTEXMODE: case D3DRS_RANGEFOGENABLE: case D3DRS_LIGHTING:
        case D3DRS_COLORVERTEX: case D3DRS_DIFFUSEMATERIALSOURCE: case D3DRS_NORMALIZENORMALS:
            dirty_ |= kDirtyFixedKey;
            break;
        case D3DRS_ALPHAREF: case D3DRS_FOGCOLOR: case D3DRS_FOGSTART: case D3DRS_FOGEND: case D3DRS_FOGDENSITY:
        case D3DRS_AMBIENT: case D3DRS_TEXTUREFACTOR:
            ++stateVersion_;
            break;
        case D3DRS_SRCBLEND: case D3DRS_DESTBLEND: case D3DRS_ALPHABLENDENABLE: case D3DRS_BLENDOP:
        case D3DRS_BLENDFACTOR: case D3DRS_SEPARATEALPHABLENDENABLE: case D3DRS_SRCBLENDALPHA:
        case D3DRS_DESTBLENDALPHA: case D3DRS_BLENDOPALPHA:
            dirty_ |= kDirtyBlend;
            break;
        case D3DRS_STENCILENABLE: case D3DRS_STENCILFAIL: case D3DRS_STENCILZFAIL: case D3DRS_STENCILPASS:
        case D3DRS_STENCILFUNC: case D3DRS_STENCILREF: case D3DRS_STENCILMASK: case D3DRS_STENCILWRITEMASK:
            dirty_ |= kDirtyStencil;
            break;
        case D3DRS_COLORWRITEENABLE: case D3DRS_COLORWRITEENABLE1: case D3DRS_COLORWRITEENABLE2:
        case D3DRS_COLORWRITEENABLE3:
            dirty_ |= kDirtyColourMask;
            break;
        default: break;
    }
}

HRESULT GLDevice::SetRenderState(D3DRENDERSTATETYPE state, uint32_t value) {
    if (state >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
    GLWorker::Run([this, state, value] {
        if (rs_[state] == value) return;
        rs_[state] = value;
        RenderStateChanged(state);
    });
    return D3D_OK;
}

HRESULT GLDevice::GetRenderState(D3DRENDERSTATETYPE state, uint32_t* value) {
    if (state >= D3DRS_COUNT || !value) return D3DERR_INVALIDCALL;
    *value = GLWorker::Call([this, state] { return rs_[state]; });
    return D3D_OK;
}

HRESULT GLDevice::SetSamplerState(uint32_t sampler, D3DSAMPLERSTATETYPE type, uint32_t value) {
    if (sampler >= D3D9_MAX_SAMPLERS || type >= D3DSAMP_COUNT) return D3DERR_INVALIDCALL;
    GLWorker::Run([this, sampler, type, value] {
        if (samp_[sampler][type] == value) return;
        samp_[sampler][type] = value;
        samplerDirty_ |= 1u << sampler;
    });
    return D3D_OK;
}

HRESULT GLDevice::GetSamplerState(uint32_t sampler, D3DSAMPLERSTATETYPE type, uint32_t* value) {
    if (sampler >= D3D9_MAX_SAMPLERS || type >= D3DSAMP_COUNT || !value) return D3DERR_INVALIDCALL;
    *value = GLWorker::Call([this, sampler, type] { return samp_[sampler][type]; });
    return D3D_OK;
}

HRESULT GLDevice::SetTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE type, uint32_t value) {
    if (stage >= D3D9_MAX_TEXTURE_STAGES || type >= D3DTSS_COUNT) return D3DERR_INVALIDCALL;
    GLWorker::Run([this, stage, type, value] {
        if (tss_[stage][type] == value) return;
        tss_[stage][type] = value;
        if (stage == 0) dirty_ |= kDirtyFixedKey;
    });
    return D3D_OK;
}

HRESULT GLDevice::GetTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE type, uint32_t* value) {
    if (stage >= D3D9_MAX_TEXTURE_STAGES || type >= D3DTSS_COUNT || !value) return D3DERR_INVALIDCALL;
    *value = GLWorker::Call([this, stage, type] { return tss_[stage][type]; });
    return D3D_OK;
}

HRESULT GLDevice::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
    if (!matrix) return D3DERR_INVALIDCALL;
    // Texture transforms are not used.
    if (state != D3DTS_WORLD && state != D3DTS_VIEW && state != D3DTS_PROJECTION) return D3D_OK;
    GLWorker::Run([this, state, m = *matrix] {
        switch (state) {
            case D3DTS_WORLD: world_ = m; break;
            case D3DTS_VIEW: view_ = m; break;
            default: {
                projection_ = m;
                bool ortho = m.m[2][3] == 0.0f && m.m[3][3] == 1.0f;
                if (ortho != orthographic_) {
                    orthographic_ = ortho;
                    dirty_ |= kDirtyFixedKey;
                }
                break;
            }
        }
        transformsDirty_ = true;
    });
    return D3D_OK;
}

HRESULT GLDevice::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) {
    if (!matrix) return D3DERR_INVALIDCALL;
    *matrix = GLWorker::Call([this, state] {
        switch (state) {
            case D3DTS_WORLD: return world_;
            case D3DTS_VIEW: return view_;
            case D3DTS_PROJECTION: return projection_;
            default: return D3DMatrixIdentity();
        }
    });
    return D3D_OK;
}

void GLDevice::UpdateDerivedTransforms() {
    D3DMATRIX wv, wvp;
    Multiply(world_, view_, &wv);
    Multiply(wv, projection_, &wvp);
    memcpy(worldView_, &wv.m[0][0], sizeof worldView_);
    memcpy(wvp_, &wvp.m[0][0], sizeof wvp_);
    // Normals go through the inverse transpose of the world's 3x3 part.
    const float(*m)[4] = world_.m;
    float c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    float c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    float c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    float det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    float inv = det != 0.0f ? 1.0f / det : 0.0f;
    // Cofactor matrix / det is the inverse transpose.
    float n[9] = {c00,
                  c01,
                  c02,
                  m[0][2] * m[2][1] - m[0][1] * m[2][2],
                  m[0][0] * m[2][2] - m[0][2] * m[2][0],
                  m[0][1] * m[2][0] - m[0][0] * m[2][1],
                  m[0][1] * m[1][2] - m[0][2] * m[1][1],
                  m[0][2] * m[1][0] - m[0][0] * m[1][2],
                  m[0][0] * m[1][1] - m[0][1] * m[1][0]};
    for (int i = 0; i < 9; ++i) normalMatrix_[i] = n[i] * inv;
    transformsDirty_ = false;
    ++transformVersion_;
}

HRESULT GLDevice::SetMaterial(const D3DMATERIAL9* material) {
    if (!material) return D3DERR_INVALIDCALL;
    GLWorker::Run([this, m = *material] {
        material_ = m;
        ++lightVersion_;
    });
    return D3D_OK;
}

HRESULT GLDevice::SetLight(uint32_t index, const D3DLIGHT9* light) {
    if (!light || index >= D3D9_MAX_LIGHTS) return D3DERR_INVALIDCALL;
    GLWorker::Run([this, index, l = *light] {
        lights_[index] = l;
        ++lightVersion_;
    });
    return D3D_OK;
}

HRESULT GLDevice::LightEnable(uint32_t index, bool enable) {
    if (index >= D3D9_MAX_LIGHTS) return D3DERR_INVALIDCALL;
    GLWorker::Run([this, index, enable] {
        if (lightOn_[index] == enable) return;
        lightOn_[index] = enable;
        ++lightVersion_;
    });
    return D3D_OK;
}

void GLDevice::ApplyRenderStates() {
    if (dirty_ & kDirtyBlend) {
        if (rs_[D3DRS_ALPHABLENDENABLE]) {
            glEnable(GL_BLEND);
            GLenum s, d;
            BlendPair(rs_[D3DRS_SRCBLEND], rs_[D3DRS_DESTBLEND], &s, &d);
            // Alpha blends with the colour factors unless separate alpha is on.
            if (rs_[D3DRS_SEPARATEALPHABLENDENABLE]) {
                GLenum sa, da;
                BlendPair(rs_[D3DRS_SRCBLENDALPHA], rs_[D3DRS_DESTBLENDALPHA], &sa, &da);
                glBlendFuncSeparate(s, d, sa, da);
                glBlendEquationSeparate(BlendOp(rs_[D3DRS_BLENDOP]), BlendOp(rs_[D3DRS_BLENDOPALPHA]));
            } else {
                glBlendFunc(s, d);
                glBlendEquation(BlendOp(rs_[D3DRS_BLENDOP]));
            }
            D3DCOLORVALUE f = D3DColorValue(rs_[D3DRS_BLENDFACTOR]);
            glBlendColor(f.r, f.g, f.b, f.a);
        } else {
            glDisable(GL_BLEND);
        }
    }
    if (dirty_ & kDirtyDepth) {
        if (rs_[D3DRS_ZENABLE] != D3DZB_FALSE) {
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(CompareFunc(rs_[D3DRS_ZFUNC]));
        } else {
            glDisable(GL_DEPTH_TEST);
        }
        glDepthMask(rs_[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
    }
    if (dirty_ & kDirtyStencil) {
        if (rs_[D3DRS_STENCILENABLE])
            glEnable(GL_STENCIL_TEST);
        else
            glDisable(GL_STENCIL_TEST);
        glStencilFunc(CompareFunc(rs_[D3DRS_STENCILFUNC]), GLint(rs_[D3DRS_STENCILREF] & 0xFF),
                      rs_[D3DRS_STENCILMASK]);
        glStencilOp(StencilOp(rs_[D3DRS_STENCILFAIL]), StencilOp(rs_[D3DRS_STENCILZFAIL]),
                    StencilOp(rs_[D3DRS_STENCILPASS]));
        glStencilMask(rs_[D3DRS_STENCILWRITEMASK]);
    }
    if (dirty_ & kDirtyRaster) {
        // Targets are stored flipped: a triangle clockwise on Direct3D's screen is
        // counter-clockwise in GL's window coordinates.
        switch (rs_[D3DRS_CULLMODE]) {
            case D3DCULL_CW: glEnable(GL_CULL_FACE); glCullFace(GL_FRONT); break;
            case D3DCULL_CCW: glEnable(GL_CULL_FACE); glCullFace(GL_BACK); break;
            default: glDisable(GL_CULL_FACE); break;
        }
        glFrontFace(GL_CCW);
        uint32_t fill = rs_[D3DRS_FILLMODE];
        glPolygonMode(GL_FRONT_AND_BACK, fill == D3DFILL_POINT ? GL_POINT : fill == D3DFILL_WIREFRAME ? GL_LINE : GL_FILL);
    }
    if (dirty_ & kDirtyColourMask) {
        static const D3DRENDERSTATETYPE masks[4] = {D3DRS_COLORWRITEENABLE, D3DRS_COLORWRITEENABLE1,
                                                    D3DRS_COLORWRITEENABLE2, D3DRS_COLORWRITEENABLE3};
        for (uint32_t i = 0; i < 4; ++i) {
            uint32_t m = rs_[masks[i]];
            glColorMaski(i, (m & 1) != 0, (m & 2) != 0, (m & 4) != 0, (m & 8) != 0);
        }
    }
    if (dirty_ & kDirtyViewport) {
        glViewport(GLint(viewport_.X), GLint(viewport_.Y), GLsizei(viewport_.Width), GLsizei(viewport_.Height));
        glDepthRange(viewport_.MinZ, viewport_.MaxZ);
    }
    dirty_ &= ~(kDirtyBlend | kDirtyDepth | kDirtyStencil | kDirtyRaster | kDirtyColourMask | kDirtyViewport);
}

void GLDevice::ApplyTextures() {
    uint32_t units = (vs_ || ps_) ? D3D9_MAX_SAMPLERS : 1;
    for (uint32_t i = 0; i < units; ++i) {
        GLuint name = textures_[i] ? textures_[i]->name_ : 0;
        if (boundTex_[i] != name) {
            glActiveTexture(GL_TEXTURE0 + i);
            glBindTexture(GL_TEXTURE_2D, name);
            boundTex_[i] = name;
        }
        if (samplerDirty_ & (1u << i)) {
            const uint32_t* s = samp_[i];
            GLuint so = samplers_[i];
            bool linearMin = s[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
            GLenum minFilter;
            switch (s[D3DSAMP_MIPFILTER]) {
                case D3DTEXF_POINT: minFilter = linearMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST; break;
                case D3DTEXF_NONE: minFilter = linearMin ? GL_LINEAR : GL_NEAREST; break;
                default: minFilter = linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR; break;
            }
            glSamplerParameteri(so, GL_TEXTURE_MIN_FILTER, GLint(minFilter));
            glSamplerParameteri(so, GL_TEXTURE_MAG_FILTER, s[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
            glSamplerParameteri(so, GL_TEXTURE_WRAP_S, GLint(AddressMode(s[D3DSAMP_ADDRESSU])));
            glSamplerParameteri(so, GL_TEXTURE_WRAP_T, GLint(AddressMode(s[D3DSAMP_ADDRESSV])));
            D3DCOLORVALUE b = D3DColorValue(s[D3DSAMP_BORDERCOLOR]);
            const GLfloat border[4] = {b.r, b.g, b.b, b.a};
            glSamplerParameterfv(so, GL_TEXTURE_BORDER_COLOR, border);
            samplerDirty_ &= ~(1u << i);
        }
    }
}

const GLLayout* GLDevice::CurrentLayout() {
    if (declaration_) return &declaration_->layout_;
    return fvf_ ? &fvfLayout_ : nullptr;
}

void GLDevice::ApplyInputs(const GLLayout* layout, GLuint vbo, uintptr_t offset, uint32_t stride) {
    if (layout == appliedLayout_ && vbo == appliedVbo_ && offset == appliedOffset_ && stride == appliedStride_) return;
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    for (uint32_t i = 0; i < layout->count; ++i) {
        const GLInput& in = layout->inputs[i];
        glVertexAttribPointer(in.slot, in.size, in.type, in.normalised, GLsizei(stride),
                              reinterpret_cast<const void*>(offset + in.offset));
    }
    uint32_t change = enabledSlots_ ^ layout->slotMask;
    for (uint32_t slot = 0; change; ++slot, change >>= 1) {
        if (!(change & 1)) continue;
        if (layout->slotMask & (1u << slot))
            glEnableVertexAttribArray(slot);
        else
            glDisableVertexAttribArray(slot);
    }
    enabledSlots_ = layout->slotMask;
    appliedLayout_ = layout;
    appliedVbo_ = vbo;
    appliedOffset_ = offset;
    appliedStride_ = stride;
}

bool GLDevice::ApplyState(const GLLayout* layout, GLuint vbo, uintptr_t offset, uint32_t stride) {
    MakeCurrent();
    if (depth_ && depth_->owedClear_ && (rs_[D3DRS_ZENABLE] != D3DZB_FALSE || rs_[D3DRS_STENCILENABLE]))
        PayDepthClear(depth_);
    if (backBufferOwedBy_) SettleTargets(false, false);
    ApplyFramebuffer();
    if (!framebufferComplete_) return false;
    ApplyRenderStates();
    ApplyTextures();
    if (!ApplyProgram(layout)) return false;
    ApplyInputs(layout, vbo, offset, stride);
    return true;
}

bool GLDevice::ApplyProgram(const GLLayout* layout) {
    if (vs_ || ps_) return ApplyShaderProgram();
    return ApplyFixedProgram(layout);
}

HRESULT GLDevice::Draw(D3DPRIMITIVETYPE type, uint32_t first, uint32_t count, const GLLayout* layout, GLuint vbo,
                       uintptr_t offset, uint32_t stride) {
    if (!layout || type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN) return D3DERR_INVALIDCALL;
    if (!ApplyState(layout, vbo, offset, stride)) return D3DERR_INVALIDCALL;
    glDrawArrays(PrimitiveMode(type), GLint(first), GLsizei(count));
    for (GLSurface* t : targets_)
        if (t) t->MarkWritten();
    return D3D_OK;
}

namespace {

// The bits in which two runs of N bytes differ, gathered word by word (0: the
// same bytes): no call and no branch per vertex, N being known.
template <uint32_t N>
inline uint64_t Differ(const uint8_t* a, const uint8_t* b) {
    uint64_t differ = 0;
    uint32_t i = 0;
#pragma GCC unroll 8
    for (; i + 8 <= N; i += 8) {
        uint64_t x, y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        differ |= x ^ y;
    }
    if (i + 4 <= N) {
        uint32_t x, y;
        memcpy(&x, a + i, 4);
        memcpy(&y, b + i, 4);
        differ |= x ^ y;
        i += 4;
    }
#pragma GCC unroll 4
    for (; i < N; ++i) differ |= uint64_t(a[i] ^ b[i]);
    return differ;
}

// The engine's own vertex sizes (position and colour, with a texture
// coordinate, with a normal as well) go through here with the size known, so
// that the compares and copies of every quad are a few moves each: the main
// thread runs this for each list of sprites or particles it hands over.
template <uint32_t Stride>
bool QuadCornersOf(const uint8_t* v, uint32_t quads, uint8_t* corners) {
    for (uint32_t q = 0; q < quads; ++q, v += 6 * Stride, corners += 4 * Stride) {
        if (Differ<Stride>(v + 3 * Stride, v + 2 * Stride) | Differ<Stride>(v + 5 * Stride, v)) return false;
        memcpy(corners, v, 3 * Stride);
        memcpy(corners + 3 * Stride, v + 4 * Stride, Stride);
    }
    return true;
}

}  // namespace

bool GL_QuadCorners(const uint8_t* v, uint32_t count, uint32_t stride, uint8_t* corners) {
    if (count == 0 || count % 6) return false;
    switch (stride) {
        case 16: return QuadCornersOf<16>(v, count / 6, corners);
        case 24: return QuadCornersOf<24>(v, count / 6, corners);
        case 36: return QuadCornersOf<36>(v, count / 6, corners);
        default: break;
    }
    for (uint32_t q = 0; q < count / 6; ++q, v += 6 * stride, corners += 4 * stride) {
        if (memcmp(v + 3 * stride, v + 2 * stride, stride) || memcmp(v + 5 * stride, v, stride)) return false;
        memcpy(corners, v, 3 * size_t(stride));
        memcpy(corners + 3 * stride, v + 4 * stride, stride);
    }
    return true;
}

// The first quad is looked at before anything is allocated or mapped: most
// lists that are not quads show it there.
bool GLDevice::MayBeQuads(D3DPRIMITIVETYPE type, const uint8_t* vertices, uint32_t count, uint32_t stride) {
    return g_shortcuts.load(std::memory_order_relaxed) && type == D3DPT_TRIANGLELIST && count != 0 && count % 6 == 0 &&
           !memcmp(vertices + 3 * stride, vertices + 2 * stride, stride) &&
           !memcmp(vertices + 5 * stride, vertices, stride);
}

GLQuadCornerBytes GLDevice::QuadCorners(D3DPRIMITIVETYPE type, const uint8_t* vertices, uint32_t count,
                                        uint32_t stride) {
    GLQuadCornerBytes corners;
    if (!MayBeQuads(type, vertices, count, stride)) return corners;
    corners.resize(size_t(count) / 6 * 4 * stride);
    if (!GL_QuadCorners(vertices, count, stride, corners.data())) corners.clear();
    return corners;
}

// llvmpipe transforms every vertex a draw names, and a list of quads names
// each quad's two shared corners twice: indexed, a quad costs four vertices
// instead of six, with the triangles, their corners' order and so the pixels
// unchanged.
HRESULT GLDevice::DrawQuads(const uint8_t* corners, uint32_t quads, uint32_t stride) {
    const GLLayout* layout = CurrentLayout();
    if (!layout) return D3DERR_INVALIDCALL;
    MakeCurrent();
    uint32_t at = 0;
    uint8_t* room = MapQuadRoom(quads * 4 * stride, stride, &at);
    if (!room) return D3DERR_INVALIDCALL;
    memcpy(room, corners, size_t(quads) * 4 * stride);
    glUnmapBuffer(GL_ARRAY_BUFFER);
    return DrawMappedQuads(layout, at, quads, stride);
}

bool GLDevice::DrawQuadList(D3DPRIMITIVETYPE type, const uint8_t* vertices, uint32_t count, uint32_t stride,
                            HRESULT* result) {
    if (!MayBeQuads(type, vertices, count, stride)) return false;
    const GLLayout* layout = CurrentLayout();
    if (!layout) {
        *result = D3DERR_INVALIDCALL;
        return true;
    }
    MakeCurrent();
    const uint32_t quads = count / 6;
    uint32_t at = 0;
    uint8_t* room = MapQuadRoom(quads * 4 * stride, stride, &at);
    if (!room) {
        *result = D3DERR_INVALIDCALL;
        return true;
    }
    // A list that stops being quads half-way leaves what it wrote behind the
    // room in use, where no draw reads it.
    const bool corners = GL_QuadCorners(vertices, count, stride, room);
    glUnmapBuffer(GL_ARRAY_BUFFER);
    if (!corners) return false;
    *result = DrawMappedQuads(layout, at, quads, stride);
    return true;
}

// Corners are appended on whole vertices (the draw's base vertex) behind what
// earlier draws read, so no write waits for them. A full buffer is left with a
// fence behind its last draw and the other one is taken, from its start: its
// last turn's draws were a buffer's worth of corners ago and are normally done.
// When they are not (a frame of more corners than both buffers hold), the
// buffer is orphaned rather than waited for.
uint8_t* GLDevice::MapQuadRoom(uint32_t bytes, uint32_t stride, uint32_t* at) {
    uint32_t from = (quadUsed_ + stride - 1) / stride * stride;
    if (from + bytes > quadBufferSize_ || from + bytes < from) {
        if (quadBufferSize_) {
            quadFences_[quadTurn_] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            quadTurn_ ^= 1;
        }
        bool busy = false;
        if (GLsync& fence = quadFences_[quadTurn_]) {
            busy = glClientWaitSync(fence, 0, 0) == GL_TIMEOUT_EXPIRED;
            glDeleteSync(fence);
            fence = nullptr;
        }
        quadBuffer_ = quadBuffers_[quadTurn_];
        glBindBuffer(GL_ARRAY_BUFFER, quadBuffer_);
        uint32_t& size = quadSizes_[quadTurn_];
        if (busy || bytes > size) {
            size = std::max(std::max(size, quadBufferSize_), std::max(bytes, 4u << 20));
            glBufferData(GL_ARRAY_BUFFER, size, nullptr, GL_STREAM_DRAW);
        }
        quadBufferSize_ = size;
        from = 0;
    } else {
        glBindBuffer(GL_ARRAY_BUFFER, quadBuffer_);
    }
    *at = from;
    return static_cast<uint8_t*>(
        glMapBufferRange(GL_ARRAY_BUFFER, from, bytes, GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT));
}

HRESULT GLDevice::DrawMappedQuads(const GLLayout* layout, uint32_t at, uint32_t quads, uint32_t stride) {
    quadUsed_ = at + quads * 4 * stride;
    if (quads > quadIndexQuads_) {
        // Quad q's triangles: corners 0, 1, 2 and 2, 3, 0, as the list had them.
        uint32_t n = std::max(quads, std::max(quadIndexQuads_ * 2, 16384u));
        std::vector<uint32_t> indices(size_t(n) * 6);
        for (uint32_t q = 0; q < n; ++q) {
            const uint32_t c = 4 * q;
            uint32_t* i = &indices[size_t(q) * 6];
            i[0] = c, i[1] = c + 1, i[2] = c + 2, i[3] = c + 2, i[4] = c + 3, i[5] = c;
        }
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 4), indices.data(), GL_STATIC_DRAW);
        quadIndexQuads_ = n;
    }
    if (!ApplyState(layout, quadBuffer_, 0, stride)) return D3DERR_INVALIDCALL;
    glDrawElementsBaseVertex(GL_TRIANGLES, GLsizei(quads) * 6, GL_UNSIGNED_INT, nullptr, GLint(at / stride));
    for (GLSurface* t : targets_)
        if (t) t->MarkWritten();
    return D3D_OK;
}

// ---- Vertex data -------------------------------------------------------------------------

HRESULT GLDevice::CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, D3DPOOL pool,
                                     IDirect3DVertexBuffer9** buffer) {
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    return GLWorker::Call([&] {
        GLVertexBuffer* b = new GLVertexBuffer(core_, length, usage, fvf, pool);
        if (!b->Init()) {
            b->Release();
            return D3DERR_INVALIDCALL;
        }
        *buffer = b;
        return D3D_OK;
    });
}

HRESULT GLDevice::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                          IDirect3DVertexDeclaration9** declaration) {
    if (!declaration) return D3DERR_INVALIDCALL;
    *declaration = nullptr;
    if (!elements) return D3DERR_INVALIDCALL;
    GLVertexDeclaration* d = new GLVertexDeclaration();
    if (!GL_LayoutFromElements(elements, &d->layout_, &d->elementCount_)) {
        d->Release();
        return D3DERR_INVALIDCALL;
    }
    memcpy(d->elements_, elements, sizeof(D3DVERTEXELEMENT9) * d->elementCount_);
    *declaration = d;
    return D3D_OK;
}

HRESULT GLDevice::SetFVF(uint32_t fvf) {
    GLLayout layout;
    bool valid = !fvf || GL_LayoutFromFVF(fvf, &layout);
    GLWorker::Run([this, fvf, valid, layout] {
        if (declaration_) {
            declaration_->Release();
            declaration_ = nullptr;
            appliedLayout_ = nullptr;
            dirty_ |= kDirtyFixedKey;
        }
        if (fvf == fvf_ || !valid) return;
        fvf_ = fvf;
        fvfLayout_ = fvf ? layout : GLLayout();
        appliedLayout_ = nullptr;
        dirty_ |= kDirtyFixedKey;
    });
    return valid ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT GLDevice::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
    GLVertexDeclaration* d = static_cast<GLVertexDeclaration*>(declaration);
    if (d) d->AddRef();
    GLWorker::Run([this, d] {
        if (!GL_Bind(declaration_, d)) return;
        if (d) fvf_ = 0;
        appliedLayout_ = nullptr;
        dirty_ |= kDirtyFixedKey;
    });
    return D3D_OK;
}

HRESULT GLDevice::SetStreamSource(uint32_t stream, IDirect3DVertexBuffer9* buffer, uint32_t offset,
                                  uint32_t stride) {
    if (stream != 0) return D3DERR_INVALIDCALL;
    GLVertexBuffer* b = static_cast<GLVertexBuffer*>(buffer);
    front_.stream = b;
    front_.streamOffset = offset;
    front_.streamStride = stride;
    if (b) b->AddRef();
    GLWorker::Run([this, b, offset, stride] {
        GL_Bind(stream_, b);
        streamOffset_ = offset;
        streamStride_ = stride;
    });
    return D3D_OK;
}

// Draws are refused outside BeginScene .. EndScene, as Direct3D refuses them.
HRESULT GLDevice::DrawPrimitive(D3DPRIMITIVETYPE type, uint32_t startVertex, uint32_t primitiveCount) {
    const Front& f = front_;
    if (f.scene != 1 || !f.stream || f.stream->locked_ || primitiveCount == 0) return D3DERR_INVALIDCALL;
    uint32_t n = D3DPrimitiveVertices(type, primitiveCount);
    if (f.streamStride == 0 ||
        uint64_t(f.streamOffset) + uint64_t(startVertex + n) * f.streamStride > f.stream->length_)
        return D3DERR_INVALIDCALL;
    uint32_t first = f.streamOffset + startVertex * f.streamStride;
    // A buffer never locked has no CPU copy (nor contents to speak of).
    if (f.stream->shadow_ && !f.vertexIdShader) {
        const uint8_t* vertices = f.stream->shadow_ + first;
        const uint32_t stride = f.streamStride;
        HRESULT hr;
        if (!GLWorker::Away()) {
            if (DrawQuadList(type, vertices, n, stride, &hr)) return hr;
        } else if (MayBeQuads(type, vertices, n, stride)) {
            // The thread writes the corners into GL straight from the buffer's
            // copy, which stays as it is until then (see FreeForWriting): the
            // caller neither compares nor copies a vertex. A list that stops
            // being quads half-way is drawn as it is from the same bytes.
            GLVertexBuffer* b = f.stream;
            b->readAway_ = true;
            b->readTicket_ = GLWorker::Post([this, b, type, startVertex, n, vertices, first, stride] {
                HRESULT drawn;
                if (DrawQuadList(type, vertices, n, stride, &drawn)) return;
                b->Upload(first, vertices, n * stride, GL_MAP_WRITE_BIT);
                DrawStream(type, startVertex, n);
            }, true);
            return D3D_OK;
        }
    }
    f.stream->HandOver(first, first + n * f.streamStride);
    if (!GLWorker::Away()) return DrawStream(type, startVertex, n);
    GLWorker::Post([this, type, startVertex, n] { DrawStream(type, startVertex, n); }, true);
    return D3D_OK;
}

HRESULT GLDevice::DrawStream(D3DPRIMITIVETYPE type, uint32_t startVertex, uint32_t n) {
    // A whole-vertex offset becomes the first vertex: the attribute pointers stay
    // as they are, and the driver revalidates nothing between batches.
    if (streamOffset_ % streamStride_ == 0)
        return Draw(type, startVertex + streamOffset_ / streamStride_, n, CurrentLayout(), stream_->name_, 0,
                    streamStride_);
    return Draw(type, startVertex, n, CurrentLayout(), stream_->name_, streamOffset_, streamStride_);
}

HRESULT GLDevice::DrawPrimitiveUP(D3DPRIMITIVETYPE type, uint32_t primitiveCount, const void* vertices,
                                  uint32_t stride) {
    if (front_.scene != 1 || !vertices || stride == 0 || primitiveCount == 0) return D3DERR_INVALIDCALL;
    uint32_t n = D3DPrimitiveVertices(type, primitiveCount);
    front_.stream = nullptr;
    front_.streamOffset = front_.streamStride = 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(vertices);
    // Direct3D unbinds stream 0 after a draw from memory.
    auto unbind = [this] {
        if (stream_) stream_->Release(), stream_ = nullptr;
        streamOffset_ = streamStride_ = 0;
    };
    if (!GLWorker::Away()) {
        HRESULT hr;
        if (!front_.vertexIdShader && DrawQuadList(type, bytes, n, stride, &hr)) {
            unbind();
            return hr;
        }
        return DrawMemory(type, n, vertices, stride);
    }
    GLQuadCornerBytes corners;
    if (!front_.vertexIdShader) corners = QuadCorners(type, bytes, n, stride);
    if (!corners.empty()) {
        GLWorker::Post([this, corners = std::move(corners), n, stride, unbind] {
            DrawQuads(corners.data(), n / 6, stride);
            unbind();
        }, true);
        return D3D_OK;
    }
    std::vector<uint8_t> copy(bytes, bytes + size_t(n) * stride);
    GLWorker::Post([this, type, n, copy = std::move(copy), stride] { DrawMemory(type, n, copy.data(), stride); },
                   true);
    return D3D_OK;
}

HRESULT GLDevice::DrawMemory(D3DPRIMITIVETYPE type, uint32_t n, const void* vertices, uint32_t stride) {
    uint32_t bytes = n * stride;
    MakeCurrent();
    glBindBuffer(GL_ARRAY_BUFFER, upBuffer_);
    if (bytes > upBufferSize_) upBufferSize_ = std::max(bytes, 65536u);
    glBufferData(GL_ARRAY_BUFFER, upBufferSize_, nullptr, GL_STREAM_DRAW);
    glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, vertices);
    appliedLayout_ = nullptr;
    HRESULT hr = Draw(type, 0, n, CurrentLayout(), upBuffer_, 0, stride);
    if (stream_) stream_->Release(), stream_ = nullptr;
    streamOffset_ = streamStride_ = 0;
    return hr;
}

// ---- Shader constants ---------------------------------------------------------------------

namespace {

// Registers are copied on the caller's thread: its array may change right after.
// shadow is the caller's copy of the file (see GLDevice::Front): once the set
// was written, registers that already hold the values are not written again
// and the file's version stays, so no program uploads them again.
HRESULT CopyRegisters(void* file, void* shadow, bool* written, size_t registerBytes, uint32_t limit, uint32_t start,
                      const void* v, uint32_t count, uint32_t* version) {
    if (!v || start > limit || count > limit - start) return D3DERR_INVALIDCALL;
    size_t bytes = size_t(count) * registerBytes;
    uint8_t* known = static_cast<uint8_t*>(shadow) + size_t(start) * registerBytes;
    if (*written && memcmp(known, v, bytes) == 0) return D3D_OK;
    *written = true;
    memcpy(known, v, bytes);
    uint8_t* target = static_cast<uint8_t*>(file) + size_t(start) * registerBytes;
    if (!GLWorker::Away()) {
        memcpy(target, v, bytes);
        ++*version;
        return D3D_OK;
    }
    const uint8_t* from = static_cast<const uint8_t*>(v);
    GLWorker::Post([target, copy = std::vector<uint8_t>(from, from + bytes), version] {
        memcpy(target, copy.data(), copy.size());
        ++*version;
    });
    return D3D_OK;
}

}  // namespace

HRESULT GLDevice::SetVertexShaderConstantF(uint32_t start, const float* v, uint32_t count4) {
    return CopyRegisters(floatRegs_[0], front_.floatRegs[0], &front_.regsWritten[0][0],
                         16, D3D9_VS_FLOAT_REGISTERS, start, v, count4, &regVersion_[0][0]);
}
HRESULT GLDevice::SetVertexShaderConstantI(uint32_t start, const int32_t* v, uint32_t count4) {
    return CopyRegisters(intRegs_[0], front_.intRegs[0], &front_.regsWritten[0][1],
                         16, D3D9_INT_REGISTERS, start, v, count4, &regVersion_[0][1]);
}
HRESULT GLDevice::SetVertexShaderConstantB(uint32_t start, const int32_t* v, uint32_t count) {
    return CopyRegisters(boolRegs_[0], front_.boolRegs[0], &front_.regsWritten[0][2],
                         4, D3D9_BOOL_REGISTERS, start, v, count, &regVersion_[0][2]);
}
HRESULT GLDevice::SetPixelShaderConstantF(uint32_t start, const float* v, uint32_t count4) {
    return CopyRegisters(floatRegs_[1], front_.floatRegs[1], &front_.regsWritten[1][0],
                         16, D3D9_PS_FLOAT_REGISTERS, start, v, count4, &regVersion_[1][0]);
}
HRESULT GLDevice::SetPixelShaderConstantI(uint32_t start, const int32_t* v, uint32_t count4) {
    return CopyRegisters(intRegs_[1], front_.intRegs[1], &front_.regsWritten[1][1],
                         16, D3D9_INT_REGISTERS, start, v, count4, &regVersion_[1][1]);
}
HRESULT GLDevice::SetPixelShaderConstantB(uint32_t start, const int32_t* v, uint32_t count) {
    return CopyRegisters(boolRegs_[1], front_.boolRegs[1], &front_.regsWritten[1][2],
                         4, D3D9_BOOL_REGISTERS, start, v, count, &regVersion_[1][2]);
}
