// Vertex buffers that game code fills in a format of its own: the data grows as
// vertices are written, is drawn through the batch, or once frozen lives in a
// device vertex buffer of its own and is drawn from there.
//
// Main thread only.
#pragma once

#include <cstdint>

class VertexFormat;
struct VertexBuffer;

struct Buffer_Vertex {
    uint8_t* data = nullptr;  // memory-manager block, cleared when made
    uint32_t capacity = 0;    // bytes
    // Validating writers: the current vertex's start; fast writers: where the
    // next element goes.
    uint32_t offset = 0;
    uint32_t elementsWritten = 0;  // fast writers, in the current vertex
    uint32_t elementCount = 0;     // fast writers: of the format being written
    uint32_t mask = 0;             // validating writers: elements of the current vertex written
    uint32_t vertexCount = 0;
    bool frozen = false;
    VertexFormat* writing = nullptr;    // between vertex_begin and vertex_end
    VertexFormat* committed = nullptr;  // set by vertex_end
    VertexBuffer* device = nullptr;     // once frozen

    // Room for one more vertex of the format being written.
    void Reserve();
    // Room for bytes more at the write offset (fast writers).
    void ReserveBytes(uint32_t bytes);
    // The element of the format being written that takes the next value of this
    // usage and type (usage 0: any); -1 none, -2 all such written already.
    int FindElement(uint32_t usage, uint32_t type) const;
    // Moves the vertices into a device buffer of their own (none for no
    // vertices) and frees the data.
    void Freeze();
};

constexpr uint32_t VERTEX_BUFFER_MIN_SIZE = 256;

// The buffer table: slots, null where none (inline below: the fast writers
// look a buffer up on every element).
extern Buffer_Vertex** g_VertexBuffers;
extern int g_VertexBufferSlots;

// The buffer the fast writers last wrote to and the id value (as game code
// passed it) that named it: one vertex's writers, and vertex after vertex, name
// the same buffer, so the table is looked at once a run of writes. Emptied when
// that buffer is deleted (the slot may be reused); whether the buffer is still
// being written is asked on every use.
struct Buffer_VertexLast {
    double id;
    Buffer_Vertex* buffer;
};
extern Buffer_VertexLast g_VertexBufferLast;

// The first empty slot (the table grows to 32, then doubling); the id.
int Buffer_Vertex_Create(uint32_t size);
inline Buffer_Vertex* Buffer_Vertex_Get(int id) {
    return id >= 0 && id < g_VertexBufferSlots ? g_VertexBuffers[id] : nullptr;
}
bool Buffer_Vertex_Delete(int id);
// Draws the buffer's vertices with a primitive kind and a texture value (a
// texture id, -1 none, or a page-entry handle).
void Buffer_Vertex_Submit(Buffer_Vertex* buffer, int kind, int64_t texture);
// Device buffers of frozen buffers go (graphics shutdown); a later submit makes
// an empty one.
void Buffer_Vertex_ReleaseAll();
// Deletes every buffer (a new game; tests).
void Buffer_Vertex_FreeAll();

// The vertex colour of the writers: alpha x 255 truncated, 255 from 256 up, 0 below 0.
inline uint32_t VertexColour_ARGB(uint32_t colour, double alpha) {
    double scaled = alpha * 255.0;
    int a = scaled >= 256.0 ? 255 : scaled < 0.0 || scaled != scaled ? 0 : int(scaled);
    if (a > 255) a = 255;
    return uint32_t(a) << 24 | (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
}
