/*
 * Holds vertex data built up in memory and drawn on request, each buffer addressed by its index in
 * a table of pointers. Room is reserved at the write offset using the format being written, while
 * drawing uses the committed format and vertex count. Until a buffer is frozen, each submit copies
 * its vertices into the batch; freezing moves them to a device buffer and drops the memory copy,
 * and submits then draw from the device buffer.
 */
#include "Files/Graphics/Graphics_VertexBuffer.h"

#include <cstring>
#include <limits>

#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Platform/MemoryManager.h"

Buffer_Vertex** g_VertexBuffers = nullptr;
int g_VertexBufferSlots = 0;
// NaN: equal to no id.
Buffer_VertexLast g_VertexBufferLast = {std::numeric_limits<double>::quiet_NaN(), nullptr};

namespace {

// Grows by half plus stride, so capacity 100 with stride 24 becomes 174. The sum is made in 64
// bits so that it cannot wrap before it is capped, and the added bytes are zeroed.
void Grow(Buffer_Vertex* b, uint32_t stride) {
    uint64_t grown = uint64_t(b->capacity) + b->capacity / 2 + stride;
    if (grown > 0xFFFFFFF0u) grown = 0xFFFFFFF0u;
    MemoryManager::ResizeStored(&b->data, size_t(grown), __FILE__, __LINE__);
    memset(b->data + b->capacity, 0, size_t(grown - b->capacity));
    b->capacity = uint32_t(grown);
}

// The device texture of a texture value; null for -1 and for values that name nothing.
Texture* TextureOf(int64_t value) {
    // Small values are texture slots; larger ones are handles of page entries, whose texture field
    // gives the slot. A handle whose entry was forgotten yields null.
    if (value >= 0 && value <= TEXTURE_ID_LIMIT) return GR_Texture_GetDeviceTexture(int(value));
    TexturePageEntry* entry = value > TEXTURE_ID_LIMIT ? GR_Texture_EntryFromHandle(value) : nullptr;
    return entry ? GR_Texture_GetDeviceTexture(entry->texture) : nullptr;
}

}  // namespace

// Makes room for one whole vertex at the offset. Without a format being written the stride counts
// as 0.
void Buffer_Vertex::Reserve() {
    uint32_t stride = writing ? writing->stride : 0;
    if (uint64_t(offset) + stride > capacity) Grow(this, stride);
}

void Buffer_Vertex::ReserveBytes(uint32_t bytes) {
    uint32_t stride = writing ? writing->stride : 0;
    // At the largest size the data can have, growing stops and the bytes do not fit.
    while (uint64_t(offset) + bytes > capacity && capacity < 0xFFFFFFF0u) Grow(this, stride > bytes ? stride : bytes);
}

// Returns the first element of this type whose bit is not yet in mask, so repeated elements are
// filled in format order. Usage 0 matches any usage. The result is -2 when every match is already
// set, and -1 when nothing matches or no format is being written.
int Buffer_Vertex::FindElement(uint32_t usage, uint32_t type) const {
    if (!writing) return -1;
    bool any = false;
    for (int i = 0; i < writing->elementCount; ++i) {
        const VertexFormatElement& e = writing->elements[i];
        if (e.type != type || (usage != 0 && e.usage != usage)) continue;
        any = true;
        if (!(mask & e.bit)) return i;
    }
    return any ? -2 : -1;
}

void Buffer_Vertex::Freeze() {
    uint32_t stride = committed ? committed->stride : 0;
    if (vertexCount > 0 && stride > 0 && Graphics::g_pDevice) {
        VertexBuffer* vb = new VertexBuffer;
        vb->Create(committed->handle, vertexCount, 0);
        if (!vb->buffer) {
            delete vb;
            // Leaves the buffer unfrozen with its data intact, so it can still be submitted
            // through the batch.
            return;
        }
        uint64_t bytes = uint64_t(vertexCount) * stride;
        // Keeps Fill from reading past the end of data.
        if (bytes > capacity) bytes = capacity;
        vb->Fill(data, uint32_t(bytes));
        device = vb;
    }
    frozen = true;
    MemMgr_Free(data);
    data = nullptr;
    capacity = 0;
}

