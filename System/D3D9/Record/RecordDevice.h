// The recording device: the device layer without pixels, for exact tests of the
// renderer. It keeps every state the device holds, logs each call in order as
// one readable line ("SetRenderState(ZENABLE, 1)"), and keeps each draw with a
// copy of its vertices and the state it was drawn with. Textures and surfaces
// hold real pixel memory, so locks, updates, copies, clears and read-back work;
// drawing itself paints nothing.
//
// What the log holds: every call that creates, changes, draws, clears, copies
// or presents, on the device and on its objects ("tex1.LockRect(0, null, 0x0)").
// Queries (Get*, descriptions, TestCooperativeLevel) are not logged. A call that
// fails ends with " = <result>"; a creation ends with " -> <name>". Objects are
// named by kind and serial number: tex1, rt1 (render-target surface), ds1
// (depth-stencil surface), vb1, decl1, vs1, ps1; texture levels are tex1[0];
// the device's own surfaces are "backbuffer" and "autodepth".
//
// Use: D3D9_SetFactory(Record_CreateDirect3D), then the ordinary creation path;
// Record_Device(device) gives the recording side of the device. Runs on SDL's
// dummy video driver, which has no OpenGL, draw here too (headless).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "System/D3D9/D3D9.h"

constexpr unsigned RECORD_STREAMS = 16;
constexpr unsigned RECORD_TARGETS = 4;
constexpr size_t RECORD_HEADLESS_LOG_LINES = size_t(1) << 20;

struct RecordStream {
    IDirect3DVertexBuffer9* buffer;
    uint32_t offset, stride;
};

// The parts of the state a renderer seldom changes. The device and the draws
// made while a part stays the same hold one copy of it between them, so a
// draw copies about a tenth of the state.
struct RecordTextureStates {
    uint32_t samplerStates[D3D9_MAX_SAMPLERS][D3DSAMP_COUNT];
    uint32_t stageStates[D3D9_MAX_TEXTURE_STAGES][D3DTSS_COUNT];
};
struct RecordTransforms {
    D3DMATRIX world, view, projection;
    D3DMATRIX textureTransforms[D3D9_MAX_TEXTURE_STAGES];
};
struct RecordLighting {
    D3DLIGHT9 lights[D3D9_MAX_LIGHTS];
    bool lightEnabled[D3D9_MAX_LIGHTS];
    D3DMATERIAL9 material;
};
struct RecordVertexConstants {
    float vsFloat[D3D9_VS_FLOAT_REGISTERS][4];
    int32_t vsInt[D3D9_INT_REGISTERS][4];
    int32_t vsBool[D3D9_BOOL_REGISTERS];
};
struct RecordPixelConstants {
    float psFloat[D3D9_PS_FLOAT_REGISTERS][4];
    int32_t psInt[D3D9_INT_REGISTERS][4];
    int32_t psBool[D3D9_BOOL_REGISTERS];
};

// One such part, read through -> (zeroed when made). The device changes its
// own through Write, which first gives it a copy of its own while draws still
// hold the old one: a draw's part stays as it was drawn with.
template <typename T>
class RecordShared {
public:
    RecordShared() : part_(std::make_shared<T>()) {}
    const T& operator*() const { return *part_; }
    const T* operator->() const { return part_.get(); }
    T& Write() {
        if (part_.use_count() > 1) part_ = std::make_shared<T>(*part_);
        return *part_;
    }

private:
    std::shared_ptr<T> part_;
};

// Everything the device holds that a draw depends on.
struct RecordState {
    uint32_t renderStates[D3DRS_COUNT] = {};
    IDirect3DTexture9* textures[D3D9_MAX_SAMPLERS] = {};
    D3DVIEWPORT9 viewport = {};
    IDirect3DSurface9* renderTargets[RECORD_TARGETS] = {};
    IDirect3DSurface9* depthStencil = nullptr;
    uint32_t fvf = 0;
    IDirect3DVertexDeclaration9* declaration = nullptr;
    RecordStream streams[RECORD_STREAMS] = {};
    IDirect3DVertexShader9* vertexShader = nullptr;
    IDirect3DPixelShader9* pixelShader = nullptr;
    RecordShared<RecordTextureStates> textureStates;
    RecordShared<RecordTransforms> transforms;
    RecordShared<RecordLighting> lighting;
    RecordShared<RecordVertexConstants> vertexConstants;
    RecordShared<RecordPixelConstants> pixelConstants;
};

