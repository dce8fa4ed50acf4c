// Vertex layouts that games describe; a format handle (0x1000000 + index) is
// accepted by the batcher wherever a fixed layout is.
#pragma once

#include <cstdint>

#include "System/D3D9/D3D9.h"

struct VertexFormatElement {
    uint32_t offset;
    uint32_t type;   // 1..4 floats, 5 colour, 6 four unsigned bytes
    uint32_t usage;  // 1 position, 2 colour, 3 normal, 4 texture coordinate, ... 14 sample
    uint32_t bit;
};

class VertexFormat {
public:
    ~VertexFormat();
    void AddElement(uint32_t type, uint32_t usage, uint32_t bit);
    // Makes the device declaration of the elements (nothing without a device).
    void CreateDeclaration();

    uint32_t handle = 0;
    int elementCount = 0;
    VertexFormatElement* elements = nullptr;  // memory-manager block
    IDirect3DVertexDeclaration9* declaration = nullptr;
    uint32_t mask = 0;
    uint32_t stride = 0;
};

// Size in bytes of an element type (0 outside 1..6).
uint32_t VertexFormat_TypeSize(uint32_t type);
// Appends the format to the table and gives it its handle.
uint32_t VertexFormat_Add(VertexFormat* format);
VertexFormat* VertexFormat_Get(uint32_t handle);
void VertexFormat_FreeAll();
