/*
 * Gathers vertices into device vertex buffers and draws them in as few device calls as it can.
 * AllocVerts either extends the open batch or flushes it, finds or creates a buffer with room,
 * locks it and hands back a write pointer. GraphicsFlush draws what was gathered, closes the batch
 * and then lets pending render states out. The open batch lives in shared variables (buffer, kind,
 * texture, layout), so one batch is open at a time. FrameEndBuffers must run once a frame to make
 * buffers reusable. The matrix slots flush the batch before changing, and plain matrix helpers
 * close the file.
 */
#include "Files/Graphics/Graphics_Batch.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Debug/Debug_Console.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Graphics/Graphics_3D.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Light.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_Textures.h"
#include "Files/Graphics/Graphics_VertexFormat.h"

namespace Graphics {
VertexBuffer* g_BatchBuffers = nullptr;
int g_BatchBufferCount = 0;
int64_t g_FrameNumber = 10;
// Smallest capacity, in vertices, of a new batch buffer. A larger request gets a buffer of its own
// size.
uint32_t g_MinBatchSize = 16384;
int g_BatchCount = 0;
int g_TextureStage = 0;
bool g_HalfPixelOffset = true;
float g_PixelOffsetX = 0.0f, g_PixelOffsetY = 0.0f;
D3DMATRIX g_WorldView = D3DMatrixIdentity(), g_WorldViewProjection = D3DMatrixIdentity();
}  // namespace Graphics

namespace {

using namespace Graphics;

// No texture compares equal to this one after a flush.
Texture* const kNoTexture = reinterpret_cast<Texture*>(uintptr_t(1));

VertexBuffer* g_tail = nullptr;
// Stays set after a flush, so a non-null value does not mean that a batch is open; g_kind >= 0
// does.
VertexBuffer* g_current = nullptr;
int g_kind = -1;
Texture* g_texture = kNoTexture;
uint32_t g_layout = 0;  // layout code of the open batch
uint32_t g_vertexSize = 0;
// Writers always get room: when no buffer can be locked they write here and
// the batch is not drawn.
std::vector<uint8_t> g_scratch;
bool g_scratchBatch = false;

// Indexed by the MATRIX_ slots. The projection is kept with its half-pixel shift already applied,
// and GetMatrix returns it that way.
D3DMATRIX g_matrices[3] = {D3DMatrixIdentity(), D3DMatrixIdentity(), D3DMatrixIdentity()};

// Where the last search for a layout's buffer stopped, so a frame of many
// batches does not walk every buffer already passed. A buffer's room only
// shrinks until the frame ends (the one ReturnVerts gives back to forgets its
// layout's hint), and whether it is old enough to reuse holds for the whole
// frame, so roomBefore, the most room any usable buffer of the layout before
// `from` had when passed, bounds them all: a larger request cannot fit there and
// the first fit is the same as a walk from the head finds.
struct SearchHint {
    uint32_t layout = 0;
    VertexBuffer* from = nullptr;  // null: no hint
    int64_t roomBefore = -1;       // -1: nothing usable before `from`
};
// Four layouts are remembered at once; a fifth overwrites the slot at g_nextHint, which goes round
// in a circle.
SearchHint g_hints[4];
int g_nextHint = 0;

void ForgetHints() {
    for (SearchHint& h : g_hints) h = SearchHint();
}

SearchHint* HintFor(uint32_t layout) {
    for (SearchHint& h : g_hints)
        if (h.from && h.layout == layout) return &h;
    return nullptr;
}

// Writers may name a fixed layout by its vertex size: 24 becomes 0x142. Another value is taken to
// be a layout code or format handle already and passes through.
uint32_t LayoutCode(uint32_t layout) {
    switch (layout) {
        case 16: return LAYOUT_POS_COLOUR;
        case 24: return LAYOUT_POS_COLOUR_TEX;
        case 36: return LAYOUT_POS_NORMAL_COLOUR_TEX;
    }
    return layout;
}

bool PlainSize(uint32_t layout) { return layout == 16 || layout == 24 || layout == 36; }

// Leftover vertices of a list are dropped: 10 vertices make 3 triangles. Too short a strip or fan
// gives zero or less (2 vertices give 0, none gives -2), which DrawFrom refuses to draw.
int PrimitiveCount(int kind, int n) {
    switch (kind) {
        case PRIM_LINELIST: return n / 2;
        case PRIM_LINESTRIP: return n - 1;
        case PRIM_TRIANGLELIST: return n / 3;
        case PRIM_TRIANGLESTRIP:
        case PRIM_TRIANGLEFAN: return n - 2;
    }
    return n;
}

D3DPRIMITIVETYPE PrimitiveType(int kind) {
    return kind >= PRIM_POINTLIST && kind <= PRIM_TRIANGLEFAN ? D3DPRIMITIVETYPE(kind) : D3DPT_POINTLIST;
}

// The returned room starts at the beginning of the same vector on each call, so later scratch
// writes overwrite earlier ones, and growing it invalidates pointers handed out before.
uint8_t* Scratch(uint32_t bytes) {
    if (g_scratch.size() < bytes) g_scratch.resize(bytes);
    g_scratchBatch = true;
    return g_scratch.data();
}

[[noreturn]] void NoVertexBuffer() { Code_Error_Fatal(-1, "Fatel Error: Can not create vertex buffer"); }

// Binds the buffer's layout and draws count vertices from its batch start.
void DrawFrom(VertexBuffer* vb, int kind, int count) {
    // Unlocked before the early return, so the buffer is released even when there is too little to
    // draw.
    vb->Unlock();
    int primitives = PrimitiveCount(kind, count);
    if (primitives <= 0 || !g_pDevice) return;
    if (vb->layout & VERTEX_FORMAT_HANDLE) {
        VertexFormat* format = VertexFormat_Get(vb->layout);
        g_pDevice->SetVertexDeclaration(format ? format->declaration : nullptr);
    } else {
        g_pDevice->SetFVF(vb->layout);
    }
    // The batch is reached through the stream's byte offset, which lets DrawPrimitive start at
    // vertex 0: a batch start of 600 with 24-byte vertices gives 14400.
    g_pDevice->SetStreamSource(0, vb->buffer, vb->batchStart * vb->vertexSize, vb->vertexSize);
    g_pDevice->DrawPrimitive(PrimitiveType(kind), 0, uint32_t(primitives));
    ++g_BatchCount;
}

// Puts back the values that match no request, so the next AllocVerts has to open a new batch.
// g_current is left alone.
void CloseBatch() {
    g_kind = -1;
    g_texture = kNoTexture;
    g_vertexSize = 0;
    g_layout = 0;
    g_scratchBatch = false;
}

}  // namespace

