/*
 * Gathers the world-space polygons of the bounding box attachments a skeleton's slots currently
 * show and tests points and segments against them. SkeletonBounds_Update has to run first and
 * again after the pose changes, because the two queries read only what the last update stored. The
 * polygons and boundingBoxes arrays run in parallel and are packed: index i means the i-th box
 * found, not slot i, and only the first count entries are current. Polygons past count are kept
 * for reuse, so memory grows to the largest need and is released by SkeletonBounds_Dispose.
 */
#include "Files/spine-c/SkeletonBounds.h"

#include <cstring>

#include "Files/spine-c/extension.h"

BoundsPolygon* BoundsPolygon_Create(int capacity) {
    BoundsPolygon* self = static_cast<BoundsPolygon*>(Extension_Calloc(1, sizeof(BoundsPolygon)));
    if (!self) return nullptr;
    // Room for at least one float is requested, so a null result means out of memory even when
    // capacity is 0.
    self->vertices = static_cast<float*>(Extension_Malloc(sizeof(float) * static_cast<size_t>(capacity ? capacity : 1)));
    if (!self->vertices) {
        Extension_Free(self);
        return nullptr;
    }
    self->capacity = capacity;
    return self;
}

void BoundsPolygon_Dispose(BoundsPolygon* self) {
    if (!self) return;
    Extension_Free(self->vertices);
    Extension_Free(self);
}

// Even-odd test: each edge that crosses the horizontal line at y to the left of x flips the
// result. For the square (0,0) (10,0) (10,10) (0,10) and the point (5,5), the left edge crosses at
// 0 and flips, the right one crosses at 10 and does not, so the point is inside.
bool BoundsPolygon_ContainsPoint(const BoundsPolygon* self, float x, float y) {
    const float* v = self->vertices;
    // A trailing unpaired value is dropped so that v[i + 1] stays within the list.
    const int n = self->count - self->count % 2;
    if (n < 2) return false;
    int prev = n - 2;
    bool inside = false;
    for (int i = 0; i < n; i += 2) {
        const float vx = v[i], vy = v[i + 1];
        const float px = v[prev], py = v[prev + 1];
        // One end must be strictly below y and the other at or above it. A vertex exactly at y is
        // thus not counted twice, and horizontal edges are skipped, which keeps py - vy from being
        // zero in the division.
        if ((vy < y && py >= y) || (py < y && vy >= y))
            if (vx + (y - vy) / (py - vy) * (px - vx) < x) inside = !inside;
        prev = i;
    }
    return inside;
}

// Intersects the infinite line of the segment with that of each edge by determinants, then accepts
// the point only if it lies within the x and y ranges of both.
bool BoundsPolygon_IntersectsSegment(const BoundsPolygon* self, float x1, float y1, float x2, float y2) {
    const float* v = self->vertices;
    const int n = self->count - self->count % 2;
    if (n < 2) return false;
    const float width12 = x1 - x2, height12 = y1 - y2;
    const float det1 = x1 * y2 - y1 * x2;
    // Starting from the last vertex makes the closing edge the first one tested.
    float x3 = v[n - 2], y3 = v[n - 1];
    for (int i = 0; i < n; i += 2) {
        const float x4 = v[i], y4 = v[i + 1];
        const float det2 = x3 * y4 - y3 * x4;
        const float width34 = x3 - x4, height34 = y3 - y4;
        const float det3 = width12 * height34 - height12 * width34;
        // Parallel lines give det3 = 0, so x becomes infinite or NaN, the range checks fail and
        // the edge counts as not hit.
        const float x = (det1 * width34 - width12 * det2) / det3;
        if (((x >= x3 && x <= x4) || (x >= x4 && x <= x3)) && ((x >= x1 && x <= x2) || (x >= x2 && x <= x1))) {
            const float y = (det1 * height34 - height12 * det2) / det3;
            if (((y >= y3 && y <= y4) || (y >= y4 && y <= y3)) && ((y >= y1 && y <= y2) || (y >= y2 && y <= y1)))
                return true;
        }
        x3 = x4;
        y3 = y4;
    }
    return false;
}

SkeletonBounds* SkeletonBounds_Create() {
    return static_cast<SkeletonBounds*>(Extension_Calloc(1, sizeof(SkeletonBounds)));
}

