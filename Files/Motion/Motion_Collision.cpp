// Collision tests of an instance against a point, a rectangle, an ellipse, a
// line segment and another instance: the integer bounding box first, then the
// sprite's masks (or the skeleton's attachments) only when precise checking is
// asked for and the image has them.
#include <cmath>
#include <cstdint>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Motion/Motion_CollisionProbe.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/Convert.h"

namespace {

inline int32_t Frame(const CObjectInstance* i);

// ---------------------------------------------------------------------------
// Skeleton collisions: the skeleton posed at the instance's frame and
// transform, tested against its bounding polygons.

#define POSE(i) Frame(i), (i)->x, (i)->y, (i)->image_xscale, (i)->image_yscale, (i)->image_angle

bool SkeletonBox(CSkeletonInstance* s, const CObjectInstance* i, BoundingBox* box) {
    return s->GetBoundingBox(box, POSE(i));
}
bool SkeletonPoint(CSkeletonInstance* s, const CObjectInstance* i, float px, float py) {
    return s->CollisionPoint(POSE(i), px, py);
}
bool SkeletonRectangle(CSkeletonInstance* s, const CObjectInstance* i, float x1, float y1, float x2, float y2) {
    return s->CollisionRectangle(POSE(i), x1, y1, x2, y2);
}
bool SkeletonEllipse(CSkeletonInstance* s, const CObjectInstance* i, const BoundingBox& e) {
    return s->CollisionEllipse(POSE(i), e);
}
bool SkeletonLine(CSkeletonInstance* s, const CObjectInstance* i, double x1, double y1, double x2, double y2) {
    return s->CollisionLine(POSE(i), float(x1), float(y1), float(x2), float(y2));
}
bool SkeletonAgainstSkeleton(CSkeletonInstance* s, const CObjectInstance* i, CSkeletonInstance* other,
                             const CObjectInstance* j) {
    return s->CollisionSkeleton(POSE(i), other, POSE(j));
}
bool SkeletonAgainstSprite(CSkeletonInstance* s, const CObjectInstance* i, const CSprite* sprite,
                           const CObjectInstance* j) {
    return s->CollisionSprite(POSE(i), sprite, j->bbox, Frame(j), j->x, j->y, j->image_xscale, j->image_yscale,
                              j->image_angle);
}

#undef POSE

// ---------------------------------------------------------------------------

inline int32_t Nearest(double v) { return Convert_RoundToInt32(v); }
inline int32_t Frame(const CObjectInstance* i) { return Convert_TruncToInt32(i->image_index); }

// The sprite used for collisions, or null when it does not exist or has no frames.
inline const CSprite* CollisionSprite(const CObjectInstance* i) {
    const CSprite* sprite = Sprite_Get(i->mask_index >= 0 ? i->mask_index : i->sprite_index);
    return sprite && sprite->frameCount != 0 ? sprite : nullptr;
}

// The skeleton's box when it gives one, then the sprite box when still dirty.
inline void RefreshBox(CObjectInstance* i) {
    if (CSkeletonInstance* skeleton = i->GetSkeletonAnimation()) {
        BoundingBox box;
        if (SkeletonBox(skeleton, i, &box)) {
            i->bbox = box;
            i->bboxDirty = 0;
            i->bboxPrecise = 1;
        }
    }
    if (i->bboxDirty) i->Compute_BoundingBox();
}

// Whether the instance draws a skeleton, as GetSkeletonAnimation answers it,
// with the question put only to instances of a skeleton sprite: the
// instance-against-instance test asks it of every candidate of a search, and
// nearly none has one.
inline bool HasSkeleton(const CObjectInstance* i) {
    if (i->skeleton) return true;
    const CSprite* sprite = Sprite_Get(i->sprite_index);
    return sprite && sprite->kind == SPRITE_SKELETON && i->GetSkeletonAnimation();
}

inline void RefreshSpriteBox(CObjectInstance* i) {
    if (i->bboxDirty) i->Compute_BoundingBox();
}

// The box rejection shared by the rectangle, ellipse and line tests; the
// exclusive right and bottom edges are taken as reals (no integer overflow).
inline bool OutsideBox(const CObjectInstance* i, double x1, double y1, double x2, double y2) {
    const BoundingBox& b = i->bbox;
    const double minX = x1 < x2 ? x1 : x2, maxX = x1 < x2 ? x2 : x1;
    const double minY = y1 < y2 ? y1 : y2, maxY = y1 < y2 ? y2 : y1;
    // A NaN coordinate meets nothing (every comparison with it is false).
    if (std::isnan(x1) || std::isnan(y1) || std::isnan(x2) || std::isnan(y2)) return true;
    return minX >= static_cast<double>(b.right) + 1 || b.left > maxX || minY >= static_cast<double>(b.bottom) + 1 ||
           b.top > maxY || i->deleted;
}

// right + 1 > left without the overflow of right + 1.
inline bool BoxesOverlap(const BoundingBox& a, const BoundingBox& b) {
    return b.left <= a.right && a.left <= b.right && b.top <= a.bottom && a.top <= b.bottom;
}

}  // namespace