// ---- Vertex buffers ------------------------------------------------------------

void VertexBuffer::Create(uint32_t layoutCode, uint32_t count, uint32_t createFlags) {
    // A dynamic buffer that cannot be made falls through to a write-only one without VB_DYNAMIC,
    // so later locks do not pass dynamic flags to it. If that fails too, the error is fatal.
    layout = layoutCode;
    vertexSize = GetVertexSize(layoutCode);
    capacity = count;
    uint32_t fvf = (layoutCode & VERTEX_FORMAT_HANDLE) ? 0 : layoutCode;
    uint32_t bytes = count * vertexSize;
    HRESULT hr;
    if (createFlags & 2)
        hr = g_pDevice->CreateVertexBuffer(bytes, D3DUSAGE_DYNAMIC, fvf, D3DPOOL_SYSTEMMEM, &buffer);
    else
        hr = g_pDevice->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, fvf,
                                           g_UsePlainInterface ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT, &buffer);
    if (SUCCEEDED(hr)) {
        if (createFlags & 2) flags |= VB_DYNAMIC;
        return;
    }
    if (FAILED(g_pDevice->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, fvf, D3DPOOL_DEFAULT, &buffer)))
        NoVertexBuffer();
}

void VertexBuffer::Lock() {
    // A second lock must not move batchStart, or vertices already written in this batch would be
    // left out of the draw.
    if (flags & VB_LOCKED) return;
    batchStart = used;
    uint32_t lockFlags = 0;
    bool dynamic = (flags & VB_DYNAMIC) != 0;
    // The first lock after a frame end discards the old contents of a dynamic buffer. Later ones
    // promise not to overwrite, since batches drawn earlier in the frame still lie before
    // batchStart.
    if (!(flags & VB_USED)) {
        flags |= VB_USED;
        if (dynamic) lockFlags = D3DLOCK_DISCARD;
    } else if (dynamic) {
        lockFlags = batchStart != 0 ? D3DLOCK_NOOVERWRITE : D3DLOCK_DISCARD;
    }
    void* p = nullptr;
    // Locks from the first free vertex to the end, so lockPointer stands for vertex batchStart,
    // not vertex 0. On failure it is null, and AllocVerts turns to scratch memory.
    if (!buffer || FAILED(buffer->Lock(used * vertexSize, (capacity - used) * vertexSize, &p, lockFlags))) {
        lockPointer = nullptr;
        return;
    }
    lockPointer = static_cast<uint8_t*>(p);
    flags |= VB_LOCKED;
}