void SkeletonBounds_Dispose(SkeletonBounds* self) {
    if (!self) return;
    // Walks capacity rather than count, since polygons from earlier, larger updates remain past
    // count. Entries never filled are null and are skipped by BoundsPolygon_Dispose.
    for (int i = 0; i < self->capacity; ++i) BoundsPolygon_Dispose(self->polygons[i]);
    Extension_Free(self->polygons);
    Extension_Free(self->boundingBoxes);
    Extension_Free(self);
}

bool SkeletonBounds_Update(SkeletonBounds* self, const Skeleton* skeleton, bool updateAabb) {
    const int slotCount = skeleton->slotCount;
    if (self->capacity < slotCount) {
        BoundsPolygon** polygons =
            static_cast<BoundsPolygon**>(Extension_Calloc(static_cast<size_t>(slotCount), sizeof(BoundsPolygon*)));
        BoundingBoxAttachment** boxes = static_cast<BoundingBoxAttachment**>(
            Extension_Calloc(static_cast<size_t>(slotCount), sizeof(BoundingBoxAttachment*)));
        // Both arrays must exist before either replaces an old one. On failure the old arrays and
        // capacity stay valid and only count is reset.
        if (!polygons || !boxes) {
            Extension_Free(polygons);
            Extension_Free(boxes);
            self->count = 0;
            return false;
        }
        if (self->capacity) {
            // Moves the polygon pointers over, so their vertex buffers are reused; the entries
            // beyond the old capacity stay null from the zeroed allocation.
            memcpy(polygons, self->polygons, sizeof(BoundsPolygon*) * static_cast<size_t>(self->capacity));
            memcpy(boxes, self->boundingBoxes, sizeof(BoundingBoxAttachment*) * static_cast<size_t>(self->capacity));
        }
        Extension_Free(self->polygons);
        Extension_Free(self->boundingBoxes);
        self->polygons = polygons;
        self->boundingBoxes = boxes;
        self->capacity = slotCount;
    }

    // Reversed extremes, so the first vertex replaces them all. They stay like this when
    // updateAabb is false or no box is shown.
    self->minX = self->minY = 2147483648.0f;
    self->maxX = self->maxY = -2147483648.0f;
    self->count = 0;
    bool complete = true;
    for (int i = 0; i < slotCount; ++i) {
        const Slot* slot = skeleton->slots[i];
        const Attachment* attachment = slot->attachment;
        if (!attachment || attachment->type != ATTACHMENT_BOUNDING_BOX) continue;
        const BoundingBoxAttachment* box = reinterpret_cast<const BoundingBoxAttachment*>(attachment);
        BoundsPolygon* polygon = self->polygons[self->count];
        if (!polygon || polygon->capacity < box->verticesCount) {
            // The larger polygon is made before the old one is disposed. If that fails, count does
            // not advance and the next box takes this index.
            BoundsPolygon* bigger = BoundsPolygon_Create(box->verticesCount);
            if (!bigger) {
                complete = false;
                continue;
            }
            BoundsPolygon_Dispose(polygon);
            self->polygons[self->count] = polygon = bigger;
        }
        // The attachment is borrowed; SkeletonBounds_Dispose frees the array but not the boxes in
        // it.
        self->boundingBoxes[self->count] = const_cast<BoundingBoxAttachment*>(box);
        polygon->count = box->verticesCount;
        BoundingBoxAttachment_ComputeWorldVertices(box, skeleton->x, skeleton->y, slot->bone, polygon->vertices);
        if (updateAabb)
            for (int ii = 0; ii + 1 < polygon->count; ii += 2) {
                const float x = polygon->vertices[ii], y = polygon->vertices[ii + 1];
                if (x < self->minX) self->minX = x;
                if (y < self->minY) self->minY = y;
                if (x > self->maxX) self->maxX = x;
                if (y > self->maxY) self->maxY = y;
            }
        ++self->count;
    }
    return complete;
}

BoundingBoxAttachment* SkeletonBounds_ContainsPoint(const SkeletonBounds* self, float x, float y) {
    // With overlapping boxes the first hit wins, which is the one whose slot comes first in
    // skeleton->slots.
    for (int i = 0; i < self->count; ++i)
        if (BoundsPolygon_ContainsPoint(self->polygons[i], x, y)) return self->boundingBoxes[i];
    return nullptr;
}

BoundingBoxAttachment* SkeletonBounds_IntersectsSegment(const SkeletonBounds* self, float x1, float y1, float x2,
                                                        float y2) {
    for (int i = 0; i < self->count; ++i)
        if (BoundsPolygon_IntersectsSegment(self->polygons[i], x1, y1, x2, y2)) return self->boundingBoxes[i];
    return nullptr;
}
