/*
 * Serialises a sprite description into one growing byte buffer in a single forward pass, with no
 * offsets to go back and fill in. The order of the writes is the layout: header and JPEG tables,
 * items, timeline frames, then masks, with counts ahead of the data they measure. The version
 * decides the header form and whether fringe counts and fringe data appear. The mask and rectangle
 * helpers prepare parts of a description for the caller; the builder does not call them, so masks
 * must already be run-length coded when they reach it.
 */
#include "tools/GameData/VectorWriter.h"

#include <cstring>

namespace GameData {

namespace {

struct Out {
    std::vector<uint8_t> bytes;
    // Writes the low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
    // Signed fields are cast by the callers, so -1 goes out as four FF bytes.
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void F32(float f) {
        // Copies the bit pattern instead of converting the value, so 1.0f goes through U32 as
        // 0x3F800000.
        uint32_t v;
        memcpy(&v, &f, 4);
        U32(v);
    }
    void Colour(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        bytes.push_back(r), bytes.push_back(g), bytes.push_back(b), bytes.push_back(a);
    }
    // Rounds the buffer up to a multiple of four: 18 bytes become 20, and 20 stay 20. It has to
    // follow raw byte blocks so that the next words are aligned again.
    void Pad() {
        while (bytes.size() % 4) bytes.push_back(0);
    }
};

}  // namespace

std::vector<uint8_t> BuildVectorSprite(const VectorSpriteDef& s) {
    Out o;
    if (s.version <= 4 && s.jpegTables.empty()) {
        o.U32(0);
    } else {
        // The top bit tells this header from the single zero word above. Version 6 with 10 table
        // bytes gives 0x8000000A, then 6, the 10 bytes and 2 of padding. Version 4 also comes here
        // when it has tables.
        o.U32(0x80000000u | uint32_t(s.jpegTables.size()));
        o.U32(uint32_t(s.version));
    }
    o.bytes.insert(o.bytes.end(), s.jpegTables.begin(), s.jpegTables.end());
    o.Pad();
    o.U32(uint32_t(s.items.size()));
    for (const VectorItemDef& item : s.items) {
        o.U32(uint32_t(item.type));
        o.U32(uint32_t(item.id));
        if (item.type == 1) {
            for (int i = 0; i < 4; ++i) o.U32(0);
            o.U32(uint32_t(item.groups.size()));
            for (const VectorGroupDef& g : item.groups) {
                o.U32(uint32_t(g.fills.size()));
                o.U32(uint32_t(g.lineColours.size()));
                o.U32(uint32_t(g.meshes.size()));
                for (const VectorFillDef& f : g.fills) {
                    o.U32(uint32_t(f.kind));
                    if (f.kind == 1) {
                        o.Colour(f.r, f.g, f.b, f.a);
                    } else if (f.kind == 2) {
                        o.U32(uint32_t(f.gradientKind));
                        for (float v : f.matrix) o.F32(v);
                        for (int i = 0; i < 3; ++i) o.U32(0);
                        o.U32(uint32_t(f.stops.size()));
                        for (const VectorStopDef& st : f.stops) {
                            o.U32(st.ratio);
                            o.Colour(st.r, st.g, st.b, st.a);
                        }
                    } else if (f.kind == 3) {
                        o.U32(uint32_t(f.fillMode));
                        o.U32(uint32_t(f.bitmapId));
                        for (float v : f.matrix) o.F32(v);
                        for (int i = 0; i < 3; ++i) o.U32(0);
                    }
                }
                for (uint32_t c : g.lineColours) o.U32(c);
                for (const VectorMeshDef& m : g.meshes) {
                    o.U32(0);
                    o.U32(uint32_t(m.fillStyle));
                    o.U32(uint32_t(m.lineStyle));
                    // Counts are in points, triangles or pairs, while the loops below write the
                    // whole vectors: 8 floats count as 4 points. Lengths must be exact multiples,
                    // or the counts and the data disagree.
                    o.U32(uint32_t(m.fillPoints.size() / 2));
                    o.U32(0);
                    o.U32(uint32_t(m.fillTriangles.size() / 3));
                    o.U32(uint32_t(m.linePoints.size() / 2));
                    o.U32(uint32_t(m.lineTriangles.size() / 3));
                    if (s.version >= 5) {
                        o.U32(uint32_t(m.fillFringeEdges.size() / 2));
                        o.U32(uint32_t(m.fillFringeOffsets.size() / 2));
                    }
                    if (s.version >= 6) {
                        o.U32(uint32_t(m.lineFringeEdges.size() / 2));
                        o.U32(uint32_t(m.lineFringeOffsets.size() / 2));
                    }
                    for (float v : m.fillPoints) o.F32(v);
                    for (uint32_t v : m.fillTriangles) o.U32(v);
                    for (float v : m.linePoints) o.F32(v);
                    for (uint32_t v : m.lineTriangles) o.U32(v);
                    // The same version tests as for the counts above; both places must change
                    // together, or a reader would take fringe data for the next mesh.
                    if (s.version >= 5) {
                        for (uint32_t v : m.fillFringeEdges) o.U32(v);
                        for (float v : m.fillFringeOffsets) o.F32(v);
                    }
                    if (s.version >= 6) {
                        for (uint32_t v : m.lineFringeEdges) o.U32(v);
                        for (float v : m.lineFringeOffsets) o.F32(v);
                    }
                }
            }
        } else if (item.type == 2) {
            o.U32(uint32_t(item.dataKind));
            o.U32(uint32_t(item.width));
            o.U32(uint32_t(item.height));
            o.U32(uint32_t(item.block1.size()));
            o.U32(uint32_t(item.block2.size()));
            o.U32(uint32_t(item.block3.size()));
            o.bytes.insert(o.bytes.end(), item.block1.begin(), item.block1.end());
            o.bytes.insert(o.bytes.end(), item.block2.begin(), item.block2.end());
            o.bytes.insert(o.bytes.end(), item.block3.begin(), item.block3.end());
            // Padding comes after the third block, not between the blocks, so the second starts
            // right at the first one's size.
            o.Pad();
        }
    }
    o.U32(0);
    o.U32(uint32_t(s.frames.size()));
    o.F32(s.left), o.F32(s.right), o.F32(s.top), o.F32(s.bottom);
    o.U32(uint32_t(s.masks.size()));
    o.U32(uint32_t(s.maskWidth));
    o.U32(uint32_t(s.maskHeight));
    for (const VectorFrameDef& f : s.frames) {
        o.U32(uint32_t(f.objects.size()));
        o.F32(f.left), o.F32(f.right), o.F32(f.top), o.F32(f.bottom);
        for (const VectorObjectDef& ob : f.objects) {
            o.U32(ob.draw);
            o.U32(uint32_t(ob.item));
            o.U32(uint32_t(ob.depth));
            o.U32(uint32_t(ob.clipDepth));
            for (int32_t v : ob.multiply) o.U32(uint32_t(v));
            for (int32_t v : ob.add) o.U32(uint32_t(v));
            for (int i = 0; i < 4; ++i) o.F32(0);
            for (float v : ob.matrix) o.F32(v);
            for (int i = 0; i < 3; ++i) o.U32(0);
        }
    }
    for (const std::vector<uint8_t>& m : s.masks) {
        o.U32(uint32_t(m.size()));
        o.bytes.insert(o.bytes.end(), m.begin(), m.end());
        o.Pad();
    }
    return o.bytes;
}

std::vector<uint8_t> VectorMaskRuns(const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < pixels.size();) {
        // One byte holds a run: the value in bit 7, the length less one in the low seven bits, so
        // a run covers 1 to 128 pixels. 130 solid pixels give 0xFF and 0x81; 3 free ones give
        // 0x02. Runs may cross row ends.
        uint8_t v = pixels[i] ? 1 : 0;
        size_t n = 1;
        while (i + n < pixels.size() && n < 128 && (pixels[i + n] ? 1 : 0) == v) ++n;
        out.push_back(uint8_t(v << 7 | (n - 1)));
        i += n;
    }
    return out;
}

VectorItemDef VectorRectangle(int32_t id, float left, float top, float right, float bottom, uint8_t r, uint8_t g,
                              uint8_t b, uint8_t a) {
    VectorItemDef item;
    item.type = 1;
    item.id = id;
    VectorGroupDef group;
    VectorFillDef fill;
    fill.kind = 1;
    fill.r = r, fill.g = g, fill.b = b, fill.a = a;
    group.fills.push_back(fill);
    VectorMeshDef mesh;
    mesh.fillStyle = 0;
    // Corners go round from top left, and both triangles share the diagonal from 0 to 2. Offsets
    // match the points by index and point outward as long as left < right and top < bottom.
    mesh.fillPoints = {left, top, right, top, right, bottom, left, bottom};
    mesh.fillTriangles = {0, 1, 2, 0, 2, 3};
    mesh.fillFringeEdges = {0, 1, 1, 2, 2, 3, 3, 0};
    mesh.fillFringeOffsets = {-1, -1, 1, -1, 1, 1, -1, 1};
    group.meshes.push_back(mesh);
    item.groups.push_back(group);
    return item;
}

}  // namespace GameData
