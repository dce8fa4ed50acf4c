// Internal classes of the OpenGL device. Nothing outside System/D3D9/GL sees them.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL2/SDL.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "System/D3D9/D3D9.h"
#include "System/D3D9/GL/GLWorker.h"

class GLDevice;
class GLTexture;

// How a colour or depth format lives in GL.
struct GLFormatInfo {
    GLenum internal;
    GLenum format;
    GLenum type;
    bool compressed;
    bool depth;
    bool stencil;
    GLint swizzle[4];
};
bool GL_FormatInfo(D3DFORMAT format, GLFormatInfo* info);

// Decodes rows of 4x4 blocks of a DXT format (pitch bytes apart) into RGBA
// bytes, width * 4 bytes a row, height rows (the last block row may be cut):
// the texels a software rasteriser samples from the blocks.
void GL_DecodeBlocks(D3DFORMAT format, const uint8_t* blocks, uint32_t pitch, uint32_t width, uint32_t height,
                     uint8_t* rgba);

// Whether the devices take their shortcuts (see D3D9GL_SetShortcuts).
bool GL_Shortcuts();

// A program of a vertex and a fragment shader's texts, or 0 when it does not
// link (the log goes to stderr, naming it by what).
GLuint GL_LinkProgram(const char* vs, const char* fs, const char* what);

// Runs a GL object's deletion on the render thread and waits for it; ends the
// thread once no Direct3D object is left. Deletions wait so that the last
// one's window and context go while the caller holds still.
void GL_End(const std::function<void()>& deletion);

// Makes object the one bound in slot, taking over the reference its caller
// holds for the binding; false (and that reference given back) when it was
// bound already.
template <class T>
bool GL_Bind(T*& slot, T* object) {
    if (object == slot) {
        if (object) object->Release();
        return false;
    }
    if (slot) slot->Release();
    slot = object;
    return true;
}

// ---- Direct3D object ---------------------------------------------------------

class GLDirect3D : public IDirect3D9 {
public:
    static GLDirect3D* Create();

    uint32_t GetAdapterCount() override;
    HRESULT GetAdapterIdentifier(uint32_t adapter, uint32_t flags, D3DADAPTER_IDENTIFIER9* identifier) override;
    uint32_t GetAdapterModeCount(uint32_t adapter, D3DFORMAT format) override;
    HRESULT EnumAdapterModes(uint32_t adapter, D3DFORMAT format, uint32_t mode, D3DDISPLAYMODE* out) override;
    HRESULT GetAdapterDisplayMode(uint32_t adapter, D3DDISPLAYMODE* mode) override;
    HRESULT GetDeviceCaps(uint32_t adapter, D3DDEVTYPE type, D3DCAPS9* caps) override;
    HRESULT CheckDeviceMultiSampleType(uint32_t adapter, D3DDEVTYPE type, D3DFORMAT format, bool windowed,
                                       D3DMULTISAMPLE_TYPE multisample, uint32_t* qualityLevels) override;
    HRESULT CreateDevice(uint32_t adapter, D3DDEVTYPE type, D3DWINDOW focusWindow, uint32_t behaviour,
                         D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) override;

    SDL_GLContext Context() const { return context_; }
    SDL_Window* ProbeWindow() const { return probe_; }
    // Whether GL rasterises in software (llvmpipe, softpipe): it decodes a
    // compressed texel at every fetch, from the same formulas as GL_DecodeBlocks.
    bool SoftwareRenderer() const;
    void FillCaps(D3DCAPS9* caps) const;
    GLint MaxSamples() const { return maxSamples_; }

private:
    GLDirect3D() = default;
    ~GLDirect3D() override;
    void Destroy() override { GL_End([this] { delete this; }); }

    SDL_Window* probe_ = nullptr;
    SDL_GLContext context_ = nullptr;
    bool ownsVideo_ = false;
    GLint maxSamples_ = 0;
    GLint maxDrawBuffers_ = 1;
    GLint maxTextureSize_ = 4096;
    char renderer_[256] = {};
};

// ---- Resources -----------------------------------------------------------------

// What resources share with their device: the GL context to make current and
// the device to tell about deletions. Resources hold the core, not the device,
// so a device bound to its resources is still freed by its last Release.
struct GLCore {
    GLDirect3D* d3d;
    GLDevice* device;  // null once the device is gone
    SDL_Window* window;
    std::atomic<uint32_t> refs{1};
    void AddRef() { ++refs; }
    void Release();
    void MakeCurrent();
};

