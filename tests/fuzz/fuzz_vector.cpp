// Feeds arbitrary bytes to the vector-sprite reader as a sprite's data, then
// draws every frame it took (into the batcher's spare room: there is no
// device). Nothing may read outside the bytes, and what is read must hold
// together: every index in its table.
#include <cstdint>
#include <cstdlib>

#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Vector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    CSprite sprite;
    if (!sprite.LoadVector(bytes, size, 3, 4)) {
        if (sprite.vectorItems || sprite.vectorTimeline) std::abort();
        return 0;
    }
    const VectorItems* items = static_cast<const VectorItems*>(sprite.vectorItems);
    const VectorTimeline* timeline = static_cast<const VectorTimeline*>(sprite.vectorTimeline);
    for (const VectorItem& item : items->items)
        for (const VectorGroup& g : item.groups)
            for (const VectorMesh& m : g.meshes) {
                size_t points = m.fillPoints.size() / 2;
                for (uint16_t i : m.fillTriangles)
                    if (i >= points) std::abort();
                if (m.fillStyle >= int32_t(g.fills.size()) || m.lineStyle >= int32_t(g.lineColours.size()))
                    std::abort();
            }
    if (timeline->frames.size() > 64) return 0;  // drawing is linear in the frames; the reader is what is fuzzed
    sprite.kind = SPRITE_VECTOR;
    for (int f = 0; f < int(timeline->frames.size()); ++f) {
        sprite.DrawVector(f, 3, 4, 10, 10, 1, 1, 30, 0xFFFFFF, 1.0f);
        sprite.DrawVector(f, 3, 4, 10, 10, -0.5f, 2, 0, 0x00FF00, 0.5f);
    }
    return 0;
}