void VertexBuffer::Unlock() {
    if (!(flags & VB_LOCKED)) return;
    buffer->Unlock();
    flags &= ~VB_LOCKED;
    lockPointer = nullptr;
}

// count is in bytes here, not vertices, and is cut to the buffer's size. Writing starts at the
// beginning; a locked buffer is left unchanged.
void VertexBuffer::Fill(const void* bytes, uint32_t count) {
    if ((flags & VB_LOCKED) || !bytes || !buffer) return;
    uint32_t most = capacity * vertexSize;
    if (count > most) count = most;
    void* p = nullptr;
    if (FAILED(buffer->Lock(0, count, &p, (flags & VB_DYNAMIC) ? D3DLOCK_DISCARD : 0))) {
        Code_Error_Runtime("Error: Could not update vertex buffer", false);
        return;
    }
    memcpy(p, bytes, count);
    if (FAILED(buffer->Unlock())) Code_Error_Runtime("Error: Could not unlock vertex buffer", false);
}

void VertexBuffer::ReleaseDevice() {
    if (!buffer) return;
    Unlock();
    buffer->Release();
    buffer = nullptr;
}

// ---- The batcher ---------------------------------------------------------------

namespace Graphics {

// Zero means a format handle that names no format; AllocVerts then gives out room but opens no
// batch.
uint32_t GetVertexSize(uint32_t layout) {
    if (layout & VERTEX_FORMAT_HANDLE) {
        VertexFormat* format = VertexFormat_Get(layout);
        return format ? format->stride : 0;
    }
    return D3DFVFStride(layout);
}

VertexBuffer* CreateBatchBuffer(uint32_t layout, uint32_t count) {
    VertexBuffer* vb = new VertexBuffer;
    vb->layout = layout;
    vb->vertexSize = GetVertexSize(layout);
    vb->capacity = count > g_MinBatchSize ? count : g_MinBatchSize;
    uint32_t fvf = (layout & VERTEX_FORMAT_HANDLE) ? 0 : layout;
    uint32_t bytes = vb->capacity * vb->vertexSize;
    if (SUCCEEDED(g_pDevice->CreateVertexBuffer(bytes, D3DUSAGE_DYNAMIC, fvf, D3DPOOL_SYSTEMMEM, &vb->buffer))) {
        vb->flags |= VB_DYNAMIC;
    } else if (FAILED(g_pDevice->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, fvf, D3DPOOL_DEFAULT, &vb->buffer))) {
        delete vb;
        NoVertexBuffer();
    }
    // Backdated so that the new buffer passes the age test at once: made in frame 10 it gets 3,
    // and 3 + 4 is below 10.
    vb->lastResetFrame = g_FrameNumber - 7;
    // New buffers go at the tail. The search hints rely on this: a walk that starts in the middle
    // of the list still reaches them.
    vb->prev = g_tail;
    if (g_tail)
        g_tail->next = vb;
    else
        g_BatchBuffers = vb;
    g_tail = vb;
    ++g_BatchBufferCount;
    return vb;
}

// First fit over the list, creating a buffer when none has room. The hint shortens the walk for a
// request larger than roomBefore: with 100 there, a request for 150 starts at hint->from, while
// one for 80 might fit earlier and starts at the head.
VertexBuffer* FindBatchBuffer(uint32_t count, uint32_t layout) {
    SearchHint* hint = HintFor(layout);
    VertexBuffer* vb = g_BatchBuffers;
    int64_t roomBefore = -1;
    if (hint && int64_t(count) > hint->roomBefore) {
        vb = hint->from;
        roomBefore = hint->roomBefore;
    }
    for (; vb; vb = vb->next) {
        // A buffer reset at the end of frame 20 is passed over until frame 25, which gives the
        // device time to finish with it. The stamp changes at frame end, so a buffer in use now
        // stays usable for the rest of the frame.
        if (vb->layout != layout || vb->lastResetFrame + 4 >= g_FrameNumber) continue;
        uint32_t room = vb->capacity - vb->used;
        if (room >= count) break;
        if (int64_t(room) > roomBefore) roomBefore = room;
    }
    if (!vb) vb = CreateBatchBuffer(layout, count);
    if (!hint) {
        hint = &g_hints[g_nextHint];
        g_nextHint = (g_nextHint + 1) % int(sizeof g_hints / sizeof g_hints[0]);
        hint->layout = layout;
    }
    hint->from = vb;
    hint->roomBefore = roomBefore;
    return vb;
}

