// Instance motion: direction and speed kept in step with the two components,
// friction and gravity, and following a path.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Files/Object/Object_Instance.h"
#include "Files/Path/Path_Main.h"

namespace {

constexpr double kPi = 3.1415927410125732;  // the single-precision pi

float Radians(float degrees) { return static_cast<float>(static_cast<double>(degrees) * kPi / 180.0); }

// Values within 0.0001 of a whole number become that number, so that the
// rounding noise of sin and cos does not leave 90 degrees with an hspeed of
// -2e-7.
float Snap(float v) {
    const float n = std::nearbyint(v);
    return std::fabs(v - n) < 0.0001f ? n : v;
}

// d mod 360 as fmodf gives it. An angle already in [0, 360) - nearly every
// one a step sets - is its own remainder, negative zero included; only the
// others pay for the library call.
float Remainder360(float d) { return d >= 0.0f && d < 360.0f ? d : std::fmod(d, 360.0f); }

}  // namespace

void CObjectInstance::ComputeDirectionSpeed() {
    float d;
    if (hspeed == 0.0f) {
        d = vspeed > 0.0f ? 270.0f : vspeed < 0.0f ? 90.0f : 0.0f;
    } else {
        const float g = static_cast<float>(
            std::atan2(static_cast<double>(vspeed), static_cast<double>(hspeed)) * 180.0 / kPi);
        d = g <= 0.0f ? -g : 360.0f - g;
    }
    direction = Remainder360(Snap(d));
    const float sum = hspeed * hspeed + vspeed * vspeed;
    speed = Snap(static_cast<float>(std::sqrt(static_cast<double>(sum))));
    bboxDirty = 1;
}

void CObjectInstance::ComputeHVSpeed() {
    uint32_t bits;
    std::memcpy(&bits, &direction, sizeof bits);
    // By the bits: 0 and -0 give sines of different signs.
    if (bits != trigDirectionBits) {
        const double a = Radians(direction);
        trigCos = std::cos(a);
        trigSin = std::sin(a);
        trigDirectionBits = bits;
    }
    hspeed = Snap(static_cast<float>(static_cast<double>(speed) * trigCos));
    vspeed = Snap(static_cast<float>(-static_cast<double>(speed) * trigSin));
    bboxDirty = 1;
}

void CObjectInstance::SetDirection(float d) {
    // Adding or subtracting 360 one turn at a time until d lies in 0..360 gives
    // what the remainder gives, exactly, for every value where those steps end;
    // the remainder also ends for values too large for a single turn to change.
    if (d < 0.0f) d = std::fmod(d, 360.0f) + 360.0f;
    else if (d > 360.0f) d = std::fmod(d, 360.0f);
    direction = Remainder360(d);
    ComputeHVSpeed();
}

void CObjectInstance::SetSpeed(float v) {
    if (v == speed) return;
    speed = v;
    ComputeHVSpeed();
}

void CObjectInstance::SetHSpeed(float v) {
    if (v == hspeed) return;
    hspeed = v;
    ComputeDirectionSpeed();
}

void CObjectInstance::SetVSpeed(float v) {
    if (v == vspeed) return;
    vspeed = v;
    ComputeDirectionSpeed();
}

void CObjectInstance::AddMotion(float d, float v) {
    const double a = Radians(d);
    hspeed = static_cast<float>(static_cast<double>(hspeed) + static_cast<double>(v) * std::cos(a));
    vspeed = static_cast<float>(static_cast<double>(vspeed) - static_cast<double>(v) * std::sin(a));
    ComputeDirectionSpeed();
}

void CObjectInstance::ApplyFrictionGravity() {
    if (friction != 0.0f) {
        const float s = speed;
        const float n = s > 0.0f ? s - friction : s + friction;
        if ((s > 0.0f && n < 0.0f) || (s < 0.0f && n > 0.0f)) {
            // Friction stops the instance; it never turns it round.
            speed = 0.0f;
            ComputeHVSpeed();
        } else if (s != 0.0f && n != s) {
            speed = n;
            ComputeHVSpeed();
        }
    }
    if (gravity != 0.0f) AddMotion(gravity_direction, gravity);
}