class GLBlob : public ID3DXBuffer {
public:
    // A copy of size bytes (plus a terminating NUL not counted in the size).
    static GLBlob* Create(const void* data, size_t size);
    void* GetBufferPointer() override { return data_; }
    uint32_t GetBufferSize() override { return size_; }

private:
    ~GLBlob() override;
    void* data_ = nullptr;
    uint32_t size_ = 0;
};

class GLTexture : public IDirect3DTexture9 {
public:
    GLTexture(GLCore* core, uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, D3DFORMAT format,
              D3DPOOL pool);
    bool Init();

    uint32_t GetLevelCount() override { return levels_; }
    HRESULT GetLevelDesc(uint32_t level, D3DSURFACE_DESC* desc) override;
    HRESULT GetSurfaceLevel(uint32_t level, IDirect3DSurface9** surface) override;
    HRESULT LockRect(uint32_t level, D3DLOCKED_RECT* locked, const RECT* rect, uint32_t flags) override;
    HRESULT UnlockRect(uint32_t level) override;
    HRESULT AddDirtyRect(const RECT* rect) override;
    // GL keeps every texture resident from its upload on.
    void PreLoad() override {}
    uint32_t SetPriority(uint32_t priority) override {
        uint32_t old = priority_;
        priority_ = priority;
        return old;
    }

    uint32_t LevelWidth(uint32_t level) const { return width_ >> level ? width_ >> level : 1; }
    uint32_t LevelHeight(uint32_t level) const { return height_ >> level ? height_ >> level : 1; }
    size_t LevelBytes(uint32_t level) const {
        return size_t(D3DFormatPitch(format_, LevelWidth(level))) * D3DFormatRows(format_, LevelHeight(level));
    }
    // Uploads a level's CPU copy (rows first..last of pixels or blocks) to GL.
    void UploadLevel(uint32_t level, uint32_t firstRow, uint32_t rowCount);
    // The CPU copy of a level, made (and read back from GL) on demand.
    uint8_t* Shadow(uint32_t level, bool readBack);
    // The GPU has written the texture: CPU copies must be read back.
    void MarkGpuWritten() { staleLevels_ = 0xFFFF; }

    GLCore* core_;
    GLuint name_ = 0;
    uint32_t width_, height_, levels_, usage_;
    D3DFORMAT format_;
    D3DPOOL pool_;
    GLFormatInfo info_{};
    // A compressed format kept decoded in GL (8-bit RGBA): the CPU copy keeps
    // the blocks, and each upload decodes the rows it sends.
    bool decoded_ = false;
    uint8_t* shadow_[14] = {};
    uint16_t staleLevels_ = 0;  // levels whose CPU copy is older than the GPU's
    size_t budgeted_ = 0;       // the GL storage's bytes, counted against the memory budget
    int lockedLevel_ = -1;
    RECT lockedRect_{};
    uint32_t lockedFlags_ = 0;
    uint32_t priority_ = 0;

private:
    ~GLTexture() override;
    void Destroy() override { GL_End([this] { delete this; }); }
};

// A colour or depth surface: a level of a texture, a render target of its own
// (texture, or renderbuffer when multisampled) or a depth-stencil renderbuffer.
class GLSurface : public IDirect3DSurface9 {
public:
    // Level surface of a texture (holds a reference to it).
    GLSurface(GLTexture* texture, uint32_t level);
    // Surface of its own.
    GLSurface(GLCore* core, uint32_t width, uint32_t height, D3DFORMAT format, uint32_t samples, uint32_t usage,
              bool lockable);
    bool Init();

    HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
    IDirect3DTexture9* GetContainerTexture() override;
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, uint32_t flags) override;
    HRESULT UnlockRect() override;

    // Attaches the surface to the bound framebuffer target at the attachment.
    void Attach(GLenum target, GLenum attachment) const;
    GLenum DepthAttachment() const { return info_.stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT; }
    bool SameStorage(const GLSurface* o) const {
        return o && o->texture_ == texture_ && o->level_ == level_ && o->tex_ == tex_ && o->rb_ == rb_;
    }
    void MarkWritten() const {
        if (texture_) texture_->MarkGpuWritten();
    }

    GLCore* core_;
    GLTexture* texture_ = nullptr;  // container, for a level surface
    uint32_t level_ = 0;
    GLuint tex_ = 0;  // own single-sampled colour storage
    GLuint rb_ = 0;   // own multisampled colour or depth storage
    uint32_t width_, height_, samples_ = 0, usage_ = 0;
    D3DFORMAT format_;
    GLFormatInfo info_{};
    bool lockable_ = false;
    // A clear of the whole depth-stencil storage not done yet (its
    // D3DCLEAR_ZBUFFER and D3DCLEAR_STENCIL flags and their values): nothing
    // has read the buffer since, and it is done when something does.
    uint32_t owedClear_ = 0;
    GLfloat owedDepth_ = 1.0f;
    GLint owedStencil_ = 0;
    uint8_t* lockCopy_ = nullptr;
    RECT lockedRect_{};
    uint32_t lockedFlags_ = 0;
    bool locked_ = false;

