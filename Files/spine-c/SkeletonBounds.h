// World polygons of the bounding boxes a skeleton shows, their box, and point
// and segment tests against them.
#pragma once

#include "Files/spine-c/spine.h"

struct BoundsPolygon {
    float* vertices;
    int count;
    int capacity;
};

struct SkeletonBounds {
    int count;
    BoundingBoxAttachment** boundingBoxes;
    BoundsPolygon** polygons;
    float minX, minY, maxX, maxY;
    int capacity;
};

BoundsPolygon* BoundsPolygon_Create(int capacity);
void BoundsPolygon_Dispose(BoundsPolygon* self);
bool BoundsPolygon_ContainsPoint(const BoundsPolygon* self, float x, float y);
bool BoundsPolygon_IntersectsSegment(const BoundsPolygon* self, float x1, float y1, float x2, float y2);

SkeletonBounds* SkeletonBounds_Create();
void SkeletonBounds_Dispose(SkeletonBounds* self);
// False when out of memory (the polygons that could be made are kept).
bool SkeletonBounds_Update(SkeletonBounds* self, const Skeleton* skeleton, bool updateAabb);
BoundingBoxAttachment* SkeletonBounds_ContainsPoint(const SkeletonBounds* self, float x, float y);
BoundingBoxAttachment* SkeletonBounds_IntersectsSegment(const SkeletonBounds* self, float x1, float y1, float x2, float y2);