// Continues the open batch when kind, texture and layout match, there is room and no render state
// waits; otherwise flushes and opens another. Strips and fans start a new batch each time, because
// appended vertices would join onto the previous shape. A negative count is taken as zero.
uint8_t* AllocVerts(int kind, Texture* texture, uint32_t layout, int count) {
    uint32_t n = count > 0 ? uint32_t(count) : 0;
    VertexBuffer* vb = g_current;
    // Only the plain sizes continue a batch, and only one opened with the same
    // fixed layout: a format handle of the same stride is another layout.
    if (vb && kind == g_kind && texture == g_texture && PlainSize(layout) && LayoutCode(layout) == g_layout &&
        kind != PRIM_LINESTRIP && kind != PRIM_TRIANGLESTRIP && kind != PRIM_TRIANGLEFAN &&
        vb->capacity - vb->used >= n && !g_RenderStates.Dirty()) {
        if (g_scratchBatch) return Scratch(n * g_vertexSize);
        // Measured from batchStart, where the lock began: with batchStart 300, used 306 and
        // 24-byte vertices the next vertex is 144 bytes in.
        uint8_t* p = vb->lockPointer + size_t(vb->used - vb->batchStart) * g_vertexSize;
        vb->used += n;
        return p;
    }
    // Must come before the new batch's fields are set, since it draws with the old ones and then
    // clears them.
    GraphicsFlush();
    uint32_t code = LayoutCode(layout);
    uint32_t size = GetVertexSize(code);
    if (!g_pDevice || size == 0) {
        // Nothing draws these and no batch opens on them: the scratch mark is
        // for an open batch whose buffer would not lock, and left set here it
        // would swallow the next batch that does draw.
        if (!g_pDevice) g_current = nullptr;
        // With no known vertex size, 36 bytes a vertex are reserved, the largest of the plain
        // sizes.
        uint8_t* room = Scratch(n * (size ? size : 36));
        g_scratchBatch = false;
        return room;
    }
    g_kind = kind;
    g_texture = texture;
    g_layout = code;
    g_vertexSize = size;
    vb = FindBatchBuffer(n, code);
    g_current = vb;
    vb->Lock();
    if (!vb->lockPointer) {
        g_TraceConsole->Output("Failed to lock vertex buffer\n");
        // used is not advanced, so the batch counts no vertices. Scratch also marks it, and later
        // calls that continue it get scratch room too.
        return Scratch(n * size);
    }
    uint8_t* p = vb->lockPointer + size_t(vb->used - vb->batchStart) * size;
    vb->used += n;
    return p;
}

uint8_t* AllocVertsRun(int kind, Texture* texture, uint32_t layout, int each, int most, int* granted) {
    uint8_t* p = AllocVerts(kind, texture, layout, each);
    int n = 1;
    // More only where AllocVerts would continue this batch: a real buffer (no
    // scratch), a list kind and plain layout, and nothing to flush in between.
    VertexBuffer* vb = g_current;
    if (most > 1 && each > 0 && vb && !g_scratchBatch && g_kind == kind && g_texture == texture &&
        PlainSize(layout) && LayoutCode(layout) == g_layout && kind != PRIM_LINESTRIP &&
        kind != PRIM_TRIANGLESTRIP && kind != PRIM_TRIANGLEFAN && !g_RenderStates.Dirty()) {
        // used already includes the first item. With 100 vertices left, items of 6 and most at 50,
        // 16 more fit and 17 are granted.
        uint32_t more = (vb->capacity - vb->used) / uint32_t(each);
        if (more > uint32_t(most - 1)) more = uint32_t(most - 1);
        // Claimed vertices count as part of the batch from here on, so those left unwritten would
        // be drawn unless ReturnVerts takes them back.
        vb->used += more * uint32_t(each);
        n += int(more);
    }
    *granted = n;
    return p;
}