private:
    ~GLSurface() override;
    void Destroy() override;
};

class GLVertexBuffer : public IDirect3DVertexBuffer9 {
public:
    GLVertexBuffer(GLCore* core, uint32_t length, uint32_t usage, uint32_t fvf, D3DPOOL pool);
    bool Init();
    HRESULT Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) override;
    HRESULT Unlock() override;
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;

    GLCore* core_;
    GLuint name_ = 0;
    uint32_t length_, usage_, fvf_;
    D3DPOOL pool_;
    bool locked_ = false;
    // Locks hand out this CPU copy of the contents and the bytes a draw reads
    // go over with the draw (through the render thread when one runs): a lock
    // names all the room a batch may take, not what it wrote.
    uint8_t* shadow_ = nullptr;
    uint32_t lockOffset_ = 0, lockSize_ = 0, lockFlags_ = 0;
    uint32_t dirtyFrom_ = 0, dirtyTo_ = 0;  // written and not handed over
    bool pendingDiscard_ = false;           // the next hand-over orphans the storage
    bool pendingWait_ = false;              // a plain lock: the next hand-over may wait for the GPU
    // A draw of quads handed to the render thread reads its vertices from
    // shadow_ there, not from a copy the caller makes: until it has run, a
    // lock that may write over them gets other memory (a discard: the old
    // copy goes back to spare_ once the draw is done) or waits for it (a plain
    // lock). The last such draw's ticket, while one may be pending.
    bool readAway_ = false;
    uint64_t readTicket_ = 0;
    std::atomic<uint8_t*> spare_{nullptr};
    // Whether the bytes a lock of these flags hands out are free to write.
    bool FreeForWriting(uint32_t flags);
    // Sends what is dirty of bytes [from, to) to GL.
    void HandOver(uint32_t from, uint32_t to);
    // Writes size bytes at from into the GL buffer (on the thread that owns GL).
    void Upload(uint32_t from, const uint8_t* bytes, uint32_t size, GLbitfield access);

private:
    ~GLVertexBuffer() override;
    void Destroy() override { GL_End([this] { delete this; }); }
};

// One vertex input: GL slot, component count (GL_BGRA for colours), type, normalisation, byte offset.
struct GLInput {
    uint8_t slot;
    GLint size;
    GLenum type;
    GLboolean normalised;
    uint32_t offset;
};

// A vertex layout: inputs by slot plus the facts the fixed function needs.
struct GLLayout {
    GLInput inputs[D3D9_INPUT_SLOTS];
    uint32_t count = 0;
    uint32_t slotMask = 0;
    bool pretransformed = false;
};
bool GL_LayoutFromFVF(uint32_t fvf, GLLayout* layout);

// A triangle list of quads as the engine writes them, six vertices a quad:
// corners 0, 1, 2, then 2 again, 3, then 0 again. When every quad of the count
// vertices (a multiple of six) repeats its corners so, byte for byte, writes
// the four corners of each (count / 6 * 4 vertices) to corners and returns
// true; false as soon as one does not, with corners partly written.
bool GL_QuadCorners(const uint8_t* vertices, uint32_t count, uint32_t stride, uint8_t* corners);

// Bytes a resize leaves as they are, not zeroed: room for corners that are
// written over whole before anything reads them.
template <typename T>
struct GLUnfilledAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = GLUnfilledAllocator<U>;
    };
    GLUnfilledAllocator() = default;
    template <typename U>
    GLUnfilledAllocator(const GLUnfilledAllocator<U>&) {}
    template <typename U>
    void construct(U* p) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
using GLQuadCornerBytes = std::vector<uint8_t, GLUnfilledAllocator<uint8_t>>;
bool GL_LayoutFromElements(const D3DVERTEXELEMENT9* elements, GLLayout* layout, uint32_t* elementCount);

class GLVertexDeclaration : public IDirect3DVertexDeclaration9 {
public:
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, uint32_t* count) override;

    D3DVERTEXELEMENT9 elements_[D3D9_MAX_DECL_ELEMENTS + 1];
    uint32_t elementCount_ = 0;  // including the end record
    GLLayout layout_;
};

// ---- Shaders ---------------------------------------------------------------