// Takes the lowest empty slot, so the id of a deleted buffer is handed out again. A full table
// doubles, starting at 32, and the first added slot is used.
int Buffer_Vertex_Create(uint32_t size) {
    int id = -1;
    for (int i = 0; i < g_VertexBufferSlots && id < 0; ++i)
        if (!g_VertexBuffers[i]) id = i;
    if (id < 0) {
        int slots = g_VertexBufferSlots == 0 ? 32 : g_VertexBufferSlots * 2;
        MemoryManager::ResizeStored(&g_VertexBuffers, sizeof(Buffer_Vertex*) * size_t(slots), __FILE__, __LINE__);
        for (int i = g_VertexBufferSlots; i < slots; ++i) g_VertexBuffers[i] = nullptr;
        id = g_VertexBufferSlots;
        g_VertexBufferSlots = slots;
    }
    Buffer_Vertex* b = new Buffer_Vertex;
    b->data = static_cast<uint8_t*>(MemMgr_Alloc(size ? size : 1));
    // Stays 0 for a size of 0 although one byte was allocated, so the first reservation grows the
    // block.
    b->capacity = size;
    g_VertexBuffers[id] = b;
    return id;
}

bool Buffer_Vertex_Delete(int id) {
    Buffer_Vertex* b = Buffer_Vertex_Get(id);
    if (!b) return false;
    if (b->device) {
        b->device->ReleaseDevice();
        delete b->device;
    }
    MemMgr_Free(b->data);
    // The remembered buffer is about to be freed, and its id may soon name another one.
    if (g_VertexBufferLast.buffer == b) g_VertexBufferLast = {std::numeric_limits<double>::quiet_NaN(), nullptr};
    delete b;
    g_VertexBuffers[id] = nullptr;
    return true;
}

void Buffer_Vertex_Submit(Buffer_Vertex* b, int kind, int64_t texture) {
    VertexFormat* format = b ? b->committed : nullptr;
    if (!format || format->stride == 0 || b->vertexCount == 0) return;
    Texture* t = TextureOf(texture);
    if (b->frozen) {
        if (!b->device) {
            if (!Graphics::g_pDevice) return;
            VertexBuffer* vb = new VertexBuffer;
            vb->Create(format->handle, b->vertexCount, 0);
            if (!vb->buffer) {
                delete vb;
                return;
            }
            b->device = vb;
        }
        Graphics::DrawVertexBuffer(kind, int(b->vertexCount), t, b->device);
        return;
    }
    // Whole vertices only: a half-written one at the end stays behind.
    uint64_t bytes = uint64_t(b->vertexCount) * format->stride;
    // Draws nothing rather than copying past the end of data.
    if (bytes > b->capacity) return;
    uint8_t* p = Graphics::AllocVerts(kind, t, format->handle, int(b->vertexCount));
    if (p) memcpy(p, b->data, size_t(bytes));
}

void Buffer_Vertex_ReleaseAll() {
    for (int i = 0; i < g_VertexBufferSlots; ++i) {
        Buffer_Vertex* b = g_VertexBuffers[i];
        if (!b || !b->device) continue;
        b->device->ReleaseDevice();
        delete b->device;
        // Ids stay valid here; clearing the pointer keeps a later delete from releasing the device
        // buffer twice.
        b->device = nullptr;
    }
}

void Buffer_Vertex_FreeAll() {
    // Buffers go before the table, because deleting one still writes to its slot.
    for (int i = 0; i < g_VertexBufferSlots; ++i) Buffer_Vertex_Delete(i);
    MemMgr_Free(g_VertexBuffers);
    g_VertexBuffers = nullptr;
    g_VertexBufferSlots = 0;
}
