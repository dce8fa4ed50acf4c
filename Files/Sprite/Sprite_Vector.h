// The in-memory form of a vector sprite: its items (triangulated shapes and
// embedded bitmaps) and its timeline of frames, each a depth-ordered list of
// placed objects. Coordinates are in twentieths of a pixel (twips).
//
// The data is untrusted: the reader checks every count, index and block
// against what the bytes hold and refuses what does not fit.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "System/D3D9/D3D9.h"

constexpr float VECTOR_TWIPS = 0.05f;           // twips to pixels
constexpr uint32_t VECTOR_MESH_POINTS = 65536;  // points one mesh may have

enum VectorFillKind : int32_t { VFILL_NONE = 0, VFILL_SOLID = 1, VFILL_GRADIENT = 2, VFILL_BITMAP = 3 };
enum VectorItemType : int32_t { VITEM_EMPTY = 0, VITEM_SHAPE = 1, VITEM_BITMAP = 2 };

struct VectorStop {
    int32_t ratio;    // 0..255
    uint32_t colour;  // ARGB
};

struct VectorFill {
    int32_t kind = VFILL_NONE;
    uint32_t colour = 0;     // solid, ARGB
    int32_t gradientKind = 0;  // 0 linear, 1 radial
    float matrix[6] = {};    // shape point to gradient or bitmap space
    std::vector<VectorStop> stops;
    int32_t texture = -1;      // gradient texture
    int32_t fillMode = 0;      // bitmap: 0 and 2 repeat, others clamp
    int32_t bitmapId = 0;
    int32_t bitmapItem = -1;   // the item index of the bitmap
};

struct VectorMesh {
    int32_t fillStyle = -1, lineStyle = -1;
    std::vector<float> fillPoints;      // x, y pairs
    std::vector<uint16_t> fillTriangles;
    std::vector<float> linePoints;
    std::vector<uint16_t> lineTriangles;
    std::vector<uint16_t> fillFringeEdges;
    std::vector<float> fillFringeOffsets;
    std::vector<uint16_t> lineFringeEdges;
    std::vector<float> lineFringeOffsets;
};

struct VectorGroup {
    std::vector<VectorFill> fills;
    std::vector<uint32_t> lineColours;  // ARGB
    std::vector<VectorMesh> meshes;
};

struct VectorItem {
    int32_t type = VITEM_EMPTY;
    int32_t id = 0;
    std::vector<VectorGroup> groups;  // shape
    int32_t texture = -1;             // bitmap
    int32_t width = 0, height = 0;
};

struct VectorObject {
    bool draw = false;
    int32_t item = -1;
    int32_t depth = 0;
    int32_t clipDepth = 0;
    int32_t multiply[4] = {256, 256, 256, 256};  // red, green, blue, alpha (256 = 1.0)
    int32_t add[4] = {};
    D3DMATRIX matrix;  // item twips to sprite twips, row vectors
};

struct VectorFrame {
    float left = 0, right = 0, top = 0, bottom = 0;  // pixels
    std::vector<VectorObject> objects;
};

struct VectorTimeline {
    uint32_t kept = 0;
    float left = 0, right = 0, top = 0, bottom = 0;  // pixels
    int32_t maskCount = 0, maskWidth = 0, maskHeight = 0;
    std::vector<VectorFrame> frames;
};

struct VectorItems {
    std::vector<VectorItem> items;
};

// What a read found: the items and timeline, and the run-length masks (pointers
// into the data).
struct VectorData {
    VectorItems* items = nullptr;
    VectorTimeline* timeline = nullptr;
    std::vector<const uint8_t*> masks;
    std::vector<uint32_t> maskLengths;
};

// Reads the vector layout of size bytes; false (nothing kept) when it does not
// hold together. Textures of gradients and bitmaps are made as it reads.
bool Vector_Read(const uint8_t* data, size_t size, VectorData* out);
// Frees what a read made, textures included.
void Vector_Free(VectorItems* items, VectorTimeline* timeline);

uint32_t VectorGradient_ColourAt(const VectorFill& fill, int ratio);
// The gradient's pixels: 256 x 1 (linear) or 64 x 64 (radial); false for another kind.
bool VectorGradient_Pixels(const VectorFill& fill, std::vector<uint32_t>* pixels, int* width, int* height);
void VectorGradient_CreateTexture(VectorFill* fill);
// Decodes one bitmap item's blocks (ARGB pixels into *pixels); false when they
// do not make an image.
bool Vector_DecodeBitmap(int kind, int width, int height, const uint8_t* block1, uint32_t size1,
                         const uint8_t* block2, uint32_t size2, const uint8_t* block3, uint32_t size3,
                         const uint8_t* tables, uint32_t tablesSize, std::vector<uint32_t>* pixels, int* outWidth,
                         int* outHeight);
// Fills width x height bytes from run-length data: each byte b gives (b & 0x7F) + 1
// pixels of value b >> 7. False when a run would pass the end or the runs end early.
bool Vector_DecodeMask(const uint8_t* runs, uint32_t length, uint8_t* out, uint64_t pixels);
