// An instance's part in its room's physics world: one library body whose user
// data is the instance, the fixture offset of the first bind, the position
// before the last step, the collision-category slot and the body's fixtures by
// index (from 0, never reused).
#pragma once

#include <box2d/box2d.h>

#include <cstdint>

#include "Platform/Hash.h"

class CObjectInstance;
class CGameRoom;
class CPhysicsWorld;

class CPhysicsObject {
public:
    CPhysicsObject(CPhysicsWorld* world, b2Body* body, int32_t slot, float offsetX, float offsetY);
    ~CPhysicsObject();
    CPhysicsObject(const CPhysicsObject&) = delete;
    CPhysicsObject& operator=(const CPhysicsObject&) = delete;

    int32_t AddFixture(b2Fixture* fixture);
    bool RemoveFixture(int32_t index);
    b2Fixture* FindFixture(int32_t index) const { return fixtures.FindValue(index); }
    // The joints and the body go from the world that holds them; the fixture
    // table empties.
    void Destroy();
    // The world went first: nothing of the library is left to destroy.
    void Detach();

    // Metres, radians per second, degrees; each wakes the body. False when a
    // value is refused (not finite or too large; the error is reported).
    bool SetPosition(float x, float y);
    bool SetRotation(float degrees);
    bool SetLinearVelocity(float x, float y);
    bool SetAngularVelocity(float degreesPerSecond);
    // Dynamic bodies only; points in metres, vectors as given.
    void ApplyForce(float x, float y, float fx, float fy);
    void ApplyImpulse(float x, float y, float ix, float iy);
    void ApplyLocalForce(float x, float y, float fx, float fy);
    void ApplyLocalImpulse(float x, float y, float ix, float iy);
    void ApplyTorque(float torque);
    void ApplyAngularImpulse(float impulse);
    void SetMassProperties(float mass, float x, float y, float inertia);
    // Fixture properties by index; false when the body has no such fixture.
    bool GetFixtureValue(int32_t index, int which, float* out) const;
    bool SetFixtureValue(int32_t index, int which, float value);
    // The body's fixtures and joints in the current draw colour.
    void DebugDraw(float pixelsPerMetre);

    CPhysicsWorld* world;
    b2Body* body;
    float offsetX, offsetY;  // pixels
    float previousX, previousY;  // metres
    int32_t slot;
    int32_t nextFixtureIndex;
    Hash<b2Fixture> fixtures;  // key = fixture index
};

enum PhysicsFixtureValue { PHYSICS_FRICTION, PHYSICS_DENSITY, PHYSICS_RESTITUTION };

// Whether an instance overlaps another's body when placed at (x, y) metres and
// angle radians; every child of every shape is tried.
bool Physics_TestOverlap(CObjectInstance* instance, CObjectInstance* other, float x, float y, float angle);

// The body an instance's object gives it in the room's world (when the object
// uses physics, the instance has a sprite and the room a world).
void Physics_CreateInstanceBody(CObjectInstance* instance, CGameRoom* room);
// The instance's body goes, then a new one is made for the room.
void Physics_RecreateInstanceBody(CObjectInstance* instance, CGameRoom* room);
// The instance's body goes (its physics object destroyed and freed).
void Physics_DestroyInstanceBody(CObjectInstance* instance);