class RecordDevice;

// One draw. The object pointers in its state are not referenced: compare them
// while the objects live.
struct RecordDraw {
    size_t call;  // position of the draw's line in the log
    D3DPRIMITIVETYPE type;
    uint32_t primitiveCount;
    uint32_t startVertex;  // 0 for a draw from memory
    uint32_t vertexCount;
    uint32_t stride;
    bool fromMemory;                         // DrawPrimitiveUP
    std::vector<uint8_t> vertices;           // vertexCount x stride bytes, from the first vertex drawn
    std::vector<D3DVERTEXELEMENT9> layout;   // the declaration's elements without the end record; empty with an FVF
    RecordState state;
    const RecordDevice* pendingIn = nullptr;  // the device that still owes the vertices

    RecordDraw() = default;
    // Made in the log with the state it was drawn with: the state is kilobytes,
    // copied once.
    explicit RecordDraw(const RecordState& drawnWith) : state(drawnWith) {}
    // Copies the vertices first if the device has not yet (a draw made after
    // the draws were last read from the device).
    const uint8_t* Vertex(uint32_t i) const;
    float Float(uint32_t vertex, uint32_t offset) const;
    uint32_t Word(uint32_t vertex, uint32_t offset) const;
};

// Memory for the draws, one draw a block: blocks given back are kept (per
// thread, a bounded number) and handed out again, so a frame's draws, made
// afresh each frame, take no trip through the heap once the first frames are
// drawn. Anything else the container allocates comes from the heap.
void* Record_TakeDrawBlock();
void Record_GiveDrawBlock(void* block);

template <typename T>
struct RecordBlocks {
    using value_type = T;
    RecordBlocks() = default;
    template <typename U>
    RecordBlocks(const RecordBlocks<U>&) {}
    T* allocate(size_t n) {
        if (std::is_same_v<T, RecordDraw> && n == 1) return static_cast<T*>(Record_TakeDrawBlock());
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) {
        if (std::is_same_v<T, RecordDraw> && n == 1) Record_GiveDrawBlock(p);
        else ::operator delete(p);
    }
    template <typename U>
    bool operator==(const RecordBlocks<U>&) const { return true; }
    template <typename U>
    bool operator!=(const RecordBlocks<U>&) const { return false; }
};

// The draws a device keeps, oldest first. A run that keeps only its last
// frame drops the draws before it from the front, which moves no other draw.
using RecordDraws = std::deque<RecordDraw, RecordBlocks<RecordDraw>>;

class RecordDevice;

// The adapter the recording interface reports; change it before CreateDevice
// (Record_ResetAdapter restores the defaults).
struct RecordAdapter {
    std::string description = "Recording device";
    std::string deviceName = "\\\\.\\DISPLAY1";
    std::vector<D3DDISPLAYMODE> modes;  // the modes of X8R8G8B8
    D3DDISPLAYMODE current{1280, 720, 60, D3DFMT_X8R8G8B8};
    uint32_t maxSamples = 4;            // multisample kinds above this are not available
    D3DCAPS9 caps;
    HRESULT createDeviceResult = D3D_OK;  // a failure code makes CreateDevice fail
    int failingCreations = 0;             // this many creations fail (E_FAIL) before they succeed
    HRESULT displayModeResult = D3D_OK;   // a failure code makes GetAdapterDisplayMode fail
    RecordAdapter();
};
RecordAdapter& Record_Adapter();
void Record_ResetAdapter();

// A new recording interface (the factory for D3D9_SetFactory).
IDirect3D9* Record_CreateDirect3D();
// The recording interface a run without OpenGL draws on (SDL's dummy video
// driver): the default adapter, and devices that keep only their last frame
// (RecordDevice::KeepLastFrameOnly), so a run of any length holds a bounded log.
IDirect3D9* Record_CreateHeadlessDirect3D();
// The recording side of a device made by that interface, else null.
RecordDevice* Record_Device(IDirect3DDevice9* device);
// The log name of an object of the recording device ("tex1"), "null" for null,
// "?" for an object of another device.
std::string Record_Name(IUnknown9* object);

class RecordObject;