// One constant of a stage, as both the constant table and the program linker see it.
struct GLConstant {
    char name[64];
    char glName[64];  // the uniform's name in the GL program (HLSL's are renamed on the way)
    D3DXCONSTANT_DESC desc;
    GLenum glType;
    uint32_t order;  // position of the declaration in the source
    // Matrices packed as Direct3D 9 packs them (an HLSL constant): a column-major
    // one keeps a column of the matrix in each register.
    bool d3dMatrix;
};

// The language a shader text is written in: GLSL names itself with #version or
// has a main without parameters (its outputs are gl_ variables or globals);
// anything else is Direct3D 9 HLSL, whose main passes values through semantics.
bool GL_IsGlslText(const char* text, size_t length);
// Whether a text is small and shallow enough for the compilers' recursive
// parsers: false with the reason when it is too long, nested too deep, or its
// macros expand too far.
bool GL_ShaderTextFits(const char* text, size_t length, std::string* why);

// One HLSL stage made GLSL for this back-end, with its constants as Direct3D 9
// registers them (vertex inputs placed by semantic, varyings matched by semantic).
struct GLTranslated {
    std::string glsl;
    std::vector<GLConstant> constants;
};
bool GL_TranslateHlsl(D3D9ShaderStage stage, const char* source, size_t length, const char* entry,
                      GLTranslated* out, std::string* messages);
// What the vertex stage's main does after the shader's own: the position (the
// shader's own output when it names one) turned from Direct3D's clip space into
// GL's: y flipped for top-down targets, Direct3D's pixel centres, depth 0..1.
std::string GL_VertexEpilogue(const char* position);

// A compiled GLSL stage with its constants (registers assigned in declaration order).
class GLStage {
public:
    ~GLStage();
    // Deletes the GL shader (the context must be current) and the constants.
    void Free();
    // Compiles the stage; false with messages on failure (a block to MemMgr_Free).
    bool Build(D3D9ShaderStage stage, const char* source, size_t length, char** messages);
    // Compiles GLSL made from HLSL, whose constants come with it.
    bool BuildTranslated(D3D9ShaderStage stage, const char* glsl, size_t length, const GLConstant* constants,
                         uint32_t count, char** messages);

    // Makes the GL shader of the stage's text; false with messages.
    bool CompileGL(const char* code, size_t length, char** messages);

    D3D9ShaderStage stage_ = D3D9_STAGE_VERTEX;
    GLuint shader_ = 0;
    GLConstant* constants_ = nullptr;
    uint32_t constantCount_ = 0;
    char* code_ = nullptr;  // the full text handed to GL
    size_t codeLength_ = 0;
    // The stage names gl_VertexID: its draws keep their vertices as given,
    // as the shader may count them.
    bool readsVertexId_ = false;
};

class GLConstantTable : public ID3DXConstantTable {
public:
    explicit GLConstantTable(D3D9ShaderStage stage) : stage_(stage) {}
    HRESULT GetDesc(D3DXCONSTANTTABLE_DESC* desc) override;
    D3DXHANDLE GetConstant(D3DXHANDLE parent, uint32_t index) override;
    D3DXHANDLE GetConstantByName(D3DXHANDLE parent, const char* name) override;
    HRESULT GetConstantDesc(D3DXHANDLE constant, D3DXCONSTANT_DESC* desc, uint32_t* count) override;
    uint32_t GetSamplerIndex(D3DXHANDLE constant) override;
    HRESULT SetFloatArray(IDirect3DDevice9* device, D3DXHANDLE constant, const float* v, uint32_t count) override;
    HRESULT SetIntArray(IDirect3DDevice9* device, D3DXHANDLE constant, const int32_t* v, uint32_t count) override;
    HRESULT SetBoolArray(IDirect3DDevice9* device, D3DXHANDLE constant, const int32_t* v, uint32_t count) override;
    HRESULT SetMatrixArray(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DMATRIX* m,
                           uint32_t count) override;

    D3D9ShaderStage stage_;
    GLConstant* constants_ = nullptr;
    uint32_t count_ = 0;

private:
    ~GLConstantTable() override;
    const GLConstant* Find(D3DXHANDLE h) const { return h >= 1 && h <= count_ ? &constants_[h - 1] : nullptr; }
};

class GLVertexShader : public IDirect3DVertexShader9 {
public:
    GLVertexShader(GLCore* core, uint32_t serial) : core_(core), serial_(serial) { core_->AddRef(); }
    GLCore* core_;
    uint32_t serial_;
    GLStage stage_;

private:
    ~GLVertexShader() override;
    void Destroy() override { GL_End([this] { delete this; }); }
};

class GLPixelShader : public IDirect3DPixelShader9 {
public:
    GLPixelShader(GLCore* core, uint32_t serial) : core_(core), serial_(serial) { core_->AddRef(); }
    GLCore* core_;
    uint32_t serial_;
    GLStage stage_;

private:
    ~GLPixelShader() override;
    void Destroy() override { GL_End([this] { delete this; }); }
};

