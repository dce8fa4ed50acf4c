/*
 * Moves an instance towards a goal one step at a time, either straight or steering around
 * obstacles. The path planners run those same steps on the real instance, record each position as
 * a path point, and put the instance back before they return. Each step works out a candidate
 * position, tests it with MP_PlaceFree and moves only when the place is free. The steering
 * settings are globals, so a change reaches both the single step and the planner built on it.
 */
#include "Files/Motion/Motion_Planning.h"

#include <cmath>

#include "Files/Object/Object_Instance.h"
#include "Files/Path/Path_Class.h"
#include "Files/Run/Run_Command.h"

float MP_PotentialMaxRotation = 30;
float MP_PotentialRotateStep = 10;
float MP_PotentialAhead = 3;
int32_t MP_PotentialOnSpot = 1;

namespace {

constexpr double kPi = 3.1415927410125732;  // the single-precision pi

bool Finite(float a, float b, float c) { return std::isfinite(a) && std::isfinite(b) && std::isfinite(c); }

// Into 0 <= v < 360 as repeated turns would bring it, but by remainder, so
// that huge and infinite angles end (infinity gives NaN).
float Turns(float v) {
    // fmod keeps the sign of v: -30 becomes -30 + 360 = 330. For -360 the sum is exactly 360,
    // which the next test folds to 0.
    if (v < 0.0f) v = std::fmod(v, 360.0f) + 360.0f;
    if (v >= 360.0f) v = std::fmod(v, 360.0f);
    return v;
}

// Taken before the first trial step. Nothing restores on destruction, so each way out of a planner
// must call Restore itself.
struct Kept {
    explicit Kept(CObjectInstance* i) : instance(i), x(i->x), y(i->y), direction(i->direction) {}
    void Restore() const {
        instance->SetPosition(x, y);
        instance->SetDirection(direction);
    }
    CObjectInstance* instance;
    float x, y, direction;
};

void StartPath(CPathDef* path, CObjectInstance* instance) {
    path->Clear();
    path->SetKind(0);
    path->SetClosed(false);
    path->AddPoint(instance->x, instance->y, 100);
}

}  // namespace

bool MP_PlaceFree(CObjectInstance* instance, float x, float y, int obj, bool checkall) {
    if (obj != TARGET_ALL) return !Run_PlaceMeeting(instance, obj, x, y);
    return checkall ? Run_PlaceEmpty(instance, x, y) : Run_PlaceFree(instance, x, y);
}

float MP_PointDirection(float x1, float y1, float x2, float y2) {
    const float dx = x2 - x1, dy = y2 - y1;
    // y grows downwards, so a positive dy is 270. Two equal points have no direction and answer 0.
    if (dx == 0.0f) return dy > 0.0f ? 270.0f : dy < 0.0f ? 90.0f : 0.0f;
    const float g = static_cast<float>(std::atan2(static_cast<double>(dy), static_cast<double>(dx)) * 180.0 / kPi);
    // atan2 counts the other way round because y grows downwards: dx 1, dy -1 gives g = -45 and
    // the answer 45, while dx 1, dy 1 gives 45 and the answer 315.
    return g <= 0.0f ? -g : 360.0f - g;
}

float MP_AngleDifference(float a, float b) {
    const float c = std::fabs(Turns(b) - Turns(a));
    // Takes the shorter way round: 350 and 10 are 340 apart here, which becomes 20.
    return c > 180.0f ? 360.0f - c : c;
}

bool MP_LinearStep(CObjectInstance* instance, float gx, float gy, float step, int obj, bool checkall) {
    if (!instance || !Finite(gx, gy, step)) return false;
    const float x = instance->x, y = instance->y;
    if (x == gx && y == gy) return true;
    const float dist = std::sqrt((y - gy) * (y - gy) + (x - gx) * (x - gx));
    // The last step lands on the goal itself rather than past it, so the equality test above holds
    // on the next call.
    const bool reached = step >= dist;
    const float tx = reached ? gx : x + (gx - x) * step / dist;
    const float ty = reached ? gy : y + (gy - y) * step / dist;
    // A blocked step leaves position and direction alone, yet reached is still returned: true
    // means near enough, not arrived.
    if (MP_PlaceFree(instance, tx, ty, obj, checkall)) {
        instance->SetDirection(MP_PointDirection(x, y, tx, ty));
        instance->SetPosition(tx, ty);
    }
    return reached;
}

