/*
 * Builds vertex layouts element by element and keeps them in a growing table that turns a handle
 * back into its layout. Elements are collected first, each placed right behind the one before;
 * CreateDeclaration then translates them for Direct3D 9, and the table hands out the handle. A
 * declaration is a snapshot: elements added later reach the device only when it is made again. The
 * table owns what is stored in it and deletes the layouts when it is emptied.
 */
#include "Files/Graphics/Graphics_VertexFormat.h"

#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Platform/MemoryManager.h"

namespace {

VertexFormat** g_formats = nullptr;
int g_formatCount = 0;

uint8_t DeclType(uint32_t type) {
    static const uint8_t types[] = {D3DDECLTYPE_UNUSED, D3DDECLTYPE_FLOAT1,   D3DDECLTYPE_FLOAT2,
                                    D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4,   D3DDECLTYPE_D3DCOLOR,
                                    D3DDECLTYPE_UBYTE4};
    return type <= 6 ? types[type] : uint8_t(D3DDECLTYPE_UNUSED);
}

// Usages 7 and 8 both become TANGENT and so share one run of usage indices in CreateDeclaration.
// Values outside 1..14 become POSITION.
uint8_t DeclUsage(uint32_t usage) {
    static const uint8_t usages[] = {0,
                                     D3DDECLUSAGE_POSITION,
                                     D3DDECLUSAGE_COLOR,
                                     D3DDECLUSAGE_NORMAL,
                                     D3DDECLUSAGE_TEXCOORD,
                                     D3DDECLUSAGE_BLENDWEIGHT,
                                     D3DDECLUSAGE_BLENDINDICES,
                                     D3DDECLUSAGE_TANGENT,
                                     D3DDECLUSAGE_TANGENT,
                                     D3DDECLUSAGE_BINORMAL,
                                     D3DDECLUSAGE_TESSFACTOR,
                                     D3DDECLUSAGE_POSITIONT,
                                     D3DDECLUSAGE_FOG,
                                     D3DDECLUSAGE_DEPTH,
                                     D3DDECLUSAGE_SAMPLE};
    return usage >= 1 && usage <= 14 ? usages[usage] : uint8_t(D3DDECLUSAGE_POSITION);
}

}  // namespace

uint32_t VertexFormat_TypeSize(uint32_t type) {
    static const uint32_t sizes[] = {0, 4, 8, 12, 16, 4, 4};
    return type <= 6 ? sizes[type] : 0;
}

VertexFormat::~VertexFormat() {
    if (declaration) declaration->Release();
    MemMgr_Free(elements);
}

void VertexFormat::AddElement(uint32_t type, uint32_t usage, uint32_t bit) {
    uint32_t offset = 0;
    // The new element starts where the sizes so far end: after type 3 (12 bytes) and type 5 (4
    // bytes), a type 2 element gets offset 16 and the stride becomes 24.
    for (int i = 0; i < elementCount; ++i) offset += VertexFormat_TypeSize(elements[i].type);
    MemoryManager::ResizeStored(&elements, sizeof(VertexFormatElement) * size_t(elementCount + 1), __FILE__,
                                __LINE__);
    elements[elementCount++] = {offset, type, usage, bit};
    mask |= bit;
    stride = offset + VertexFormat_TypeSize(type);
}

void VertexFormat::CreateDeclaration() {
    if (!Graphics::g_pDevice) return;
    if (declaration) declaration->Release(), declaration = nullptr;
    D3DVERTEXELEMENT9 decl[D3D9_MAX_DECL_ELEMENTS];
    int n = 0;
    // One place stays free for the end marker; elements beyond the limit are left out.
    for (int i = 0; i < elementCount && n < int(D3D9_MAX_DECL_ELEMENTS) - 1; ++i) {
        uint8_t usage = DeclUsage(elements[i].usage);
        uint8_t index = 0;  // the how-many-th element of this usage
        // Translated usages are compared, not the raw ones, so usages that share a device usage
        // still get different indices.
        for (int j = 0; j < i; ++j) index += DeclUsage(elements[j].usage) == usage;
        decl[n++] = {0, uint16_t(elements[i].offset), DeclType(elements[i].type), D3DDECLMETHOD_DEFAULT, usage, index};
    }
    decl[n] = D3DDECL_END;
    Graphics::g_pDevice->CreateVertexDeclaration(decl, &declaration);
}

uint32_t VertexFormat_Add(VertexFormat* format) {
    MemoryManager::ResizeStored(&g_formats, sizeof(VertexFormat*) * size_t(g_formatCount + 1), __FILE__, __LINE__);
    g_formats[g_formatCount] = format;
    format->handle = uint32_t(g_formatCount++) | VERTEX_FORMAT_HANDLE;
    return format->handle;
}

VertexFormat* VertexFormat_Get(uint32_t handle) {
    if (handle < VERTEX_FORMAT_HANDLE) return nullptr;
    // Handle 0x1000002 gives index 2; an index past the end of the table yields null.
    uint32_t index = handle & ~VERTEX_FORMAT_HANDLE;
    return index < uint32_t(g_formatCount) ? g_formats[index] : nullptr;
}

void VertexFormat_FreeAll() {
    for (int i = 0; i < g_formatCount; ++i) {
        VertexFormat* f = g_formats[i];
        if (!f) continue;
        // One layout may stand in several slots: all of them are cleared before the delete, so it
        // is deleted once.
        for (int j = i; j < g_formatCount; ++j)
            if (g_formats[j] == f) g_formats[j] = nullptr;
        delete f;
    }
    MemMgr_Free(g_formats);
    g_formats = nullptr;
    g_formatCount = 0;
}