// A linked program of a vertex and a pixel stage, with where each constant goes.
struct GLProgramConstant {
    GLint location;
    uint8_t stage;
    uint8_t set;
    uint16_t registerIndex;
    uint16_t registerCount;
    uint16_t elements;
    GLenum glType;
    bool transpose;  // registers hold the rows of the GL matrix
};

struct GLShaderProgram {
    GLuint program = 0;
    GLint pixelFix = -1;
    GLProgramConstant* constants = nullptr;
    uint32_t constantCount = 0;
    uint32_t seen[2][3] = {};  // register-file versions uploaded, per stage and set
    uint32_t seenViewport = 0;
};

// A generated fixed-function program and its uniform locations.
struct GLFixedProgram {
    GLuint program = 0;
    GLint wvp, world, worldView, normalMatrix, pixelFix, alphaRef, fogParams, fogColour, tfactor;
    GLint ambient, matDiffuse, matAmbient, matEmissive;
    GLint lightOn, lightType, lightDiffuse, lightAmbient, lightPos, lightDir, lightAtten;
    uint32_t seenTransform = 0, seenViewport = 0, seenLights = 0, seenStates = 0;
};

// ---- Device ------------------------------------------------------------------

class GLDevice : public IDirect3DDevice9 {
public:
    GLDevice(GLDirect3D* d3d, SDL_Window* window, uint32_t behaviour);
    HRESULT Init(D3DPRESENT_PARAMETERS* params);

    HRESULT GetDirect3D(IDirect3D9** d3d) override;
    HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
    HRESULT GetDisplayMode(uint32_t swapChain, D3DDISPLAYMODE* mode) override;
    HRESULT TestCooperativeLevel() override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* params) override;
    HRESULT Present() override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(uint32_t count, const D3DRECT* rects, uint32_t flags, D3DCOLOR colour, float z,
                  uint32_t stencil) override;
    HRESULT GetBackBuffer(uint32_t swapChain, uint32_t index, D3DBACKBUFFER_TYPE type,
                          IDirect3DSurface9** surface) override;
    HRESULT CreateRenderTarget(uint32_t width, uint32_t height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multisample,
                               uint32_t quality, bool lockable, IDirect3DSurface9** surface) override;
    HRESULT CreateDepthStencilSurface(uint32_t width, uint32_t height, D3DFORMAT format,
                                      D3DMULTISAMPLE_TYPE multisample, uint32_t quality, bool discard,
                                      IDirect3DSurface9** surface) override;
    HRESULT SetRenderTarget(uint32_t index, IDirect3DSurface9* surface) override;
    HRESULT GetRenderTarget(uint32_t index, IDirect3DSurface9** surface) override;
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override;
    HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
    HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
    HRESULT CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, D3DFORMAT format,
                          D3DPOOL pool, IDirect3DTexture9** texture) override;
    HRESULT UpdateTexture(IDirect3DTexture9* source, IDirect3DTexture9* destination) override;
    HRESULT StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                        const RECT* destRect, D3DTEXTUREFILTERTYPE filter) override;
    HRESULT GetPixels(IDirect3DSurface9* surface, const RECT* rect, uint32_t* out, uint32_t pitch) override;
    HRESULT SetTexture(uint32_t stage, IDirect3DTexture9* texture) override;
    HRESULT GetTexture(uint32_t stage, IDirect3DTexture9** texture) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, uint32_t value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, uint32_t* value) override;
    HRESULT SetSamplerState(uint32_t sampler, D3DSAMPLERSTATETYPE type, uint32_t value) override;
    HRESULT GetSamplerState(uint32_t sampler, D3DSAMPLERSTATETYPE type, uint32_t* value) override;
    HRESULT SetTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE type, uint32_t value) override;
    HRESULT GetTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE type, uint32_t* value) override;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
    HRESULT SetMaterial(const D3DMATERIAL9* material) override;
    HRESULT SetLight(uint32_t index, const D3DLIGHT9* light) override;
    HRESULT LightEnable(uint32_t index, bool enable) override;
    HRESULT CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer9** buffer) override;
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                    IDirect3DVertexDeclaration9** declaration) override;
    HRESULT SetFVF(uint32_t fvf) override;
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override;
    HRESULT SetStreamSource(uint32_t stream, IDirect3DVertexBuffer9* buffer, uint32_t offset,
                            uint32_t stride) override;
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, uint32_t startVertex, uint32_t primitiveCount) override;
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, uint32_t primitiveCount, const void* vertices,
                            uint32_t stride) override;
    const char* GetShaderProfile(D3D9ShaderStage stage) override;
    HRESULT CompileShader(D3D9ShaderStage stage, const char* source, size_t length, const char* entry,
                          const char* profile, ID3DXBuffer** code, ID3DXBuffer** messages,
                          ID3DXConstantTable** constants) override;
    HRESULT CreateVertexShader(const void* code, size_t size, IDirect3DVertexShader9** shader) override;
    HRESULT CreatePixelShader(const void* code, size_t size, IDirect3DPixelShader9** shader) override;
    HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
    HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
    HRESULT SetVertexShaderConstantF(uint32_t start, const float* v, uint32_t count4) override;
    HRESULT SetVertexShaderConstantI(uint32_t start, const int32_t* v, uint32_t count4) override;
    HRESULT SetVertexShaderConstantB(uint32_t start, const int32_t* v, uint32_t count) override;
    HRESULT SetPixelShaderConstantF(uint32_t start, const float* v, uint32_t count4) override;
    HRESULT SetPixelShaderConstantI(uint32_t start, const int32_t* v, uint32_t count4) override;
    HRESULT SetPixelShaderConstantB(uint32_t start, const int32_t* v, uint32_t count) override;

    // For resources.
    void MakeCurrent();
    GLCore* Core() const { return core_; }
    GLuint ScratchFramebuffer(int which) const { return scratchFbo_[which]; }
    void ForgetShader(uint32_t serial);
    void ForgetSurface(const GLSurface* surface);
    void ForgetTexture(const GLTexture* texture);
    bool IsRenderTarget(const GLTexture* texture) const;
    // The framebuffer binding was changed behind the cache.
    void InvalidateFramebuffer() { drawFboBound_ = false; }
    // Before a surface's texels are read, or a texture's written, other than
    // by the device's own draws, clears and copies.
    void SettleRead(const GLSurface* s) {
        if (backBufferOwedBy_ && s->SameStorage(backBuffer_)) PayBackBuffer();
    }
    void SettleWrite(const GLTexture* t) {
        if (backBufferOwedBy_ && backBufferOwedBy_->texture_ == t) PayBackBuffer();
    }
    // Unit 0's texture binding or the array-buffer binding changed behind the cache.
    void InvalidateTextureUnit0() { boundTex_[0] = ~0u; }
    void InvalidateVertexBinding() { appliedLayout_ = nullptr; }
    uint32_t NextSerial() { return ++serial_; }