bool CObjectInstance::CollisionPoint(float px, float py, bool precise) {
    RefreshBox(this);
    const double x0 = px, y0 = py;
    // Written as the inside test so that a NaN point is outside.
    if (!(x0 < static_cast<double>(bbox.right) + 1 && x0 >= bbox.left && y0 < static_cast<double>(bbox.bottom) + 1 &&
          y0 >= bbox.top) ||
        deleted)
        return false;
    const CSprite* sprite = CollisionSprite(this);
    if (!sprite) return false;
    if (!precise || !sprite->precise) return true;
    if (CSkeletonInstance* skeleton = GetSkeletonAnimation()) return SkeletonPoint(skeleton, this, px, py);
    return sprite->CollisionPoint(Frame(this), bbox, Nearest(x), Nearest(y), image_xscale, image_yscale, image_angle,
                                  Nearest(px), Nearest(py));
}

bool CObjectInstance::CollisionRectangle(float x1, float y1, float x2, float y2, bool precise) {
    RefreshBox(this);
    if (OutsideBox(this, x1, y1, x2, y2)) return false;
    if (!precise || bboxPrecise != 1) return true;
    const CSprite* sprite = CollisionSprite(this);
    if (!sprite) return false;
    if (CSkeletonInstance* skeleton = GetSkeletonAnimation())
        return SkeletonRectangle(skeleton, this, x1, y1, x2, y2);
    const BoundingBox rect{Nearest(x1 < x2 ? x1 : x2), Nearest(y1 < y2 ? y1 : y2), Nearest(x1 < x2 ? x2 : x1),
                           Nearest(y1 < y2 ? y2 : y1)};
    return sprite->CollisionRectangle(Frame(this), bbox, Nearest(x), Nearest(y), image_xscale, image_yscale,
                                      image_angle, rect);
}

bool CObjectInstance::CollisionEllipse(float x1, float y1, float x2, float y2, bool precise) {
    RefreshBox(this);
    if (OutsideBox(this, x1, y1, x2, y2)) return false;
    // A flat ellipse is its rectangle.
    if (Nearest(x1) == Nearest(x2) || Nearest(y1) == Nearest(y2)) return CollisionRectangle(x1, y1, x2, y2, precise);
    const BoundingBox e{Nearest(x1 < x2 ? x1 : x2), Nearest(y1 < y2 ? y1 : y2), Nearest(x1 < x2 ? x2 : x1),
                        Nearest(y1 < y2 ? y2 : y1)};
    const double cx = (static_cast<double>(x1) + x2) / 2, cy = (static_cast<double>(y1) + y2) / 2;
    const bool facing = (cx >= bbox.left && cx <= bbox.right) || (cy >= bbox.top && cy <= bbox.bottom);
    // Otherwise the box lies diagonally off the ellipse: only a corner can be in it.
    if (!facing && !PointInEllipse(e, bbox.left, bbox.top) && !PointInEllipse(e, bbox.left, bbox.bottom) &&
        !PointInEllipse(e, bbox.right, bbox.top) && !PointInEllipse(e, bbox.right, bbox.bottom))
        return false;
    if (!precise || bboxPrecise != 1) return true;
    if (CSkeletonInstance* skeleton = GetSkeletonAnimation()) return SkeletonEllipse(skeleton, this, e);
    const CSprite* sprite = CollisionSprite(this);
    if (!sprite) return false;
    return sprite->CollisionEllipse(Frame(this), bbox, Nearest(x), Nearest(y), image_xscale, image_yscale,
                                    image_angle, e);
}

bool PointInEllipse(const BoundingBox& rect, int px, int py) {
    // Integer halves, truncated; 64 bits so that no sum overflows.
    const int64_t cx = (static_cast<int64_t>(rect.left) + rect.right) / 2;
    const int64_t rx = (static_cast<int64_t>(rect.right) - rect.left) / 2;
    const int64_t cy = (static_cast<int64_t>(rect.top) + rect.bottom) / 2;
    const int64_t ry = (static_cast<int64_t>(rect.bottom) - rect.top) / 2;
    // A zero radius gives an infinite or undefined quotient: never inside.
    const double dx = static_cast<double>(px - cx) / static_cast<double>(rx);
    const double dy = static_cast<double>(py - cy) / static_cast<double>(ry);
    return dx * dx + dy * dy <= 1.0;
}

