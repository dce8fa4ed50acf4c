// Motion commands: place tests for the calling instance, moves to contact and
// out of contact, bounces, wraps, snaps and box distances.
#include <cmath>
#include <cstdint>

#include "Files/Base/Common.h"
#include "Files/Motion/Motion_CollisionProbe.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Global.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/Convert.h"

namespace {

constexpr double kPi = 3.1415927410125732;  // the single-precision pi

// The product is worked out in double and narrowed once at the end, so 180 degrees gives the float
// nearest to pi. The sine of that is about -0.00000009 rather than 0, a drift that a float
// coordinate of ordinary size rounds away.
float Radians(float degrees) { return static_cast<float>(static_cast<double>(degrees) * kPi / 180.0); }

// The box is recomputed only when it is marked dirty, so call this before every read of bbox;
// otherwise the box of an earlier position may be used.
void UpdateBox(CObjectInstance* i) {
    if (i->bboxDirty) i->Compute_BoundingBox();
}

bool HasShape(const CObjectInstance* i) { return Sprite_Exists(i->mask_index) || Sprite_Exists(i->sprite_index); }

// Whether anything (only solid instances when solidOnly) meets the instance
// were it at (x, y); the instance ends where it was.
bool PlaceTest(CObjectInstance* instance, float x, float y, bool solidOnly) {
    // True means the place is free, and with no instance or no room there is nothing to meet.
    if (!instance || !CurrentRoom) return true;
    const float oldX = instance->x, oldY = instance->y;
    instance->SetPosition(x, y);
    // The probe is built after the move, since it has to describe the instance at the tried
    // position.
    CollisionProbe probe(instance);
    bool free = true;
    for (CObjectInstance* i = CurrentRoom->active.head; i && free; i = i->next) {
        if (solidOnly && !i->solid) continue;
        if (probe.Meets(i)) free = false;
    }
    // The loop has no return inside it, so the old position is put back on a hit as well as on a
    // miss. Callers rely on that and move the instance themselves once a place proves free.
    instance->SetPosition(oldX, oldY);
    return free;
}

// With all set, any instance blocks the place; without it only solid ones do.
bool Free(CObjectInstance* instance, float x, float y, bool all) {
    return all ? Run_PlaceEmpty(instance, x, y) : Run_PlaceFree(instance, x, y);
}

// The number of unit steps a maximum allows: 1000 for none (0, negative, NaN),
// the largest int for more than that.
int64_t Steps(double maximum) {
    // Written as a negated comparison so that NaN, which fails every comparison, also lands here.
    if (!(maximum > 0.0)) return 1000;
    // Large values are caught before the conversion, which therefore only sees numbers that fit an
    // int.
    if (maximum >= 2147483647.0) return 2147483647;
    return Convert_RoundToInt32(maximum);
}

// A step that cannot change the position (NaN, or too small for the float at
// this distance) ends a walk: every further step would change nothing either.
bool Moves(float x, float y, float nx, float ny) {
    // NaN differs from everything, itself included, so the inequality alone would count it as a
    // move. At x = 16777216 a step of 1 is lost in the float, and the walk ends there.
    return !std::isnan(nx) && !std::isnan(ny) && (nx != x || ny != y);
}

// In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
double Nearest(double v) { return std::nearbyint(v); }

}  // namespace

bool Run_PlaceEmpty(CObjectInstance* instance, float x, float y) { return PlaceTest(instance, x, y, false); }

bool Run_PlaceFree(CObjectInstance* instance, float x, float y) { return PlaceTest(instance, x, y, true); }

void Run_MoveRandom(CObjectInstance* instance, double hsnap, double vsnap) {
    if (!instance || !CurrentRoom) return;
    const double W = CurrentRoom->width, H = CurrentRoom->height;
    double xmin = 0, xmax = W, ymin = 0, ymax = H;
    // The limits are for the origin, chosen so that the whole box fits the room. With x = 100, a
    // box from 84 to 116 and a room 640 wide, x may run from 16 to 624. Without a shape the origin
    // may be anywhere in the room.
    if (HasShape(instance)) {
        UpdateBox(instance);
        const BoundingBox& b = instance->bbox;
        xmin = Nearest(instance->x - b.left);
        xmax = Nearest(W + instance->x - b.right);
        ymin = Nearest(instance->y - b.top);
        ymax = Nearest(H + instance->y - b.bottom);
    }
    // An empty (or unmeasurable) range has nothing to draw from: stay.
    const double xr = xmax - xmin, yr = ymax - ymin;
    if (!(xr >= 1.0 && xr <= 2147483647.0 && yr >= 1.0 && yr <= 2147483647.0)) return;
    const int hs = Convert_RoundToInt32(hsnap), vs = Convert_RoundToInt32(vsnap);
    // The tries are bounded because a crowded room may have no free place; after 100 failures the
    // instance stays where it was.
    for (int attempt = 0; attempt < 100; ++attempt) {
        float nx = static_cast<float>(static_cast<int64_t>(xmin) + Random_Int(static_cast<int>(xr)));
        // Snapping goes down to the grid line, so 70 on a grid of 32 becomes 64. It comes before
        // the place test, so the position tested is the one taken.
        if (hs > 0) nx = static_cast<float>(hs) * std::floor(nx / static_cast<float>(hs));
        float ny = static_cast<float>(static_cast<int64_t>(ymin) + Random_Int(static_cast<int>(yr)));
        if (vs > 0) ny = static_cast<float>(vs) * std::floor(ny / static_cast<float>(vs));
        if (Run_PlaceFree(instance, nx, ny)) {
            instance->SetPosition(nx, ny);
            return;
        }
    }
}