void QuadRun::Open(Texture* texture, int left) {
    // The old run's unused room goes back first: ReturnVerts works on the current buffer, which
    // the next allocation may change.
    Finish();
    int granted = 1;
    m_next = reinterpret_cast<VertexPosColourTex*>(
        AllocVertsRun(PRIM_TRIANGLELIST, texture, sizeof(VertexPosColourTex), 6, left > 1 ? left : 1, &granted));
    m_room = granted;
    m_texture = texture;
}

// Takes vertices off the end of the current batch, stopping at batchStart: with used 320 and
// batchStart 300, returning 50 gives back 20. Call it before the batch is flushed, because
// g_current and batchStart outlast the flush and the cut would fall on vertices already drawn.
void ReturnVerts(int count) {
    if (!g_current || count <= 0) return;
    uint32_t n = uint32_t(count);
    uint32_t taken = g_current->used - g_current->batchStart;
    g_current->used -= n < taken ? n : taken;
    // The buffer has more room than when a search passed it.
    if (SearchHint* hint = HintFor(g_current->layout)) *hint = SearchHint();
}

int GetMaxBatchVerts(int) { return 0x7FFFFFFF; }

// Draws from the batch start without closing the batch; GraphicsFlush does that. A scratch batch
// has nothing in its buffer, so it is not drawn.
void DrawBatch(int kind, int count) {
    if (!g_current) return;
    if (g_scratchBatch) {
        g_current->Unlock();
        return;
    }
    DrawFrom(g_current, kind, count);
}

// Vertices still waiting in an open batch are dropped here, so flush first. Buffers locked during
// the frame are emptied and stamped with the frame just ending, before the number goes up.
void FrameEndBuffers() {
    for (VertexBuffer* vb = g_BatchBuffers; vb; vb = vb->next) {
        if (vb->lockPointer) vb->Unlock();
        if (vb->flags & VB_USED) {
            vb->used = 0;
            vb->lastResetFrame = g_FrameNumber;
            vb->flags &= ~VB_USED;
        }
    }
    ++g_FrameNumber;
    g_current = nullptr;
    // Emptied buffers have more room and the new frame makes others old enough, so what the hints
    // recorded no longer holds.
    ForgetHints();
    CloseBatch();
    // Affects buffers created from now on; existing ones keep their capacity.
    if (g_SmallBatch) g_MinBatchSize = 4096;
}

void FreeBatchBuffers() {
    VertexBuffer* vb = g_BatchBuffers;
    while (vb) {
        VertexBuffer* next = vb->next;
        vb->ReleaseDevice();
        delete vb;
        vb = next;
    }
    // These and the hints point into the freed list and have to be cleared before the next
    // AllocVerts.
    g_BatchBuffers = g_tail = g_current = nullptr;
    g_BatchBufferCount = 0;
    ForgetHints();
    CloseBatch();
}

void DrawVertexBuffer(int kind, int count, Texture* texture, VertexBuffer* buffer) {
    if (!buffer || count <= 0 || !buffer->buffer) return;
    // Keeps drawing order: vertices gathered earlier go out before this buffer, and pending render
    // states are flushed before it is drawn.
    GraphicsFlush();
    SetTexture(g_TextureStage, texture);
    DrawFrom(buffer, kind, count);
}

void BatchForgetTexture(Texture* texture) {
    // Null rather than kNoTexture: the open batch stays valid and is drawn untextured. It also
    // keeps a new texture at the same address from matching the old batch.
    if (g_texture == texture) g_texture = nullptr;
}

// Table fog (1) is preferred where the device offers both; 2 is vertex fog and 0 none.
int GetFogMode() {
    if (g_DeviceCaps.RasterCaps & D3DPRASTERCAPS_FOGTABLE) return 1;
    if (g_DeviceCaps.RasterCaps & D3DPRASTERCAPS_FOGVERTEX) return 2;
    return 0;
}

// ---- Matrices ----

void GetMatrix(int slot, D3DMATRIX* out) {
    if (slot >= 0 && slot < 3 && out) *out = g_matrices[slot];
}

