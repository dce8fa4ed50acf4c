// The vertex batcher: writers ask for room for n vertices of a primitive kind,
// texture and layout and write straight into a locked device vertex buffer;
// the batch is drawn with one device call when anything it depends on changes.
// Also the device's transform matrices.
#pragma once

#include <cstdint>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "System/D3D9/D3D9.h"

class Texture;

struct VertexPosColour {  // 16 bytes, layout code 0x42
    float x, y, z;
    uint32_t colour;
};
struct VertexPosColourTex {  // 24 bytes, layout code 0x142
    float x, y, z;
    uint32_t colour;
    float u, v;
};
struct VertexPosNormalColourTex {  // 36 bytes, layout code 0x152
    float x, y, z;
    float nx, ny, nz;
    uint32_t colour;
    float u, v;
};

constexpr uint32_t LAYOUT_POS_COLOUR = 0x42;
constexpr uint32_t LAYOUT_POS_COLOUR_TEX = 0x142;
constexpr uint32_t LAYOUT_POS_NORMAL_COLOUR_TEX = 0x152;
constexpr uint32_t VERTEX_FORMAT_HANDLE = 0x1000000;

// PrimitiveKind
constexpr int PRIM_POINTLIST = 1, PRIM_LINELIST = 2, PRIM_LINESTRIP = 3, PRIM_TRIANGLELIST = 4,
              PRIM_TRIANGLESTRIP = 5, PRIM_TRIANGLEFAN = 6;

constexpr uint32_t VB_LOCKED = 1;
constexpr uint32_t VB_DYNAMIC = 2;
constexpr uint32_t VB_USED = 4;  // locked since the last frame end

struct VertexBuffer {
    VertexBuffer* prev = nullptr;
    VertexBuffer* next = nullptr;
    uint32_t flags = 0;
    IDirect3DVertexBuffer9* buffer = nullptr;
    uint32_t layout = 0;
    uint32_t vertexSize = 0;
    uint32_t batchStart = 0;
    uint32_t used = 0;
    uint32_t capacity = 0;
    uint8_t* lockPointer = nullptr;
    int64_t lastResetFrame = 0;

    // User buffers: flag bit 1 asks for a dynamic buffer.
    void Create(uint32_t layout, uint32_t count, uint32_t createFlags);
    void Lock();
    void Unlock();
    void Fill(const void* bytes, uint32_t count);
    void ReleaseDevice();
};

namespace Graphics {

uint8_t* AllocVerts(int kind, Texture* texture, uint32_t layout, int count);
// Room for up to `most` items of `each` vertices: the first as AllocVerts gives
// it, then as many more as the open batch's buffer holds, which are the ones
// AllocVerts would have given one by one. *granted is how many; the room of
// those not written goes back with ReturnVerts before anything else is drawn.
uint8_t* AllocVertsRun(int kind, Texture* texture, uint32_t layout, int each, int most, int* granted);
void DrawBatch(int kind, int count);
void ReturnVerts(int count);
int GetMaxBatchVerts(int unused);
void FrameEndBuffers();
VertexBuffer* CreateBatchBuffer(uint32_t layout, uint32_t count);
VertexBuffer* FindBatchBuffer(uint32_t count, uint32_t layout);
void FreeBatchBuffers();
void DrawVertexBuffer(int kind, int count, Texture* texture, VertexBuffer* buffer);
uint32_t GetVertexSize(uint32_t layout);
// The freed texture is no longer the batch's.
void BatchForgetTexture(Texture* texture);
int GetFogMode();

// Batcher state that the debug overlay and tests read.
extern VertexBuffer* g_BatchBuffers;  // list head
extern int g_BatchBufferCount;
extern int64_t g_FrameNumber;
extern uint32_t g_MinBatchSize;
extern int g_BatchCount;  // batches drawn
extern int g_TextureStage;  // the stage the batch binds its texture to

// ---- Matrices ----
constexpr int MATRIX_VIEW = 0, MATRIX_PROJECTION = 1, MATRIX_WORLD = 2;
void GetMatrix(int slot, D3DMATRIX* out);
void SetMatrix(int slot, const D3DMATRIX& matrix);
extern bool g_HalfPixelOffset;      // set by the front layer
extern float g_PixelOffsetX, g_PixelOffsetY;
extern D3DMATRIX g_WorldView, g_WorldViewProjection;

// Asked for, for writing, while the quad at v is written: the lines of the
// quads a few on into the first-level cache, and those of the quads further
// on into the second. A batch buffer is seldom still in either, and a run of
// quads written one after another would wait on each line in turn; asked for
// only a few quads ahead, the lines from further out still arrived late and
// the requests queued behind one another.
inline void PrefetchQuadsAhead(const VertexPosColourTex* v) {
    constexpr int kQuad = 6 * int(sizeof(VertexPosColourTex));
    const char* near = reinterpret_cast<const char*>(v) + 4 * kQuad;
    __builtin_prefetch(near, 1, 3);
    __builtin_prefetch(near + 64, 1, 3);
    __builtin_prefetch(near + 128, 1, 3);
    const char* far = reinterpret_cast<const char*>(v) + 12 * kQuad;
    __builtin_prefetch(far, 1, 2);
    __builtin_prefetch(far + 64, 1, 2);
    __builtin_prefetch(far + 128, 1, 2);
}

// Quads of six vertices (two triangles) written one after another, the batch's
// room for a run of them taken at once: the batches and the vertices are those
// of one AllocVerts a quad. The room not written is given back by Finish (or
// when the run goes), which must come before anything else is drawn.
class QuadRun {
public:
    QuadRun() = default;
    QuadRun(const QuadRun&) = delete;
    QuadRun& operator=(const QuadRun&) = delete;
    ~QuadRun() { Finish(); }

