/*
 * Reads and writes the physics values of an instance by number, straight on its Box2D body,
 * turning metres and radians into pixels and degrees on the way out and pixels into metres on the
 * way in. The getter, the setter and the debug writer each start with BodyOf, so an instance
 * without a body is refused before anything happens. The debug writer fetches its values through
 * the getter, so a change of unit there also changes what the debugger receives.
 */
#include "Files/Physics/Physics_Variables.h"

#include <cmath>

#include "Files/Code/Code_Error.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsObject_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Variable/Variable_BuiltinValue.h"

namespace {

// Multiplying radians by this gives degrees: half a turn, PHYSICS_PI, becomes 180.
constexpr float kDegrees = 180.0f / PHYSICS_PI;

// Sets *world in both outcomes, possibly to null. A non-null result means that the world and the
// body are both there, so callers test the result alone.
CPhysicsObject* BodyOf(CObjectInstance* instance, CPhysicsWorld** world) {
    *world = Physics_CurrentWorld();
    if (!instance || !*world) return nullptr;
    CPhysicsObject* object = instance->physicsObject;
    return object && object->body ? object : nullptr;
}

float RoomSpeed() { return CurrentRoom ? static_cast<float>(CurrentRoom->speed) : 0.0f; }

}  // namespace

bool Physics_GetVariable(CObjectInstance* instance, int which, int element, ScriptValue* out) {
    CPhysicsWorld* world;
    CPhysicsObject* object = BodyOf(instance, &world);
    if (!object) return false;
    b2Body* body = object->body;
    // An object's own world sets the scale when it has one; the current world stands in only for
    // an object without one.
    const float k = object->world ? object->world->PixelsPerMetre() : world->PixelsPerMetre();
    const float rs = RoomSpeed();
    float value = 0, x = 0, y = 0;
    switch (which) {
    case PHY_ROTATION: value = body->GetAngle() * kDegrees; break;
    case PHY_POSITION_X: value = body->GetPosition().x * k; break;
    case PHY_POSITION_Y: value = body->GetPosition().y * k; break;
    case PHY_ANGULAR_VELOCITY: value = body->GetAngularVelocity() * kDegrees; break;
    case PHY_LINEAR_VELOCITY_X: value = body->GetLinearVelocity().x * k; break;
    case PHY_LINEAR_VELOCITY_Y: value = body->GetLinearVelocity().y * k; break;
    // Velocity is per second and speed per room step, hence the division. At 10 pixels per metre
    // and room speed 30, 3 metres per second is 30 pixels per second, or 1 pixel per step.
    case PHY_SPEED_X: value = body->GetLinearVelocity().x * k / rs; break;
    case PHY_SPEED_Y: value = body->GetLinearVelocity().y * k / rs; break;
    case PHY_ANGULAR_DAMPING: value = body->GetAngularDamping(); break;
    case PHY_LINEAR_DAMPING: value = body->GetLinearDamping(); break;
    case PHY_BULLET: value = body->IsBullet() ? 1 : 0; break;
    case PHY_FIXED_ROTATION: value = body->IsFixedRotation() ? 1 : 0; break;
    case PHY_ACTIVE: value = body->IsEnabled() ? 1 : 0; break;
    case PHY_MASS: value = body->GetMass(); break;
    case PHY_INERTIA: value = body->GetInertia(); break;
    case PHY_COM_X: value = body->GetWorldCenter().x * k; break;
    case PHY_COM_Y: value = body->GetWorldCenter().y * k; break;
    case PHY_SPEED: {
        const float sx = body->GetLinearVelocity().x * k / rs, sy = body->GetLinearVelocity().y * k / rs;
        value = std::sqrt(sx * sx + sy * sy);
        break;
    }
    case PHY_DYNAMIC: value = body->GetType() == b2_dynamicBody ? 1 : 0; break;
    case PHY_KINEMATIC: value = body->GetType() == b2_kinematicBody ? 1 : 0; break;
    case PHY_SLEEPING: value = body->IsAwake() ? 0 : 1; break;
    // The previous position is kept in metres like the body's own, so it takes the same factor.
    case PHY_POSITION_XPREVIOUS: value = object->previousX * k; break;
    case PHY_POSITION_YPREVIOUS: value = object->previousY * k; break;
    case PHY_COLLISION_POINTS: value = static_cast<float>(world->GetContactPointCount(instance)); break;
    // The contact rows are the only ones that use element. Both coordinates are fetched together
    // and which picks one; they are passed on without the factor k.
    case PHY_COLLISION_X:
    case PHY_COLLISION_Y:
        if (!world->GetContactPoint(instance, element, &x, &y)) return false;
        value = which == PHY_COLLISION_X ? x : y;
        break;
    case PHY_COL_NORMAL_X:
    case PHY_COL_NORMAL_Y:
        if (!world->GetContactNormal(instance, element, &x, &y)) return false;
        value = which == PHY_COL_NORMAL_X ? x : y;
        break;
    default: return false;
    }
    // The failing rows have returned by now, so out is written in this one place and only with a
    // value that was found.
    BuiltinValue_SetReal(out, static_cast<double>(value));
    return true;
}

