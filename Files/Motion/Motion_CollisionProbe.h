// One instance tested against many others in a row, as the searches over a
// list do (instance_place, place_meeting, place_free and the like).
#pragma once

#include <cstdint>

#include "Files/Debug/Debug_Profiler.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Sprite/Sprite_Class.h"

// Meets(a) answers Collision_Instance(a, instance, true). A search asks it of
// every instance of a list, and nearly all of them lie far away: those are
// turned away here by their boxes, inside the search's own loop, while what
// belongs to the instance alone (whether it draws a skeleton, its collision
// sprite) is looked up once for the whole search. Nothing may change the
// instance while the probe is in use.
class CollisionProbe {
public:
    explicit CollisionProbe(CObjectInstance* instance) : instance_(instance) {}

    bool Meets(CObjectInstance* a) {
        ProfileScope section(PROFILE_COLLISION_INSTANCE);
        CObjectInstance* b = instance_;
        if (a == b || a->deleted || b->deleted) return false;
        // Only an instance without a skeleton and without a skeleton sprite
        // is known here to draw none; the rest ask in the full test, which
        // may make the skeleton on first use.
        const CSprite* sprite = Sprite_Get(a->sprite_index);
        if (a->skeleton || (sprite && sprite->kind == SPRITE_SKELETON) || skeleton_ != 0) return MeetsFully(a);
        if (b->bboxDirty) b->Compute_BoundingBox();
        if (a->bboxDirty) a->Compute_BoundingBox();
        const BoundingBox &p = a->bbox, &q = b->bbox;
        if (!(q.left <= p.right && p.left <= q.right && q.top <= p.bottom && p.top <= q.bottom)) return false;
        return MeetsInBox(a);
    }

private:
    // The test from the skeletons on, and from the sprites on once the boxes meet (Motion_Collision).
    bool MeetsFully(CObjectInstance* a);
    bool MeetsInBox(CObjectInstance* a);

    CObjectInstance* instance_;
    int8_t skeleton_ = -1;  // whether the instance draws a skeleton; -1 until asked
    int8_t spriteKnown_ = 0;
    const CSprite* sprite_ = nullptr;
};
