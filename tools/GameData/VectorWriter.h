// Writes the vector-sprite layout (a SPRT record's kind-1 body, or a ".zrs"
// file) from a description: shape and bitmap items, a timeline of frames of
// placed objects, and run-length masks. Coordinates are in twips (1/20 pixel).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace GameData {

struct VectorStopDef {
    uint32_t ratio;
    uint8_t r, g, b, a;
};

struct VectorFillDef {
    int32_t kind = 1;  // 1 solid, 2 gradient, 3 bitmap, other: empty
    uint8_t r = 0, g = 0, b = 0, a = 255;  // solid
    int32_t gradientKind = 0;              // 0 linear, 1 radial
    float matrix[6] = {1, 0, 0, 0, 1, 0};  // gradient or bitmap: shape point to its space
    std::vector<VectorStopDef> stops;
    int32_t fillMode = 0;  // bitmap
    int32_t bitmapId = 0;
};

struct VectorMeshDef {
    int32_t fillStyle = -1, lineStyle = -1;
    std::vector<float> fillPoints;  // x, y pairs
    std::vector<uint32_t> fillTriangles;
    std::vector<float> linePoints;
    std::vector<uint32_t> lineTriangles;
    std::vector<uint32_t> fillFringeEdges;  // pairs
    std::vector<float> fillFringeOffsets;   // one x, y pair per fill point
    std::vector<uint32_t> lineFringeEdges;
    std::vector<float> lineFringeOffsets;
};

struct VectorGroupDef {
    std::vector<VectorFillDef> fills;
    std::vector<uint32_t> lineColours;  // bytes red, green, blue, alpha from the low byte up
    std::vector<VectorMeshDef> meshes;
};

struct VectorItemDef {
    int32_t type = 1;  // 1 shape, 2 bitmap, other: an empty record
    int32_t id = 0;
    std::vector<VectorGroupDef> groups;
    // Bitmap: data kind 0..9, size and the three blocks.
    int32_t dataKind = 6;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> block1, block2, block3;
};

struct VectorObjectDef {
    uint32_t draw = 1;
    int32_t item = 0;
    int32_t depth = 1;
    int32_t clipDepth = 0;
    int32_t multiply[4] = {256, 256, 256, 256};
    int32_t add[4] = {0, 0, 0, 0};
    float matrix[6] = {1, 0, 0, 0, 1, 0};  // item point to sprite twips
};

struct VectorFrameDef {
    float left = 0, right = 0, top = 0, bottom = 0;  // twips
    std::vector<VectorObjectDef> objects;
};

struct VectorSpriteDef {
    // Version 4 writes the short header (no JPEG tables, no fringe counts);
    // above it the long header with the tables and the version word.
    int32_t version = 6;
    std::vector<uint8_t> jpegTables;
    std::vector<VectorItemDef> items;
    float left = 0, right = 0, top = 0, bottom = 0;  // twips
    std::vector<VectorFrameDef> frames;
    int32_t maskWidth = 0, maskHeight = 0;
    std::vector<std::vector<uint8_t>> masks;  // run-length bytes
};

std::vector<uint8_t> BuildVectorSprite(const VectorSpriteDef& sprite);

// Run-length bytes of a mask (one byte per pixel, nonzero solid).
std::vector<uint8_t> VectorMaskRuns(const std::vector<uint8_t>& pixels);

// A shape of one solid rectangle (two triangles, fringe edges along its four
// sides with offsets pointing outward) in twips.
VectorItemDef VectorRectangle(int32_t id, float left, float top, float right, float bottom, uint8_t r, uint8_t g,
                              uint8_t b, uint8_t a = 255);

}  // namespace GameData