private:
    ~GLDevice() override;
    void Destroy() override { GL_End([this] { delete this; }); }

    // What the caller's thread checks calls against before handing them over:
    // the bindings that decide whether Direct3D refuses a call. With a render
    // thread the rest of the state lives there.
    // The targets and the viewport are kept too, as callers read them back
    // every frame and a question to the render thread waits for its work.
    struct Front {
        int scene = 0;
        GLVertexBuffer* stream = nullptr;
        uint32_t streamOffset = 0, streamStride = 0;
        GLSurface* backBuffer = nullptr;
        GLSurface* targets[4] = {};
        GLSurface* depth = nullptr;
        D3DVIEWPORT9 viewport{};
        bool vertexIdShader = false;  // the bound vertex shader reads gl_VertexID
        // The shader register files as the caller's writes leave them, beside
        // the ones the render thread keeps: a write of what a file already
        // holds is dropped before it is handed over, as the engine writes its
        // matrices and lights again with every shader it applies. Only once a
        // set was written: until then a program keeps its own uniforms' values
        // (their initialisers), which the first write replaces.
        float floatRegs[2][D3D9_VS_FLOAT_REGISTERS][4] = {};
        int32_t intRegs[2][D3D9_INT_REGISTERS][4] = {};
        int32_t boolRegs[2][D3D9_BOOL_REGISTERS] = {};
        bool regsWritten[2][3] = {};  // per stage: float, int, bool
    };
    // Takes the bindings over from the render thread's state (while it waits).
    void SyncFront();
    Front front_;
    uint64_t lastPresent_ = 0;  // the render thread's ticket of the last Present

    enum : uint32_t {
        kDirtyFramebuffer = 1u << 0,
        kDirtyViewport = 1u << 1,
        kDirtyBlend = 1u << 2,
        kDirtyDepth = 1u << 3,
        kDirtyStencil = 1u << 4,
        kDirtyRaster = 1u << 5,
        kDirtyColourMask = 1u << 6,
        kDirtyFixedKey = 1u << 7,
        kDirtyProgram = 1u << 8,
        kDirtyInput = 1u << 9,
    };

    HRESULT MakeBackBuffer();
    void SetDefaultStates();
    // The GL halves of calls the render thread runs after their checks.
    void ShowFrame(int windowWidth, int windowHeight);
    HRESULT ClearTargets(uint32_t count, const D3DRECT* rects, uint32_t flags, D3DCOLOR colour, float z,
                         uint32_t stencil);
    // Whether a depth-stencil clear of the bound surfaces may be owed rather
    // than done, and doing an owed one (before anything reads the surface).
    bool MayOweDepthClear(uint32_t count) const;
    void PayDepthClear(GLSurface* depth);
    void Blit(GLSurface* source, RECT sourceRect, GLSurface* destination, RECT destRect, bool sameSize,
              D3DTEXTUREFILTERTYPE filter);
    HRESULT DrawStream(D3DPRIMITIVETYPE type, uint32_t startVertex, uint32_t vertexCount);
    HRESULT DrawMemory(D3DPRIMITIVETYPE type, uint32_t vertexCount, const void* vertices, uint32_t stride);
    // Draws quads given by their four corners (see GL_QuadCorners) through
    // the shared index buffer: the same triangles in the same order as the
    // six-vertex list they came from, two vertices a quad fewer to transform.
    HRESULT DrawQuads(const uint8_t* corners, uint32_t quads, uint32_t stride);
    // The same for a quad list of count vertices at vertices, its corners
    // written straight into the quad buffer (on the thread that owns GL);
    // false, nothing drawn, when the list is not one of quads.
    bool DrawQuadList(D3DPRIMITIVETYPE type, const uint8_t* vertices, uint32_t count, uint32_t stride,
                      HRESULT* result);
    // Whether a list may be one of quads, from its first.
    static bool MayBeQuads(D3DPRIMITIVETYPE type, const uint8_t* vertices, uint32_t count, uint32_t stride);
    // Maps bytes of room for corners in the quad buffer (bound), the offset
    // into *at; and draws the quads written there once unmapped.
    uint8_t* MapQuadRoom(uint32_t bytes, uint32_t stride, uint32_t* at);
    HRESULT DrawMappedQuads(const GLLayout* layout, uint32_t at, uint32_t quads, uint32_t stride);
    // The corners of a quad list of count vertices at vertices, or an empty
    // vector when it is not one.
    static GLQuadCornerBytes QuadCorners(D3DPRIMITIVETYPE type, const uint8_t* vertices, uint32_t count,
                                            uint32_t stride);
    void ApplyFramebuffer();
    bool ApplyState(const GLLayout* layout, GLuint vbo, uintptr_t offset, uint32_t stride);
    void ApplyRenderStates();
    bool ApplyProgram(const GLLayout* layout);
    bool ApplyFixedProgram(const GLLayout* layout);
    bool ApplyShaderProgram();
    void ApplyTextures();
    void ApplyInputs(const GLLayout* layout, GLuint vbo, uintptr_t offset, uint32_t stride);
    HRESULT Draw(D3DPRIMITIVETYPE type, uint32_t first, uint32_t count, const GLLayout* layout, GLuint vbo,
                 uintptr_t offset, uint32_t stride);
    const GLLayout* CurrentLayout();
    void RenderStateChanged(uint32_t state);
    uint32_t FixedKey(const GLLayout* layout);
    GLFixedProgram* BuildFixedProgram(uint32_t key);
    GLShaderProgram* LinkShaderProgram(GLVertexShader* vs, GLPixelShader* ps);
    void UploadShaderConstants(GLShaderProgram* p);
    void UpdateDerivedTransforms();
    HRESULT ReadSurface(GLSurface* s, int x, int y, int w, int h, uint32_t* out, uint32_t pitch);
    // Copies a same-size rectangle of 8-bit colour by drawing it, a texel
    // for each pixel (see GLDevice::CopyTexels); false when the source
    // is not one this copies exactly, which leaves the copy to a blit.
    bool CopyTexels(const GLSurface* source, const RECT& from, GLint dx, GLint dy, bool flip);
    bool MakeCopyPrograms();
    // The back buffer's colour owed by a surface of its size (see
    // GLDevice::MayOweBackBuffer): the copy of all of that surface into all of
    // the back buffer is made only when something needs the back buffer's own
    // texels, dropped when a clear replaces them all, and made by handing over
    // the surface's storage when a clear is about to replace all of that.
    bool MayOweBackBuffer(const GLSurface* source, const RECT& from, const GLSurface* destination,
                          const RECT& to) const;
    void OweBackBuffer(GLSurface* source);
    void PayBackBuffer();
    void DropBackBufferDebt();
    // Before the bound targets are cleared (whole: all of each; colour: its
    // colour too) or drawn into; true when the framebuffer must be applied again.
    bool SettleTargets(bool whole, bool colour);
    bool WholeClearOf(const GLSurface* target, uint32_t count) const;

    GLDirect3D* d3d_;
    SDL_Window* window_;
    GLCore* core_;
    uint32_t behaviour_;
    D3DPRESENT_PARAMETERS params_{};
    uint32_t serial_ = 0;

    GLSurface* backBuffer_ = nullptr;
    GLSurface* backBufferOwedBy_ = nullptr;  // holds a reference
    GLSurface* autoDepth_ = nullptr;
    GLSurface* targets_[4] = {};
    GLSurface* depth_ = nullptr;
    uint32_t targetCount_ = 4;
    D3DVIEWPORT9 viewport_{};

    uint32_t rs_[D3DRS_COUNT] = {};
    uint32_t samp_[D3D9_MAX_SAMPLERS][D3DSAMP_COUNT] = {};
    uint32_t tss_[D3D9_MAX_TEXTURE_STAGES][D3DTSS_COUNT] = {};
    GLTexture* textures_[D3D9_MAX_SAMPLERS] = {};
    D3DMATRIX world_, view_, projection_;
    D3DMATERIAL9 material_{};
    D3DLIGHT9 lights_[D3D9_MAX_LIGHTS] = {};
    bool lightOn_[D3D9_MAX_LIGHTS] = {};
    bool orthographic_ = true;

    GLVertexBuffer* stream_ = nullptr;
    uint32_t streamOffset_ = 0, streamStride_ = 0;
    uint32_t fvf_ = 0;
    GLLayout fvfLayout_;
    GLVertexDeclaration* declaration_ = nullptr;
    GLVertexShader* vs_ = nullptr;
    GLPixelShader* ps_ = nullptr;

    // Shader register files: [stage][register][component].
    float floatRegs_[2][D3D9_VS_FLOAT_REGISTERS][4] = {};
    int32_t intRegs_[2][D3D9_INT_REGISTERS][4] = {};
    int32_t boolRegs_[2][D3D9_BOOL_REGISTERS] = {};
    uint32_t regVersion_[2][3] = {};  // per stage: float, int, bool

    // Versions the programs compare against to upload only what changed.
    uint32_t transformVersion_ = 1, viewportVersion_ = 1, lightVersion_ = 1, stateVersion_ = 1;
    float wvp_[16], worldView_[16], normalMatrix_[9];

    // GL objects and the GL state last applied.
    uint32_t dirty_ = ~0u;
    uint32_t samplerDirty_ = 0xFFFF;
    GLuint vao_ = 0, drawFbo_ = 0, scratchFbo_[2] = {}, upBuffer_ = 0;
    uint32_t upBufferSize_ = 0;
    // Corners of quad lists, appended to one of two buffers in turn until it
    // is full, and the indices that make each quad's two triangles of them. A
    // buffer is written again from its start once the draws of its last turn
    // are done (its fence): a fresh store for a full buffer would be zeroed by
    // the driver and its pages faulted in again.
    GLuint quadBuffer_ = 0, quadIndices_ = 0;
    GLuint quadBuffers_[2] = {};
    GLsync quadFences_[2] = {};
    uint32_t quadSizes_[2] = {};
    int quadTurn_ = 0;
    // The texel copy's program and its empty vertex array.
    GLuint copyProgram_ = 0, copyVao_ = 0;
    GLint copyShift_ = -1, copyLevel_ = -1;
    // The copy of a first level, sampled at interpolated coordinates, and its sampler.
    GLuint copySampledProgram_ = 0, copySampler_ = 0;
    GLint copyCorners_ = -1;
    uint32_t quadBufferSize_ = 0, quadUsed_ = 0, quadIndexQuads_ = 0;
    GLuint samplers_[D3D9_MAX_SAMPLERS] = {};
    GLuint boundTex_[D3D9_MAX_SAMPLERS] = {};
    bool framebufferComplete_ = false;
    bool drawFboBound_ = false;
    bool transformsDirty_ = true;
    GLuint currentProgram_ = 0;
    uint32_t fixedKey_ = 0;
    GLFixedProgram* fixed_ = nullptr;
    GLShaderProgram* shaderProgram_ = nullptr;
    std::unordered_map<uint32_t, GLFixedProgram*> fixedPrograms_;
    std::unordered_map<uint64_t, GLShaderProgram*> shaderPrograms_;
    const GLLayout* appliedLayout_ = nullptr;
    GLuint appliedVbo_ = 0;
    uintptr_t appliedOffset_ = 0;
    uint32_t appliedStride_ = 0;
    uint32_t enabledSlots_ = 0;
};