void SetMatrix(int slot, const D3DMATRIX& matrix) {
    if (!g_pDevice || slot < 0 || slot > 2) return;
    // Waiting vertices were meant for the old matrix, so they are drawn before it is replaced.
    GraphicsFlush();
    g_matrices[slot] = matrix;
    if (slot == MATRIX_PROJECTION && g_HalfPixelOffset) {
        D3DVIEWPORT9 vp{};
        g_pDevice->GetViewport(&vp);
        // Clip space is 2 wide, so 1/width is half a pixel where w is 1: 0.00125 for a viewport of
        // 800. The shift goes left and up, lining texels up with Direct3D 9 pixel centres. A zero
        // size is skipped to avoid dividing by it.
        if (vp.Width) g_matrices[slot].m[3][0] -= 1.0f / float(vp.Width);
        if (vp.Height) g_matrices[slot].m[3][1] += 1.0f / float(vp.Height);
        g_PixelOffsetX = g_PixelOffsetY = 1.0f;
    }
    // Both products are rebuilt whichever slot changed, before the shader upload below. With row
    // vectors the world matrix comes first.
    Matrix_Multiply(&g_WorldView, g_matrices[MATRIX_WORLD], g_matrices[MATRIX_VIEW]);
    Matrix_Multiply(&g_WorldViewProjection, g_WorldView, g_matrices[MATRIX_PROJECTION]);
    // The order has to follow the MATRIX_VIEW, MATRIX_PROJECTION and MATRIX_WORLD values 0, 1 and
    // 2.
    static const D3DTRANSFORMSTATETYPE kinds[3] = {D3DTS_VIEW, D3DTS_PROJECTION, D3DTS_WORLD};
    g_pDevice->SetTransform(kinds[slot], &g_matrices[slot]);
    if (slot == MATRIX_PROJECTION) GR_3D_UpdateFogRange();
    if (slot == MATRIX_VIEW) GR_3D_ViewChanged();
    if (Shader_Current()) Shader_UploadMatrices();
}

}  // namespace Graphics

void GraphicsFlush() {
    if (g_kind >= 0) {
        ProfileScope section(PROFILE_GRAPHICS_FLUSH);
        if (g_current) {
            if (!g_scratchBatch) SetTexture(g_TextureStage, g_texture == kNoTexture ? nullptr : g_texture);
            DrawBatch(g_kind, int(g_current->used - g_current->batchStart));
            // Marks the buffer full, so the next batch has to go to another one; FrameEndBuffers
            // empties it again.
            if (g_SmallBatch) g_current->used = g_current->capacity;
        }
        CloseBatch();
    }
    // Comes after the draw, so the gathered vertices are drawn under the states they were written
    // for. It runs even when no batch was open.
    g_RenderStates.Flush();
}

bool GraphicsBatchOpen() { return g_kind >= 0; }

// ---- Matrix helpers ----