    // Room for one quad of the texture; `left` is how many at most are still
    // to come, this one included.
    VertexPosColourTex* Next(Texture* texture, int left) {
        return NextCounted(texture, [left] { return left; });
    }
    // Next for a loop where working out `left` costs something at every quad:
    // `left()` gives it, asked for only where more room is taken.
    template <class Left>
    VertexPosColourTex* NextCounted(Texture* texture, const Left& left) {
        if (m_room == 0 || texture != m_texture) Open(texture, left());
        --m_room;
        VertexPosColourTex* v = m_next;
        m_next += 6;
        PrefetchQuadsAhead(v);
        return v;
    }
    void Finish() {
        if (m_room > 0) ReturnVerts(m_room * 6);
        m_room = 0;
        m_texture = nullptr;
    }

private:
    void Open(Texture* texture, int left);

    VertexPosColourTex* m_next = nullptr;
    int m_room = 0;
    Texture* m_texture = nullptr;
};

#ifdef __SSE2__
// Quads of one texture frame written one after another: the depth and the
// texture corners are the same in every quad, so the lanes that hold them are
// laid out once and each quad is its corners and one colour, in nine 16-byte
// stores in address order (the vertices of GR_PutQuad without corner numbers:
// top-left, top-right, bottom-right, bottom-right, bottom-left, top-left).
class QuadLanes {
public:
    QuadLanes(float z, float u0, float v0, float u1, float v1)
        : m_z(_mm_set_ss(z)),
          m_uv00(_mm_setr_ps(u0, v0, 0.0f, 0.0f)),
          m_uv11(_mm_setr_ps(u1, v1, 0.0f, 0.0f)),
          m_uv01(_mm_setr_ps(u0, v1, 0.0f, 0.0f)),
          m_zcuv10(_mm_setr_ps(0.0f, 0.0f, u1, v0)),
          m_zcuv11(_mm_setr_ps(0.0f, 0.0f, u1, v1)),
          m_zcuv00(_mm_setr_ps(0.0f, 0.0f, u0, v0)),
          m_high(_mm_castsi128_ps(_mm_setr_epi32(0, 0, -1, -1))) {}

    // xy01: x0 y0 x1 y1, xy23: x2 y2 x3 y3 (corners top-left, top-right,
    // bottom-right, bottom-left); colour a device colour.
    void Put(VertexPosColourTex* v, __m128 xy01, __m128 xy23, uint32_t colour) const {
        static_assert(sizeof(VertexPosColourTex) == 24, "six floats a vertex");
        // z c 0 0: the high lanes are clear, so ORing in a constant's high lanes places them.
        const __m128 zc = _mm_unpacklo_ps(m_z, _mm_castsi128_ps(_mm_cvtsi32_si128(int(colour))));
        float* f = reinterpret_cast<float*>(v);
        _mm_storeu_ps(f + 0, _mm_movelh_ps(xy01, zc));                           // x0 y0 z c
        _mm_storeu_ps(f + 4, _mm_or_ps(_mm_and_ps(xy01, m_high), m_uv00));      // u0 v0 x1 y1
        _mm_storeu_ps(f + 8, _mm_or_ps(zc, m_zcuv10));                           // z c u1 v0
        _mm_storeu_ps(f + 12, _mm_movelh_ps(xy23, zc));                          // x2 y2 z c
        _mm_storeu_ps(f + 16, _mm_movelh_ps(m_uv11, xy23));                      // u1 v1 x2 y2
        _mm_storeu_ps(f + 20, _mm_or_ps(zc, m_zcuv11));                          // z c u1 v1
        _mm_storeu_ps(f + 24, _mm_shuffle_ps(xy23, zc, _MM_SHUFFLE(1, 0, 3, 2)));  // x3 y3 z c
        _mm_storeu_ps(f + 28, _mm_movelh_ps(m_uv01, xy01));                      // u0 v1 x0 y0
        _mm_storeu_ps(f + 32, _mm_or_ps(zc, m_zcuv00));                          // z c u0 v0
    }

private:
    __m128 m_z, m_uv00, m_uv11, m_uv01, m_zcuv10, m_zcuv11, m_zcuv00, m_high;
};
#endif

}  // namespace Graphics

void GraphicsFlush();
// Whether vertices wait in an open batch (GraphicsFlush would draw them).
bool GraphicsBatchOpen();

// ---- Matrix helpers (row vectors, left-handed, degrees) ----
void Matrix_Multiply(D3DMATRIX* out, const D3DMATRIX& a, const D3DMATRIX& b);
void Matrix_RotationAxis(D3DMATRIX* out, D3DVECTOR* axis, float degrees);
void Matrix_RotationX(D3DMATRIX* out, float degrees);
void Matrix_RotationY(D3DMATRIX* out, float degrees);
void Matrix_RotationZ(D3DMATRIX* out, float degrees);
void Matrix_LookAtLH(D3DMATRIX* out, const D3DVECTOR& eye, const D3DVECTOR& target, const D3DVECTOR& up);
void Matrix_PerspectiveFovLH(D3DMATRIX* out, float fov, float aspect, float zn, float zf);
void Matrix_PerspectiveLH(D3DMATRIX* out, float width, float height, float zn, float zf);
void Matrix_OrthoLH(D3DMATRIX* out, float width, float height, float zn, float zf);
// Divide by the length; a zero vector stays zero (false).
bool Vec3_Normalise(D3DVECTOR* v);
bool Vec3_Normalised(D3DVECTOR* out, const D3DVECTOR& v);