void Run_MoveSnap(CObjectInstance* instance, double hsnap, double vsnap) {
    if (!instance) return;
    float nx = instance->x, ny = instance->y;
    // Goes to the nearest grid line: 50 on a grid of 32 is 1.56 cells, rounded to 2, giving 64. A
    // zero, negative or NaN snap leaves the axis alone.
    if (hsnap > 0) nx = static_cast<float>(Nearest(instance->x / hsnap) * hsnap);
    if (vsnap > 0) ny = static_cast<float>(Nearest(instance->y / vsnap) * vsnap);
    instance->SetPosition(nx, ny);
}

void Run_MoveTowardsPoint(CObjectInstance* instance, float x, float y, float speed) {
    if (!instance) return;
    // The offset to the point serves only to set the direction; its length is replaced by
    // SetSpeed, which therefore has to come last.
    instance->SetHSpeed(x - instance->x);
    instance->SetVSpeed(y - instance->y);
    instance->SetSpeed(speed);
}

void Run_MoveContact(CObjectInstance* instance, float direction, double maximum, bool all) {
    if (!instance) return;
    const float r = Radians(direction);
    const float c = std::cos(r), s = std::sin(r);
    const int64_t n = Steps(maximum);
    // An instance that already overlaps something does not move at all.
    if (!Free(instance, instance->x, instance->y, all)) return;
    for (int64_t i = 0; i < n; ++i) {
        // Room y grows downwards while angles turn counter-clockwise, hence the minus for the
        // sine.
        const float nx = instance->x + c, ny = instance->y - s;
        // The next place is tested before it is taken, so the walk ends on the last free step.
        if (!Moves(instance->x, instance->y, nx, ny) || !Free(instance, nx, ny, all)) return;
        instance->SetPosition(nx, ny);
    }
}

bool Run_MoveOutside(CObjectInstance* instance, float direction, double maximum, bool all) {
    if (!instance) return false;
    const float r = Radians(direction);
    const float c = std::cos(r), s = std::sin(r);
    const int64_t n = Steps(maximum);
    // The current place is tested first, so an instance that is already free is not moved.
    for (int64_t i = 0; i < n && !Free(instance, instance->x, instance->y, all); ++i) {
        const float nx = instance->x + c, ny = instance->y - s;
        if (!Moves(instance->x, instance->y, nx, ny)) break;
        instance->SetPosition(nx, ny);
    }
    // The walk may have run out of steps or stalled, so the place reached is tested again. On
    // false the instance stays there and does not go back.
    return Free(instance, instance->x, instance->y, all);
}

void Run_MoveBounce(CObjectInstance* instance, bool precise, bool all) {
    if (!instance) return;
    bool bounced = false;
    // An instance that already overlaps something steps back first, and the trials below start
    // from its previous position.
    if (!Free(instance, instance->x, instance->y, all)) {
        instance->SetPosition(instance->xprevious, instance->yprevious);
        bounced = true;
    }
    const float x = instance->x, y = instance->y;
    if (!precise) {
        const float hs = instance->hspeed, vs = instance->vspeed;
        const bool h = Free(instance, x + hs, y, all);
        const bool v = Free(instance, x, y + vs, all);
        const bool d = Free(instance, x + hs, y + vs, all);
        if (h && v && d) return;
        // Each axis is free alone but not the two together: a corner is hit head on, so both
        // speeds turn round. When just one axis is blocked, only that one does.
        if (h && v) {
            instance->SetHSpeed(-hs);
            instance->SetVSpeed(-vs);
        } else if (h) {
            instance->SetVSpeed(-vs);
        } else if (v) {
            instance->SetHSpeed(-hs);
        } else {
            instance->SetHSpeed(-hs);
            instance->SetVSpeed(-vs);
        }
        return;
    }
    // The search works in steps of ten degrees around the rounded direction, so 47 is treated as
    // 50.
    const double t = Nearest(static_cast<double>(instance->direction) / 10.0) * 10.0;
    const float speed = instance->speed;
    auto trialFree = [&](double a) {
        const float r = Radians(static_cast<float>(a));
        return Free(instance, x + std::cos(r) * speed, y - std::sin(r) * speed, all);
    };
    // A goes down and U goes up from t until a move of one step at the current speed is free.
    // Together they mark the edges of the blocked sector.
    double A = t, U = t;
    for (int k = 1; k <= 35; ++k) {
        A = t - 10.0 * k;
        if (trialFree(A)) break;
        bounced = true;
    }
    bool upFree = false;
    for (int k = 1; k <= 35; ++k) {
        U = t + 10.0 * k;
        if ((upFree = trialFree(U))) break;
        bounced = true;
    }
    // Both neighbouring directions were free at once and no step back was needed: nothing is in
    // the way.
    if (upFree && !bounced) return;
    // Mirrors t about the blocked sector. Heading 30 into a wall on the right that blocks -80 to
    // 80, A is -90 and U is 90, giving 150. If no trial was free, A and U are t - 350 and t + 350,
    // and the result is t + 180, straight back.
    instance->SetDirection(static_cast<float>(A + U + 180.0 - t));
}