namespace {
constexpr float kDegToRad = 0.017453292f;

D3DVECTOR Cross(const D3DVECTOR& a, const D3DVECTOR& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Dot(const D3DVECTOR& a, const D3DVECTOR& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
}  // namespace

void Matrix_Multiply(D3DMATRIX* out, const D3DMATRIX& a, const D3DMATRIX& b) {
    // Built in a local, so out may be the same matrix as a or b.
    D3DMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    *out = r;
}

bool Vec3_Normalise(D3DVECTOR* v) { return Vec3_Normalised(v, *v); }

bool Vec3_Normalised(D3DVECTOR* out, const D3DVECTOR& v) {
    float length = std::sqrt(Dot(v, v));
    // Written as a negation so that NaN fails too. The finite test catches overflow: a component
    // of 1e20 squares past the float range and gives the zero vector.
    if (!(length > 0.0f) || !std::isfinite(length)) {
        *out = {0.0f, 0.0f, 0.0f};
        return false;
    }
    *out = {v.x / length, v.y / length, v.z / length};
    return true;
}

// With row vectors, 90 degrees takes (1, 0, 0) to (0, -1, 0). The X, Y and Z versions turn the
// opposite way to Matrix_RotationAxis about the same positive axis, so they are not
// interchangeable.
void Matrix_RotationZ(D3DMATRIX* out, float degrees) {
    float a = degrees * kDegToRad, c = std::cos(a), s = std::sin(a);
    *out = D3DMatrixIdentity();
    out->m[0][0] = c, out->m[0][1] = -s, out->m[1][0] = s, out->m[1][1] = c;
}

void Matrix_RotationY(D3DMATRIX* out, float degrees) {
    float a = degrees * kDegToRad, c = std::cos(a), s = std::sin(a);
    *out = D3DMatrixIdentity();
    out->m[0][0] = c, out->m[0][2] = s, out->m[2][0] = -s, out->m[2][2] = c;
}

void Matrix_RotationX(D3DMATRIX* out, float degrees) {
    float a = degrees * kDegToRad, c = std::cos(a), s = std::sin(a);
    *out = D3DMatrixIdentity();
    out->m[1][1] = c, out->m[1][2] = -s, out->m[2][1] = s, out->m[2][2] = c;
}

// The caller's axis is normalised in place. With a zero axis the result is the identity.
void Matrix_RotationAxis(D3DMATRIX* out, D3DVECTOR* axis, float degrees) {
    *out = D3DMatrixIdentity();
    // A zero axis names no rotation.
    if (!Vec3_Normalise(axis)) return;
    float a = degrees * kDegToRad, c = std::cos(a), s = std::sin(a), t = 1.0f - c;
    float x = axis->x, y = axis->y, z = axis->z;
    out->m[0][0] = c + t * x * x, out->m[0][1] = t * x * y + s * z, out->m[0][2] = t * x * z - s * y;
    out->m[1][0] = t * x * y - s * z, out->m[1][1] = c + t * y * y, out->m[1][2] = t * y * z + s * x;
    out->m[2][0] = t * x * z + s * y, out->m[2][1] = t * y * z - s * x, out->m[2][2] = c + t * z * z;
}

// Builds unit right, up and forward axes as columns; the last row holds the negated dot products
// with eye, which moves the eye to the origin.
void Matrix_LookAtLH(D3DMATRIX* out, const D3DVECTOR& eye, const D3DVECTOR& target, const D3DVECTOR& up) {
    D3DVECTOR z, x, y;
    // Eye on the target: look along +z; up along the view direction: take
    // whichever world axis is least parallel to it.
    if (!Vec3_Normalised(&z, {target.x - eye.x, target.y - eye.y, target.z - eye.z})) z = {0.0f, 0.0f, 1.0f};
    if (!Vec3_Normalised(&x, Cross(up, z))) {
        // Looking straight down, z is (0, -1, 0), so the world x axis is picked and x becomes (0,
        // 0, -1). Without a helper x would be zero and the matrix would flatten everything.
        D3DVECTOR helper = std::fabs(z.y) < 0.9f ? D3DVECTOR{0.0f, 1.0f, 0.0f} : D3DVECTOR{1.0f, 0.0f, 0.0f};
        Vec3_Normalised(&x, Cross(helper, z));
    }
    Vec3_Normalised(&y, Cross(z, x));
    *out = {{{x.x, y.x, z.x, 0.0f},
             {x.y, y.y, z.y, 0.0f},
             {x.z, y.z, z.z, 0.0f},
             {-Dot(x, eye), -Dot(y, eye), -Dot(z, eye), 1.0f}}};
}

// fov is the vertical angle in radians, unlike the degrees of the rotations. Depth runs from 0 at
// zn to 1 at zf: with 1 and 101, z = 101 gives 102.01 - 1.01 = 101, divided by w = 101. Equal
// planes would divide by zero.
void Matrix_PerspectiveFovLH(D3DMATRIX* out, float fov, float aspect, float zn, float zf) {
    float ys = 1.0f / std::tan(fov / 2.0f), xs = ys / aspect;
    *out = {};
    out->m[0][0] = xs, out->m[1][1] = ys, out->m[2][2] = zf / (zf - zn), out->m[2][3] = 1.0f;
    out->m[3][2] = -zn * zf / (zf - zn);
}

// width and height are the view's size at the near plane, so x = width / 2 at z = zn lands on the
// right edge.
void Matrix_PerspectiveLH(D3DMATRIX* out, float width, float height, float zn, float zf) {
    *out = {};
    out->m[0][0] = 2.0f * zn / width, out->m[1][1] = 2.0f * zn / height, out->m[2][2] = zf / (zf - zn);
    out->m[2][3] = 1.0f, out->m[3][2] = -zn * zf / (zf - zn);
}

// w stays 1, so size does not change with distance and depth is linear: a width of 640 puts x =
// 320 on the right edge.
void Matrix_OrthoLH(D3DMATRIX* out, float width, float height, float zn, float zf) {
    *out = {};
    out->m[0][0] = 2.0f / width, out->m[1][1] = 2.0f / height, out->m[2][2] = 1.0f / (zf - zn);
    out->m[3][2] = zn / (zn - zf), out->m[3][3] = 1.0f;
}