bool MP_LinearPath(CObjectInstance* instance, CPathDef* path, float gx, float gy, float step, int obj,
                   bool checkall) {
    // Written as !(step > 0) so that NaN is refused too. A negative step would lead away from the
    // goal and the loop below might never end.
    if (!instance || !path || !(step > 0.0f) || !Finite(gx, gy, step)) return false;
    const Kept kept(instance);
    path->Clear();
    path->SetKind(0);
    path->SetClosed(false);
    for (;;) {
        const float x = instance->x, y = instance->y;
        path->AddPoint(x, y, 100);
        if (MP_LinearStep(instance, gx, gy, step, obj, checkall)) {
            path->AddPoint(gx, gy, 100);
            kept.Restore();
            return true;
        }
        // No move means the way is blocked, or the step is too small to change the float
        // coordinates. Either would repeat for ever.
        if (instance->x == x && instance->y == y) break;
    }
    kept.Restore();
    return false;
}

// Values below 1, and NaN, become 1. This keeps the search loop in MP_PotentialStep advancing and
// the division in MP_PotentialPath away from zero.
void MP_PotentialSettings(float maxRotation, float rotateStep, float ahead, int32_t onSpot) {
    MP_PotentialMaxRotation = maxRotation >= 1.0f ? maxRotation : 1.0f;
    MP_PotentialRotateStep = rotateStep >= 1.0f ? rotateStep : 1.0f;
    MP_PotentialAhead = ahead >= 1.0f ? ahead : 1.0f;
    MP_PotentialOnSpot = onSpot;
}

bool MP_PotentialTryDirection(float d, CObjectInstance* instance, float step, int obj, bool checkall) {
    if (MP_AngleDifference(d, instance->direction) > MP_PotentialMaxRotation) return false;
    const float a = static_cast<float>(static_cast<double>(d) * kPi / 180.0);
    const float c = std::cos(a), s = std::sin(a);
    // The look-ahead point is tested before the step itself: with step 4 and ahead 3, first 12
    // away, then 4. Both must be free.
    const float reach = MP_PotentialAhead * step;
    const float x = instance->x, y = instance->y;
    if (!MP_PlaceFree(instance, x + c * reach, y - s * reach, obj, checkall)) return false;
    if (!MP_PlaceFree(instance, x + c * step, y - s * step, obj, checkall)) return false;
    instance->SetDirection(d);
    instance->SetPosition(x + c * step, y - s * step);
    return true;
}

bool MP_PotentialStep(CObjectInstance* instance, float gx, float gy, float step, int obj, bool checkall) {
    if (!instance || !Finite(gx, gy, step)) return false;
    const float x = instance->x, y = instance->y;
    if (x == gx && y == gy) return true;
    const float dist = std::sqrt((y - gy) * (y - gy) + (x - gx) * (x - gx));
    if (step >= dist) {
        if (MP_PlaceFree(instance, gx, gy, obj, checkall)) {
            instance->SetDirection(MP_PointDirection(x, y, gx, gy));
            instance->SetPosition(gx, gy);
        }
        return true;
    }
    const float d = MP_PointDirection(x, y, gx, gy);
    // Fans out from the goal's direction, d - m before d + m: with a rotate step of 10 that is d,
    // d - 10, d + 10, up to 170 either side. The first free one wins.
    for (float m = 0; m < 180.0f; m += MP_PotentialRotateStep)
        if (MP_PotentialTryDirection(d - m, instance, step, obj, checkall) ||
            MP_PotentialTryDirection(d + m, instance, step, obj, checkall))
            return false;
    // Turning on the spot brings other directions within MP_PotentialMaxRotation for the next
    // call.
    if (MP_PotentialOnSpot == 1) instance->SetDirection(instance->direction + MP_PotentialMaxRotation);
    return false;
}

bool MP_PotentialPath(CObjectInstance* instance, CPathDef* path, float gx, float gy, float step, float factor,
                      int obj, bool checkall) {
    if (!instance || !path || !(factor >= 1.0f) || !(step > 0.0f) || !Finite(gx, gy, step) || !std::isfinite(factor))
        return false;
    const Kept kept(instance);
    StartPath(path, instance);
    // Longest path allowed, measured from the start: a goal 100 away with factor 2 allows 200.
    const float limit =
        std::sqrt((kept.y - gy) * (kept.y - gy) + (kept.x - gx) * (kept.x - gx)) * factor;
    // An instance that cannot move would turn for ever: give up once a full
    // turn on the spot (or, without turning, one pass) brought no move.
    const int64_t stuckLimit =
        MP_PotentialOnSpot == 1 ? static_cast<int64_t>(std::ceil(360.0 / MP_PotentialMaxRotation)) : 1;
    int64_t stuck = 0;
    for (;;) {
        const float x = instance->x, y = instance->y;
        if (MP_PotentialStep(instance, gx, gy, step, obj, checkall)) {
            path->AddPoint(gx, gy, 100);
            kept.Restore();
            return true;
        }
        path->AddPoint(instance->x, instance->y, 100);
        if (path->GetLength() > limit) break;
        stuck = instance->x == x && instance->y == y ? stuck + 1 : 0;
        if (stuck >= stuckLimit) break;
    }
    // The points gathered so far stay in the path even though the answer is false.
    kept.Restore();
    return false;
}