bool Physics_SetVariable(CObjectInstance* instance, int which, const ScriptValue* value) {
    CPhysicsWorld* world;
    CPhysicsObject* object = BodyOf(instance, &world);
    double number;
    if (!object || !BuiltinValue_Number(value, &number)) return false;
    b2Body* body = object->body;
    const float s = object->world ? object->world->Scale() : world->Scale();
    const float v = static_cast<float>(number);
    // Velocity is set as a pair, so a write to one axis hands back the other axis as read here.
    const b2Vec2 velocity = body->GetLinearVelocity();
    switch (which) {
    case PHY_ROTATION: object->SetRotation(v); return true;
    // The given pixels are scaled to metres while the other axis is already in metres: with a
    // scale of 0.1, writing 50 moves the body to 5.
    case PHY_POSITION_X: object->SetPosition(s * v, body->GetPosition().y); return true;
    case PHY_POSITION_Y: object->SetPosition(body->GetPosition().x, s * v); return true;
    case PHY_ANGULAR_VELOCITY: object->SetAngularVelocity(v); return true;
    case PHY_LINEAR_VELOCITY_X: object->SetLinearVelocity(s * v, velocity.y); return true;
    case PHY_LINEAR_VELOCITY_Y: object->SetLinearVelocity(velocity.x, s * v); return true;
    case PHY_SPEED_X: object->SetLinearVelocity(s * v * RoomSpeed(), velocity.y); return true;
    case PHY_SPEED_Y: object->SetLinearVelocity(velocity.x, s * v * RoomSpeed()); return true;
    case PHY_ANGULAR_DAMPING:
    case PHY_LINEAR_DAMPING:
        // The negated comparison also catches NaN, which a plain v < 0 would let through. The
        // result is still true, because the variable was recognised and the error already
        // reported.
        if (!(v >= 0.0f) || !Physics_Usable(v, PHYSICS_VALUE_LIMIT)) {
            Code_Error_Runtime("phy_linear_damping and phy_angular_damping take numbers of 0 or more", false);
            return true;
        }
        if (which == PHY_ANGULAR_DAMPING)
            body->SetAngularDamping(v);
        else
            body->SetLinearDamping(v);
        return true;
    // Switches turn on above one half, so 0.5 is off and 1 is on.
    case PHY_BULLET: body->SetBullet(number > 0.5); return true;
    case PHY_FIXED_ROTATION: body->SetFixedRotation(number > 0.5); return true;
    case PHY_ACTIVE: body->SetEnabled(number > 0.5); return true;
    // Rows that can only be read, such as PHY_MASS, end here too.
    default: return false;
    }
}

bool Physics_WriteDebugBlock(IBuffer* buffer, CObjectInstance* instance) {
    CPhysicsWorld* world;
    if (!BodyOf(instance, &world)) return false;
    // A read that fails leaves the 0 set here, so a value is written in any case and the block
    // keeps its length.
    auto value = [instance](int which) {
        ScriptValue out;
        ScriptValue_InitReal(&out, 0.0);
        Physics_GetVariable(instance, which, 0, &out);
        return static_cast<float>(ScriptValue_AsReal(out));
    };
    auto flag = [&](int which) { VM_DebugWriteU32(buffer, value(which) != 0.0f ? 1u : 0u); };
    auto real = [&](int which) { VM_DebugWriteF32(buffer, value(which)); };
    // The 18 values go out without names or tags, so their order and the choice of flag or real
    // are the format itself. Moving or adding one shifts what the receiver reads after it.
    flag(PHY_ACTIVE);
    flag(PHY_FIXED_ROTATION);
    for (int which : {PHY_ANGULAR_VELOCITY, PHY_LINEAR_VELOCITY_X, PHY_LINEAR_VELOCITY_Y, PHY_SPEED_X, PHY_SPEED_Y,
                      PHY_POSITION_X, PHY_POSITION_Y, PHY_ROTATION})
        real(which);
    flag(PHY_BULLET);
    real(PHY_COM_X);
    real(PHY_COM_Y);
    flag(PHY_DYNAMIC);
    flag(PHY_KINEMATIC);
    real(PHY_INERTIA);
    real(PHY_MASS);
    flag(PHY_SLEEPING);
    return true;
}