void CObjectInstance::StartPath(int path, float pathSpeed, float scale, float orientation, bool relative,
                                int endAction) {
    path_index = path;
    if (path < 0) return;
    const CPathDef* p = Path_Get(path);
    if (!p || !(p->GetLength() > 0.0f)) {
        path_index = -1;
        return;
    }
    path_speed = pathSpeed;
    path_position = pathSpeed >= 0.0f ? 0.0f : 1.0f;
    path_positionprevious = path_position;
    path_scale = scale;
    // A scale of 0 (or NaN) would divide by zero in every step.
    if (!(scale > 0.0f)) {
        path_index = -1;
        return;
    }
    path_orientation = orientation;
    path_endaction = endAction;
    if (!relative) {
        const PathPoint start = p->GetPosition(path_position);
        SetPosition(start.x, start.y);
    }
    pathOriginX = x;
    pathOriginY = y;
}

bool CObjectInstance::PathStep() {
    if (path_index < 0) return false;
    const CPathDef* p = Path_Get(path_index);
    if (!p) return false;
    const float length = p->GetLength();
    if (!(length > 0.0f)) return false;

    const double a = Radians(path_orientation);
    const double c = std::cos(a), s = std::sin(a);
    const double f = p->GetSpeed(path_position);
    path_position = static_cast<float>(
        static_cast<double>(path_position) +
        static_cast<double>(path_speed) * (f / (static_cast<double>(path_scale) * 100.0)) / length);

    bool ended = false;
    if (path_position >= 1.0f || path_position <= 0.0f) {
        ended = path_speed != 0.0f;
        switch (path_endaction) {
            case 0:
                if (path_speed != 0.0f) {
                    path_position = 1.0f;
                    path_index = -1;
                }
                break;
            case 1:
                path_position = path_position < 0.0f ? path_position + 1.0f : path_position - 1.0f;
                break;
            case 2: {
                const PathPoint first = p->GetPosition(0.0f), last = p->GetPosition(1.0f);
                const double ex = static_cast<double>(last.x) - first.x, ey = static_cast<double>(last.y) - first.y;
                const double dx = (c * ex + s * ey) * path_scale, dy = (c * ey - s * ex) * path_scale;
                if (path_position < 0.0f) {
                    pathOriginX = static_cast<float>(pathOriginX - dx);
                    pathOriginY = static_cast<float>(pathOriginY - dy);
                    path_position = path_position + 1.0f;
                } else {
                    pathOriginX = static_cast<float>(pathOriginX + dx);
                    pathOriginY = static_cast<float>(pathOriginY + dy);
                    path_position = path_position - 1.0f;
                }
                break;
            }
            case 3:
                if (path_position < 0.0f) {
                    path_position = -path_position;
                    path_speed = std::fabs(path_speed);
                } else {
                    path_position = 2.0f - path_position;
                    path_speed = -std::fabs(path_speed);
                }
                break;
            default:
                path_position = 1.0f;
                path_index = -1;
                break;
        }
    }

    const PathPoint at = p->GetPosition(path_position);
    const PathPoint first = p->GetPosition(0.0f);
    const double rx = static_cast<double>(at.x) - first.x, ry = static_cast<double>(at.y) - first.y;
    const float tx = static_cast<float>((c * rx + s * ry) * path_scale + pathOriginX);
    const float ty = static_cast<float>((c * ry - s * rx) * path_scale + pathOriginY);

    // The step's motion becomes the direction; the speed stays 0, so the motion
    // stage's position change adds nothing.
    if (hspeed != tx - x) {
        hspeed = tx - x;
        ComputeDirectionSpeed();
    }
    if (vspeed != ty - y) {
        vspeed = ty - y;
        ComputeDirectionSpeed();
    }
    if (speed != 0.0f) {
        speed = 0.0f;
        ComputeHVSpeed();
    }
    if (x != tx || y != ty) {
        x = tx;
        y = ty;
        bboxDirty = 1;
    }
    return ended;
}

void CObjectInstance::SetPathPosition(float v) { path_position = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

void CObjectInstance::SetPathPositionPrevious(float v) {
    path_positionprevious = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

void CObjectInstance::SetPathSpeed(float v) { path_speed = v; }
