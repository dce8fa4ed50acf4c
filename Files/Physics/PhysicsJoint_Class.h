// Joints between the bodies of two instances: each library joint wrapped with
// a numeric id (from 1, never reused) in a registry.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>

class CPhysicsWorld;

// Kinds by the library's type numbers; the rope is a distance joint with
// limits 0 and its length, so it carries its own kind here.
enum PhysicsJointKind : int32_t {
    PHYSICS_JOINT_REVOLUTE = 1,
    PHYSICS_JOINT_PRISMATIC = 2,
    PHYSICS_JOINT_DISTANCE = 3,
    PHYSICS_JOINT_PULLEY = 4,
    PHYSICS_JOINT_GEAR = 6,
    PHYSICS_JOINT_WHEEL = 7,
    PHYSICS_JOINT_WELD = 8,
    PHYSICS_JOINT_FRICTION = 9,
    PHYSICS_JOINT_ROPE = 10,
};

class CPhysicsJoint {
public:
    CPhysicsWorld* world;
    b2Joint* joint;
    int32_t id;
    PhysicsJointKind kind;
    // The spring settings as given (distance, wheel, weld): the library takes
    // stiffness and damping worked out from them.
    float frequency;
    float dampingRatio;

    void EnableMotor(bool flag);
    float GetValue(int field) const;
    // False when the value is refused (reported).
    bool SetValue(int field, float value);
};

// The library makes the joint from the definition; the new id. The spring
// settings are applied to the made joint.
int32_t PhysicsJoint_Create(CPhysicsWorld* world, const b2JointDef& definition, PhysicsJointKind kind,
                            float frequency = 0, float dampingRatio = 0);
CPhysicsJoint* PhysicsJoint_Find(int32_t id);
CPhysicsJoint* PhysicsJoint_FindByJoint(const b2Joint* joint);
// The gears built on the joint go first. False when no joint has the id.
bool PhysicsJoint_Delete(CPhysicsWorld* world, int32_t id);
// Every wrapper of the world's joints goes (the library joints stay for the
// world to free).
void PhysicsJoint_ForgetWorld(CPhysicsWorld* world);
int32_t PhysicsJoint_Count();

// Spring settings into the library's stiffness and damping.
void PhysicsJoint_ApplySpring(CPhysicsJoint* joint);