void Run_MoveWrap(CObjectInstance* instance, bool horizontal, bool vertical) {
    if (!instance || !CurrentRoom) return;
    float w = 0, h = 0;
    if (const CSprite* sprite = Sprite_Exists(instance->sprite_index) ? Sprite_Get(instance->sprite_index) : nullptr) {
        w = static_cast<float>(sprite->width) * instance->image_xscale;
        h = static_cast<float>(sprite->height) * instance->image_yscale;
    }
    const float W = static_cast<float>(CurrentRoom->width), H = static_cast<float>(CurrentRoom->height);
    float x = instance->x, y = instance->y;
    if (horizontal) {
        // The speed's sign keeps an instance from being wrapped straight back. In a room 640 wide,
        // a sprite 32 wide moving left at x = -5 goes to 667, which is past the right edge but
        // moving inwards.
        if (instance->hspeed < 0 && x < 0) x = W + x + w;
        else if (instance->hspeed > 0 && x >= W) x = x - W - w;
    }
    if (vertical) {
        if (instance->vspeed < 0 && y < 0) y = H + y + h;
        else if (instance->vspeed > 0 && y >= H) y = y - H - h;
    }
    instance->SetPosition(x, y);
}

void Run_MoveWrapMargin(CObjectInstance* instance, bool horizontal, bool vertical, float margin) {
    if (!instance || !CurrentRoom) return;
    const double m = margin, W = CurrentRoom->width, H = CurrentRoom->height;
    float x = instance->x, y = instance->y;
    if (horizontal) {
        // The shift is the room plus both margins, whatever the speed. With a width of 640 and a
        // margin of 16, x = -20 becomes 652, still below the right limit of 656, so the next test
        // does not undo it.
        if (x < -m) x = static_cast<float>(x + W + 2 * m);
        if (x > W + m) x = static_cast<float>(x - W - 2 * m);
    }
    if (vertical) {
        if (y < -m) y = static_cast<float>(y + H + 2 * m);
        if (y > H + m) y = static_cast<float>(y - H - 2 * m);
    }
    instance->SetPosition(x, y);
}

double Run_DistanceToPoint(CObjectInstance* instance, float px, float py) {
    if (!instance) return 0;
    UpdateBox(instance);
    const BoundingBox& b = instance->bbox;
    // Zero when the point lies within the box's span on this axis, so a point inside the box is at
    // distance 0. The sign is lost in the squaring.
    const double dx = px < b.left ? px - b.left : px > b.right ? px - b.right : 0.0;
    const double dy = py < b.top ? py - b.top : py > b.bottom ? py - b.bottom : 0.0;
    return std::sqrt(dx * dx + dy * dy);
}

float Instance_BoxDistance(CObjectInstance* a, CObjectInstance* caller) {
    // Stands for no distance; the caller itself and deleted or deactivated instances get it too.
    if (!a || !caller || a == caller || a->deleted || a->deactivated) return 1000000.0f;
    UpdateBox(a);
    UpdateBox(caller);
    const BoundingBox &p = a->bbox, &q = caller->bbox;
    // The gap between the facing edges, or 0 where the spans overlap or touch: a right edge at 10
    // and a left edge at 15 give -5.
    const double dx = p.right < q.left ? static_cast<double>(p.right) - q.left
                      : q.right < p.left ? static_cast<double>(p.left) - q.right
                                         : 0.0;
    const double dy = p.bottom < q.top ? static_cast<double>(p.bottom) - q.top
                      : q.bottom < p.top ? static_cast<double>(p.top) - q.bottom
                                         : 0.0;
    return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

double Run_DistanceToObject(CObjectInstance* self, CObjectInstance* other, int target) {
    // The same value Instance_BoxDistance gives for instances that do not count, so they never
    // lower it. It is also the answer when the target matches nothing.
    double best = 1000000.0;
    auto consider = [&](CObjectInstance* a) {
        const double d = Instance_BoxDistance(a, self);
        if (d < best) best = d;
    };
    if (target == TARGET_ALL) {
        if (CurrentRoom)
            for (CObjectInstance* i = CurrentRoom->active.head; i; i = i->next) consider(i);
    } else if (target == TARGET_OTHER) {
        // A null other, or an id that finds no instance below, is handled by Instance_BoxDistance.
        consider(other);
    } else if (target >= TARGET_FIRST_INSTANCE) {
        consider(Instance_GetById(target));
    } else if (CObjectDef* object = target >= 0 ? Object_GetByIndex(target) : nullptr) {
        for (ObjectInstanceNode* n = object->familyInstances.head; n && n->instance; n = n->next) consider(n->instance);
    }
    return best;
}