bool CObjectInstance::CollisionLine(float lx1, float ly1, float lx2, float ly2, bool precise) {
    RefreshBox(this);
    if (OutsideBox(this, lx1, ly1, lx2, ly2)) return false;
    double x1 = lx1, y1 = ly1, x2 = lx2, y2 = ly2;
    if (x2 < x1) {
        double t = x1;
        x1 = x2;
        x2 = t;
        t = y1;
        y1 = y2;
        y2 = t;
    }
    // Clip to the box's columns; a vertical line inside them is never clipped,
    // so no division by zero.
    const double left = bbox.left, rightEdge = static_cast<double>(bbox.right) + 1;
    if (left > x1) {
        y1 = (left - x1) * (y2 - y1) / (x2 - x1) + y1;
        x1 = left;
    }
    if (rightEdge < x2) {
        y2 = (rightEdge - x2) * (y2 - y1) / (x2 - x1) + y2;
        x2 = rightEdge;
    }
    const double top = bbox.top, bottomEdge = static_cast<double>(bbox.bottom) + 1;
    if ((top > y1 && top > y2) || (bottomEdge <= y1 && bottomEdge <= y2)) return false;
    if (!precise || bboxPrecise != 1) return true;
    const CSprite* sprite = CollisionSprite(this);
    if (!sprite) return false;
    if (CSkeletonInstance* skeleton = GetSkeletonAnimation()) return SkeletonLine(skeleton, this, x1, y1, x2, y2);
    return sprite->CollisionLine(Frame(this), bbox, Nearest(x), Nearest(y), image_xscale, image_yscale, image_angle,
                                 Nearest(x1), Nearest(y1), Nearest(x2), Nearest(y2));
}

namespace {

// Whether two instances whose boxes overlap meet, by their collision sprites.
bool SpritesMeet(CObjectInstance* a, const CSprite* sa, CObjectInstance* b, const CSprite* sb, bool precise) {
    if (!precise || (!sa->precise && !sb->precise)) return true;
    return sa->PreciseCollision(Frame(a), a->bbox, Nearest(a->x), Nearest(a->y), a->image_xscale, a->image_yscale,
                                a->image_angle, sb, Frame(b), b->bbox, Nearest(b->x), Nearest(b->y), b->image_xscale,
                                b->image_yscale, b->image_angle);
}

}  // namespace

bool Collision_Instance(CObjectInstance* a, CObjectInstance* b, bool precise) {
    ProfileScope section(PROFILE_COLLISION_INSTANCE);
    if (a == b || a->deleted || b->deleted) return false;
    if (HasSkeleton(a)) return CObjectInstance::CollisionSkeleton(a, b, precise);
    if (HasSkeleton(b)) return CObjectInstance::CollisionSkeleton(b, a, precise);
    RefreshSpriteBox(b);
    RefreshSpriteBox(a);
    if (!BoxesOverlap(a->bbox, b->bbox)) return false;
    const CSprite* sa = CollisionSprite(a);
    if (!sa) return false;
    const CSprite* sb = CollisionSprite(b);
    if (!sb) return false;
    return SpritesMeet(a, sa, b, sb, precise);
}

bool CollisionProbe::MeetsFully(CObjectInstance* a) {
    CObjectInstance* b = instance_;
    if (HasSkeleton(a)) return CObjectInstance::CollisionSkeleton(a, b, true);
    // Asked only once an instance without a skeleton comes, as the single test
    // asks it; the answer cannot change while nothing changes the instance.
    if (skeleton_ < 0) skeleton_ = HasSkeleton(b) ? 1 : 0;
    if (skeleton_) return CObjectInstance::CollisionSkeleton(b, a, true);
    RefreshSpriteBox(b);
    RefreshSpriteBox(a);
    if (!BoxesOverlap(a->bbox, b->bbox)) return false;
    return MeetsInBox(a);
}

bool CollisionProbe::MeetsInBox(CObjectInstance* a) {
    CObjectInstance* b = instance_;
    const CSprite* sa = CollisionSprite(a);
    if (!sa) return false;
    if (!spriteKnown_) {
        sprite_ = CollisionSprite(b);
        spriteKnown_ = 1;
    }
    if (!sprite_) return false;
    return SpritesMeet(a, sa, b, sprite_, true);
}

bool CObjectInstance::CollisionSkeleton(CObjectInstance* a, CObjectInstance* b, bool precise) {
    RefreshBox(a);
    RefreshBox(b);
    if (!BoxesOverlap(a->bbox, b->bbox)) return false;
    const CSprite* sb = CollisionSprite(b);
    if (!sb) return false;
    const CSprite* sa = Sprite_Get(a->sprite_index);
    if (!precise || (!(sa && sa->precise) && !sb->precise)) return true;
    CSkeletonInstance* skeletonA = a->GetSkeletonAnimation();
    if (CSkeletonInstance* skeletonB = b->GetSkeletonAnimation())
        return SkeletonAgainstSkeleton(skeletonA, a, skeletonB, b);
    return SkeletonAgainstSprite(skeletonA, a, sb, b);
}