class RecordDevice : public IDirect3DDevice9 {
public:
    // ---- for tests ----
    const std::vector<std::string>& Calls() const { return calls_; }
    // The log lines from the given one on, each ended by a newline.
    std::string CallText(size_t from = 0) const;
    const RecordDraws& Draws() const {
        TakeVertices(nullptr, 0, UINT64_MAX);
        return draws_;
    }
    // Forgets the log and the draws (the state stays).
    void ClearLog();
    const RecordState& State() const { return state_; }
    // The next call of that name (as it appears in the log, "CreateTexture",
    // "LockRect", "Lock") fails with the result, once.
    void FailNext(const std::string& call, HRESULT result);
    // Simulates a lost device: TestCooperativeLevel and Present report
    // D3DERR_DEVICELOST, or D3DERR_DEVICENOTRESET when resettable; Reset ends it.
    void SetLost(bool lost, bool resettable);
    uint32_t PresentCount() const { return presents_; }
    // Keeps the log of the frame presented last and of what has come since:
    // each Present forgets the calls and draws before the Present before it,
    // and a log that grows past RECORD_HEADLESS_LOG_LINES without a Present
    // starts afresh. For runs that draw here for hours.
    void KeepLastFrameOnly(bool on) { lastFrameOnly_ = on; }
    // A dynamic vertex buffer locked with discard is filled with 0xCD first, so
    // a renderer that reads back what it wrote before shows it. On by default;
    // benchmarks that time the code drawing, not this check, turn it off (a
    // real device renames the memory without touching it).
    void FillDiscardedBuffers(bool on) { fillDiscarded_ = on; }
    bool FillsDiscardedBuffers() const { return fillDiscarded_; }
    bool InScene() const { return inScene_; }
    // The D3DCREATE_* flags the device was made with (vertex processing).
    uint32_t Behaviour() const { return behaviour_; }

    // ---- the device ----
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

    // ---- for the device's own objects ----
    RecordDevice(IDirect3D9* d3d, const D3DPRESENT_PARAMETERS& params, uint32_t behaviour);
    // Appends a line; returns its position.
    size_t Log(std::string line);
    // Logs line (with the result when it failed) and returns the result.
    HRESULT Done(std::string line, HRESULT result);
    // The injected failure for a call name, or D3D_OK.
    HRESULT Injected(const char* call);
    uint32_t NextSerial(int kind);
    // Copies into their draws the vertices still read from the buffer's bytes
    // from..to (a null buffer: every buffer), before they change or go.
    void TakeVertices(const IDirect3DVertexBuffer9* buffer, uint64_t from, uint64_t to) const;
    void Forget(RecordObject* object);
    void Adopt(RecordObject* object);

private:
    ~RecordDevice() override;
    HRESULT MakeBackBuffer();
    void ResetState();
    HRESULT Draw(const char* name, D3DPRIMITIVETYPE type, uint32_t start, uint32_t count, const uint8_t* vertices,
                 uint32_t stride, bool fromMemory, std::string line,
                 const IDirect3DVertexBuffer9* buffer = nullptr, const uint8_t* bufferBytes = nullptr);
    template <typename T>
    void Bind(T*& slot, T* object);
    // Drops the log lines before line and the draws made by them.
    void ForgetBefore(size_t line);

    IDirect3D9* d3d_;
    D3DPRESENT_PARAMETERS params_;
    uint32_t behaviour_;
    RecordState state_;
    IDirect3DSurface9* backBuffer_ = nullptr;
    IDirect3DSurface9* autoDepth_ = nullptr;
    std::vector<std::string> calls_;
    // A draw from a vertex buffer reads its vertices where they lie until the
    // buffer's bytes are locked again, the buffer goes or the draws are looked
    // at: draws forgotten before their buffer is written again (a log cleared
    // after each frame) copy none. A frame's batches, appended to a buffer
    // locked without overwriting, leave the earlier draws' bytes alone.
    struct PendingVertices {
        size_t draw;
        const IDirect3DVertexBuffer9* buffer;
        const uint8_t* bytes;  // the buffer's memory, fixed for its life
        uint64_t from, to;     // the draw's bytes in the buffer
    };
    mutable RecordDraws draws_;
    mutable std::vector<PendingVertices> pending_;
    std::vector<std::pair<std::string, HRESULT>> failures_;
    std::vector<RecordObject*> objects_;
    uint32_t serials_[8] = {};
    uint32_t presents_ = 0;
    bool inScene_ = false;
    bool lost_ = false, resettable_ = false;
    bool lastFrameOnly_ = false;
    bool fillDiscarded_ = true;
    size_t frameStart_ = 0;  // the first log line after the last Present
};
